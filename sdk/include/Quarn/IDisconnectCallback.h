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
    // state changes, in either direction; IDevice::IsConnected tells which. The
    // callback may register and deregister disconnect callbacks (its own among
    // them) and destroy devices (its own among them), but must not close the
    // system. Once a deregistration, or the destruction of the device, has
    // returned on another thread, the callback is not running for that
    // registration and is not called again; that call waits for a callback
    // under way, so it must not be made while holding a lock that the callback
    // takes.
    virtual void OnDeviceDisconnected(IDevice* device) = 0;
};

} // namespace Quarn
