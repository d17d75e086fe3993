#pragma once
// Base of the interface modules: the discovered-device list, the display name
// and the register map. Its own operations answer that only GigE Vision
// interfaces are supported; InterfaceGev is the module the system creates.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "producer/api/BaseModule.h"
#include "producer/api/InfoUtility.h"
#include "producer/api/ModuleInterfaces.h"
#include "producer/modules/InterfaceRegImpl.h"

namespace GenTL {

class Interface : public IInterface, public BaseModule {
public:
    Interface();
    ~Interface() override;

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

    int32_t Open() override;
    int32_t Close() override;
    int32_t UpdateDeviceList(bool8_t* changed, uint64_t timeoutMs) override;
    // INTERFACE_INFO_ID, _DISPLAYNAME and _TLTYPE as texts.
    int32_t GetInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) override;
    int32_t GetParentTL(void** phSystem) const override;
    int32_t GetNumDevices(uint32_t* count) const override;
    int32_t GetDeviceID(uint32_t index, char* id, size_t* size) const override;
    int32_t GetDeviceInfo(const char* id, int32_t cmd, int32_t* type, void* buffer, size_t* size) const override;
    int32_t OpenDevice(const char* id, const int32_t& flags, void** phDevice, void* hParentIF) const override;
    int32_t ForceIp(uint64_t mac, uint32_t ip, uint32_t mask, uint32_t gateway) override;
    int32_t AddUnicastDiscoveryDevice(uint32_t ip) override;
    int32_t RemoveUnicastDiscoveryDevice(uint32_t ip) override;
    int32_t GetUnicastDiscoveryDevices(uint32_t* ips, uint32_t* count) override;

    // The same update with a bool flag (the register map's form).
    virtual int32_t UpdateDeviceList(bool* changed, uint64_t timeoutMs);

protected:
    using DeviceList = std::vector<std::pair<std::string, uint32_t>>;

    // A copy of the device list, taken under its lock.
    DeviceList Devices() const;
    // Puts the list of a discovery in place; true when it differs from the
    // one it replaces (the same entries in another order do not count).
    bool ReplaceDevices(DeviceList devices);

    // (device ID, IPv4 address in network order) of the last discovery. A
    // discovery runs without the lock and swaps its list in under it.
    mutable std::mutex m_devicesMutex;
    DeviceList m_devices;
    std::string m_displayName;
    InfoUtility m_info;
    InterfaceRegImpl m_registers;
};

// True when both pairs hold the same ID and address.
bool tpl_compare(std::pair<std::string, uint32_t> a, std::pair<std::string, uint32_t> b);

} // namespace GenTL
