// The decoder threads of the event-camera stream: EVT 3.0 words of the pool's
// event buffers into decoded-event records, XYTP records or rendered
// contrast-detection frames in the consumer's buffers, and external-trigger
// words into the trigger queue. Each thread feeds an event-rate estimator.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <metavision/CDFrameGenerator.h>
#include <metavision/ColorPalette.h>
#include <metavision/RateEstimator.h>

#include "common/localization.h"
#include "producer/api/GLogger.h"
#include "producer/evs/DataStreamGevUDPEvs.h"
#include "producer/evs/Evt3Decoder.h"
#include "producer/modules/ThreadPriority.h"
#include "producer/stream/Buffer.h"
#include "producer/stream/BufferStateMachine.h"

namespace GenTL {
namespace {

// Bounds how long a decoder loop can go without testing its stop flag when no blocks arrive.
constexpr uint64_t kPoolWaitMs = 50;
// Both record layouts take 16 bytes: four 16-bit fields and a 64-bit time, or four 32-bit floats.
constexpr size_t kRecordSize = 16;
// A buffer with fewer bytes left than this takes no further record.
constexpr size_t kRecordReserve = 256;
// A block with more events than this is handed to the frame generator in several batches.
constexpr size_t kCdBatchEvents = 1000000;
constexpr uint64_t kMono8 = 0x01080001;
constexpr uint64_t kBgr8 = 0x02180015;
constexpr uint64_t kXytp128f = 0x82804556;
constexpr uint64_t kPayloadImage = 1;
// The bit depth setting is a choice, not a number of bits: 1 asks for colour frames of three
// channels.
constexpr int64_t kBits24 = 1;

std::string Decimal(uint64_t value)
{
    return std::to_string(value);
}

void LogBlock(bool error, const char* pattern, uint64_t blockId)
{
    const std::string text = loc::al(pattern, {Decimal(blockId).c_str()});
    if (error)
        GLogger::Error(text.c_str());
    else
        GLogger::Info(text.c_str());
}

// Writing byte by byte fixes the record layout whatever the host's byte order, and needs no
// alignment of the target. 0x1234 is stored as 34 12.
void PutLE16(uint8_t* out, uint16_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void PutLE32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutLE64(uint8_t* out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutFloat(uint8_t* out, float value)
{
    uint32_t bits = 0;
    // Copying the bytes gets at the float's bit pattern without breaking the aliasing rules. 1.0f
    // is 0x3F800000 and is stored as 00 00 80 3F.
    std::memcpy(&bits, &value, sizeof bits);
    PutLE32(out, bits);
}

// The record of a decoded event: x, y, polarity, 2 zero bytes, time.
void WriteDecodedEvent(uint8_t* out, uint16_t x, uint16_t y, uint16_t p, uint64_t t)
{
    PutLE16(out, x);
    PutLE16(out + 2, y);
    PutLE16(out + 4, p);
    PutLE16(out + 6, 0);
    PutLE64(out + 8, t);
}

// The XYTP record: x, y, time and polarity as single-precision floats.
void WriteXytpEvent(uint8_t* out, uint16_t x, uint16_t y, uint16_t p, uint64_t t)
{
    PutFloat(out, static_cast<float>(x));
    PutFloat(out + 4, static_cast<float>(y));
    // A float holds every whole number only up to 2^24, so later times are rounded: 16777217
    // becomes 16777216.
    PutFloat(out + 8, static_cast<float>(t));
    PutFloat(out + 12, p != 0 ? 1.0f : 0.0f);
}

// The bytes of an event buffer that hold words.
size_t WordBytes(const Buffer& eventBuffer)
{
    // The filled size is capped by the buffer's own size, so the decoder does not read past the
    // memory: 1200 bytes counted in a buffer of 1000 give 1000.
    return static_cast<size_t>(std::min<uint64_t>(eventBuffer.m_sizeFilled, eventBuffer.m_size));
}

cv::Scalar ThemeScalar(Metavision::ColorPalette palette, Metavision::ColorType type, bool colored)
{
    const Metavision::PaletteColor c = Metavision::get_color(palette, type);
    // Without colour, the first component of the palette entry serves as the grey level in all
    // four places.
    return colored ? cv::Scalar(c[0], c[1], c[2], 0) : cv::Scalar(c[0], c[0], c[0], c[0]);
}

// The decoder threads' shared set-up: priority, start message, rate estimator.
template <class Body>
void RunDecoder(const char* startMessage, std::atomic<double>& eventRate, Body&& body)
{
    ThreadPriority::ApplyThreadPrioritySetting(ThreadPriority::m_priorityGrabThread);
    GLogger::Info(startMessage);
    // A stop may interrupt the thread anywhere it reaches an interruption point. The exception
    // unwinds the body, which destroys the run's objects, and ends here, so the thread finishes
    // normally.
    try {
        // The estimator's callback keeps only the rate and stores it in the atomic that it holds
        // by reference, so the stream information must outlive the thread; StopDecoder joins it.
        body([&eventRate](Metavision::timestamp, double rate, double) { eventRate = rate; });
    } catch (const boost::thread_interrupted&) {
    }
}

// Both values are in microseconds: a rate is reported every 0.1 s, measured over a window of 10
// ms.
constexpr Metavision::timestamp kRateStep = 100000;
constexpr Metavision::timestamp kRateWindow = 10000;

} // namespace

// What a decoder thread keeps for one run.
struct DataStreamGevUDPEvs::DecoderRun {
    // One decoder object serves the whole run rather than one per block, and its current time
    // dates the events given to the estimator.
    evt3::Decoder decoder;
    bool offsetsTaken = false;
    // Atomic because the decoder thread sets the offsets while the frame callback may read them on
    // the generator's thread.
    std::atomic<uint64_t> offsetX{0};
    std::atomic<uint64_t> offsetY{0};
    // Number of consumer buffers taken by the decoded-event decoder, used as frame id. It advances
    // only when a buffer was really taken, so running out of buffers uses up no id.
    uint64_t blockCounter = 0;
    uint64_t frameCounter = 0;  // the frame callback's
    std::unique_ptr<Metavision::RateEstimator> estimator;
};

// The consumer buffer a record decoder writes into.
struct DataStreamGevUDPEvs::RecordOutput {
    // Null means that no consumer buffer is held, and so that nothing is left to deliver.
    GenTLHandle* handle = nullptr;
    uint8_t* memory = nullptr;
    uint64_t size = 0;
    uint64_t filled = 0;

    // The first test keeps the subtraction from wrapping below zero. A buffer of 1024 bytes takes
    // records while at most 768 are filled, which makes 49 records or 784 bytes; one of 256 bytes
    // takes a single record.
    bool Room() const { return size >= kRecordReserve && filled <= size - kRecordReserve; }
    uint8_t* Next() { return memory + filled; }
};

// Decoded-event records into consumer buffers; a full buffer is delivered
// and decoding goes on in the next one.
struct DataStreamGevUDPEvs::RawSink {
    DataStreamGevUDPEvs& stream;
    DecoderRun& run;
    RecordOutput& out;
    const Buffer& eventBuffer;
    size_t count = 0;

    bool Row(uint16_t) { return true; }

    bool Event(evt3::EventSource source, uint16_t x, uint16_t y, uint16_t p, uint64_t t)
    {
        // A next buffer that is too small itself is closed in turn.
        while (!out.Room()) {
            // The flag is tested here as well, so that a stop does not have to wait until a long
            // block has found buffers for all its events. On a stop the current buffer stays in
            // out, and the thread loop delivers it.
            if (stream.m_stopDecoderThread || !NextOutput(source))
                return false;
        }
        WriteDecodedEvent(out.Next(), x, y, p, t);
        out.filled += kRecordSize;
        // Counts only events that were written, unlike the XYTP sink, which counts dropped ones
        // too.
        ++count;
        return true;
    }

    bool Trigger(uint8_t value, uint8_t id, uint64_t t)
    {
        stream.AddTrigger(value, id, t, eventBuffer.m_frameId, false);
        return true;
    }

    // Delivers the full buffer (also one too small for any record) and takes the next.
    bool NextOutput(evt3::EventSource source)
    {
        // Buffers filled earlier from the same block may still wait in the output queue; a full
        // buffer is delivered without sending them back to input.
        stream.DeliverOutput(out.handle, out.filled, Delivery::kFullBuffer);
        // Cleared before the next take, so that a failed take leaves a null handle and the thread
        // loop does not deliver the same buffer twice.
        out = RecordOutput{};
        if (stream.TakeOutput(out, eventBuffer, run.blockCounter + 1, kMono8, run)) {
            ++run.blockCounter;
            return true;
        }
        // Indexed by the value of the event source, so the enumerators have to stay within 0 to 2;
        // a further source needs a further text here.
        static const char* const kStarved[] = {"EvsRawDecoderThread(BlockId(2): {0}): Starved of Image Buffers.",
                                               "EvsRawDecoderThread(BlockId(3): {0}): Starved of Image Buffers.",
                                               "EvsRawDecoderThread(BlockId(4): {0}): Starved of Image Buffers."};
        LogBlock(false, kStarved[static_cast<int>(source)], eventBuffer.m_frameId);
        stream.CountLostForWantOfBuffer();
        return false;
    }
};

// XYTP records into one consumer buffer per event buffer; events that do not fit are dropped.
struct DataStreamGevUDPEvs::XytpSink {
    DataStreamGevUDPEvs& stream;
    DecoderRun& run;
    RecordOutput& out;
    const Buffer& eventBuffer;
    size_t count = 0;
    bool overflowLogged = false;

    bool Row(uint16_t) { return true; }

    bool Event(evt3::EventSource source, uint16_t x, uint16_t y, uint16_t p, uint64_t t)
    {
        // Counted before the room test, so the event rate reflects what the camera sent and not
        // what fitted.
        ++count;
        if (!out.Room()) {
            if (!overflowLogged)
                LogBlock(true,
                         source == evt3::EventSource::kVector8
                             ? "EvsRawDecodedXYTPThread(BlockId(c): {0}): Buffer overflow detected."
                             : "EvsRawDecodedXYTPThread(BlockId(b): {0}): Buffer overflow detected.",
                         eventBuffer.m_frameId);
            // The sink is made anew for each event buffer, so an overflow is logged once per
            // block.
            overflowLogged = true;
            // Success is reported although the event is dropped, so decoding goes on and triggers
            // later in the block still reach their queue.
            return true;
        }
        WriteXytpEvent(out.Next(), x, y, p, t);
        out.filled += kRecordSize;
        return true;
    }

    bool Trigger(uint8_t value, uint8_t id, uint64_t t)
    {
        stream.AddTrigger(value, id, t, eventBuffer.m_frameId, false);
        return true;
    }
};

// Contrast-detection events into the batch handed to the frame generator.
// Rows, columns and trigger ids outside the sensor mark the data invalid.
struct DataStreamGevUDPEvs::CdSink {
    DataStreamGevUDPEvs& stream;
    DecoderRun& run;
    Metavision::CDFrameGenerator& generator;
    std::span<Metavision::EventCD> batch;
    const Buffer& eventBuffer;
    uint32_t width;
    uint32_t height;
    // Events now in the batch. It starts at 0 for each event buffer, because the thread loop hands
    // over the remainder at the end of every valid block.
    size_t position = 0;
    bool invalid = false;

    bool Row(uint16_t y)
    {
        if (y < height)
            return true;
        GLogger::Error(loc::al("EvsDecoderThread(): Invalid Event Data detected [ypos = {0}, reduce ERC setting. "
                               "Aborting decoder thread.",
                               {Decimal(y).c_str()})
                           .c_str());
        invalid = true;
        return false;
    }

    bool Event(evt3::EventSource source, uint16_t x, uint16_t y, uint16_t p, uint64_t t)
    {
        if (source == evt3::EventSource::kAddress && x >= width) {
            GLogger::Error(loc::al("EvsCDDecoderThread(): Invalid Event Data detected [xpos = {0}, reduce ERC "
                                   "setting. Aborting decoder thread.",
                                   {Decimal(x).c_str()})
                               .c_str());
            invalid = true;
            return false;
        }
        // The index is in range because position goes back to 0 as soon as it reaches the batch
        // size.
        batch[position++] = Metavision::EventCD{x, y, static_cast<short>(p), static_cast<Metavision::timestamp>(t)};
        if (position == batch.size()) {
            generator.add_events(batch.data(), batch.data() + position);
            // These events are counted now, with the time of the last one; the thread loop later
            // adds only those left in the batch, so none counts twice.
            run.estimator->add_data(static_cast<Metavision::timestamp>(t), position);
            position = 0;
        }
        return true;
    }

    bool Trigger(uint8_t value, uint8_t id, uint64_t t)
    {
        // Only the trigger ids 0 and 1 are accepted; any other id is taken as a sign of corrupt
        // data and ends the decoder thread.
        if (id > 1) {
            GLogger::Error("EvsCDDecoderThread(): Invalid Event Data detected, reduce ERC setting. Aborting decoder "
                           "thread.");
            invalid = true;
            return false;
        }
        stream.AddTrigger(value, id, t, eventBuffer.m_frameId, true);
        return true;
    }
};

// ---- shared steps ----

void DataStreamGevUDPEvs::CountLostForWantOfBuffer()
{
    ++m_numUnderrun;
}

GenTLHandle* DataStreamGevUDPEvs::NextEventBuffer(const char* threadName)
{
    void* handle = nullptr;
    const int32_t code = m_pEvsBufferStateMachine->WaitOnNewBuffer(&handle, kPoolWaitMs);
    // A timeout is normal while the camera sends nothing and is not logged. It returns null like a
    // real failure, and the loops answer both by testing the stop flag and waiting again.
    if (code == GC_ERR_TIMEOUT)
        return nullptr;
    if (code != GC_ERR_SUCCESS) {
        GLogger::Error(loc::al("{0}(): Failed to get next eventbuffer: {1}.", {threadName, std::to_string(code).c_str()})
                           .c_str());
        return nullptr;
    }
    return static_cast<GenTLHandle*>(handle);
}

void DataStreamGevUDPEvs::TakeOffsets(DecoderRun& run, const Buffer& eventBuffer)
{
    if (run.offsetsTaken)
        return;
    run.offsetsTaken = true;
    run.offsetX = eventBuffer.m_offsetX;
    run.offsetY = eventBuffer.m_offsetY;
}

void DataStreamGevUDPEvs::AddTrigger(uint8_t value, uint8_t id, uint64_t time, uint64_t blockId, bool logAsInfo)
{
    const bool added = m_triggerQueue.AddTriggerEvent(value, id, time, blockId);
    const std::string v = Decimal(value);
    const std::string i = Decimal(id);
    const std::string t = Decimal(time);
    // A record that the queue does not take is lost with a log entry. The sinks are not told, so
    // decoding continues.
    if (!added) {
        GLogger::Error(loc::al("EvsDecoderThread(): EXT_TRIGGER Event: Failed to add trigger event to queue. Value: "
                               "{0}, Id: {1}, Time: {2}.",
                               {v.c_str(), i.c_str(), t.c_str()})
                           .c_str());
        return;
    }
    const std::string text =
        loc::al("EvsDecoderThread(): EXT_TRIGGER Event: Value: {0}, Id: {1}, Time: {2}.", {v.c_str(), i.c_str(), t.c_str()});
    if (logAsInfo)
        GLogger::Info(text.c_str());
    else
        GLogger::Debug(text.c_str());
}

bool DataStreamGevUDPEvs::TakeOutput(RecordOutput& out, const Buffer& eventBuffer, uint64_t frameId,
                                     uint64_t pixelFormat, const DecoderRun& run)
{
    bool usedDummy = false;
    GenTLHandle* handle = StateMachine()->PopNextBuffer(nullptr, usedDummy);
    if (handle == nullptr)
        return false;
    Buffer& b = *BufferStateMachine::BufferOf(handle);
    const uint64_t width = static_cast<uint32_t>(m_imageWidth.load());
    const uint64_t height = static_cast<uint32_t>(m_imageHeight.load());
    // Held until the function returns, so that a reader taking the same mutex does not see the
    // description half old and half new.
    std::lock_guard<std::mutex> lock(b.m_receiveMutex);
    b.m_frameId = frameId;
    // All output buffers filled from one block carry that block's timestamp; the time of each
    // event is in its record.
    b.m_timestamp = eventBuffer.m_timestamp;
    b.m_bufferPayloadType = kPayloadImage;
    b.m_pixelFormat = pixelFormat;
    // Width and height are those of the sensor, not a measure of the records. How many records
    // there are follows from m_sizeFilled, 16 bytes each.
    b.m_width = width;
    b.m_height = height;
    b.m_offsetX = run.offsetX;
    b.m_offsetY = run.offsetY;
    b.m_paddingX = b.m_paddingY = 0;
    b.m_sizeFilled = 0;
    b.m_deliveredChunkPayloadSize = 0;
    b.m_chunkLayoutId = 0;
    b.m_isIncomplete = b.m_dataLargerThanBuffer = b.m_containsChunkData = false;
    // No packets arrive for this buffer, so it is marked as if its leader and trailer had come,
    // and as complete.
    b.m_leaderReceived = b.m_trailerReceived = true;
    b.m_trailerHeight = height;
    b.m_deliveredImageHeight = height;
    if (b.m_pMemory != nullptr)
        std::memset(b.m_pMemory, 0, b.m_size);
    out.handle = handle;
    out.memory = static_cast<uint8_t*>(b.m_pMemory);
    // A buffer without memory counts as size 0, so Room refuses it and no record is written
    // through the null pointer.
    out.size = out.memory != nullptr ? b.m_size : 0;
    out.filled = 0;
    return true;
}

void DataStreamGevUDPEvs::DeliverOutput(GenTLHandle* handle, uint64_t sizeFilled, Delivery how)
{
    Buffer& b = *BufferStateMachine::BufferOf(handle);
    {
        std::lock_guard<std::mutex> lock(b.m_receiveMutex);
        b.m_sizeFilled = sizeFilled;
        b.m_imagePresent = true;
        b.m_newData = sizeFilled != 0;
    }
    // A block that gave no records does not reach the consumer. The decoded-event decoder has
    // already used a frame id for it, so the delivered ids can skip a number.
    if (how == Delivery::kEndOfBlock && sizeFilled == 0) {
        m_pBufferStateMachine->QueueBufferToInput(handle);
        return;
    }
    // In this mode older buffers still waiting for the consumer are recalled, so that the new one
    // is the only one left in the queue.
    if (how != Delivery::kFullBuffer && m_bufferHandlingMode == kNewestOnly &&
        m_pBufferStateMachine->GetOutputBufferQueueSize() > 0)
        m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_OUTPUT_TO_INPUT, m_bufferHandlingMode, m_isGrabbing);
    // From here on the consumer may take the buffer, so it must not be touched any more.
    m_pBufferStateMachine->QueueBufferToOutput(handle);
}

// ---- decoded events and XYTP records ----

template <class Sink>
void DataStreamGevUDPEvs::RecordDecoderThread(const RecordDecoder& kind)
{
    RunDecoder(kind.startMessage, m_streamInfo.m_evsEventRate, [this, &kind](auto rate) {
        DecoderRun run;
        run.estimator = std::make_unique<Metavision::RateEstimator>(rate, kRateStep, kRateWindow, true);
        while (!m_stopDecoderThread) {
            boost::this_thread::interruption_point();
            GenTLHandle* eventHandle = NextEventBuffer(kind.waitName);
            if (eventHandle == nullptr)
                continue;
            const Buffer& eventBuffer = *BufferStateMachine::BufferOf(eventHandle);
            // Must come before TakeOutput, which copies the run's offsets into the consumer
            // buffer.
            TakeOffsets(run, eventBuffer);
            RecordOutput out;
            // If block 7 fills two buffers and block 8 one, a decoder that counts blocks gives the
            // ids 1, 2 and 3; the other gives 7 and 8.
            const uint64_t frameId = kind.countsBlocks ? run.blockCounter + 1 : eventBuffer.m_frameId;
            if (!TakeOutput(out, eventBuffer, frameId, kind.pixelFormat, run)) {
                LogBlock(false, kind.starvedMessage, eventBuffer.m_frameId);
                CountLostForWantOfBuffer();
                // The event buffer goes back even though it was not decoded, or each starved block
                // would leave the pool one buffer smaller. The block's trigger words are skipped
                // with it.
                QueueEvsBuffer(eventHandle);
                continue;
            }
            if (kind.countsBlocks)
                ++run.blockCounter;
            Sink sink{*this, run, out, eventBuffer};
            run.decoder.Decode(static_cast<const uint8_t*>(eventBuffer.m_pMemory), WordBytes(eventBuffer), sink);
            // Once queued, the grab thread may refill the event buffer, so the lines below use
            // only the output, the decoder's time and the sink's count.
            QueueEvsBuffer(eventHandle);
            // The handle is null when the sink delivered a full buffer and found no next one.
            if (out.handle != nullptr)
                DeliverOutput(out.handle, out.filled, Delivery::kEndOfBlock);
            run.estimator->add_data(static_cast<Metavision::timestamp>(run.decoder.CurrentTime()), sink.count);
        }
    });
}

void DataStreamGevUDPEvs::EvsRawDecoderThread()
{
    // The last value selects counted frame ids, since one block may spread over several buffers
    // and its block id would then repeat.
    static const RecordDecoder kind{"DataStreamGevUDPEvs::EvsRawDecoderThread(): Starting", "EvsCDDecoderThread",
                                    "EvsRawDecoderThread(BlockId(1): {0}): Starved of Image Buffers.", kMono8, true};
    RecordDecoderThread<RawSink>(kind);
}

void DataStreamGevUDPEvs::EvsRawDecoderXYTPThread()
{
    // Each block fills at most one buffer here, so the block id can serve as frame id.
    static const RecordDecoder kind{"DataStreamGevUDPEvs::EvsRawDecoderXYTPThread(): Starting",
                                    "EvsRawDecoderXYTPThread",
                                    "EvsRawDecoderXYTPThread(BlockId(1): {0}): Starved of Image Buffers.", kXytp128f,
                                    false};
    RecordDecoderThread<XytpSink>(kind);
}

// ---- contrast-detection frames ----

void DataStreamGevUDPEvs::DeliverFrame(DecoderRun& run, int64_t frameTime, const void* pixels, uint64_t bytes,
                                       int width, int height, int channels)
{
    bool usedDummy = false;
    GenTLHandle* handle = StateMachine()->PopNextBuffer(nullptr, usedDummy);
    // A frame without a buffer is dropped before frameCounter advances, so the ids of the
    // delivered frames stay consecutive.
    if (handle == nullptr) {
        GLogger::Info("EvsCDDecoderThread(): No image buffers available.");
        CountLostForWantOfBuffer();
        return;
    }
    Buffer& b = *BufferStateMachine::BufferOf(handle);
    uint64_t copied = 0;
    {
        std::lock_guard<std::mutex> lock(b.m_receiveMutex);
        const uint64_t room = b.m_pMemory != nullptr ? b.m_size : 0;
        // A colour frame of 1280 by 720 has 2764800 bytes; a buffer of 921600 bytes takes the
        // first 921600, and the flags below mark it as incomplete.
        copied = std::min(bytes, room);
        if (copied != 0)
            std::memcpy(b.m_pMemory, pixels, copied);
        b.m_frameId = ++run.frameCounter;
        // The generator's time is in microseconds and the buffer's timestamp in nanoseconds: 33333
        // becomes 33333000.
        b.m_timestamp = static_cast<uint64_t>(frameTime) * 1000;
        b.m_bufferPayloadType = kPayloadImage;
        // The pixel format follows the frame, so that the two always agree.
        b.m_pixelFormat = channels == 3 ? kBgr8 : kMono8;
        b.m_width = static_cast<uint64_t>(width);
        b.m_height = static_cast<uint64_t>(height);
        b.m_offsetX = run.offsetX;
        b.m_offsetY = run.offsetY;
        b.m_paddingX = b.m_paddingY = 0;
        b.m_deliveredChunkPayloadSize = 0;
        b.m_chunkLayoutId = 0;
        // A buffer too small for the frame keeps what fits and says so.
        b.m_dataLargerThanBuffer = copied < bytes;
        b.m_isIncomplete = copied < bytes;
        b.m_containsChunkData = false;
        b.m_leaderReceived = b.m_trailerReceived = true;
        b.m_trailerHeight = static_cast<uint64_t>(height);
        b.m_deliveredImageHeight = static_cast<uint64_t>(height);
    }
    // Called after the block above has released the receive mutex, because DeliverOutput locks the
    // same mutex and would otherwise deadlock.
    DeliverOutput(handle, copied, Delivery::kFrame);
}

void DataStreamGevUDPEvs::EvsCDDecoderThread()
{
    RunDecoder("DataStreamGevUDPEvs::EvsCDDecoderThread(): Starting", m_streamInfo.m_evsEventRate, [this](auto rate) {
        DecoderRun run;
        run.estimator = std::make_unique<Metavision::RateEstimator>(rate, kRateStep, kRateWindow, true);
        // The settings are read once when the thread starts, so a change during the acquisition
        // takes effect at the next start.
        const bool bits24 = m_streamInfo.m_evsBitDepth == kBits24;
        const int64_t theme = m_streamInfo.m_evsColorTheme;
        const double fps = m_streamInfo.m_frameGeneratorFps;
        const uint32_t width = static_cast<uint32_t>(m_imageWidth.load());
        const uint32_t height = static_cast<uint32_t>(m_imageHeight.load());
        // Declared after run and therefore destroyed before it, also when an interrupt unwinds the
        // thread: the frame callback holds a reference to run.
        auto generator = std::make_unique<Metavision::CDFrameGenerator>(static_cast<long>(width),
                                                                        static_cast<long>(height), false);
        // Any other theme leaves the generator's own colours in place.
        if (theme >= 0 && theme <= 3) {
            const auto palette = static_cast<Metavision::ColorPalette>(theme);
            generator->set_colors(ThemeScalar(palette, Metavision::ColorType::Background, bits24),
                                  ThemeScalar(palette, Metavision::ColorType::Positive, bits24),
                                  ThemeScalar(palette, Metavision::ColorType::Negative, bits24), bits24);
        }
        generator->set_display_accumulation_time_us(m_streamInfo.m_accumulationTimeUs);
        // Reduced below 65536 in magnitude first, because converting a double that is out of the
        // integer's range is undefined. 30.9 gives 30, 65566.5 also gives 30, and a rate that is
        // not finite gives 0.
        const double whole = std::isfinite(fps) ? std::trunc(std::fmod(fps, 65536.0)) : 0.0;
        const auto frameRate = static_cast<uint16_t>(static_cast<int64_t>(whole) & 0xFFFF);
        generator->start(frameRate, [this, &run](const Metavision::timestamp& time, cv::Mat& frame) {
            // The total number of pixels times the bytes of one pixel, which is the length of an
            // image stored without gaps between its rows.
            DeliverFrame(run, time, frame.data, static_cast<uint64_t>(frame.total()) * frame.elemSize(), frame.cols,
                         frame.rows, frame.channels());
        });
        // Not value-initialised: only the part that events fill is ever touched.
        const auto batchMemory = std::make_unique_for_overwrite<Metavision::EventCD[]>(kCdBatchEvents);
        const std::span<Metavision::EventCD> batch(batchMemory.get(), kCdBatchEvents);
        while (!m_stopDecoderThread) {
            boost::this_thread::interruption_point();
            GenTLHandle* eventHandle = NextEventBuffer("EvsCDDecoderThread");
            if (eventHandle == nullptr)
                continue;
            const Buffer& eventBuffer = *BufferStateMachine::BufferOf(eventHandle);
            TakeOffsets(run, eventBuffer);
            CdSink sink{*this, run, *generator, batch, eventBuffer, width, height};
            run.decoder.Decode(static_cast<const uint8_t*>(eventBuffer.m_pMemory), WordBytes(eventBuffer), sink);
            // Queued before the validity test, so that the buffer returns to the pool even when
            // this block ends the thread.
            QueueEvsBuffer(eventHandle);
            if (sink.invalid)
                break;  // the stream renders nothing more until the next start
            // Hands over what is left of the block, so that its events do not wait for the batch
            // to fill up.
            generator->add_events(batch.data(), batch.data() + sink.position);
            run.estimator->add_data(static_cast<Metavision::timestamp>(run.decoder.CurrentTime()), sink.position);
        }
        // Reached after the stop flag or invalid data; it ends the rendering while the run's data
        // that the callback uses still exist.
        generator->stop();
    });
}

} // namespace GenTL
