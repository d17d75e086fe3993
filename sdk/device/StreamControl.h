#pragma once
// Pieces of stream control shared by the stream starts and stops.
#include <GenApi/GenApi.h>

#include <cstddef>

#include "sdk/device/StreamInfo.h"

namespace Quarn {

// Stream channels: positions in a device's stream list.
enum StreamChannel : int {
    kUdpStream = 0,
    kTcpStream = 1,
    kRdmaStream = 2,
    kEventCameraStream = 3,
    kMultipartStream = 4,
};

// The stream channel that serves the camera, chosen from the camera's
// TCPEnable, TransportStreamProtocol and EventFormat and the producer's
// StreamMultipartEnable: always below streamCount when that is at least 1.
// With TCPEnable true and the transport parameters unlocked it switches the
// camera's TransportStreamProtocol to "TCP". Unsupported event formats,
// transport protocols and multipart cameras raise RuntimeException.
int GetStreamNumber(GenApi_3_3_TAVIX::INodeMap* cameraMap, GenApi_3_3_TAVIX::INodeMap* tlDeviceMap,
                    size_t streamCount);

// Whether the producer's device module holds control of the camera
// ("DeviceAccessStatus" reads "ReadWrite"); node-access failures propagate.
bool HasControl(GenApi_3_3_TAVIX::INodeMap* tlDeviceNodeMap);

// After a failed start: returns every buffer of the stream to the producer
// (flush, then revoke while the stream announces any). A stream node map
// without a readable "StreamAnnouncedBufferCount" leaves the buffers announced.
void CleanupAnnouncedBuffersOnStartFailure(StreamInfo* stream);

} // namespace Quarn
