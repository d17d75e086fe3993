#pragma once
// A camera opened through the SDK. Devices are created and destroyed by the
// system object (ISystem::CreateDevice, ISystem::DestroyDevice); applications
// use them through this interface. Failures are GenICam exceptions.
#include <GenApi/GenApi.h>

#include <cstdint>

#include "Quarn/Export.h"

namespace Quarn {

class IBuffer;
class IImage;
class ICompressedImage;
class IImageCallback;

// One external trigger that an event camera recorded.
struct EvsTriggerData {
    uint8_t id = 0;         // trigger channel, 0 to 15
    uint8_t value = 0;      // the trigger's value bit, 0 or 1
    uint64_t timestamp = 0; // event time
    uint64_t blockId = 0;   // block the trigger arrived in
};

class QUARN_API IDevice {
public:
    // Whether the producer counts the camera as reachable on its control
    // channel (a device opened read-only reports false). A camera given up
    // after it stopped answering counts as connected again once it accepts
    // the heartbeat and still grants control (see IDisconnectCallback). Sends
    // nothing.
    virtual bool IsConnected() = 0;

    // Stream control on the stream channel the camera's features select.
    //
    // Calls that would wait for a call of the same device under way on their
    // own thread, or free what that call is using, are refused at once with
    // LogicalErrorException, which names the call under way; that call then
    // completes as it would have without them, and the device goes on working:
    // - StartStream, StopStream and ISystem::DestroyDevice of the device from
    //   inside its image callbacks (IImageCallback), which run on the thread
    //   that a stop ends;
    // - StartStream, StopStream and ISystem::DestroyDevice of the device from
    //   inside a callback that the device's own StartStream, StopStream or
    //   DestroyDevice fires on its thread: the node callbacks of the features
    //   that a start or a stop writes (TLParamsLocked and the features whose
    //   access it governs, such as Width and PixelFormat, AcquisitionStart,
    //   AcquisitionStop, the TCP stream's TransportStreamProtocol and
    //   DeviceStreamChannelPacketSize) and of the chunk features that a stop
    //   lets go of. This holds for the event-camera stream's start and stop,
    //   which StartStream and StopStream choose for an event camera, as well;
    // - the same three, and GetImage, GetCompressedImage, GetBuffer and
    //   RequeueBuffer of the device, from inside a chunk-feature callback that
    //   the device's own GetImage, GetCompressedImage, GetBuffer or
    //   RequeueBuffer fires on its thread as it shows a buffer's chunk data in
    //   the camera node map or lets go of it;
    // - DeinitializeEvents and ISystem::DestroyDevice of the device from
    //   inside an event-feature callback that its WaitOnEvent fires on its
    //   thread as it delivers the event (see WaitOnEvent);
    // - ISystem::DestroyDevice of the device from inside a node callback that
    //   an SDK call fires on its thread as it writes a feature of one of the
    //   device's node maps (the camera's, the TL device's or a stream's),
    //   which the destruction would free under the write: SetNodeValue,
    //   ExecuteNode, FeatureStream::Read, FeatureStream::Write (which sets
    //   each selector to each of its values), and GetTLStreamNodeMap and
    //   RegisterImageCallback, whose stream choice writes the
    //   TransportStreamProtocol of a camera that streams over TCP.
    // The same calls from any other thread are not refused: they wait for the
    // call under way and then run.
    // The SDK cannot see the application's own GenApi writes (a node's
    // SetValue, FromString or Execute called directly): a callback that such
    // a write fires must not destroy the device whose node map fires it, as
    // that node map would be freed under its own write.
    virtual void StartStream(uint64_t numBuffers) = 0;
    virtual void StopStream() = 0;

