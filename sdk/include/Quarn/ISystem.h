#pragma once
// The open library: the host's network interfaces, discovery of cameras on
// them, device creation and destruction, IP configuration, unicast discovery
// lists and disconnect callbacks. Obtained from OpenSystem (Quarn/Library.h)
// and given back to CloseSystem. Failures are GenICam exceptions.
//
// Threads: the operations may be called from any thread. Renewals of the
// interface and device lists (GetInterfaces, UpdateDevices, ForceIp) may run
// while other threads read the lists or the system and interface node maps;
// a read of a camera's information waits for a discovery that runs on its
// interface. A node map's selectors are shared by every thread that uses the
// map: between one thread's selector write and its read of a selected
// feature, another thread may select another entry.
#include <GenApi/GenApi.h>

#include <cstdint>
#include <vector>

#include "Quarn/DeviceInfo.h"
#include "Quarn/Export.h"
#include "Quarn/IDevice.h"
#include "Quarn/IDisconnectCallback.h"
#include "Quarn/InterfaceInfo.h"

namespace Quarn {

class QUARN_API ISystem {
public:
    // The host's network interfaces as the producer reports them now.
    virtual std::vector<InterfaceInfo> GetInterfaces() = 0;
    // Discovery on every interface at once, each waiting `timeout` ms for
    // answers; true when an interface or device list changed.
    virtual bool UpdateDevices(uint64_t timeout) = 0;
    // Discovery on one interface. Every interface is closed and opened anew
    // first: devices created before lose their interface node map.
    virtual bool UpdateDevices(InterfaceInfo interfaceInfo, uint64_t timeout) = 0;
    // The cameras the last discovery found.
    virtual std::vector<DeviceInfo> GetDevices() = 0;
    // Opens the camera (with control, read-only when control is refused). The
    // device stays the caller's until DestroyDevice.
    virtual IDevice* CreateDevice(DeviceInfo deviceInfo) = 0;
    // Stops the device's stream and closes it; its disconnect callback
    // registrations go with it. Once it returns, none of the device's image
    // callbacks and none of its disconnect callbacks is running (for the
    // latter see IDisconnectCallback). Those callbacks may call the system's
    // operations but CloseSystem meanwhile; no other thread may use the device.
    // Objects that the device delivered and that their holders kept refuse
    // afterwards what they had not fetched; the destruction waits for the
    // reads of them under way on other threads (IBuffer). Refused
    // (LogicalErrorException) from inside the device's own image callbacks
    // and from callbacks that a call of the device under way on the same
    // thread fires, the SDK's writes of the device's features among them
    // (SetNodeValue, ExecuteNode, FeatureStream::Read and Write,
    // GetTLStreamNodeMap, RegisterImageCallback; see IDevice::StartStream).
    // A callback that the application's own direct GenApi write fires must
    // not destroy the device whose node map fires it: the map would be freed
    // under that write. From callbacks that a call of another device under
    // way on the same thread fires, and from another device's image
    // callbacks, it is refused after the stop when a disconnect callback of
    // this device is running: the device stays open with its registrations
    // (see IDisconnectCallback).
    virtual void DestroyDevice(IDevice* device) = 0;
    // Node map of the producer's system module; valid until CloseSystem.
    // Its InterfaceSelector range and the features it selects are not cached:
    // they show the interface list as last renewed, by GetInterfaces,
    // UpdateDevices or the map's InterfaceUpdateList.
    virtual GenApi_3_3_TAVIX::INodeMap* GetTLSystemNodeMap() = 0;
    // Node map of the interface the camera was found on; valid while that
    // interface stays open. Its DeviceSelector range and the features it
    // selects show the device list of the last discovery on that interface
    // (UpdateDevices or the map's DeviceUpdateList).
    virtual GenApi_3_3_TAVIX::INodeMap* GetTLInterfaceNodeMap(DeviceInfo deviceInfo) = 0;
    // Sends FORCEIP for the MAC from each interface in turn until a camera
    // acknowledges. IPv4 values with the first octet most significant. When
    // no interface has a camera acknowledge it (none answered, or the values
    // were refused), throws the exception of the last interface's GenTL code
    // (TimeoutException when no camera answered) with the producer's text.
    virtual void ForceIp(uint64_t macAddress, uint64_t ipAddress, uint64_t subnetMask, uint64_t defaultGateway) = 0;
    // The same with texts: "00:11:22:33:44:55" and dotted-decimal addresses.
    virtual void ForceIp(const char* macAddress, const char* ipAddress, const char* subnetMask,
                         const char* defaultGateway) = 0;
    // Disconnect callbacks, polled about twice a second from one thread of the
    // system. A registration made while CloseSystem runs is refused
    // (LogicalErrorException). A deregistration returns only once no call of
    // a callback it removed is running, also of one that deregistered itself
    // meanwhile: see IDisconnectCallback. Deregistering a callback that is not
    // registered throws "Callback handle not found". From inside a callback
    // that a call of a device under way on the same thread fires (see
    // IDevice::StartStream), and from inside an image callback, a
    // deregistration that would wait for a running disconnect callback is
    // refused at once (LogicalErrorException naming the call under way) and
    // removes nothing: that callback may wait for the call under way.
    virtual void RegisterDeviceDisconnectCallback(IDevice* device, IDisconnectCallback* callback) = 0;
    virtual void DeregisterDeviceDisconnectCallback(IDisconnectCallback* callback) = 0;
    virtual void DeregisterAllDeviceDisconnectCallbacks() = 0;
    // Unicast discovery: the address is added to (or removed from) the list of
    // the interface through which the host reaches it. Removing null empties
    // every interface's list.
    virtual void AddUnicastDiscoveryDevice(const char* ipAddress) = 0;
    virtual void RemoveUnicastDiscoveryDevice(const char* ipAddress) = 0;
    // Every interface's list, first octet most significant.
    virtual std::vector<unsigned int> GetUnicastDiscoveryDevices() = 0;
    virtual ~ISystem() = default;
};

} // namespace Quarn
