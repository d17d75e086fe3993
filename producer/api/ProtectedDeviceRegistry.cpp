/*
 * Holds two maps under one mutex: the open interfaces, each with the devices opened through it,
 * and a flat map from device ID to handle. An interface has to be added before its devices,
 * because AddDeviceEntry looks up the owner first. Peek, Pop and the open tests all end in two
 * private getters, whose flag decides whether the entry is also removed. An unknown ID is no error
 * there: it gives an entry with a null handle, which the open tests rely on.
 */
#include "producer/api/ProtectedDeviceRegistry.h"

#include <algorithm>

#include "producer/api/Error.h"
#include "quarntl/GenTL.h"

ProtectedDeviceRegistry g_openedDevicesRegistry;

namespace {

// Reads the map without locking, so the caller must hold m_mutex until the copy is complete.
std::vector<std::string> KeysOf(const auto& map)
{
    std::vector<std::string> keys;
    keys.reserve(map.size());
    for (const auto& entry : map) {
        keys.push_back(entry.first);
    }
    return keys;
}

bool ListsDevice(const ProtectedDeviceRegistry::Entry& entry, const std::string& deviceId)
{
    return std::any_of(entry.m_devices.begin(), entry.m_devices.end(),
                       [&](const ProtectedDeviceRegistry::DeviceEntry& device) { return device.m_id == deviceId; });
}

} // namespace

ProtectedDeviceRegistry::ProtectedDeviceRegistry(const std::map<std::string, Entry>& interfaces)
    : m_interfaces(interfaces)
{
    // Interfaces are visited in ascending ID order, so if two of them list the same device ID, the
    // handle from the later one stays in m_devices.
    for (const auto& [id, entry] : m_interfaces) {
        for (const DeviceEntry& device : entry.m_devices) {
            m_devices[device.m_id] = device;
        }
    }
}

int ProtectedDeviceRegistry::AddInterfaceEntry(const std::string& interfaceId, void* const& hIface)
{
    boost::mutex::scoped_lock lock(m_mutex);
    // The test and the insertion share one hold of the lock; otherwise two threads could both find
    // the ID free.
    if (m_interfaces.count(interfaceId) != 0) {
        return GENTL_REPLACE(GenTL::GC_ERR_RESOURCE_IN_USE, "interface ID=" + interfaceId + " is already open");
    }
    m_interfaces.emplace(interfaceId, Entry{hIface, {}});
    return GenTL::GC_ERR_SUCCESS;
}

int ProtectedDeviceRegistry::AddDeviceEntry(const std::string& interfaceId, const std::string& deviceId,
                                            void* const& hDevice)
{
    boost::mutex::scoped_lock lock(m_mutex);
    const auto owner = m_interfaces.find(interfaceId);
    if (owner == m_interfaces.end()) {
        return GENTL_REPLACE(GenTL::GC_ERR_INVALID_ID,
                             "interface ID=" + interfaceId + " not found in the registry of opened interfaces");
    }
    // Searches every interface, not just the owner: a device listed under one interface cannot be
    // added under another.
    for (const auto& [id, entry] : m_interfaces) {
        if (ListsDevice(entry, deviceId)) {
            return GENTL_REPLACE(GenTL::GC_ERR_RESOURCE_IN_USE, "device ID=" + deviceId + " is already open");
        }
    }
    // The device goes into both maps, because GetDeviceEntry_ answers from m_devices while the
    // duplicate test above reads the interface lists.
    owner->second.m_devices.push_back(DeviceEntry{deviceId, hDevice});
    m_devices[deviceId] = DeviceEntry{deviceId, hDevice};
    return GenTL::GC_ERR_SUCCESS;
}

ProtectedDeviceRegistry::Entry ProtectedDeviceRegistry::PeekInterfaceEntry(const std::string& interfaceId)
{
    return GetInterfaceEntry_(interfaceId, false);
}

ProtectedDeviceRegistry::Entry ProtectedDeviceRegistry::PopInterfaceEntry(const std::string& interfaceId)
{
    return GetInterfaceEntry_(interfaceId, true);
}

bool ProtectedDeviceRegistry::IsInterfaceAlreadyOpen(const std::string& interfaceId)
{
    // An interface registered with a null handle also counts as not open.
    return PeekInterfaceEntry(interfaceId).m_handle != nullptr;
}

ProtectedDeviceRegistry::DeviceEntry ProtectedDeviceRegistry::PeekDeviceEntry(const std::string& deviceId)
{
    return GetDeviceEntry_(deviceId, false);
}

ProtectedDeviceRegistry::DeviceEntry ProtectedDeviceRegistry::PopDeviceEntry(const std::string& deviceId)
{
    return GetDeviceEntry_(deviceId, true);
}

bool ProtectedDeviceRegistry::IsDeviceAlreadyOpen(const std::string& deviceId)
{
    return PeekDeviceEntry(deviceId).m_handle != nullptr;
}

std::vector<std::string> ProtectedDeviceRegistry::AllInterfaceIDs()
{
    boost::mutex::scoped_lock lock(m_mutex);
    return KeysOf(m_interfaces);
}

std::vector<std::string> ProtectedDeviceRegistry::AllDeviceIDs()
{
    boost::mutex::scoped_lock lock(m_mutex);
    return KeysOf(m_devices);
}

// Finds, copies and optionally erases within one hold of the lock, so of two threads popping the
// same ID only one receives the handle.
ProtectedDeviceRegistry::Entry ProtectedDeviceRegistry::GetInterfaceEntry_(const std::string& interfaceId,
                                                                           bool remove)
{
    boost::mutex::scoped_lock lock(m_mutex);
    const auto it = m_interfaces.find(interfaceId);
    if (it == m_interfaces.end()) {
        return Entry{};
    }
    // The copy must come before the erase, which destroys the stored entry.
    Entry copy = it->second;
    if (remove) {
        m_interfaces.erase(it);
    }
    return copy;
}

ProtectedDeviceRegistry::DeviceEntry ProtectedDeviceRegistry::GetDeviceEntry_(const std::string& deviceId,
                                                                              bool remove)
{
    boost::mutex::scoped_lock lock(m_mutex);
    if (remove) {
        // Stopping at the first hit is enough for devices added through AddDeviceEntry, which
        // admits an ID under one interface at a time.
        for (auto& [id, entry] : m_interfaces) {
            auto& devices = entry.m_devices;
            const auto hit = std::find_if(devices.begin(), devices.end(),
                                          [&](const DeviceEntry& device) { return device.m_id == deviceId; });
            if (hit != devices.end()) {
                devices.erase(hit);
                break;
            }
        }
    }
    const auto it = m_devices.find(deviceId);
    if (it == m_devices.end()) {
        return DeviceEntry{};
    }
    DeviceEntry copy = it->second;
    if (remove) {
        m_devices.erase(it);
    }
    return copy;
}
