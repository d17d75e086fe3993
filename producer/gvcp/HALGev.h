/*
 * Turns interface and device handles into GVCP traffic with cameras. A caller lists the
 * interfaces, opens one, discovers cameras on it, opens a device and then reads or writes
 * registers and memory through it. OpenInterface looks only at what the last GetInterfaces stored,
 * and getters that take a deviceId look only at what the last GetDevices stored in the interface
 * handle, so the order of calls matters. A register or memory call describes itself as an
 * Exchange; Run locks the device and numbers the request, and Transact sends it, waits and judges
 * the answer.
 */
#pragma once
// The GVCP layer: network interfaces, discovery, control channels and the
// register, memory, FORCEIP, PACKETRESEND and ACTION exchanges with cameras.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "producer/gvcp/GvcpHandles.h"
#include "producer/gvcp/GvcpPacket.h"
#include "producer/gvcp/IHALGev.h"

namespace GenTL {

class HALGev : public IHALGev {
public:
    // Reads TavixGentl.cfg from the current working directory; never fails.
    HALGev();
    ~HALGev() override;

    // Rebuilds m_interfaces, but appends to interfaceIds without clearing it first.
    int32_t GetInterfaces(std::vector<std::string>& interfaceIds) override;
    // The handle is a heap object that the caller owns until CloseInterface deletes it.
    int32_t OpenInterface(const std::string& interfaceId, void** hInterface) const override;
    int32_t CloseInterface(void* hInterface) const override;
    // timeoutMs is the budget of the broadcast phase and again of each unicast address, so a call
    // can last several times as long. Found devices are appended.
    int32_t GetDevices(void* hInterface, std::vector<DiscoveredDevice>& devices, long timeoutMs) const override;
    int32_t OpenDevice(void* hInterface, const std::string& deviceId, void** hDevice) const override;
    int32_t SetDeviceTimeout(void* hDevice, int timeoutMs) const override;
    int32_t CloseDevice(void* hDevice) const override;

    int32_t ReadReg(void* hDevice, uint32_t address, uint32_t& value) const override;
    int32_t WriteReg(void* hDevice, uint32_t address, uint32_t value) const override;
    // count is 1 to 135; values is written only when the whole exchange succeeded.
    int32_t ReadRegBlock(void* hDevice, uint32_t address, uint32_t* values, size_t count) const override;
    // count is 1 to 67, lower than for reading because each written register needs its address
    // beside its value.
    int32_t WriteRegBlock(void* hDevice, uint32_t address, const uint32_t* values, size_t count) const override;
    int32_t ReadMem(void* hDevice, uint32_t address, char* data, size_t size) const override;
    int32_t WriteMem(void* hDevice, uint32_t address, const char* data, size_t size) const override;

    int32_t GetModelName(void* hDevice, std::string& name) const override;
    // Overloads with a deviceId search the interface's last discovery, those with hDevice use the
    // payload kept in the device handle. Neither asks the camera.
    int32_t GetModelName(void* hInterface, std::string deviceId, std::string& name) const override;
    int32_t GetVendorName(void* hDevice, std::string& name) const override;
    int32_t GetVendorName(void* hInterface, std::string deviceId, std::string& name) const override;
    int32_t GetSerialNumber(void* hDevice, std::string& serial) const override;
    int32_t GetSerialNumber(void* hInterface, std::string deviceId, std::string& serial) const override;
    int32_t GetUserDefinedName(void* hDevice, std::string& name) const override;
    int32_t GetUserDefinedName(void* hInterface, std::string deviceId, std::string& name) const override;
    int32_t GetDeviceVersion(void* hDevice, std::string& version) const override;
    int32_t GetDeviceVersion(void* hInterface, std::string deviceId, std::string& version) const override;

    int32_t GetInterfaceId(void* hInterface, std::string& id) const override;
    // The six bytes form one number with the first byte highest, so long must hold at least 48
    // bits.
    int32_t GetMACAddress(void* hInterface, long& mac) const override;
    int32_t GetIPAddress(void* hInterface, long& ip) const override;
    int32_t GetSubnetMask(void* hInterface, long& mask) const override;

