/*
 * Ties an opened interface module to its node map and to a list of devices that it does not own.
 * The constructor builds the node map from the wrapper and its port. Devices then join and leave
 * the list, and the destructor has those still listed reset their interface before it releases the
 * node map.
 */
#include "sdk/system/Interface.h"

#include <algorithm>

#include "sdk/device/Device.h"
#include "sdk/runtime/NodeMapUtility.h"

namespace Quarn {

Interface::Interface(TLInterface* tlInterface, const GenICam_3_3_TAVIX::gcstring& id)
    : m_pTLInterface(tlInterface), m_tlInterfacePort(tlInterface), m_id(id)
{
    m_pTLInterfaceNodeMap = InitNodeMap(m_pTLInterface, m_tlInterfacePort);
}

Interface::~Interface()
{
    // Devices are added and removed only under the system's interface-list
    // lock, which whoever destroys an interface holds.
    for (Device* device : m_devices)
        device->ResetInterface();
    // Drops only the pointers; the devices are not deleted here.
    m_devices.clear();
    ReleaseNodeMap(m_pTLInterfaceNodeMap);
}

TLInterface* Interface::GetTLInterface()
{
    return m_pTLInterface;
}

GenApi_3_3_TAVIX::INodeMap* Interface::GetNodeMap()
{
    return m_pTLInterfaceNodeMap;
}

GenICam_3_3_TAVIX::gcstring Interface::GetId()
{
    return m_id;
}

void Interface::AddDevice(Device* device)
{
    std::lock_guard lock(m_devicesMutex);
    m_devices.push_back(device);
}

void Interface::RemoveDevice(IDevice* device)
{
    std::lock_guard lock(m_devicesMutex);
    // Each entry is compared as an IDevice pointer; `device` itself is not dereferenced.
    const auto found = std::find(m_devices.begin(), m_devices.end(), device);
    if (found != m_devices.end())
        m_devices.erase(found);
}

} // namespace Quarn
