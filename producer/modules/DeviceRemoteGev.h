#pragma once
// The remote device port: the camera's own register space behind the port
// handle of DevGetPort, read and written over GVCP in the legacy or the
// standard byte-order mechanism, with the camera's description URLs and its
// manifest table.
#include <array>
#include <cstdint>

#include "producer/api/BaseModule.h"
#include "producer/modules/HeartbeatTimeoutGuard.h"

// The camera's GVCP Capability register (0x0934) in host order.
struct GvcpCapabilities {
    uint32_t value = 0;

    bool ManifestTable() const { return (value & 0x04000000u) != 0; }
    bool PendingAck() const { return (value & 0x00000020u) != 0; }
    bool WriteMem() const { return (value & 0x00000002u) != 0; }
};

namespace GenTL {

class IHALGev;

class RemoteDeviceGev : public BaseModule {
public:
    // A write that covers the camera's heartbeat timeout register holds the
    // device heartbeat's guard for that register, which keeps it apart from a
    // heartbeat pass and has the next pass follow it at once (none: writes
    // take no hold).
    RemoteDeviceGev(IHALGev* hal, void* device, GvcpCapabilities capabilities, long endianessMechanism,
                    PortInfo portInfo, long accessStatus, HeartbeatTimeoutGuard* heartbeatTimeout = nullptr);
    ~RemoteDeviceGev() override;

    int32_t ReadPort(uint64_t address, void* buffer, size_t* size) override;
    int32_t WritePort(uint64_t address, const void* buffer, size_t* size) override;
    int32_t GetPortURL(char* buffer, size_t* size) const override;
    int32_t GetPortInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) override;
    int32_t RegisterEvent(int32_t eventType, void** phEvent) override;
    int32_t UnregisterEvent(int32_t eventType) override;
    int32_t GetNumPortURLs(uint32_t* count) override;
    int32_t GetPortURLInfo(uint32_t index, int32_t cmd, int32_t* type, void* buffer, size_t* size) override;
    int32_t ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY* entries, size_t* count) override;
    int32_t WritePortStacked(S_PORT_REGISTER_STACK_ENTRY* entries, size_t* count) override;

    int32_t ReadPortStandard(uint64_t address, void* buffer, size_t* size);
    int32_t ReadPortLegacy(uint64_t address, void* buffer, size_t* size);
    int32_t WritePortStandard(uint64_t address, const void* buffer, size_t* size);
    int32_t WritePortLegacy(uint64_t address, const void* buffer, size_t* size);

    void SetEndianessMechanism(long mechanism);
    void SetAccessStatus(long status);

private:
    bool BigEndianDevice() const { return (m_deviceMode & 0x80000000u) != 0; }
    int32_t ManifestEntryCount() const { return static_cast<int32_t>(m_manifest[0] >> 26); }

    void* m_device;
    IHALGev* m_hal;
    GvcpCapabilities m_capabilities;
    int64_t m_endiannessMechanism;
    // Header (2 words) and up to 63 entries of 2 words each, host order.
    std::array<uint32_t, 128> m_manifest{};
    uint32_t m_deviceMode = 0;
    int64_t m_accessStatus;
    HeartbeatTimeoutGuard* m_heartbeatTimeout;
};

} // namespace GenTL