    int32_t GetDevMACAddress(void* hInterface, std::string deviceId, long& mac) const override;
    int32_t GetDevIPAddress(void* hInterface, std::string deviceId, long& ip) const override;
    int32_t GetDevSubnetMask(void* hInterface, std::string deviceId, long& mask) const override;
    int32_t GetDevMACAddress(void* hDevice, long& mac) const override;
    int32_t GetDevSubnetMask(void* hDevice, long& mask) const override;
    int32_t GetDevIPAddress(void* hDevice, long& ip) const override;
    int32_t GetDevDefaultGateway(void* hDevice, long& gateway) const override;
    int32_t GetDevIpConfigDHCP(void* hDevice, bool& enabled) const override;
    int32_t GetDevIpConfigPersistentIp(void* hDevice, bool& enabled) const override;
    int32_t GetDevIpConfigLLA(void* hDevice, bool& enabled) const override;
    int32_t GetDevDefaultGateway(void* hInterface, std::string deviceId, long& gateway) const override;
    int32_t GetDevIpConfigDHCP(void* hInterface, std::string deviceId, bool& enabled) const override;
    int32_t GetDevIpConfigPersistentIp(void* hInterface, std::string deviceId, bool& enabled) const override;
    int32_t GetDevIpConfigLLA(void* hInterface, std::string deviceId, bool& enabled) const override;

    int32_t GetPort(void* handle, uint16_t& port) const override;
    int32_t GetDevPort(void* handle, uint16_t& port) const override;
    int32_t GetTimestampTickFrequency(void* hInterface, std::string deviceId, uint64_t& frequency) const override;

    int32_t ForceIP(void* hInterface, uint16_t macHigh, uint32_t macLow, uint32_t ip, uint32_t mask,
                    uint32_t gateway) const override;
    // Sends without waiting for an answer; success means that the request left the host.
    int32_t SendPacketResend(void* hDevice, uint64_t blockId, uint32_t firstPacketId, uint32_t lastPacketId,
                             bool extendedIds) const override;
    // Counts resends after the first send: with n, Transact sends a silent camera's command up to
    // n + 1 times.
    int32_t SetGvcpRetries(size_t count) override;
    int32_t GetGvcpRetries(size_t& count) const override;
    int32_t IsConnected(void* handle, std::string deviceId, bool& connected) const override;
    int32_t IsConnected(void* hDevice, bool& connected) const override;
    int32_t SetConnected(void* hDevice, bool connected) const override;
    int32_t CloseSocket(void* hDevice) const override;
    int32_t SendActionCommand(void* hDevice, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                              uint64_t actionTime) const override;
    // ip is in network byte order, since it is compared with a sender's sin_addr; the list getter
    // below returns host order.
    int32_t AddUnicastDiscoveryDevice(void* hInterface, uint32_t ip) override;
    int32_t RemoveUnicastDiscoveryDevice(void* hInterface, uint32_t ip) override;
    // count is the capacity of ips on entry and the number written on return.
    int32_t GetUnicastDiscoveryDevices(void* hInterface, uint32_t* ips, uint32_t* count) override;
    bool IsLwfDriverInstalledForMac(long mac) override;

    // The next request identifier of a handle: 2, 3, ..., 0xFFFF, 1, ... never 0.
    uint16_t GetReqID(BaseHandle* handle) const;

    int32_t Timeout() const { return m_timeoutMs; }
    bool TimeoutOverridden() const { return m_timeoutOverride.load(); }

    // The longest time pending acknowledges may keep one exchange waiting.
    static constexpr std::chrono::milliseconds kDefaultPendingLimit{10000};
    void SetPendingLimit(std::chrono::milliseconds limit) { m_pendingLimit = limit; }
    std::chrono::milliseconds PendingLimit() const { return m_pendingLimit; }

private:
    struct Exchange;
    int32_t Run(void* hDevice, Exchange& exchange) const;
    // The caller must hold the device's transaction mutex and have filled in the request
    // identifier and command.
    int32_t Transact(DeviceHandle* device, const Exchange& exchange) const;
    // The result points into adapter->m_devices, so it is valid only while m_devicesMutex is held.
    const DeviceData* FindDevice(AdapterHandle* adapter, const std::string& deviceId) const;
    template <typename Read>
    int32_t ReadDiscovered(void* hInterface, const std::string& deviceId, Read read) const;

    // Filled by GetInterfaces; OpenInterface copies the record it needs into the handle.
    std::vector<AdapterData> m_interfaces;
    std::atomic<bool> m_timeoutOverride{false};
    uint64_t m_retries = 3;
    // Given to an interface's socket when it is opened; Transact asks the device's socket for its
    // timeout instead.
    int32_t m_timeoutMs = 200;
    std::chrono::milliseconds m_pendingLimit = kDefaultPendingLimit;
};

} // namespace GenTL
