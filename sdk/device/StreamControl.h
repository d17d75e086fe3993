#pragma once
// Pieces of stream control shared by the stream starts and stops.
#include <GenApi/GenApi.h>

#include "sdk/device/StreamInfo.h"

namespace Quarn {

// Whether the producer's device module holds control of the camera
// ("DeviceAccessStatus" reads "ReadWrite"); node-access failures propagate.
bool HasControl(GenApi_3_3_TAVIX::INodeMap* tlDeviceNodeMap);

// After a failed start: returns every buffer of the stream to the producer
// (flush, then revoke while the stream announces any). A stream node map
// without a readable "StreamAnnouncedBufferCount" leaves the buffers announced.
void CleanupAnnouncedBuffersOnStartFailure(StreamInfo* stream);

} // namespace Quarn
