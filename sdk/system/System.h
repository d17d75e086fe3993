#pragma once
// The one system object of an open library: the producer's system module, the
// open interfaces, the system node map, the logger and the disconnect-callback
// manager.
//
// Locks, outermost first: m_updateMutex, m_interfacesMutex, an interface's
// device list, a device's interface pointer. The callback manager is called
// with none of them held (its removals may wait for a running disconnect
// callback, which may take them). Neither is a device stopped or destroyed
// under them: that joins the device's image-callback thread, whose callbacks
// may call into the system.
// An Interface taken from m_interfaces is valid only while m_interfacesMutex is held.
#include <GenApi/GenApi.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Quarn/ISystem.h"
#include "sdk/runtime/Port.h"
#include "sdk/runtime/TLSystem.h"
#include "sdk/system/DeviceCbManager.h"
#include "sdk/system/Interface.h"

namespace Quarn {

class SdkLogger;

// The SDK logger that the system owns; made and released in one source file.
struct LoggerDeleter {
    void operator()(SdkLogger* logger) const;
};
using LoggerPtr = std::unique_ptr<SdkLogger, LoggerDeleter>;
LoggerPtr MakeLogger();

class System : public ISystem {
public:
    // Takes over the wrapper of an open system module; opens every interface,
    // builds the system node map and opens the image factory. On failure the
    // wrapper stays the caller's.
    explicit System(TLSystem* tlSystem);
    // Shuts the disconnect-callback manager down first (no registration any
    // more, none left, no callback running, its thread joined), then closes
    // the interfaces, the system module and the image factory. It must not
    // run on the manager's polling thread (CloseSystem refuses that).
    ~System() override;
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    std::vector<InterfaceInfo> GetInterfaces() override;
    bool UpdateDevices(uint64_t timeout) override;
    bool UpdateDevices(InterfaceInfo interfaceInfo, uint64_t timeout) override;
    std::vector<DeviceInfo> GetDevices() override;
    IDevice* CreateDevice(DeviceInfo deviceInfo) override;
    void DestroyDevice(IDevice* device) override;
    GenApi_3_3_TAVIX::INodeMap* GetTLSystemNodeMap() override;
    GenApi_3_3_TAVIX::INodeMap* GetTLInterfaceNodeMap(DeviceInfo deviceInfo) override;
    void ForceIp(uint64_t macAddress, uint64_t ipAddress, uint64_t subnetMask, uint64_t defaultGateway) override;
    void ForceIp(const char* macAddress, const char* ipAddress, const char* subnetMask,
                 const char* defaultGateway) override;
    void RegisterDeviceDisconnectCallback(IDevice* device, IDisconnectCallback* callback) override;
    void DeregisterDeviceDisconnectCallback(IDisconnectCallback* callback) override;
    void DeregisterAllDeviceDisconnectCallbacks() override;
    void AddUnicastDiscoveryDevice(const char* ipAddress) override;
    void RemoveUnicastDiscoveryDevice(const char* ipAddress) override;
    std::vector<unsigned int> GetUnicastDiscoveryDevices() override;

    // Whether the calling thread is the disconnect-callback polling thread,
    // as it is inside a disconnect callback.
    bool IsDisconnectCallbackThread() const;

private:
    // Refreshes the producer's interface list and re-enumerates when it
    // changed or the list is empty; returns the producer's change flag. The
    // caller holds m_interfacesMutex; `function` names the caller in errors.
    bool RefreshInterfaces(const char* function);
    // The first interface whose node map shows this IPv4 address as its own
    // (first octet most significant); interfaces without a node map do not
    // match. The caller holds m_interfacesMutex.
    Interface* InterfaceWithAddress(uint32_t localAddress);
    // Adds the address to, or removes it from, the unicast list of the
    // interface through which the host reaches it; nothing when no interface does.
    using UnicastChange = int32_t (TLInterface::*)(uint32_t);
    void ChangeUnicastList(const char* ipAddress, UnicastChange change, const char* function);

    TLSystem* m_pTLSystem;
    std::vector<Interface*> m_interfaces;
    GenApi_3_3_TAVIX::INodeMap* m_pTLSystemNodeMap = nullptr;
    Port m_tlSystemPort;
    std::mutex m_interfacesMutex;
    std::mutex m_updateMutex;
    LoggerPtr m_logger;
    DeviceCbManager m_deviceCbManager;
};

// The body of one discovery thread: the interface's device-list update.
void UpdateDevicesHelper(int& result, Interface* iface, bool* changed, uint64_t timeout);

} // namespace Quarn
