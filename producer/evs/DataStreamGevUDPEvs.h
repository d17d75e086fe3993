#pragma once
// The event-camera data stream (stream "3" of a device): GVSP over UDP from
// an event-based sensor whose blocks carry EVT 3.0 words. It receives as the
// UDP image stream does (with or without packet resend, the same 20 ms stream
// timer) and delivers by STREAM_INFO_EVS_OUTPUT_FORMAT:
//   2 RawFrameEncoded: each block's payload, as received, in the consumer's buffers;
//   0 CDFrame, 1 XYTPFrame, 3 RawFrameDecoded: each block is received into an
//     event buffer of a private pool, and a decoder thread turns its words into
//     rendered frames, XYTP records or decoded-event records in the consumer's
//     buffers, and its external-trigger words into trigger records.
// It measures the event rate, the GVSP frame rate and the link throughput.
//
// Threads of a decoding acquisition: the timer worker, the grab thread, the
// decoder thread and, for CDFrame, the frame generator's rendering thread,
// which fills the consumer's buffers. The pool's state machine is shared by
// the grab and decoder threads; the trigger queue by the decoder and the
// consumer threads. StopAcquisition ends every thread before it touches the
// queues and the pool; it returns every queued consumer buffer to the
// announced state, and leaves those the consumer holds to it: the next start
// does not queue them, and they keep answering for their frame until they are
// queued, flushed or revoked.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/thread/thread.hpp>

#include "producer/evs/EvsCounterHelper.h"
#include "producer/evs/EvsTriggerEventQueue.h"
#include "producer/gvsp/DataStreamGevUDP.h"

namespace GenTL {

// Output formats (STREAM_INFO_EVS_OUTPUT_FORMAT).
enum EvsOutputFormat : int64_t {
    kEvsCDFrame = 0,
    kEvsXYTPFrame = 1,
    kEvsRawFrameEncoded = 2,
    kEvsRawFrameDecoded = 3,
};

class DataStreamGevUDPEvs : public DataStreamGevUDP {
public:
    // Most event buffers one acquisition makes: besides its memory, each
    // costs a buffer object, a handle and a trigger record, and announcing and
    // revoking the pool take longer than in proportion to the count. A larger
    // pool is cut down to this many buffers, with a warning.
    static constexpr uint64_t kMaxEventBuffers = 8192;
    // Smallest maximum block size the stream takes: one packet's payload at the
    // smallest packet size every IPv4 link carries (576 bytes), with extended
    // GVSP headers. A camera that reports less has a fault. The floor is the
    // same on every link: a block may be shorter than the negotiated packets
    // (on jumbo frames a whole block comes in one short packet), and the count
    // of event buffers is bounded by kMaxEventBuffers, not by the floor.
    static constexpr uint64_t kMinBlockSize = 576 - gvsp::kIpUdpOverhead - gvsp::kExtendedHeaderSize;

    DataStreamGevUDPEvs(IHALGev* pHALGev, void* hDevice, void* hParentDevice, uint32_t streamIndex,
                        int accessMode);
    ~DataStreamGevUDPEvs() override;

    int32_t Open(IHALGvsp* pHALGvsp) override;
    // While a decoding acquisition runs, STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE
    // answers the megabytes its event buffers take, which the cap and the block
    // size may make less than the setting; otherwise the setting.
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, size_t* size) const override;
    int32_t StartAcquisition(int32_t flags, uint64_t numToAcquire) override;
    int32_t StopAcquisition(int32_t flags) override;

    int32_t WaitOnNewEvsTrigger(void* record, uint64_t timeoutMs) override;
    int32_t KillWaitForNewEvsTrigger() override;
    void AbortEvsTriggerWaits() override;

    // Gives an event buffer back to the pool's input queue.
    int32_t QueueEvsBuffer(void* hBuffer);