    // Buffer delivery; timeouts in milliseconds. Returned objects go back
    // through RequeueBuffer. These may run on other threads while StopStream
    // runs: a wait that the stop ends throws RuntimeException
    // (GC_ERR_ABORT), one that comes after it InvalidArgumentException
    // (GC_ERR_INVALID_HANDLE, "event handle is NULL"), and an object delivered
    // before the stop is refused by RequeueBuffer (LogicalErrorException) and
    // released by its holder with delete; its data, its chunks and the values
    // it had not fetched are refused too, and the stop waits for the reads of
    // it under way on other threads (IBuffer).
    // A buffer that the image-callback thread took from the stream as the
    // last image callback was deregistered is not lost: the next GetImage,
    // GetCompressedImage or GetBuffer of the stream returns it (or the
    // callbacks get it, when one is registered first); a stop gives it back
    // to the stream.
    virtual IImage* GetImage(uint64_t timeout) = 0;
    virtual ICompressedImage* GetCompressedImage(uint64_t timeout) = 0;
    virtual IBuffer* GetBuffer(uint64_t timeout) = 0;
    virtual void RequeueBuffer(IBuffer* buffer) = 0;
    // Waits until a leader arrives on the stream. A timeout throws
    // TimeoutException (GC_ERR_TIMEOUT). A wait ended by a stop of its
    // stream, or by its close when the device is destroyed (GC_ERR_ABORT),
    // throws RuntimeException; the stop of a UDP, RDMA or event-camera stream
    // ends waits at once. A wait that a stop overlapped never reports a
    // leader, and a stop leaves none behind for a later wait.
    virtual void WaitForNextLeader(uint64_t timeout) = 0;
    virtual void ResetWaitForNextLeader() = 0;

    // Camera events: InitializeEvents opens the camera's message channel,
    // WaitOnEvent brings one received event into the camera node map (waiting
    // at most `timeout` ms), DeinitializeEvents closes the channel again. A
    // WaitOnEvent on another thread that DeinitializeEvents ends throws
    // RuntimeException (GC_ERR_ABORT); once DeinitializeEvents returns, no
    // WaitOnEvent uses the closed channel. The node callbacks of the event's
    // features run inside WaitOnEvent, on its thread: DeinitializeEvents and
    // ISystem::DestroyDevice of the device called from them are refused
    // (LogicalErrorException), as they would wait for that WaitOnEvent.
    virtual void InitializeEvents() = 0;
    virtual void DeinitializeEvents() = 0;
    virtual void WaitOnEvent(uint64_t timeout) = 0;

    // Node maps, owned by the device or its interface; they are valid until
    // the device is destroyed. GetTLInterfaceNodeMap answers null once the
    // interface the device was opened through has been closed.
    virtual GenApi_3_3_TAVIX::INodeMap* GetNodeMap() = 0;
    virtual GenApi_3_3_TAVIX::INodeMap* GetTLDeviceNodeMap() = 0;
    virtual GenApi_3_3_TAVIX::INodeMap* GetTLStreamNodeMap() = 0;
    virtual GenApi_3_3_TAVIX::INodeMap* GetTLInterfaceNodeMap() = 0;

    // Sends one GigE Vision action command to this camera and returns once it
    // is acknowledged; an action time of 0 asks for execution on arrival.
    virtual void SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                                   uint64_t actionTime) = 0;

    virtual void RegisterImageCallback(IImageCallback* callback) = 0;
    virtual bool DeregisterImageCallback(IImageCallback* callback) = 0;
    virtual bool DeregisterAllImageCallbacks() = 0;

    // The next external trigger of an event camera's stream; a wait that a
    // stream stop ends throws RuntimeException (GC_ERR_ABORT).
    virtual EvsTriggerData GetNextEvsTriggerEvent(uint64_t timeout) = 0;

    // Writes the camera description, as the device read it when it opened, to
    // "<serial number>.xml" in the current working directory. The file is
    // replaced whole through a temporary file: after a failure (a
    // RuntimeException naming the cause) the old file stays as it was, and a
    // symbolic link at the name is replaced, never written through. The
    // exceptions are those of FeatureStream::Write: devices and FIFOs are
    // written through, files the process may not write are refused, and a
    // file whose folder or mount forbids replacing it is written in place.
    virtual void DownloadXml() = 0;

    virtual ~IDevice() = default;
};

} // namespace Quarn
