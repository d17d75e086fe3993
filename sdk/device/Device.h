#pragma once
// The SDK's device object over one camera that the producer has opened: the
// TL device node map, the camera node map built from the description in the
// camera's register space, one record per data stream, camera events, the
// connection state, action commands and the stream stop.
//
// Locks: m_defaultStreamMutex is held by the default-stream start and stop
// around the per-stream ones and is taken before m_deviceMutex.
// m_deviceMutex is held by destruction and every stream start and stop, not
// construction, and is taken before m_imageCallbackThreadMutex, which serialises
// starting and joining the image-callback thread (a stream stop holds it
// until the stream no longer grabs and its events are gone) and is taken
// before m_imageCallbackMutex. The image-callback thread takes only
// m_imageCallbackMutex (and the leaf locks below), so nobody joins it while
// holding that lock. A stream's delivery session (StreamDelivery) is held
// by every requeue and by every read of a delivered object (its values, data
// and chunks, and the image operations given it), and ended by the stop,
// which waits for those holds, and by the destruction; it is taken before
// m_chunkAdapterMutex, which guards the device's chunk adapter
// and chunk factory and is taken last. m_interfacePtrMutex guards only the
// parent pointer and is the last lock of the system's chain. The event slots
// have leaf locks of their own; the connection query, action commands and
// the description download take no lock.
//
// Node callbacks that a start, stop, destruction, retrieval, requeue or
// camera-event wait fires run on its thread while it holds these locks or
// events: a call of the device from them that would wait for it (OwnThreadCall
// says which) is refused instead of waiting for its own thread. The SDK's
// other feature writes into the device's node maps (node access by name,
// feature files, the stream choice of GetTLStreamNodeMap and
// RegisterImageCallback) record themselves on the map they write, and the
// destruction is refused from their callbacks, as it would free the map
// under the write.
//
// Waits in the producer (buffers, camera events, triggers) count themselves
// in on their event's slot, and a stop or DeinitializeEvents withdraws the
// event, ending those waits, before it unregisters it. A delivered object
// records its stream and the stream's delivery session, which every stop
// and the destruction end, so that a requeue, the object's values not
// fetched before, its data and its chunks refuse an object whose buffer the
// stop has freed.
#include <GenApi/ChunkAdapterGEV.h>
#include <GenApi/EventAdapterGEV.h>
#include <GenApi/GenApi.h>
#include <GenApi/NodeMapFactory.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/IDevice.h"
#include "sdk/buffer/StreamDelivery.h"
#include "sdk/device/GuardedEvents.h"
#include "sdk/device/OwnThreadCall.h"
#include "sdk/device/StreamInfo.h"
#include "sdk/runtime/Port.h"
#include "sdk/runtime/TLDevice.h"
#include "sdk/runtime/TLEvent.h"

namespace Quarn {

class Interface;

class Device : public IDevice {
public:
    // A device without a camera: nothing to release.
    Device();
    // Builds everything over a device the producer has just opened. On failure
    // what was built is released and the producer device stays open with its
    // wrapper the caller's; on success the device owns the wrapper.
    Device(TLDevice* device, Interface* parent);
    // Stops the image-callback thread, ends camera events (waits on them
    // included) and every stream's delivery session (waiting for the reads of
    // delivered objects under way), releases the event adapter, node maps,
    // streams and wrappers and closes the device in the producer.
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool IsConnected() override;
    void StartStream(uint64_t numBuffers) override;
    void StopStream() override;
    IImage* GetImage(uint64_t timeout) override;
    ICompressedImage* GetCompressedImage(uint64_t timeout) override;
    IBuffer* GetBuffer(uint64_t timeout) override;
    void RequeueBuffer(IBuffer* buffer) override;
    void WaitForNextLeader(uint64_t timeout) override;
    void ResetWaitForNextLeader() override;
    void InitializeEvents() override;
    void DeinitializeEvents() override;
    void WaitOnEvent(uint64_t timeout) override;
    GenApi_3_3_TAVIX::INodeMap* GetNodeMap() override;
    GenApi_3_3_TAVIX::INodeMap* GetTLDeviceNodeMap() override;
    GenApi_3_3_TAVIX::INodeMap* GetTLStreamNodeMap() override;
    GenApi_3_3_TAVIX::INodeMap* GetTLInterfaceNodeMap() override;
    void SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask, uint64_t actionTime) override;
    void RegisterImageCallback(IImageCallback* callback) override;
    bool DeregisterImageCallback(IImageCallback* callback) override;
    bool DeregisterAllImageCallbacks() override;
    EvsTriggerData GetNextEvsTriggerEvent(uint64_t timeout) override;
    void DownloadXml() override;

