#pragma once
// A camera opened through the SDK. Devices are created and destroyed by the
// system object; applications use them through this interface.
#include <GenApi/GenApi.h>

#include "Quarn/Export.h"

namespace Quarn {

class QUARN_API IDevice {
public:
    virtual ~IDevice() = default;

    // The node map of the producer's device module for this camera (its
    // transport-layer features, "DeviceSerialNumber" among them). The device
    // keeps the map; every call returns the same pointer. Throws nothing.
    virtual GenApi_3_3_TAVIX::INodeMap* GetTLDeviceNodeMap() = 0;
};

} // namespace Quarn
