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
    // callback must not register or deregister disconnect callbacks, nor
    // destroy the device.
    virtual void OnDeviceDisconnected(IDevice* device) = 0;
};

} // namespace Quarn
