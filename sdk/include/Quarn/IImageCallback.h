#pragma once
// Receives the images of a device's stream on the device's image-callback
// thread. A buffer that the thread takes while the last callback is being
// deregistered goes to no callback and is not requeued: the stream's next
// retrieval returns it (IDevice).
#include "Quarn/Export.h"
#include "Quarn/IImage.h"

namespace Quarn {

class QUARN_API IImageCallback {
public:
    virtual ~IImageCallback() = default;

    // The image is valid during the call only: the SDK requeues it afterwards.
    virtual void OnImage(IImage* image) = 0;
};

} // namespace Quarn
