/*
 * Builds and tears down the system object, and answers queries about interfaces and devices.
 * Construction enumerates the interfaces, then creates the system node map, then opens the image
 * factory; destruction first stops the disconnect callbacks, then closes what was opened. The
 * interface list is shared state under m_interfacesMutex, and the queries copy what they read
 * through it into records that stay valid once the lock is released. Disconnect-callback
 * registration is passed on to the callback manager.
 */
#include "sdk/system/System.h"

#include "sdk/convert/ImageFactoryConvert.h"
#include "sdk/runtime/GenTLError.h"
#include "sdk/runtime/NodeMapUtility.h"
#include "sdk/system/InfoQueries.h"
#include "sdk/system/InfoRecords.h"
#include "sdk/system/InterfaceList.h"

#include "quarntl/GenTL.h"

namespace Quarn {
namespace {

using GenICam_3_3_TAVIX::gcstring;

constexpr char kSourceFile[] = "System";
constexpr size_t kDeviceIdSize = 50;

gcstring GetDeviceID(TLInterface* tlInterface, uint32_t index)
{
    char id[kDeviceIdSize] = {};
    size_t size = sizeof id;
    const int32_t code = tlInterface->GetDeviceID(index, id, &size);
    if (code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Unable to get device ID", "IFGetDeviceID");
    // The length is bounded by the buffer, so an ID that fills all 50 bytes without a terminator
    // is still read within it.
    return gcstring(id, strnlen(id, sizeof id));
}

// The discovery record of the device at `index` of the interface's list.
DeviceInfo ReadDeviceInfo(Interface* iface, uint32_t index)
{
    using info::GetInfo;
    using info::GetInfoString;
    DeviceInfo device;
    DeviceInfoRecord& record = DeviceInfoAccess::Record(device);
    const gcstring id = GetDeviceID(iface->GetTLInterface(), index);
    // Points into `id`, which therefore has to stay alive and unchanged until the last query
    // below.
    const char* pDevId = id.c_str();
    record.modelName = GetInfoString(iface->GetTLInterface(), pDevId, GenTL::DEVICE_INFO_MODEL);
    record.vendorName = GetInfoString(iface->GetTLInterface(), pDevId, GenTL::DEVICE_INFO_VENDOR);
    record.serialNumber = GetInfoString(iface->GetTLInterface(), pDevId, GenTL::DEVICE_INFO_SERIAL_NUMBER);
    record.ipAddress = GetInfo<uint32_t>(iface->GetTLInterface(), pDevId, GenTL::DEVICE_INFO_GEV_IP_ADDRESS);
    record.macAddress = static_cast<uint64_t>(
        GetInfo<int64_t>(iface->GetTLInterface(), pDevId, GenTL::DEVICE_INFO_GEV_MAC_ADDRESS));
    record.subnetMask = GetInfo<uint32_t>(iface->GetTLInterface(), pDevId, GenTL::DEVICE_INFO_GEV_SUBNET_MASK);
    record.userDefinedName = GetInfoString(iface->GetTLInterface(), pDevId, GenTL::DEVICE_INFO_USER_DEFINED_NAME);
    record.defaultGateway =
        GetInfo<uint32_t>(iface->GetTLInterface(), pDevId, GenTL::DEVICE_INFO_GEV_DEFAULT_GATEWAY);
    record.dhcpEnabled = GetInfo<bool>(iface->GetTLInterface(), pDevId, GenTL::DEVICE_INFO_GEV_CONFIG_DHCP);
    record.persistentIpEnabled =
        GetInfo<bool>(iface->GetTLInterface(), pDevId, GenTL::DEVICE_INFO_GEV_CONFIG_PERSISTENT_IP);
    record.llaEnabled = GetInfo<bool>(iface->GetTLInterface(), pDevId, GenTL::DEVICE_INFO_GEV_CONFIG_LLA);
    record.deviceId = id;
    // This address and the next one identify the parent interface: CreateDevice and
    // GetTLInterfaceNodeMap later pass them to FindInterface, which compares them with the
    // interfaces' node maps.
    record.interfaceMacAddress = GetInfo<uint64_t>(iface->GetTLInterface(), GenTL::INTERFACE_INFO_GEV_MAC_ADDRESS);
    record.interfaceIpAddress = static_cast<uint32_t>(
        GetInfo<uint64_t>(iface->GetTLInterface(), GenTL::INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS));
    record.deviceVersion = GetInfoString(iface->GetTLInterface(), pDevId, GenTL::DEVICE_INFO_VERSION);
    return device;
}

// The MAC and IP addresses stored here are what UpdateDevices later uses to find the interface
// again. Unlike in GetDevices, an exception from a query is not caught, so it ends the whole
// GetInterfaces call.
InterfaceInfo ReadInterfaceInfo(Interface* iface)
{
    using info::GetInfo;
    InterfaceInfo result;
    InterfaceInfoRecord& record = InterfaceInfoAccess::Record(result);
    record.ipAddress =
        static_cast<uint32_t>(GetInfo<int64_t>(iface->GetTLInterface(), GenTL::INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS));
    record.macAddress =
        static_cast<uint64_t>(GetInfo<int64_t>(iface->GetTLInterface(), GenTL::INTERFACE_INFO_GEV_MAC_ADDRESS));
    record.subnetMask =
        static_cast<uint32_t>(GetInfo<int64_t>(iface->GetTLInterface(), GenTL::INTERFACE_INFO_GEV_SUBNET_MASK));
    return result;
}

} // namespace

System::System(TLSystem* tlSystem)
    : m_pTLSystem(tlSystem), m_tlSystemPort(tlSystem), m_logger(MakeLogger())
{
    std::lock_guard lock(m_interfacesMutex);
    try {
        EnumerateInterfaces(m_pTLSystem, m_interfaces);
        m_pTLSystemNodeMap = InitNodeMap(m_pTLSystem, m_tlSystemPort);
        OpenImageFactory();
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the interfaces and
        // node map are released here. The system module is left open for OpenSystem to close.
        CleanupInterfaces(m_interfaces);
        ReleaseNodeMap(m_pTLSystemNodeMap);
        throw;
    }
}

System::~System()
{
    // First, so that a disconnect callback that is running can still use the
    // whole system, and none registered meanwhile keeps the poller going.
    m_deviceCbManager.Shutdown();
    std::lock_guard lock(m_interfacesMutex);
    // Interfaces go before the system module that opened them, and the node map goes before the
    // wrapper on which its port was built.
    CleanupInterfaces(m_interfaces);
    ReleaseNodeMap(m_pTLSystemNodeMap);
    m_pTLSystem->Close();
    delete m_pTLSystem;
    m_pTLSystem = nullptr;
    CloseImageFactory();
}

bool System::RefreshInterfaces(const char* function)
{
    bool changed = false;
    const int32_t code = m_pTLSystem->UpdateInterfaceList(&changed, GENTL_INFINITE);
    if (code != 0)
        ThrowGenTLError(code, "Unable to update list of interfaces", kSourceFile, function, "TLUpdateInterfaceList",
                        __LINE__);
    // The empty test matters when the producer reports no change: UpdateDevices for a single
    // interface empties the list before refreshing, and if that refresh fails, a later call has to
    // fill the list again.
    if (changed || m_interfaces.empty())
        EnumerateInterfaces(m_pTLSystem, m_interfaces);
    // This is the producer's flag alone, so it can be false even though an empty list was just
    // filled.
    return changed;
}

std::vector<InterfaceInfo> System::GetInterfaces()
{
    std::lock_guard lock(m_interfacesMutex);
    RefreshInterfaces(__func__);
    std::vector<InterfaceInfo> result;
    for (Interface* iface : m_interfaces)
        result.push_back(ReadInterfaceInfo(iface));
    return result;
}

// Reads the device lists as they stand, with no refresh or discovery; UpdateDevices does that. A
// failing count ends the call, whereas a failing device is only skipped: of three devices with the
// second unreadable, two are returned.
std::vector<DeviceInfo> System::GetDevices()
{
    std::vector<DeviceInfo> result;
    std::lock_guard lock(m_interfacesMutex);
    for (Interface* iface : m_interfaces) {
        uint32_t count = 0;
        const int32_t code = iface->GetTLInterface()->GetNumDevices(&count);
        if (code != 0)
            QUARN_THROW_GENTL_ERROR(code, "Unable to get number of devices", "IFGetNumDevices");
        for (uint32_t index = 0; index < count; ++index) {
            try {
                result.push_back(ReadDeviceInfo(iface, index));
            } catch (const GenICam_3_3_TAVIX::GenericException&) {
                // A device that cannot be read whole is left out.
            }
        }
    }
    return result;
}

// CloseSystem asks this before deleting the system, because the destructor's shutdown joins the
// polling thread, and a thread cannot join itself.
bool System::IsDisconnectCallbackThread() const
{
    return m_deviceCbManager.IsPollingThread();
}

// The system keeps ownership and releases the node map in its destructor, so the pointer must not
// be used after CloseSystem.
GenApi_3_3_TAVIX::INodeMap* System::GetTLSystemNodeMap()
{
    return m_pTLSystemNodeMap;
}

void System::RegisterDeviceDisconnectCallback(IDevice* device, IDisconnectCallback* callback)
{
    m_deviceCbManager.RegisterCallback(device, callback);
}

void System::DeregisterDeviceDisconnectCallback(IDisconnectCallback* callback)
{
    m_deviceCbManager.DeregisterCallback(callback);
}

void System::DeregisterAllDeviceDisconnectCallbacks()
{
    m_deviceCbManager.DeregisterAllCallbacks();
}

} // namespace Quarn
