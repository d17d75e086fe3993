#pragma once
// The data stream of stream channel 0: GVSP over UDP, received with packet
// resend or without it. Acquisition start negotiates the stream channel and
// starts the grab thread plus a timer worker driving the 20 ms stream timer
// (resend retries and frame deadlines); stop ends all three.
//
// Threads: consumer threads through the GenTL calls; the grab thread; the
// timer worker. Lock order, outermost first: m_timerMutex, m_inFlightMutex,
// the state machine's locks, a buffer's m_receiveMutex, its resend-list lock,
// a request's lock. Every write into a buffer's memory by this code happens
// with m_inFlightMutex held, and a buffer leaves the in-flight list (to the
// output or input queue) only with it held, so no buffer is handed on while
// written. The receiver without resend also lets the socket write payloads
// straight into the frame it fills: that frame is pinned (under the same
// mutex) from before the read until its payloads are accounted for, and no
// one but the grab thread hands on a pinned frame.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/system_timer.hpp>
#include <boost/thread/thread.hpp>

#include "producer/gvsp/GvspPacket.h"
#include "producer/gvsp/ScatterPlan.h"
#include "producer/stream/Buffer.h"
#include "producer/stream/DataStreamGev.h"

namespace GenTL {

class IHALGvspUDP;
class BufferStateMachineGev;
struct GenTLHandle;
struct GvspDatagram;

class DataStreamGevUDP : public DataStreamGev {
public:
    DataStreamGevUDP(IHALGev* pHALGev, void* hDevice, void* hParentDevice, uint32_t streamIndex, int accessMode);
    ~DataStreamGevUDP() override;

    int32_t Open(IHALGvsp* pHALGvsp) override;
    int32_t Close() override;
    int32_t AnnounceBuffer(void* pBuffer, size_t size, void* pPrivate, void** phBuffer) override;
    int32_t AllocAndAnnounceBuffer(size_t size, void* pPrivate, void** phBuffer) override;
    int32_t StartAcquisition(int32_t flags, uint64_t numToAcquire) override;
    int32_t StopAcquisition(int32_t flags) override;
    int32_t WaitForNextLeader(uint64_t timeoutMs) override;
    int32_t ResetWaitForNextLeader() override;
    int32_t SetupResendRetryParams(uint64_t windowFrameCount, double frameRate, const char* serialNumber,
                                   const char* firmwareVersion, int32_t width, int32_t height) override;

    // Datagrams dropped as malformed (short, oversized, impossible offsets or
    // ids, unparsable leaders and trailers) or sent by another address.
    uint64_t MalformedPackets() const { return m_malformedPackets.load(std::memory_order_relaxed); }
    uint64_t ForeignPackets() const;
    // Packets dropped whole because their header form (extended ids or not)
    // is not the one negotiated for this acquisition.
    uint64_t OtherIdFormPackets() const { return m_otherIdFormPackets.load(std::memory_order_relaxed); }
    // Payload packets the socket read straight into their place in a frame.
    uint64_t PacketsReadInPlace() const { return m_packetsReadInPlace.load(std::memory_order_relaxed); }

    // Without resend, payloads are read straight into their frames (on by
    // default; off, they are read whole and copied, as with resend).
    void UseScatterReads(bool on) { m_scatterReads = on; }

    void ClearResendRequestList(Buffer* buffer);
    void CheckAndCompleteExpiredBuffers();
    void MasterStreamTimerHandler(const boost::system::error_code& error);

protected:
    // What a stream kind that receives the same way (the event-camera stream)
    // changes of this one.

    // The state machine the receiver takes frame buffers from; the stream's own by default.
    virtual BufferStateMachineGev* FrameSource() const { return StateMachine(); }
    // A buffer was taken for a new block (its lock held).
    virtual void OnFrameStarted(Buffer&) {}
    // The leader of a block was placed (the buffer's lock held).
    virtual void OnLeaderPlaced(Buffer&) {}
    // Width and height of a delivered frame of width 1, a raw data block (its lock held).
    virtual void ShapeRawFrame(Buffer& frame);
    // Hands a delivered frame to its reader; m_inFlightMutex is held.
    virtual void HandOnDelivered(GenTLHandle* handle, Buffer& frame);
    // Runs once a start has passed its checks, before the channel is negotiated.
    virtual void PrepareStart() {}
    // A payload read straight into the frame at offset turned out to belong
    // elsewhere (or to be no payload); it has been copied out and will be
    // placed where it belongs. A stream that shows unreceived data as zeros
    // clears those bytes (the buffer's lock held).
    virtual void OnStrayPayload(Buffer&, uint64_t /*offset*/, uint64_t /*length*/) {}
    // The log text of a starting grab thread.
    virtual const char* StartingText(bool resend) const;

    // The start up to a running stream channel and stream timer: checks,
    // negotiation, channel start, counters and timer; then StartGrabThread.
    int32_t StartChannel(int32_t flags, uint64_t numToAcquire);
    void StartGrabThread();
    // The stop's checks; GC_ERR_SUCCESS when the acquisition may be stopped.
    int32_t CheckStop(int32_t flags) const;
    // Ends the timer and the grab thread, releases leader waiters and the
    // camera's stream channel and forgets the frames in flight.
    void StopReceiving();
    BufferStateMachineGev* StateMachine() const;

    IHALGvspUDP* m_pHALGvspUDP = nullptr;
    // The last two values of SetupResendRetryParams: the image size a frame of
    // width 1 is given (the sensor size of an event camera).
    std::atomic<int32_t> m_imageWidth{0};
    std::atomic<int32_t> m_imageHeight{0};

private:
    // The longest a receive waits, and so the longest a stop waits for the grab thread.
    static constexpr uint64_t kReceiveWaitMs = 50;

