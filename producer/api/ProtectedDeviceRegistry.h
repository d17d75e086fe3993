#pragma once
// Registry of the open interface and device modules by ID, with the handles
// handed out for them. It never opens, closes or frees a module or handle;
// every entry it returns is a copy, so callers may close modules between
// registry calls. One lock guards both maps; no module call runs under it.
#include <boost/thread/mutex.hpp>

#include <map>
#include <string>
#include <vector>

class ProtectedDeviceRegistry {
public:
    struct DeviceEntry {
        std::string m_id;
        void* m_handle = nullptr;
    };
    struct Entry {
        void* m_handle = nullptr;
        std::vector<DeviceEntry> m_devices;
    };

    ProtectedDeviceRegistry() = default;
    // Takes the interface map and puts every listed device into the device map.
    explicit ProtectedDeviceRegistry(const std::map<std::string, Entry>& interfaces);
    ProtectedDeviceRegistry(const ProtectedDeviceRegistry&) = delete;
    ProtectedDeviceRegistry& operator=(const ProtectedDeviceRegistry&) = delete;

    // GC_ERR_RESOURCE_IN_USE (recorded) when the interface ID is registered.
    int AddInterfaceEntry(const std::string& interfaceId, void* const& hIface);
    // GC_ERR_INVALID_ID when the interface is not registered, and
    // GC_ERR_RESOURCE_IN_USE when any interface lists the device (recorded).
    int AddDeviceEntry(const std::string& interfaceId, const std::string& deviceId, void* const& hDevice);

    // Copies; an empty entry (null handle) for an unregistered ID.
    Entry PeekInterfaceEntry(const std::string& interfaceId);
    Entry PopInterfaceEntry(const std::string& interfaceId);
    bool IsInterfaceAlreadyOpen(const std::string& interfaceId);
    DeviceEntry PeekDeviceEntry(const std::string& deviceId);
    // Removes the device from its interface's list and from the device map.
    DeviceEntry PopDeviceEntry(const std::string& deviceId);
    bool IsDeviceAlreadyOpen(const std::string& deviceId);

    // Snapshots of the keys, in ascending byte order.
    std::vector<std::string> AllInterfaceIDs();
    std::vector<std::string> AllDeviceIDs();

private:
    Entry GetInterfaceEntry_(const std::string& interfaceId, bool remove);
    DeviceEntry GetDeviceEntry_(const std::string& deviceId, bool remove);

    std::map<std::string, Entry> m_interfaces;
    std::map<std::string, DeviceEntry> m_devices;
    boost::mutex m_mutex;
};

extern ProtectedDeviceRegistry g_openedDevicesRegistry;