    uint64_t NumEventBuffers() const { return m_numEventBuffers; }
    BufferStateMachineGev* EventBufferPool() const { return m_pEvsBufferStateMachine; }
    uint64_t TriggerCapacity() const { return m_triggerQueue.Capacity(); }

protected:
    BufferStateMachineGev* FrameSource() const override;
    void OnFrameStarted(Buffer& frame) override;
    void OnLeaderPlaced(Buffer& frame) override;
    void ShapeRawFrame(Buffer& frame) override;
    void HandOnDelivered(GenTLHandle* handle, Buffer& frame) override;
    void PrepareStart() override;
    void OnStrayPayload(Buffer& frame, uint64_t offset, uint64_t length) override;
    const char* StartingText(bool resend) const override;

private:
    struct DecoderRun;
    struct RecordOutput;
    struct RawSink;
    struct XytpSink;
    struct CdSink;

    // Makes, announces and queues the event buffers. Refuses a maximum block
    // size that cannot be read, is below kMinBlockSize or above the pool, and
    // a pool that cannot be allocated, with the recorded code.
    int32_t SetUpPool();
    // How many event buffers of the block size the pool holds, at most
    // kMaxEventBuffers; warns when the cap cuts the pool.
    uint64_t EventBufferCount(uint64_t poolBytes, uint64_t blockSize) const;
    void ReleasePool();
    void StartDecoder(int64_t format);
    void StopDecoder();

    // What tells the two record decoders apart.
    struct RecordDecoder {
        const char* startMessage;
        const char* waitName;
        const char* starvedMessage;
        uint64_t pixelFormat;
        bool countsBlocks;  // frame ids count output buffers (else: the block id)
    };
    template <class Sink>
    void RecordDecoderThread(const RecordDecoder& kind);
    void EvsRawDecoderThread();
    void EvsRawDecoderXYTPThread();
    void EvsCDDecoderThread();
    // Waits up to 50 ms for the next filled event buffer; null when none came.
    GenTLHandle* NextEventBuffer(const char* threadName);
    // The event buffer's offsets become the run's when it is the run's first.
    void TakeOffsets(DecoderRun& run, const Buffer& eventBuffer);
    void AddTrigger(uint8_t value, uint8_t id, uint64_t time, uint64_t blockId, bool logAsInfo);
    // Takes the next consumer buffer and sets it up for the records decoded
    // from the event buffer; false when the input queue is empty.
    bool TakeOutput(RecordOutput& out, const Buffer& eventBuffer, uint64_t frameId, uint64_t pixelFormat,
                    const DecoderRun& run);
    // Output lost for want of a consumer buffer, a block's records (counted
    // once per block, also when only its end is lost) or a rendered frame,
    // counts in the underrun count, as a block lost for want of an event
    // buffer does in the receiver.
    void CountLostForWantOfBuffer();
    // How a consumer buffer leaves a decoder.
    enum class Delivery {
        kEndOfBlock,  // the event buffer is decoded: an empty buffer goes back to input
        kFullBuffer,  // no room for the next record: delivered as it is, without the NewestOnly flush
        kFrame,       // a rendered frame
    };
    // Hands a consumer buffer to the output queue; except for a full buffer,
    // NewestOnly first sends the buffers waiting there back to input.
    void DeliverOutput(GenTLHandle* handle, uint64_t sizeFilled, Delivery how);
    // The frame callback of the contrast-detection decoder: the rendered frame into the next consumer buffer.
    void DeliverFrame(DecoderRun& run, int64_t frameTime, const void* pixels, uint64_t bytes, int width, int height,
                      int channels);

    std::atomic<bool> m_stopDecoderThread{false};
    EvsCounterHelper m_evsCounterHelper;
    boost::thread m_decoderThread;
    std::vector<void*> m_eventBufferHandles;
    std::unique_ptr<uint8_t[]> m_pEventBufferMemory;
    uint64_t m_numEventBuffers = 0;
    uint64_t m_eventBufferSize = 0;
    // Megabytes the running acquisition's event buffers take; 0 without a pool.
    std::atomic<uint64_t> m_poolMegabytesInUse{0};
    EvsTriggerEventQueue m_triggerQueue;
    BufferStateMachineGev* m_pEvsBufferStateMachine = nullptr;
    // The output format of the running acquisition; set before its threads start.
    int64_t m_runFormat = kEvsCDFrame;
    std::atomic<bool> m_decoding{false};
};

// Registers DataStreamGevUDPEvs as the device's stream 3.
void RegisterDataStreamGevUDPEvs();

} // namespace GenTL
