#pragma once
// The GigE Vision device module of one open camera: its open sequence
// (streams, message channel, control privilege and heartbeat, timestamp
// frequency, pending acknowledge, persisted settings, acknowledge timeout),
// its services and its close.
#include <boost/thread/thread.hpp>

#include <cstdint>
#include <string>

#include "producer/modules/Device.h"
#include "producer/modules/DeviceRemoteGev.h"
#include "producer/modules/HeartbeatTimeoutGuard.h"

namespace GenTL {

class IHALGev;

class DeviceGev : public Device {
public:
    // Talks to no camera: the facts come from the GVCP layer's discovery data.
    DeviceGev(IHALGev* hal, const std::string& interfaceId, void* hParentIF, void* hDevice);
    ~DeviceGev() override;

    int32_t ReadPort(uint64_t address, void* buffer, size_t* size) override;
    int32_t WritePort(uint64_t address, const void* buffer, size_t* size) override;
    int32_t GetPortURL(char* url, size_t* size) const override;
    int32_t GetPortInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) override;
    int32_t RegisterEvent(int32_t eventType, void** phEvent) override;
    int32_t UnregisterEvent(int32_t eventType) override;
    int32_t GetNumPortURLs(uint32_t* count) override;
    int32_t GetPortURLInfo(uint32_t index, int32_t cmd, int32_t* type, void* buffer, size_t* size) override;
    int32_t ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY* entries, size_t* count) override;
    int32_t WritePortStacked(S_PORT_REGISTER_STACK_ENTRY* entries, size_t* count) override;

    int32_t Open(int32_t accessFlags, void* hDevice) override;
    int32_t Close() override;
    int32_t GetInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const override;
    int32_t GetPort(void** phRemoteDevice) override;
    int32_t GetNumDataStreams(uint32_t* count) const override;
    int32_t GetDataStreamID(uint32_t index, char* id, size_t* size) const override;
    int32_t OpenDataStream(const char* id, void** phDataStream) const override;
    int32_t OpenDataStream(const char* id, void** phDataStream, IHALGvsp* streamLayer) const override;
    int32_t GetParentIF(void** phIface) const override;
    int32_t SetInfo(int32_t cmd, int32_t type, const void* buffer, size_t size) override;
    int32_t SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                              uint64_t actionTime) const override;

    int32_t SetCcpSwitchoverKey(uint16_t* key);
    int32_t GetCcpSwitchoverKey(uint16_t* key) const;

    // The camera's Control Channel Privilege register and its access bits.
    static constexpr uint32_t kCcpRegister = 0x0A00;
    static constexpr uint32_t kCcpExclusive = 0x1;
    static constexpr uint32_t kCcpControl = 0x2;
    static constexpr uint32_t kCcpSwitchoverEnable = 0x4;

    // Shortest pause between two heartbeat passes, whatever the camera's
    // heartbeat timeout says.
    static constexpr uint32_t kMinimumHeartbeatPeriodMs = 100;
    // The pause between heartbeat passes for a camera heartbeat timeout.
    static uint32_t HeartbeatPeriodMs(uint32_t heartbeatTimeoutMs);

private:
    int32_t InitializeStreams(int32_t accessFlags, void* hDevice);
    int32_t InitializeMessageChannels(int32_t accessFlags);
    int32_t TakeControl(int32_t accessFlags);
    // The privilege register value that asks for control, keeping otherBits.
    uint32_t ControlRequest(uint32_t otherBits) const;
    void ReleaseControl(const char* operation);
    void StopHeartbeat();
    void CleanUp();
    int32_t FailOpen(int32_t code);
    void ConfigurePendingAck();
    int32_t ConfigureDeviceTimeout();
    int32_t SetAccessStatus(int32_t type, const void* buffer, size_t size);
    std::string SerialFromCamera() const;

    IHALGev* m_hal;
    void* m_parentInterface;
    void* m_device;
    RemoteDeviceGev* m_remotePort = nullptr;
    void* m_remotePortHandle = nullptr;
    bool m_heartbeatRunning = false;
    boost::thread m_heartbeatThread;
    // Held by a heartbeat pass across its read and write-back of the camera's
    // heartbeat timeout, and by the remote port's writes of that register,
    // which also end the heartbeat's wait for its next pass.
    HeartbeatTimeoutGuard m_heartbeatTimeout;
    std::string m_interfaceId;
    uint32_t m_gvcpCapability = 0;
    int64_t m_endianessMechanism = 0;
    bool m_multipartFeatures = false;
    bool m_streamMultipart = false;
    uint16_t m_switchoverKey = 0;
    bool m_controlTaken = false;  // this module wrote a take-control value in Open
};

} // namespace GenTL