    // Per-run values of the receive loop.
    struct ReceiveRun {
        bool resend = true;
        uint32_t packetSize = 0;
        uint32_t bitmapBytes = 0;
        uint32_t highestPacketId = 0;
        std::vector<uint8_t> slots;
        GenTLHandle* dummy = nullptr;   // without resend: the stand-in buffer
        Buffer* dummyBuffer = nullptr;
        bool dummyInFlight = false;
        GenTLHandle* lastHandle = nullptr;  // the frame put in flight last, and its buffer
        Buffer* lastBuffer = nullptr;
        bool starved = false;
        uint64_t starvedBlockId = 0;
        bool frameCompleted = false;
        // Scattered reads (without resend): payloads straight into the frame.
        bool scatter = false;
        int32_t headerSize = 0;
        uint64_t payloadPerPacket = 0;
        uint32_t dataPackets = 0;  // of the first announced buffer
        std::unique_ptr<ScatterPlan> plan;
        GenTLHandle* pinned = nullptr;  // a read may be writing into this frame
        bool expiryDeferred = false;    // the pinned frame expired: the grab thread hands it on
        uint64_t invalidIdFrame = 0;    // the frame whose unexpected packet id was logged
    };

    void GrabThreadResend();
    void GrabThreadNoCopy();
    void ReceiveLoop(bool resend);
    // One batch read whole into the run's slots and handled.
    void ReceiveCopiedBatch(ReceiveRun& run, GvspDatagram* datagrams);
    // One batch whose predicted payloads are read straight into the current frame.
    void ReceiveScatteredBatch(ReceiveRun& run);
    // Plans the next scattered read and pins the frame it reads into; the caller holds m_inFlightMutex.
    void PlanScatteredRead(ReceiveRun& run);
    // Accounts for an entry that brought the packet planned for it; false when it did not.
    bool TakeInPlace(ReceiveRun& run, Buffer& frame, int32_t entry);
    void PrepareRun(ReceiveRun& run, bool resend);
    void EndRun(ReceiveRun& run);
    void HandleDatagram(ReceiveRun& run, const GvspDatagram& datagram);
    // The in-flight frame of a block, starting one when the block is new; null to drop the packet.
    GenTLHandle* FrameFor(ReceiveRun& run, const ParsedGvspHeader& header);
    GenTLHandle* StartFrame(ReceiveRun& run, uint64_t blockId);
    void PlacePacket(ReceiveRun& run, Buffer& frame, const ParsedGvspHeader& header, const uint8_t* data,
                     size_t length);
    bool PlaceLeader(const ReceiveRun& run, Buffer& frame, const ParsedGvspHeader& header, const uint8_t* data,
                     size_t length);
    bool PlaceTrailer(const ReceiveRun& run, Buffer& frame, const ParsedGvspHeader& header, const uint8_t* data,
                      size_t length);
    bool PlacePayload(ReceiveRun& run, Buffer& frame, const ParsedGvspHeader& header, const uint8_t* data,
                      size_t length);
    void MarkPacket(Buffer& frame, uint32_t packetId);
    void RequestPackets(Buffer& frame, uint32_t first, uint32_t last, uint32_t count);
    // Counts an answered packet against its request; true when that request is now fully answered.
    bool AnswerRequest(Buffer& frame, uint32_t packetId);
    // At most m_maxResendRequests requests of a frame are outstanding at once;
    // gaps found while all are taken are asked for as answers free them.
    uint32_t FreeRequestSlots(Buffer& frame);
    static bool MissingAndUnrequested(const Buffer& frame, uint32_t packetId);
    void RequestMissingPackets(Buffer& frame);
    bool IsComplete(const ReceiveRun& run, const Buffer& frame) const;
    // Ends every frame older than blockId (receive without resend).
    void EndOlderFrames(uint64_t blockId);
    // Hands on one frame that left the receiver; the caller holds m_inFlightMutex.
    void HandOn(GenTLHandle* handle, Buffer& frame);
    // Hands on the finished frames at the front of the in-flight list, oldest
    // first; the caller holds m_inFlightMutex.
    void HandOnFinishedFrames();
    void Deliver(GenTLHandle* handle, Buffer& frame);
    // Packets of the frame as far as it tells: up to its trailer, else as its leader's data size needs.
    uint32_t FramePacketCount(const Buffer& frame) const;
    // Counts the packets of the blocks lost before the frame, and the frame's
    // own: those missing when it is delivered, all of them when it is given back.
    void CountLoss(Buffer& frame, uint64_t blocksLostBefore, bool delivered);
    GenTLHandle* TakeOverDummy(GenTLHandle* dummy);
    void TickFrame(Buffer& frame, bool newest, BufferTimePoint now, bool& expiredFound);
    void RetryRequests(Buffer& frame, BufferTimePoint now);
    void StopTimer();
    void GiveBackInFlight(bool requeue);

    uint64_t m_windowFrameCount = 0;
    double m_frameRate = 0.0;
    std::string m_serialNumber;
    std::string m_firmwareVersion;
    boost::thread m_timerThread;
    std::unique_ptr<boost::asio::system_timer> m_pTimer;
    std::mutex m_timerMutex;
    std::atomic<bool> m_timerRunning{false};

    ReceiveRun* m_run = nullptr;  // the grab thread's run, read under m_inFlightMutex
    std::atomic<uint64_t> m_malformedPackets{0};
    std::atomic<uint64_t> m_otherIdFormPackets{0};
    std::atomic<uint64_t> m_packetsReadInPlace{0};
    std::atomic<bool> m_scatterReads{true};
};

// Registers DataStreamGevUDP as the device's stream 0.
void RegisterDataStreamGevUDP();

} // namespace GenTL
