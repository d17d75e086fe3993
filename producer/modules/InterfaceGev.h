#pragma once
// The GigE Vision interface module of one network interface address: device
// discovery, device information before opening, device opening, FORCEIP and
// the unicast discovery list, and its own port and description.
//
// Any call may come from any thread. A discovery renews the GVCP layer's
// records and then the device list; device information and device opens
// read those records, so they wait for a discovery that runs and never see
// its half-built records.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "producer/modules/Interface.h"

namespace GenTL {

class IHALGev;

class InterfaceGev : public Interface {
public:
    // Never fails; an interface whose ID cannot be read gets a placeholder ID.
    InterfaceGev(IHALGev* hal, void* hParentTL, void* hAdapter);
    ~InterfaceGev() override;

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
    int32_t UpdateDeviceList(bool* changed, uint64_t timeoutMs) override;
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

private:
    static std::string NotListedText(const std::string& id, const DeviceList& devices);
    int32_t TestAccess(const char* id) const;
    std::optional<int32_t> AccessBesideAnotherHolder(const char* id) const;
    int32_t DeviceDisplayName(const std::string& id, std::string& name) const;

    IHALGev* m_hal;
    void* m_adapter;
    void* m_parent;
    // Held across a discovery and by every reader of the records it renews;
    // recursive, as the access-status query opens the device it describes.
    mutable std::recursive_mutex m_discoveryMutex;
};

} // namespace GenTL
