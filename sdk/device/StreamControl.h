#pragma once
// Pieces of stream control shared by the stream starts and stops.
#include <GenApi/GenApi.h>

#include <cstddef>
#include <cstdint>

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

// The buffer count that asks for a count computed from the camera's throughput.
constexpr uint64_t kAutomaticBufferCount = 0xFFFFFFFF;

// The number of whole buffers of bufferBytes that the camera's
// DeviceMaxThroughput (bytes per second) fills in windowMs, kept between 10
// and 1000. A size of 0 is refused (RuntimeException naming sizeName and
// function); a camera without the feature fails in GenApi's node pointer.
uint64_t AutomaticBufferCount(GenApi_3_3_TAVIX::INodeMap* camera, uint64_t bufferBytes, uint64_t windowMs,
                              const char* sizeName, const char* function);

// Announces count buffers of bufferBytes that the producer allocates, each
// queued as soon as it is announced. A failing call goes to
// fail(code, what, label, line), which must not return.
template <class Fail>
void AnnounceAndQueueBuffers(TLDataStream* stream, uint64_t count, uint64_t bufferBytes, Fail&& fail)
{
    for (uint64_t i = 0; i < count; ++i) {
        void* buffer = nullptr;
        if (const int32_t code = stream->AllocAndAnnounceBuffer(bufferBytes, nullptr, &buffer); code != 0)
            fail(code, "Unable to prepare internal buffer", "DSAllocAndAnnounceBuffer", __LINE__);
        if (const int32_t code = stream->QueueBuffer(buffer); code != 0)
            fail(code, "Unable to queue internal buffer", "DSQueueBuffer", __LINE__);
    }
}

// Passes the camera's PacketResendWindowFrameCount, AcquisitionFrameRate,
// DeviceSerialNumber, DeviceFirmwareVersion, Width and Height to the stream
// for its resend and frame timing. A feature the camera lacks or cannot read
// counts as 0 or empty; the stream's answer is not looked at.
void SetUpResendRetry(TLDataStream* stream, GenApi_3_3_TAVIX::INodeMap* camera);

// Whether the stream acquires; a stream that cannot tell counts as acquiring.
bool IsGrabbing(TLDataStream* stream);

// Whether the producer's device module holds control of the camera
// ("DeviceAccessStatus" reads "ReadWrite"); node-access failures propagate.
bool HasControl(GenApi_3_3_TAVIX::INodeMap* tlDeviceNodeMap);

// After a failed start: returns every buffer of the stream to the producer
// (flush, then revoke while the stream announces any). A stream node map
// without a readable "StreamAnnouncedBufferCount" leaves the buffers announced.
void CleanupAnnouncedBuffersOnStartFailure(StreamInfo* stream);

// Reports a failed producer call of the start `function` through the GenTL
// status check, after the clean-up above. The report is always the failed
// call's, the first failure of the start: a clean-up that fails too is logged
// and leaves the buffers it did not reach announced. On a stream that
// acquires, as one that a second start finds running, the producer refuses
// the clean-up's flush, so that the running acquisition keeps its buffers.
[[noreturn]] void FailStart(StreamInfo* stream, int32_t code, const char* what, const char* function,
                            const char* label, unsigned line);

} // namespace Quarn