    // Per-stream operations; the index is a position in the stream list and is
    // refused (OutOfRangeException) when it names no stream.
    virtual GenApi_3_3_TAVIX::INodeMap* GetTLStreamNodeMap(int index);
    virtual void StartStream(int index, uint64_t numBuffers);
    virtual void StopStream(int index);
    virtual ICompressedImage* GetCompressedImage(int index, uint64_t timeout);
    virtual IImage* GetImage(int index, uint64_t timeout);
    virtual IBuffer* GetBuffer(int index, uint64_t timeout);
    virtual void RequeueBuffer(int index, IBuffer* buffer);
    virtual void WaitForNextLeader(int index, uint64_t timeout);
    virtual void ResetWaitForNextLeader(int index);
    virtual void ImageCallbackThread();
    // Called by the parent interface when it is destroyed.
    virtual void ResetInterface();
    // The interface the device was opened through, or null once it is gone.
    virtual Interface* GetInterface();
    virtual void StartStreamEVS(int index, uint64_t numBuffers);
    virtual void StopStreamEVS(int index);

    // Whether the calling thread is this device's image-callback thread.
    bool IsImageCallbackThread() const;
    // What the destruction frees of the calls that OwnThreadCall records: the
    // device and its node maps (the camera's, the TL device's and every
    // stream's), on which the SDK's feature writes record themselves.
    std::vector<const void*> OwnThreadSubjects();

    // The record of the stream at `index`; refuses an index that names none.
    StreamInfo* GetStreamInfo(int index);
    // Whether any of the device's streams acquires (also when one cannot tell).
    bool IsAnyStreamGrabbing();
    // How many data streams the device has (index 0 to the count less one).
    size_t GetStreamCount() const { return m_streams.size(); }

