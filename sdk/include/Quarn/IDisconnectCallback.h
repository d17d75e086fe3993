#pragma once
// Implemented by an application that wants to learn when a camera's control
// connection is lost or comes back (ISystem::RegisterDeviceDisconnectCallback).
#include "Quarn/Export.h"

namespace Quarn {

class IDevice;

class QUARN_API IDisconnectCallback {
public:
    virtual ~IDisconnectCallback() = default;

    // Called from the system's polling thread each time the device's connection
    // state changes, in either direction; IDevice::IsConnected tells which.
    // A loss may be followed by a restoration: a camera that stopped answering
    // for a while (shorter than its heartbeat timeout) and then accepts the
    // heartbeat again while it still grants this application control counts
    // as connected again, and the callback is called once more. A camera that
    // restarted, or that another application controls now, stays lost until
    // the device is destroyed and created again. The
    // callback may use the system and the device: register and deregister
    // disconnect callbacks (its own among them) and destroy devices (its own
    // among them), but not close the system (CloseSystem refuses that here).
    //
    // What a return guarantees: once DeregisterDeviceDisconnectCallback,
    // DeregisterAllDeviceDisconnectCallbacks, DestroyDevice or CloseSystem
    // returns (also by an exception) on a thread other than the polling
    // thread, no call of a callback that it removed, or that serves a callback
    // or a device that it removed, is still running, and none starts later.
    // This includes a call that began before and whose registration has left
    // meanwhile, for example because the callback deregistered itself or
    // destroyed its device: the operation waits for that call to end. So the
    // application may free the callback object or the device as soon as the
    // operation has returned. On the polling thread itself (from inside a
    // callback) nothing waits: the call under way is the caller's own, and it
    // goes on to its end. A waiting operation holds no lock of the system, but
    // it must not be called while holding a lock that the callback takes.
    //
    // The SDK itself holds what a running callback may wait for while some
    // of its calls run application code: a call of a device holds that
    // device's locks while it fires callbacks on its own thread (the node
    // callbacks of the features that StartStream writes, for example; see
    // IDevice::StartStream), and a device's image callbacks (IImageCallback)
    // run on the thread that its stop joins. From inside such a callback,
    // DeregisterDeviceDisconnectCallback, DeregisterAllDeviceDisconnectCallbacks
    // and DestroyDevice never wait for a running callback: when one that they
    // would wait for is running, they are refused at once with
    // LogicalErrorException, which names the call under way, and remove
    // nothing (a device that DestroyDevice refused to destroy stays open with
    // its registrations, its stream stopped); otherwise they go through at
    // once. CloseSystem is refused there always. The call under way then
    // completes, and the running callback's own call of the device follows
    // it. So the guarantee above holds for every operation that returned
    // without this refusal, and a refused one removed nothing.
    virtual void OnDeviceDisconnected(IDevice* device) = 0;
};

} // namespace Quarn
