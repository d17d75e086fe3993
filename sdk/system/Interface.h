#pragma once
// One interface module that the system object opened in the producer, with its
// node map and the devices created through it. The system's interface list
// owns it; an Interface taken from that list is valid only while the system's
// interface-list lock is held.
#include <GenApi/GenApi.h>

#include <mutex>
#include <vector>

#include "Quarn/IDevice.h"
#include "sdk/runtime/Port.h"
#include "sdk/runtime/TLInterface.h"

namespace Quarn {

class Device;

class Interface {
public:
    // Builds the node map over an interface the producer has already opened.
    // The wrapper stays the caller's: the interface list closes and deletes it.
    Interface(TLInterface* tlInterface, const GenICam_3_3_TAVIX::gcstring& id);
    // Cuts every listed device's link to this interface and releases the node map.
    virtual ~Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    virtual TLInterface* GetTLInterface();
    // Null when the module's description could not be opened.
    virtual GenApi_3_3_TAVIX::INodeMap* GetNodeMap();
    virtual GenICam_3_3_TAVIX::gcstring GetId();

    // The list of devices created through this interface. The caller holds the
    // system's interface-list lock as well.
    void AddDevice(Device* device);
    // Erases the first entry equal to `device`; nothing when there is none.
    void RemoveDevice(IDevice* device);

private:
    TLInterface* m_pTLInterface;
    Port m_tlInterfacePort;
    GenApi_3_3_TAVIX::INodeMap* m_pTLInterfaceNodeMap = nullptr;
    GenICam_3_3_TAVIX::gcstring m_id;
    std::vector<Device*> m_devices;
    std::mutex m_devicesMutex;
};

} // namespace Quarn