    // Registers multipartStreamCallback on the producer's StreamMultipartEnable.
    void registerNodeCallbacks();
    // Makes the multipart stream the active one and has every stream node map
    // read its features anew.
    void multipartStreamCallback(GenApi_3_3_TAVIX::INode* node);

protected:
    // The stream record at `index`; the refusal names `function`.
    StreamInfo* StreamAt(int index, const char* function);
    // Clears the run flag and joins the image-callback thread if one was
    // started; does nothing on that thread itself, which cannot join itself.
    void StopImageCallbackThread();
    // The same on another thread, with m_imageCallbackThreadMutex held by the caller.
    void JoinImageCallbackThread();
    // With callbacks registered and no thread serving them, starts one (a
    // thread that has ended by itself is joined first).
    void StartImageCallbackThreadIfRegistered();
    // Stream starts and stops join or start the image-callback thread, which
    // that thread cannot do to itself: refused there (LogicalErrorException).
    void RefuseOnImageCallbackThread(const char* function) const;
    // Records a stream start or stop of the device as under way on this
    // thread for the life of the result. Refused (LogicalErrorException) on
    // the image-callback thread and while a call of the device is under way
    // on this thread (from inside a callback that it fires), unless that call
    // handed over to this one.
    OwnThreadCall EnterStreamControl(const char* function);
    // The same for a buffer retrieval or requeue, refused while a retrieval
    // or requeue of the device is under way on this thread.
    OwnThreadCall EnterBufferExchange(const char* function);
    // Records a call of the kind unless OwnThreadCall::Admit refuses it;
    // the refusal says what cannot be done (`refused`) and names `function`.
    OwnThreadCall EnterOwnThreadCall(OwnThreadCall::Kind kind, const char* refused, const char* function);
    // Ends the stream's delivery session before its buffers are freed: the
    // objects delivered so far can no longer be requeued, their data and
    // chunks are refused, and every chunk adapter, the device's and theirs,
    // lets go of the buffers it shows.
    void EndBufferDelivery(int index);
    // Gives a delivered object back to its stream, or frees the object when
    // the stream refuses it; never throws.
    void ReturnToStream(int index, IBuffer* buffer) noexcept;
    // Gives back to the stream the buffer that the image-callback thread kept
    // for the next retrieval, if there is one; never throws.
    void ReturnKeptBuffer(int index) noexcept;
    // The checks that open every stream start: a count of at least 1, a camera
    // node map and a stream at `index`; refusals name `function`.
    StreamInfo* CheckStart(int index, uint64_t numBuffers, const char* function);
    // The end of every stream start: TLParamsLocked 1, the image-callback
    // thread when callbacks wait, and AcquisitionStart when the device has control.
    void LockTransportAndStartCamera();
    // Stops the stream and returns its buffers, its events and the camera to
    // the idle state; with withTriggerEvent the stream's trigger event goes
    // too. A stop that failed after stopping the acquisition is finished by
    // the next one. m_deviceMutex is held by the caller; failures name `function`.
    void StopStreamLocked(int index, const char* function, bool withTriggerEvent);
    // Takes the stream's event of the type out of `events`, ending the waits
    // on it, and unregisters it; when the producer refuses, the event stays
    // and the refusal is thrown (WHAT "Unable to unregister new buffer events").
    void UnregisterStreamEvent(GuardedEvents& events, int index, int32_t eventType, const char* label,
                               const char* function);

private:
    void SelectStandardByteOrder();
    void BuildCameraNodeMap();
    void TuneEventRateController();
    void ApplyScanType();
    void ReleaseEventAdapter();
    // Writes the saved packet size back to the camera after a failed start
    // and forgets it; a failing write is dropped.
    void RestorePacketSize() noexcept;
    // Unregisters the camera's event (ending the waits on it) when events are
    // on, whatever the producer answers, then releases the adapter.
    void ReleaseCameraEvents();
    // DSStopAcquisition, after which no leader wait of the stream reports the
    // leader signal that the stop raises.
    void StopAcquisitionEndingLeaderWaits(int index, TLDataStream* stream, const char* function);
    // The buffer family object for one delivered buffer, by payload type.
    IBuffer* WrapDeliveredBuffer(int index, TLDataStream* stream, void* hBuffer);
    GenApi_3_3_TAVIX::INodeMap* CreateChunkNodeMap();
    // Shows the chunk data in the camera node map. An invalid chunk layout is
    // dropped when `dropInvalidLayout`, else passed on; the adapter then shows
    // no buffer.
    void AttachChunkData(void* hBuffer, uint8_t* data, size_t length, bool dropInvalidLayout);
    // Queues a buffer that no object holds back into its stream.
    void GiveBack(TLDataStream* stream, void* hBuffer) noexcept;
    // Detaches the device's chunk adapter when it shows this buffer.
    void DetachChunkDataOf(void* hBuffer);
    void DetachChunkData();
    // GetBuffer followed by the typed getters' checks; a buffer of another
    // kind goes back to the stream.
    template <class Typed>
    Typed* GetTyped(int index, uint64_t timeout, const char* function, const char* castFailure);
    // One pass of the image-callback thread: one buffer, every callback,
    // requeue; a buffer taken after the last callback went is kept for the
    // next retrieval of the stream instead.
    void DeliverNextImage();
    // On the image-callback thread: the callback list's lock, owned unless
    // the thread holds it already (while it delivers an image).
    std::unique_lock<std::mutex> LockCallbacksOnImageThread();
    // Joins and, when callbacks wait, starts the image-callback thread;
    // m_imageCallbackThreadMutex is held by the caller.
    void EnsureImageCallbackThread();
    // Releases what construction built, in the destructor's order.
    void ReleaseAll();

    // Per stream: what a stop ends for the threads that deliver, requeue and
    // wait for leaders.
    struct StreamTurn {
        // Held by requeues and by the delivered objects' reads of their
        // buffers; every stop ends a session.
        StreamDelivery delivery;
        // Odd while a stop ends the stream's leader waits.
        std::atomic<uint64_t> leaderStops{0};
        // A buffer that the image-callback thread took after the last
        // callback went; the next retrieval returns it, a stop gives it back.
        std::atomic<IBuffer*> keptBuffer{nullptr};
    };

    // Per stream: the trigger event, with the reads that use it.
    GuardedEvents m_evsTriggerEvents;
    TLDevice* m_pTLDevice = nullptr;
    TLBase* m_pTLRemotePort = nullptr;
    Interface* m_pInterface = nullptr;
    GenApi_3_3_TAVIX::INodeMap* m_pTLDeviceNodeMap = nullptr;
    GenApi_3_3_TAVIX::INodeMap* m_pNodeMap = nullptr;
    Port m_tlDevicePort;
    Port m_remotePort;
    std::vector<StreamInfo*> m_streams;
    // Per stream: the new-buffer event, with the retrievals that wait on it.
    GuardedEvents m_newBufferEvents;
    // One slot: the camera's event (EVENT_REMOTE_DEVICE), with the waits on it.
    GuardedEvents m_remoteDeviceEvent{1};
    // Set before the camera's event is published and released after it is
    // withdrawn, so that a wait holding the event finds it unchanged.
    GenApi_3_3_TAVIX::CEventAdapter* m_pEventAdapter = nullptr;
    GenApi_3_3_TAVIX::CChunkAdapterGEV* m_pChunkAdapter = nullptr;
    GenApi_3_3_TAVIX::CNodeMapFactory m_chunkFactory;
    std::mutex m_interfacePtrMutex;
    std::mutex m_defaultStreamMutex;
    std::mutex m_deviceMutex;
    std::mutex m_imageCallbackThreadMutex;
    std::mutex m_imageCallbackMutex;
    std::vector<IImageCallback*> m_imageCallbacks;
    std::thread m_imageCallbackThread;
    std::atomic<bool> m_imageCallbackThreadRunning{false};
    // While the thread delivers an image: the image and the position of the
    // callback being called (registrations made inside OnImage keep it right).
    IImage* m_imageInDelivery = nullptr;
    ptrdiff_t m_deliveryPosition = 0;
    // Whether the image-callback thread holds m_imageCallbackMutex; written
    // and read on that thread only.
    bool m_imageThreadHoldsCallbackLock = false;
    // Shared with the leader waits, which read it once their wait returns,
    // also when a stop in a device's destruction ended it.
    std::shared_ptr<StreamTurn[]> m_streamTurns;
    // Per stream: whether a stop stopped the acquisition and then failed
    // (under m_deviceMutex).
    std::vector<bool> m_unfinishedStops;
    std::mutex m_chunkAdapterMutex;
    // The buffer handle whose chunk data the device's chunk adapter shows.
    std::atomic<void*> m_chunkAttachedBuffer{nullptr};
    std::string m_deviceXml;
    // The camera's own packet size while a TCP start of the default stream is
    // in effect, -1 otherwise (under m_defaultStreamMutex).
    int64_t m_savedPacketSize = -1;
    std::atomic<int32_t> m_activeStream{0};
    GenApi_3_3_TAVIX::CallbackHandleType m_multipartCallback = 0;
};

} // namespace Quarn
