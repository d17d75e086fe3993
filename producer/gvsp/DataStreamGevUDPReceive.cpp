// The receive side of the UDP data stream: the grab loops with and without
// packet resend, per-packet placement, resend requests, the completion scan
// and the 20 ms stream timer.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/localization.h"
#include "producer/api/GLogger.h"
#include "producer/api/GenTLHandle.h"
#include "producer/gvcp/IHALGev.h"
#include "producer/gvsp/DataStreamGevUDP.h"
#include "producer/gvsp/IHALGvsp.h"
#include "producer/modules/ThreadPriority.h"
#include "producer/stream/BlockId.h"
#include "producer/stream/Buffer.h"
#include "producer/stream/BufferStateMachine.h"
#include "producer/stream/FrameMemory.h"

namespace GenTL {

// Sends one PACKETRESEND for the range; a missing control channel does nothing.
void FirePacketResend(void* hDevice, IHALGev* gev, uint64_t blockId, uint32_t firstPacketId, uint32_t lastPacketId,
                      bool extendedIds)
{
    // Both packet ids are inclusive. Callers that don't know where the block ends pass the highest
    // id of the negotiated form as the last one.
    if (gev != nullptr)
        gev->SendPacketResend(hDevice, blockId, firstPacketId, lastPacketId, extendedIds);
}

namespace {

// The most datagrams handled under one hold of m_inFlightMutex. ReceiveCopiedBatch also divides
// the slot memory by it to get the slot size, so PrepareRun must allocate with the same number.
constexpr int32_t kBatch = 64;
// Retries go out on timer ticks, so this is a lower bound: a request sent right at a tick is
// passed over 20 ms later and repeated at about 40 ms.
constexpr uint32_t kResendRetryIntervalMs = 25;
constexpr auto kTimerPeriod = std::chrono::milliseconds(20);

// Frame deadlines, packet deadlines and retry times all come from this one clock, which is what
// makes them comparable with each other.
BufferTimePoint Now()
{
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// The first packet of a byte has the highest bit: packet 10 sets 0x20 in byte 1. An id past the
// end is ignored, which PlaceTrailer relies on for a trailer that lies beyond the bitmap.
void SetPacketReceived(uint8_t* bitmap, uint32_t bitmapSize, uint32_t packetId)
{
    if (bitmap != nullptr && packetId / 8 < bitmapSize)
        bitmap[packetId / 8] |= static_cast<uint8_t>(0x80u >> (packetId % 8));
}

// An id outside the bitmap reads as not received. A repeated trailer out there is therefore not
// caught as a duplicate here but by m_trailerReceived in PlaceTrailer.
bool PacketMarked(const Buffer& frame, uint32_t packetId)
{
    return frame.m_pPacketBitmap != nullptr && packetId / 8 < frame.m_packetBitmapSize &&
           (frame.m_pPacketBitmap[packetId / 8] & (0x80u >> (packetId % 8))) != 0;
}

bool InBitmap(const Buffer& frame, uint32_t packetId)
{
    return frame.m_pPacketBitmap != nullptr && packetId / 8 < frame.m_packetBitmapSize;
}

// Both deadlines must have passed with no packet since the flag was last cleared. A frame past its
// frame deadline thus stays alive while packets keep coming, because TickFrame then clears the
// flag and moves the packet deadline on.
bool Expired(const Buffer& frame, BufferTimePoint now)
{
    return now >= frame.m_packetDeadline && !frame.m_packetArrived && now >= frame.m_frameDeadline;
}

// The chunk bit is masked out, so an image that carries chunk data still counts as an image.
bool IsImageType(uint64_t gvspType)
{
    return (gvspType & ~uint64_t{gvsp::kExtendedChunkBit}) == gvsp::kPayloadImage;
}

// The log texts of the two receivers; null where a receiver logs nothing.
struct ReceiverTexts {
    const char* starting;
    const char* receiveFailed;      // {0} the status
    const char* starved;
    const char* duplicate;
    const char* leaderFailed;       // {0} the parser's code
    const char* trailerFailed;      // {0} the parser's code
    const char* badOffset;          // {0} block id, {1} packet id
    const char* payloadFailed;      // after badOffset; {0} the code
    const char* unsupportedFormat;  // {0} the packet format
};

constexpr ReceiverTexts kResendTexts = {
    "DataStreamGevUDP::GrabThreadResend(): Starting",
    "GrabThreadResend(): Failed to retrieve a packet. Error: {0}",
    "GrabThreadResend(): Grab thread starved of input image buffers",
    "GrabThreadResend(): Duplicate packet received",
    "GrabThreadResend(): Failed to parse GVSP leader! Error: {0}",
    "GrabThreadResend(): Failed to parse GVSP trailer! Error: {0}",
    "ParseGVSPPayload(): Destination offset invalid for Bid:Pid [{0}]:[{1}]",
    "GrabThreadResend(): Failed to parse GVSP payload! Error: {0}",
    "GrabThreadResend(): Unsupported GVSP packet format: {0}",
};

constexpr ReceiverTexts kNoCopyTexts = {
    "DataStreamGevUDP::GrabThread(NC): Starting",
    nullptr,
    nullptr,
    "GrabThread(NC): Duplicate packet received",
    "GrabThread(): Failed to parse GVSP leader! Error: {0}",
    "GrabThread(): Failed to parse GVSP trailer! Error: {0}",
    "GrabThread(NC): Destination offset invalid for Bid:Pid [{0}]:[{1}]",
    nullptr,
    nullptr,
};

const ReceiverTexts& TextsOf(bool resend)
{
    return resend ? kResendTexts : kNoCopyTexts;
}

// Log a receiver text with its placeholders filled; a null text logs nothing.
void LogError(const char* text, std::initializer_list<const char*> values = {})
{
    if (text != nullptr)
        GLogger::Error(loc::al(text, values).c_str());
}

void LogInfo(const char* text)
{
    if (text != nullptr)
        GLogger::Info(text);
}

std::string Decimal(int64_t value)
{
    return std::to_string(value);
}

// The result only fills the {0} of the leader and trailer log texts; the callers themselves just
// report that the packet was not placed.
int32_t DecodeFailureCode(gvsp::DecodeResult result)
{
    return result == gvsp::DecodeResult::kUnsupportedType ? GC_ERR_NOT_IMPLEMENTED : GC_ERR_INVALID_PARAMETER;
}

// The extended-id flag of a packet against the one negotiated for the stream.
void LogOtherIdForm(bool resend, const ParsedGvspHeader& header, bool negotiated)
{
    const char* expected = negotiated ? "1" : "0";
    const char* received = header.m_extendedId != 0 ? "1" : "0";
    if (resend)
        LogError("GrabThreadResend(): Invalid packet header expected. EI bit = {0} received header = {1}",
                 {expected, received});
    else
        LogError("Invalid packet header for BlockId [{0}]! Expected EI bit [{1}], received header [{2}]",
                 {std::to_string(header.m_blockId).c_str(), expected, received});
}

} // namespace

void DataStreamGevUDP::GrabThreadResend()
{
    ReceiveLoop(true);
}

const char* DataStreamGevUDP::StartingText(bool resend) const
{
    return TextsOf(resend).starting;
}

// Derives the per-run numbers from the negotiated packet size and the first announced buffer. With
// 1,000,000 bytes and 1464 payload bytes per packet there are 684 data packets, 686 with leader
// and trailer, and a bitmap of 86 bytes.
void DataStreamGevUDP::PrepareRun(ReceiveRun& run, bool resend)
{
    StreamInfo& info = m_streamInfo;
    run.resend = resend;
    run.packetSize = info.m_packetSize;
    const size_t headerSize = info.m_extendedIds ? gvsp::kExtendedHeaderSize : gvsp::kStandardHeaderSize;
    const uint64_t perPacket = gvsp::PayloadPerPacket(run.packetSize, headerSize);
    const uint64_t firstSize = FrameSource()->GetSizeOfFirstAnnouncedBuffer();
    if (perPacket == 0)
        GLogger::Error("DataStreamGevUDP: the packet size leaves no room for payload");
    // Rounds up, so a last, partly filled packet counts. With no room for payload the count is
    // zero instead of a division by zero, and scattered reads stay off below for the same reason.
    const uint64_t dataPackets = perPacket == 0 ? 0 : (firstSize + perPacket - 1) / perPacket;
    // The two extra packets are the leader and the trailer. The cap keeps the count within the
    // signed 32-bit packet counters of a frame.
    const uint64_t perBlock = std::min<uint64_t>(dataPackets + 2, 0x7FFFFFFF);
    info.m_packetsPerBlock = static_cast<uint32_t>(perBlock);
    run.bitmapBytes = static_cast<uint32_t>((perBlock + 7) / 8);
    // The top of the id range: 32 bits with extended ids, 24 bits without. Resend requests use it
    // as the end of a block whose last packet is not known yet.
    run.highestPacketId = info.m_extendedIds ? 0xFFFFFFFFu : 0x00FFFFFFu;
    // Block 1 is expected first, and 0 as the last block means that none has been handed on yet.
    // FrameFor tests for that 0, and HandleDatagram drops packets with block id 0.
    info.m_nextBlockId = 1;
    info.m_lastBlockId = 0;
    info.m_resendRetryIntervalMs = kResendRetryIntervalMs;
    // The lower limit keeps a slot large enough for a header even when the packet size is tiny or
    // zero.
    const int32_t slotSize = static_cast<int32_t>(std::max<uint32_t>(run.packetSize, 64));
    // Scattered reads need the kernel to keep other senders' bytes out of the frame.
    run.scatter = !resend && m_scatterReads && perPacket != 0 && m_pHALGvspUDP->SendersFilteredBeforeRead();
    run.headerSize = static_cast<int32_t>(headerSize);
    run.payloadPerPacket = perPacket;
    run.dataPackets = static_cast<uint32_t>(std::min<uint64_t>(dataPackets, 0x7FFFFFFF));
    if (run.scatter)
        run.plan = std::make_unique<ScatterPlan>(slotSize);
    else
        run.slots.assign(static_cast<size_t>(kBatch) * static_cast<size_t>(slotSize), 0);
    if (!resend) {
        run.dummyBuffer = new Buffer();
        run.dummyBuffer->m_size = firstSize;
        run.dummyBuffer->m_pMemory = firstSize != 0 ? AllocateFrameMemory(firstSize) : nullptr;
        void* handle = nullptr;
        AllocateHandle(&handle, static_cast<IBuffer*>(run.dummyBuffer));
        run.dummy = static_cast<GenTLHandle*>(handle);
    }
}

void DataStreamGevUDP::EndRun(ReceiveRun& run)
{
    {
        boost::lock_guard<boost::mutex> lock(m_inFlightMutex);
        // The run lives on the grab thread's stack. HandOn and HandOnFinishedFrames read this
        // pointer under the same mutex, so after this they cannot reach a run that is about to
        // end.
        m_run = nullptr;
    }
    // Frames are put back into the input queue only by the receiver with resend; without resend
    // they are just taken out of flight.
    GiveBackInFlight(run.resend);
    if (run.dummy != nullptr) {
        DeleteHandle(run.dummy);
        // Memory from AllocateFrameMemory goes back through its counterpart, and the pointer is
        // cleared before the buffer object is deleted.
        FreeFrameMemory(run.dummyBuffer->m_pMemory);
        run.dummyBuffer->m_pMemory = nullptr;
        run.dummyBuffer->DropPacketBitmap();
        delete run.dummyBuffer;
    }
}

// Runs until the thread is interrupted. The interruption surfaces between batches or in the sleep
// after a failed read, both times with no lock held, and is caught here so that EndRun runs on the
// grab thread itself.
void DataStreamGevUDP::ReceiveLoop(bool resend)
{
    ThreadPriority::ApplyThreadPrioritySetting(ThreadPriority::m_priorityGrabThread);
    LogInfo(StartingText(resend));
    ReceiveRun run;
    PrepareRun(run, resend);
    {
        // Published under the mutex because the timer worker also reads the run when it hands on
        // expired frames.
        boost::lock_guard<boost::mutex> lock(m_inFlightMutex);
        m_run = &run;
    }
    GvspDatagram datagrams[kBatch];
    try {
        for (;;) {
            boost::this_thread::interruption_point();
            if (run.scatter)
                ReceiveScatteredBatch(run);
            else
                ReceiveCopiedBatch(run, datagrams);
        }
    } catch (const boost::thread_interrupted&) {
        EndRun(run);
    }
}

// The read fills only the run's own slots, so it waits without m_inFlightMutex and leaves the
// timer free to work. The mutex is taken once for the whole batch afterwards.
void DataStreamGevUDP::ReceiveCopiedBatch(ReceiveRun& run, GvspDatagram* datagrams)
{
    const int32_t slotSize = static_cast<int32_t>(run.slots.size() / kBatch);
    const int32_t count = m_pHALGvspUDP->GetNextPackets(run.slots.data(), slotSize, datagrams, kBatch, kReceiveWaitMs);
    if (count < 0) {
        LogError(TextsOf(run.resend).receiveFailed, {Decimal(count).c_str()});
        // Keeps a read that fails at once from turning the loop into a busy spin. The sleep is
        // also an interruption point, so a stop is not held up by it.
        boost::this_thread::sleep_for(boost::chrono::milliseconds(kReceiveWaitMs));
        return;
    }
    boost::lock_guard<boost::mutex> lock(m_inFlightMutex);
    for (int32_t i = 0; i < count; ++i)
        HandleDatagram(run, datagrams[i]);
}

// Filters a datagram, finds or starts its frame, places it and hands on what became complete. The
// caller holds m_inFlightMutex, which keeps the timer worker away from the list and the frames
// throughout.
void DataStreamGevUDP::HandleDatagram(ReceiveRun& run, const GvspDatagram& datagram)
{
    ParsedGvspHeader header;
    const size_t length = static_cast<size_t>(datagram.length);
    if (datagram.truncated || !gvsp::DecodeHeader(datagram.data, length, header)) {
        m_malformedPackets.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The resend status marks an answer to a PACKETRESEND, so it is accepted only by the receiver
    // that sends such requests.
    const bool statusAccepted = header.m_status == gvsp::kStatusSuccess ||
                                (run.resend && header.m_status == gvsp::kStatusResend);
    if (!statusAccepted || header.m_blockId == 0)
        return;
    // A header of the other form carries its ids and its payload at other
    // places than the negotiated one: nothing of it can be placed.
    if ((header.m_extendedId != 0) != m_streamInfo.m_extendedIds) {
        LogOtherIdForm(run.resend, header, m_streamInfo.m_extendedIds);
        m_otherIdFormPackets.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // This range check lets PlacePacket treat whatever is neither leader nor trailer as payload.
    if (header.m_packetFormat < gvsp::kFormatLeader || header.m_packetFormat > gvsp::kFormatPayload) {
        LogError(TextsOf(run.resend).unsupportedFormat, {Decimal(header.m_packetFormat).c_str()});
        return;
    }
    GenTLHandle* handle = FrameFor(run, header);
    if (handle == nullptr)
        return;
    Buffer& frame = handle == run.lastHandle ? *run.lastBuffer : *BufferStateMachine::BufferOf(handle);
    {
        std::lock_guard<std::mutex> lock(frame.m_receiveMutex);
        // Set before the packet is looked at more closely, so even a duplicate or a refused packet
        // counts as a sign of life and puts off the expiry of the frame.
        frame.m_packetArrived = true;
        if (!frame.m_isAcquiring)
            return;  // ended already, waiting for the frames before it
        PlacePacket(run, frame, header, datagram.data, length);
    }
    // Hand a finished frame on before the next packet, so that its buffer is
    // back in play (OldestFirstOverwrite, NewestOnly) when the next frame starts.
    if (run.frameCompleted) {
        // This runs after the block above has released the frame's lock, because
        // HandOnFinishedFrames takes the same lock again and it is not recursive.
        run.frameCompleted = false;
        HandOnFinishedFrames();
    }
}

// Looks first at the newest frame, then at all in flight, and only then decides whether the block
// is new enough to start. Null means that the packet is dropped. The caller holds m_inFlightMutex.
GenTLHandle* DataStreamGevUDP::FrameFor(ReceiveRun& run, const ParsedGvspHeader& header)
{
    StreamInfo& info = m_streamInfo;
    // Nearly every packet belongs to the newest frame: find it without a walk.
    if (!m_inFlightBuffers.empty() && m_inFlightBuffers.back() == run.lastHandle &&
        run.lastBuffer->m_frameId == header.m_blockId)
        return run.lastHandle;
    GenTLHandle* expected = nullptr;
    for (void* entry : m_inFlightBuffers) {
        auto* handle = static_cast<GenTLHandle*>(entry);
        Buffer* frame = BufferStateMachine::BufferOf(handle);
        if (frame == nullptr)
            continue;
        if (frame->m_frameId == header.m_blockId)
            return handle;
        // Remembers the frame of the block that was still expected, in case this packet turns out
        // to belong to a newer one.
        if (frame->m_frameId == info.m_nextBlockId)
            expected = handle;
    }
    const bool extended = header.m_extendedId != 0;
    // A block handed on already, delivered (even incomplete) or given back as
    // missed, is finished: its late or resent packets must not start it again.
    if (info.m_lastBlockId != 0 && CompareBlockIds(header.m_blockId, info.m_lastBlockId, extended) != 1)
        return nullptr;
    // As used here, 1 means that the first id is the newer one and 2 that it is the older one. The
    // ids are compared by this helper, not with a plain less-than, and it is told which id form is
    // in use.
    const int32_t order = CompareBlockIds(header.m_blockId, info.m_nextBlockId, extended);
    if (order == 2)
        return nullptr;  // a late packet of a frame no longer in flight
    if (order == 1) {
        if (run.resend && expected != nullptr) {
            Buffer& left = *BufferStateMachine::BufferOf(expected);
            std::lock_guard<std::mutex> lock(left.m_receiveMutex);
            // A newer block has begun, so the rest of the expected one is overdue. Its last packet
            // id is unknown, so the request runs to the highest id: with packet 500 next and
            // 24-bit ids it covers 500 to 0x00FFFFFF.
            if (left.m_isAcquiring && FreeRequestSlots(left) > 0 && left.m_nextPacketId <= run.highestPacketId) {
                ++left.m_resendRequestCount;
                RequestPackets(left, left.m_nextPacketId, run.highestPacketId,
                               run.highestPacketId + 1 - left.m_nextPacketId);
            }
        }
        // Moves the expectation up to the block that did arrive. From here on, packets of the
        // blocks skipped by it that have no frame in flight are dropped as late.
        info.m_nextBlockId = header.m_blockId;
        if (!run.resend) {
            EndOlderFrames(header.m_blockId);
            HandOnFinishedFrames();
        }
    }
    return StartFrame(run, header.m_blockId);
}

GenTLHandle* DataStreamGevUDP::StartFrame(ReceiveRun& run, uint64_t blockId)
{
    // A block counted lost for want of a buffer stays lost: a buffer that
    // comes free while its later packets arrive waits for the next block, so
    // that no block is both counted lost and delivered.
    if (run.resend && run.starved && run.starvedBlockId == blockId)
        return nullptr;
    bool usingDummy = false;
    GenTLHandle* dummy = run.dummyInFlight ? nullptr : run.dummy;
    // Under OldestFirstOverwrite the oldest uncollected frame makes room for this one.
    if (FrameSource() == m_pBufferStateMachine)
        m_pBufferStateMachine->RequeOldestBufferIfNeeded(m_bufferHandlingMode);
    GenTLHandle* handle = FrameSource()->PopNextBuffer(dummy, usingDummy);
    if (handle == nullptr) {
        if (!run.starved)
            LogInfo(TextsOf(run.resend).starved);
        // A block lost for want of a buffer is an underrun; the stand-in buffer
        // of the receiver without resend counts its own when it cannot pass a frame on.
        if (run.resend)
            ++m_numUnderrun;
        // The flag keeps the starvation log to one line until a buffer is found again, and the
        // block id makes the check at the top refuse the rest of this block.
        run.starved = true;
        run.starvedBlockId = blockId;
        return nullptr;
    }
    run.starved = false;
    if (usingDummy)
        run.dummyInFlight = true;
    Buffer& frame = *BufferStateMachine::BufferOf(handle);
    std::lock_guard<std::mutex> lock(frame.m_receiveMutex);
    // Buffers are reused, so whatever the previous block left in these fields must be cleared
    // before a packet is placed. A stale leader or trailer flag would make the new frame refuse
    // its own.
    frame.m_frameId = blockId;
    frame.m_leaderReceived = false;
    frame.m_trailerReceived = false;
    frame.m_bufferPayloadType = 0;
    frame.m_pixelFormat = 0;
    frame.m_width = frame.m_height = 0;
    frame.m_offsetX = frame.m_offsetY = 0;
    frame.m_paddingX = frame.m_paddingY = 0;
    frame.m_trailerHeight = 0;
    frame.m_deliveredChunkPayloadSize = 0;
    frame.m_deliveredImageHeight = 0;
    frame.m_chunkLayoutId = 0;
    frame.m_timestamp = 0;
    frame.m_dataSize = 0;
    frame.m_dataLargerThanBuffer = false;
    frame.m_containsChunkData = false;
    frame.m_receivedBytes = 0;
    frame.m_nextPacketId = 0;
    frame.m_packetsReceived = 0;
    // Only a starting estimate, taken from the first announced buffer; CountLoss replaces it with
    // what the frame itself shows.
    frame.m_packetsOutstanding = static_cast<int32_t>(m_streamInfo.m_packetsPerBlock);
    frame.m_isIncomplete = true;
    frame.m_isAcquiring = true;
    frame.m_packetArrived = false;
    frame.DropPacketBitmap();
    // Zero-initialised, so no packet counts as received. The bitmap of an earlier use is dropped
    // first because this assignment would lose it.
    frame.m_pPacketBitmap = new uint8_t[run.bitmapBytes]();
    frame.m_packetBitmapSize = run.bitmapBytes;
    const BufferTimePoint now = Now();
    // The frame deadline stays as set here, while TickFrame moves the packet deadline on each time
    // it finds the frame alive.
    frame.m_frameDeadline = now + std::chrono::milliseconds(m_streamInfo.m_frameTimeoutMs);
    frame.m_packetDeadline = now + std::chrono::milliseconds(m_streamInfo.m_packetExpiryMs);
    OnFrameStarted(frame);
    // New frames go to the back, so the list runs from oldest to newest. The shortcut in FrameFor,
    // the newest flag of TickFrame and the front-first hand-on all depend on that order.
    m_inFlightBuffers.push_back(handle);
    // The pair is taken together here, so it always names one announced buffer.
    run.lastHandle = handle;
    run.lastBuffer = &frame;
    return handle;
}

// Drops duplicates, asks for a gap before the packet, places it by format and then checks for
// completion. The caller holds m_inFlightMutex and the frame's m_receiveMutex.
void DataStreamGevUDP::PlacePacket(ReceiveRun& run, Buffer& frame, const ParsedGvspHeader& header,
                                   const uint8_t* data, size_t length)
{
    const uint32_t id = header.m_packetId;
    if (PacketMarked(frame, id)) {
        LogInfo(TextsOf(run.resend).duplicate);
        return;
    }
    // Every packet but a trailer must fall inside the frame's bitmap.
    if (!InBitmap(frame, id) && header.m_packetFormat != gvsp::kFormatTrailer) {
        m_malformedPackets.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // A packet counts as an answer when its id lies below the next expected one, or when its block
    // is older than the expected block.
    const bool answersRequest = id < frame.m_nextPacketId ||
                                CompareBlockIds(header.m_blockId, m_streamInfo.m_nextBlockId,
                                                header.m_extendedId != 0) == 2;
    // A gap before this packet: ask for it, as far as the frame's bitmap reaches.
    const uint32_t lastInBitmap = frame.m_packetBitmapSize * 8 - 1;
    // With packet 5 expected and packet 9 here, the gap is 5 to 8. For id 0 the subtraction wraps
    // to the highest value, but the test below then fails because 0 is not above the expected id.
    const uint32_t gapEnd = std::min(id - 1, lastInBitmap);
    // If all request slots are taken, the gap is not lost: its bits stay clear in the bitmap, and
    // RequestMissingPackets finds it once a slot is free.
    if (run.resend && id > frame.m_nextPacketId && frame.m_nextPacketId <= gapEnd && FreeRequestSlots(frame) > 0) {
        ++frame.m_resendRequestCount;
        RequestPackets(frame, frame.m_nextPacketId, gapEnd, gapEnd - frame.m_nextPacketId + 1);
    }
    bool placed = false;
    switch (header.m_packetFormat) {
    case gvsp::kFormatLeader:
        // A block id in the leader does not move the expected block; that happens when a trailer
        // arrives in order or when a newer block shows up.
        placed = PlaceLeader(run, frame, header, data, length);
        break;
    case gvsp::kFormatTrailer:
        // Only a trailer that came in its normal turn moves the expected block on. A resent
        // trailer of block 7 while block 9 is expected would otherwise set the expectation back to
        // 8.
        placed = PlaceTrailer(run, frame, header, data, length);
        if (placed && !answersRequest)
            m_streamInfo.m_nextBlockId = IncrementBlockId(header.m_blockId, header.m_extendedId != 0);
        break;
    default:
        placed = PlacePayload(run, frame, header, data, length);
        break;
    }
    if (!placed) {
        // Returning here leaves the packet unmarked and its resend request open, so that a later
        // copy can still fill the place.
        m_malformedPackets.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const bool requestDone = run.resend && answersRequest && AnswerRequest(frame, id);
    if (IsComplete(run, frame)) {
        // Ending the frame makes later packets for it bounce off in HandleDatagram. The actual
        // hand-on waits for the flag below, because the frame's lock is still held here.
        frame.m_isAcquiring = false;
        ClearResendRequestList(&frame);
        run.frameCompleted = true;
    } else if (requestDone) {
        RequestMissingPackets(frame);  // a slot came free: ask for gaps that had to wait
    }
}

// Places a leader once per frame. A failed parse leaves the frame as it was, so a later copy of
// the leader can still be taken.
bool DataStreamGevUDP::PlaceLeader(const ReceiveRun& run, Buffer& frame, const ParsedGvspHeader& header,
                                   const uint8_t* data, size_t length)
{
    gvsp::LeaderFields leader;
    const gvsp::DecodeResult result = gvsp::DecodeLeader(data, length, gvsp::HeaderSize(header), leader);
    if (result != gvsp::DecodeResult::kOk) {
        if (result == gvsp::DecodeResult::kUnsupportedType)
            LogError(header.m_extendedId != 0 ? "anonymous::ParseGVSPLeaderResend payload type not supported: {0}"
                                              : "anonymous::ParseLeader payload type not supported: {0}",
                     {Decimal(leader.payloadType).c_str()});
        LogError(TextsOf(run.resend).leaderFailed, {Decimal(DecodeFailureCode(result)).c_str()});
        return false;
    }
    // A leader repeated under the same packet id was dropped as a duplicate before; this refuses a
    // second one that carries another id.
    if (frame.m_leaderReceived)
        return false;
    gvsp::ApplyLeader(m_streamInfo, leader, &frame);
    frame.m_bufferPayloadType = leader.payloadType;
    OnLeaderPlaced(frame);
    --frame.m_packetsOutstanding;
    MarkPacket(frame, header.m_packetId);
    // Signalled after parsing and placing, so a broken or repeated leader does not count as an
    // arrival.
    m_pHALGvspUDP->SetNextLeaderArrived();
    return true;
}

bool DataStreamGevUDP::PlaceTrailer(const ReceiveRun& run, Buffer& frame, const ParsedGvspHeader& header,
                                    const uint8_t* data, size_t length)
{
    if (frame.m_trailerReceived)
        return false;
    // How a trailer is read depends on the payload type. If the leader of this block is missing,
    // the type held for the stream stands in for it.
    const uint16_t type =
        frame.m_leaderReceived ? static_cast<uint16_t>(frame.m_bufferPayloadType) : m_streamInfo.m_payloadType;
    gvsp::TrailerFields trailer;
    const gvsp::DecodeResult result = gvsp::DecodeTrailer(data, length, gvsp::HeaderSize(header), type, trailer);
    if (result != gvsp::DecodeResult::kOk) {
        LogError(TextsOf(run.resend).trailerFailed, {Decimal(DecodeFailureCode(result)).c_str()});
        return false;
    }
    gvsp::ApplyTrailer(type, trailer, &frame, true);
    --frame.m_packetsOutstanding;
    // IsComplete and FramePacketCount take the size of the block from this id: a trailer with id
    // 685 means 686 packets, since ids start at 0.
    frame.m_trailerPacketId = header.m_packetId;
    // MarkPacket is not used, so the next expected id stays where it was. Packets lost just before
    // the trailer then still lie at or above that id, and the silence request in TickFrame starts
    // there.
    SetPacketReceived(frame.m_pPacketBitmap, frame.m_packetBitmapSize, header.m_packetId);
    ++frame.m_packetsReceived;
    return true;
}

// Copies one payload to the place its packet id gives it, so arrival order does not matter.
// Returns false when the packet has no place in the frame.
bool DataStreamGevUDP::PlacePayload(ReceiveRun& run, Buffer& frame, const ParsedGvspHeader& header,
                                    const uint8_t* data, size_t length)
{
    const size_t headerSize = gvsp::HeaderSize(header);
    const uint64_t perPacket = gvsp::PayloadPerPacket(run.packetSize, headerSize);
    // Longer than a packet of the negotiated size: it would overrun its neighbour's place.
    if (length < headerSize || length - headerSize > perPacket)
        return false;
    // Once data has run past the end of the buffer, further payloads are no longer stored, but
    // they are still marked below so that the block can complete and is not requested again.
    if (!frame.m_dataLargerThanBuffer) {
        uint64_t offset = 0;
        if (frame.m_pMemory == nullptr ||
            !gvsp::PayloadOffset(header.m_packetId, run.packetSize, headerSize, frame.m_size, offset)) {
            const ReceiverTexts& texts = TextsOf(run.resend);
            LogError(texts.badOffset, {Decimal(header.m_blockId).c_str(), Decimal(header.m_packetId).c_str()});
            LogError(texts.payloadFailed, {Decimal(GC_ERR_INVALID_PARAMETER).c_str()});
            return false;
        }
        uint64_t count = length - headerSize;
        const uint64_t room = frame.m_size - offset;
        // Cuts the payload at the end of the buffer. In a buffer of 10,000 bytes with 1464 per
        // packet, the seventh data packet starts at 8784, so 1216 bytes are kept. The flag later
        // makes Deliver report the frame as incomplete.
        if (count > room) {
            count = room;
            frame.m_dataLargerThanBuffer = true;
        }
        std::memcpy(static_cast<uint8_t*>(frame.m_pMemory) + offset, data + headerSize, count);
        frame.m_receivedBytes += static_cast<uint32_t>(count);
        --frame.m_packetsOutstanding;
    }
    MarkPacket(frame, header.m_packetId);
    return true;
}

void DataStreamGevUDP::MarkPacket(Buffer& frame, uint32_t packetId)
{
    SetPacketReceived(frame.m_pPacketBitmap, frame.m_packetBitmapSize, packetId);
    ++frame.m_packetsReceived;
    // The next expected id is one past the highest id marked, not the first one missing: after 9
    // arrives in place of 5 it becomes 10, and 5 to 8 remain visible only as clear bits.
    if (frame.m_nextPacketId <= packetId)
        frame.m_nextPacketId = packetId + 1;
}

// The first test holds when the block is exactly as long as the estimate for the first announced
// buffer. Shorter or longer blocks are decided by their trailer.
bool DataStreamGevUDP::IsComplete(const ReceiveRun& run, const Buffer& frame) const
{
    if (frame.m_packetsReceived == static_cast<int32_t>(m_streamInfo.m_packetsPerBlock))
        return true;
    if (!frame.m_trailerReceived)
        return false;
    // Without resend, missing packets will not be asked for, so the trailer ends the frame
    // whatever gaps it has.
    if (!run.resend)
        return true;
    // Leader, trailer and every packet id between them.
    return frame.m_leaderReceived &&
           static_cast<uint64_t>(frame.m_packetsReceived) == uint64_t{frame.m_trailerPacketId} + 1;
}

// Only marks the frames as ended; the caller then runs HandOnFinishedFrames. The frame of blockId
// itself and newer ones are left alone.
void DataStreamGevUDP::EndOlderFrames(uint64_t blockId)
{
    for (void* entry : m_inFlightBuffers) {
        Buffer* frame = BufferStateMachine::BufferOf(entry);
        if (frame == nullptr)
            continue;
        std::lock_guard<std::mutex> lock(frame->m_receiveMutex);
        if (CompareBlockIds(frame->m_frameId, blockId, m_streamInfo.m_extendedIds) == 2)
            frame->m_isAcquiring = false;
    }
}

// Adds a request to the frame's list, which owns it until AnswerRequest or ClearResendRequestList
// deletes it. Takes the list lock itself, so callers must not hold it; they do hold
// m_inFlightMutex.
void DataStreamGevUDP::RequestPackets(Buffer& frame, uint32_t first, uint32_t last, uint32_t count)
{
    auto* request = new PacketResendRequest();
    request->m_pBuffer = &frame;
    request->m_blockId = frame.m_frameId;
    request->m_firstPacketId = first;
    request->m_lastPacketId = last;
    request->m_extendedId = m_streamInfo.m_extendedIds;
    // An open-ended range can cover more packets than a signed 32-bit count holds, so the count is
    // capped.
    request->m_packetsLeft = static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
    // Counts repeats only. With 3 retries a range is sent up to 4 times, the first time being the
    // one below.
    request->m_retriesLeft = static_cast<int32_t>(m_streamInfo.m_resendRetries);
    {
        std::lock_guard<std::mutex> lock(frame.m_resendRequestsMutex);
        frame.m_resendRequests.push_back(request);
    }
    FirePacketResend(m_hDevice, m_pHALGev, request->m_blockId, first, last, m_streamInfo.m_extendedIds);
    // Written after the request is already listed. That works because m_inFlightMutex keeps the
    // timer's RetryRequests out until this function's caller is done.
    request->m_nextRetryTime = Now() + std::chrono::milliseconds(m_streamInfo.m_resendRetryIntervalMs);
}

bool DataStreamGevUDP::AnswerRequest(Buffer& frame, uint32_t packetId)
{
    std::lock_guard<std::mutex> lock(frame.m_resendRequestsMutex);
    for (auto it = frame.m_resendRequests.begin(); it != frame.m_resendRequests.end(); ++it) {
        PacketResendRequest* request = *it;
        if (request == nullptr)
            continue;
        std::unique_lock<std::mutex> requestLock(request->m_mutex);
        if (packetId < request->m_firstPacketId || packetId > request->m_lastPacketId)
            continue;
        // The packet is charged to the first request whose range covers it. The caller has already
        // dropped duplicates, so one packet is not counted twice.
        if (--request->m_packetsLeft <= 0) {
            // The mutex is a member of the request, so it must be released before the request is
            // deleted.
            requestLock.unlock();
            delete request;
            frame.m_resendRequests.erase(it);
            return true;
        }
        return false;
    }
    return false;
}

uint32_t DataStreamGevUDP::FreeRequestSlots(Buffer& frame)
{
    std::lock_guard<std::mutex> lock(frame.m_resendRequestsMutex);
    const size_t listed = frame.m_resendRequests.size();
    const uint32_t most = m_streamInfo.m_maxResendRequests;
    return listed >= most ? 0 : most - static_cast<uint32_t>(listed);
}

// The caller holds the frame's m_resendRequestsMutex. An id beyond the bitmap would read as
// missing, so the caller must also keep its ids inside it.
bool DataStreamGevUDP::MissingAndUnrequested(const Buffer& frame, uint32_t packetId)
{
    if (PacketMarked(frame, packetId))
        return false;
    for (const PacketResendRequest* request : frame.m_resendRequests)
        if (request != nullptr && packetId >= request->m_firstPacketId && packetId <= request->m_lastPacketId)
            return false;
    return true;
}

// Finds runs of missing packets that no request covers and asks for as many as there are free
// slots, lowest ids first. With 0 to 4, 7 and 9 received, the runs are 5 to 6 and 8; with one free
// slot only 5 to 6 goes out.
void DataStreamGevUDP::RequestMissingPackets(Buffer& frame)
{
    if (!frame.m_isAcquiring || frame.m_pPacketBitmap == nullptr)
        return;
    // Packets below the next expected id, and up to a received trailer, have had their first chance.
    uint32_t end = frame.m_nextPacketId;
    if (frame.m_trailerReceived)
        end = std::max(end, frame.m_trailerPacketId);
    // The end is exclusive, and this limit keeps the direct bitmap access in the loop within its
    // bytes.
    end = std::min(end, frame.m_packetBitmapSize * 8);
    // The ranges are collected first and requested after the list lock is released, because
    // RequestPackets takes that lock too.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    {
        std::lock_guard<std::mutex> lock(frame.m_resendRequestsMutex);
        const size_t listed = frame.m_resendRequests.size();
        // Computed here instead of through FreeRequestSlots, which would lock the mutex that is
        // already held.
        size_t slots = listed >= m_streamInfo.m_maxResendRequests ? 0 : m_streamInfo.m_maxResendRequests - listed;
        uint32_t id = 0;
        while (id < end && slots > 0) {
            // Skips eight received packets at a time, which keeps the scan of a nearly full frame
            // short.
            if (id % 8 == 0 && frame.m_pPacketBitmap[id / 8] == 0xFF) {
                id += 8;
                continue;
            }
            if (!MissingAndUnrequested(frame, id)) {
                ++id;
                continue;
            }
            uint32_t last = id;
            while (last + 1 < end && MissingAndUnrequested(frame, last + 1))
                ++last;
            ranges.emplace_back(id, last);
            --slots;
            id = last + 1;
        }
    }
    for (const auto& [first, last] : ranges) {
        ++frame.m_resendRequestCount;
        RequestPackets(frame, first, last, last - first + 1);
    }
}

// Deletes the requests along with the list entries. It takes the list lock itself, so it must not
// be called with that lock held.
void DataStreamGevUDP::ClearResendRequestList(Buffer* buffer)
{
    std::lock_guard<std::mutex> lock(buffer->m_resendRequestsMutex);
    for (PacketResendRequest* request : buffer->m_resendRequests)
        delete request;
    buffer->m_resendRequests.clear();
}

// A received trailer gives the exact number. Otherwise it is computed: 1,000,000 bytes at 1464 per
// packet make 684 data packets, plus leader and trailer. With neither, the estimate of the run has
// to do.
uint32_t DataStreamGevUDP::FramePacketCount(const Buffer& frame) const
{
    if (frame.m_trailerReceived)
        return frame.m_trailerPacketId + 1;
    const size_t headerSize = m_streamInfo.m_extendedIds ? gvsp::kExtendedHeaderSize : gvsp::kStandardHeaderSize;
    const uint64_t perPacket = gvsp::PayloadPerPacket(m_streamInfo.m_packetSize, headerSize);
    if (!frame.m_leaderReceived || perPacket == 0)
        return m_streamInfo.m_packetsPerBlock;
    const uint64_t dataPackets = (frame.m_dataSize + perPacket - 1) / perPacket;
    return static_cast<uint32_t>(std::min<uint64_t>(dataPackets + 2, 0x7FFFFFFF));
}

// With 686 packets expected and 680 received, a delivered frame adds 6. Two blocks lost before it
// add 2 times 686, so 1378 in all; had the frame been given back, it would be 2058.
void DataStreamGevUDP::CountLoss(Buffer& frame, uint64_t blocksLostBefore, bool delivered)
{
    StreamInfo& info = m_streamInfo;
    // The packet count of the first announced buffer is only an estimate:
    // count what this frame itself lacks, so that a frame in a buffer larger
    // than its image shows no loss.
    const uint32_t expected = FramePacketCount(frame);
    const uint32_t received = frame.m_packetsReceived > 0 ? static_cast<uint32_t>(frame.m_packetsReceived) : 0;
    frame.m_packetsOutstanding = expected > received ? static_cast<int32_t>(expected - received) : 0;
    const uint64_t outstanding = static_cast<uint64_t>(frame.m_packetsOutstanding);
    const uint64_t perBlock = outstanding + received;
    // A frame given back is lost whole: each of its packets counts once.
    const uint64_t ownLoss = delivered ? outstanding : perBlock;
    info.m_missedPacketCount += blocksLostBefore * perBlock + ownLoss;
    // Callers must work out their distance to the last block before this call, since it is
    // overwritten here. FrameFor uses the new value to turn away late packets of finished blocks.
    info.m_lastBlockId = frame.m_frameId;
}

// Turns a received frame into a delivered one: final sizes, completeness, loss counters, then the
// hand-on. The caller holds m_inFlightMutex but not the frame's lock, which is taken here.
void DataStreamGevUDP::Deliver(GenTLHandle* handle, Buffer& frame)
{
    StreamInfo& info = m_streamInfo;
    std::unique_lock<std::mutex> lock(frame.m_receiveMutex);
    frame.DropPacketBitmap();
    ClearResendRequestList(&frame);
    frame.m_isAcquiring = false;
    frame.m_newData = true;
    frame.m_sizeFilled = frame.m_receivedBytes;
    frame.m_imagePresent = false;
    const uint64_t gvspType = frame.m_bufferPayloadType;
    SwitchPayloadType(gvspType, &frame);
    const bool image = IsImageType(gvspType);
    if (frame.m_width == 1) {
        frame.m_deliveredImageHeight = frame.m_trailerReceived && image ? frame.m_trailerHeight : 0;
        frame.m_isIncomplete = !gvsp::RawBlockWhole(frame);
        if (frame.m_isIncomplete)
            ++info.m_totalIncompleteImageCount;
        ShapeRawFrame(frame);
    } else {
        if (frame.m_trailerReceived && image) {
            // Derives the lines that arrived from the bytes that arrived: 500,000 bytes at 1000
            // pixels of 8 bits give 500 lines. A partial last line is rounded away, and a width or
            // pixel size of zero gives height 0.
            const uint64_t lineBits = frame.m_width * GetBitsPerPixel(frame.m_pixelFormat);
            frame.m_deliveredImageHeight = lineBits == 0 ? 0 : frame.m_sizeFilled * 8 / lineBits;
        }
        // Whole once its data size is filled, whatever the size of its buffer;
        // data cut off at the end of the buffer leaves it incomplete.
        const bool whole = frame.m_sizeFilled == frame.m_dataSize && !frame.m_dataLargerThanBuffer;
        frame.m_isIncomplete = !whole;
        if (!whole)
            ++info.m_totalIncompleteImageCount;
    }
    if ((gvspType & 0xF000) == 0x4000)
        frame.m_containsChunkData = true;
    // Counts the blocks between the last one handed on and this one: after block 7, a delivered
    // block 10 means that 2 images, 8 and 9, were missed.
    const uint64_t distance = DiffBlockId(frame.m_frameId, info.m_lastBlockId, info.m_extendedIds) - 1;
    info.m_missedImageCount += distance;
    info.m_totalMissedImageCount += distance;
    CountLoss(frame, distance, true);
    // The state machine's locks come before a buffer's lock in the lock order, so the buffer must
    // be released before it is queued.
    lock.unlock();
    HandOnDelivered(handle, frame);
}

void DataStreamGevUDP::ShapeRawFrame(Buffer& frame)
{
    const int32_t width = m_imageWidth;
    const int32_t height = m_imageHeight;
    // Both values must be set; otherwise the frame keeps the width and height it arrived with.
    if (width != 0 && height != 0) {
        frame.m_width = static_cast<uint64_t>(width);
        frame.m_height = static_cast<uint64_t>(height);
    }
}

void DataStreamGevUDP::HandOnDelivered(GenTLHandle* handle, Buffer&)
{
    // In this mode uncollected frames go back to the input side first, so that the reader finds
    // the newest one.
    if (m_bufferHandlingMode == kNewestOnly && m_pBufferStateMachine->GetOutputBufferQueueSize() > 0)
        m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_OUTPUT_TO_INPUT, m_bufferHandlingMode, m_isGrabbing);
    m_pBufferStateMachine->QueueBufferToOutput(handle);
}

GenTLHandle* DataStreamGevUDP::TakeOverDummy(GenTLHandle* dummy)
{
    Buffer& from = *BufferStateMachine::BufferOf(dummy);
    bool usingDummy = true;
    GenTLHandle* handle = FrameSource()->CopyDummyToInputIfAvailable(dummy, dummy, usingDummy, m_numUnderrun);
    if (handle == dummy)
        return nullptr;
    Buffer& to = *BufferStateMachine::BufferOf(handle);
    std::lock_guard<std::mutex> lock(to.m_receiveMutex);
    std::lock_guard<std::mutex> dummyLock(from.m_receiveMutex);
    // The copy is cut to the smaller buffer: say so when that lost data.
    if (from.m_receivedBytes > to.m_size) {
        // If 1,000,000 bytes were received and the buffer holds 800,000, the count becomes
        // 800,000. Together with the flag this makes Deliver report the frame as incomplete
        // instead of overstating its data.
        to.m_receivedBytes = static_cast<uint32_t>(to.m_size);
        to.m_dataLargerThanBuffer = true;
    } else {
        to.m_dataLargerThanBuffer = from.m_dataLargerThanBuffer;
    }
    to.m_packetsReceived = from.m_packetsReceived;
    to.m_trailerPacketId = from.m_trailerPacketId;
    to.m_trailerHeight = from.m_trailerHeight;
    to.m_deliveredImageHeight = from.m_deliveredImageHeight;
    to.m_isAcquiring = false;
    return handle;
}

void DataStreamGevUDP::HandOn(GenTLHandle* handle, Buffer& frame)
{
    const bool isDummy = m_run != nullptr && handle == m_run->dummy;
    if (isDummy) {
        m_run->dummyInFlight = false;
        GenTLHandle* taken = TakeOverDummy(handle);
        std::unique_lock<std::mutex> lock(frame.m_receiveMutex);
        const bool leader = frame.m_leaderReceived;
        if (taken == nullptr) {
            // No free buffer: the frame is lost, counted as underrun here and
            // as missed through the block-id gap at the next delivery.
            frame.DropPacketBitmap();
            return;
        }
        frame.DropPacketBitmap();
        lock.unlock();
        if (leader) {
            Deliver(taken, *BufferStateMachine::BufferOf(taken));
        } else {
            // Without a leader, size and type of the data are unknown, so the buffer just taken
            // goes back unused.
            FrameSource()->QueueBufferToInput(taken);
        }
        return;
    }
    std::unique_lock<std::mutex> lock(frame.m_receiveMutex);
    // A buffer that is already in the output queue must not be queued a second time; only its
    // requests are cleared.
    if (frame.m_state.load() == BS_OUTPUT) {
        ClearResendRequestList(&frame);
        return;
    }
    if (frame.m_leaderReceived) {
        lock.unlock();
        Deliver(handle, frame);
        return;
    }
    frame.DropPacketBitmap();
    ClearResendRequestList(&frame);
    frame.m_isAcquiring = false;
    // Unlike in Deliver, this frame itself is missed too: after block 7, giving back block 10
    // counts 3 images, namely 8, 9 and 10. CountLoss therefore gets one less, as it adds the
    // frame's own packets itself.
    const uint64_t distance = DiffBlockId(frame.m_frameId, m_streamInfo.m_lastBlockId, m_streamInfo.m_extendedIds);
    m_streamInfo.m_missedImageCount += distance;
    m_streamInfo.m_totalMissedImageCount += distance;
    CountLoss(frame, distance > 0 ? distance - 1 : 0, false);
    lock.unlock();
    FrameSource()->QueueBufferToInput(handle);
}

void DataStreamGevUDP::CheckAndCompleteExpiredBuffers()
{
    // For callers that do not hold m_inFlightMutex, such as the timer. The grab thread already
    // holds it and calls HandOnFinishedFrames directly.
    boost::lock_guard<boost::mutex> lock(m_inFlightMutex);
    HandOnFinishedFrames();
}

// Works strictly from the front and stops at the first frame still being received, so frames leave
// in block order even when a later one is complete first.
void DataStreamGevUDP::HandOnFinishedFrames()
{
    const BufferTimePoint now = Now();
    while (!m_inFlightBuffers.empty()) {
        auto* handle = static_cast<GenTLHandle*>(m_inFlightBuffers.front());
        Buffer* frame = BufferStateMachine::BufferOf(handle);
        if (frame != nullptr) {
            std::unique_lock<std::mutex> frameLock(frame->m_receiveMutex);
            if (frame->m_isAcquiring && !Expired(*frame, now))
                break;  // later frames wait until this one is handed on
            if (m_run != nullptr && handle == m_run->pinned) {
                m_run->expiryDeferred = true;  // a read may be writing into it: its grab thread hands it on
                break;
            }
            // HandOn and Deliver lock the frame again, so it must be released here.
            // m_inFlightMutex still keeps others from changing it in between.
            frameLock.unlock();
            HandOn(handle, *frame);
        }
        m_inFlightBuffers.pop_front();
    }
}

// Repeats requests whose time has come. One without retries left is not sent again but stays in
// the list, so it still occupies a slot until it is answered or the frame ends.
void DataStreamGevUDP::RetryRequests(Buffer& frame, BufferTimePoint now)
{
    std::lock_guard<std::mutex> lock(frame.m_resendRequestsMutex);
    for (PacketResendRequest* request : frame.m_resendRequests) {
        if (request == nullptr)
            continue;
        std::lock_guard<std::mutex> requestLock(request->m_mutex);
        if (now < request->m_nextRetryTime || request->m_retriesLeft <= 0 || request->m_packetsLeft <= 0)
            continue;
        FirePacketResend(m_hDevice, m_pHALGev, request->m_blockId, request->m_firstPacketId,
                         request->m_lastPacketId, m_streamInfo.m_extendedIds);
        --request->m_retriesLeft;
        request->m_nextRetryTime = now + std::chrono::milliseconds(m_streamInfo.m_resendRetryIntervalMs);
    }
}

// Checks one frame per timer tick: it renews the packet deadline while the frame is alive, asks
// again after silence, or reports the frame as expired. It does not hand anything on, since the
// caller is walking the list.
void DataStreamGevUDP::TickFrame(Buffer& frame, bool newest, BufferTimePoint now, bool& expiredFound)
{
    const auto expiry = std::chrono::milliseconds(m_streamInfo.m_packetExpiryMs);
    const bool resend = m_streamInfo.m_packetResendEnable;
    if (now >= frame.m_packetDeadline) {
        if (frame.m_packetArrived) {
            // Clearing the flag starts a new observation period: the next deadline passes quietly
            // only if another packet sets it again.
            frame.m_packetArrived = false;
            frame.m_packetDeadline = now + expiry;
        } else if (now < frame.m_frameDeadline) {
            // Silence inside the frame: ask again for the rest of the block.
            if (resend && frame.m_isAcquiring)
                FirePacketResend(m_hDevice, m_pHALGev, frame.m_frameId, frame.m_nextPacketId,
                                 m_streamInfo.m_extendedIds ? 0xFFFFFFFFu : 0x00FFFFFFu, m_streamInfo.m_extendedIds);
            // Renewed with or without resend, so a silent frame is kept until its frame deadline
            // and repeated requests are spaced by the packet expiry time.
            frame.m_packetDeadline = now + expiry;
        } else if (frame.m_nextPacketId != 0 || !newest || !frame.m_isAcquiring) {
            // Returning early skips the retries below, since the frame is about to be handed on.
            expiredFound = true;
            return;
        } else {
            // The newest frame, still at packet id 0, gets another period instead of being
            // reported as expired.
            frame.m_packetDeadline = now + expiry;
        }
    }
    if (resend) {
        RetryRequests(frame, now);
        RequestMissingPackets(frame);
    }
}

void DataStreamGevUDP::MasterStreamTimerHandler(const boost::system::error_code& error)
{
    std::lock_guard<std::mutex> timerLock(m_timerMutex);
    // Leaving without arming the timer again is what ends the chain of ticks. The flag covers a
    // handler that was already due when the timer was cancelled and so gets no abort error.
    if (!m_timerRunning || error == boost::asio::error::operation_aborted)
        return;
    bool expiredFound = false;
    {
        boost::lock_guard<boost::mutex> lock(m_inFlightMutex);
        const BufferTimePoint now = Now();
        size_t index = 0;
        for (void* entry : m_inFlightBuffers) {
            ++index;
            Buffer* frame = BufferStateMachine::BufferOf(entry);
            if (frame != nullptr)
                TickFrame(*frame, index == m_inFlightBuffers.size(), now, expiredFound);
        }
    }
    // Runs after the scope above has released m_inFlightMutex, because the call locks it again.
    if (expiredFound)
        CheckAndCompleteExpiredBuffers();
    if (m_pTimer != nullptr) {
        // The timer is armed at the end of the work, so ticks do not overlap and the real period
        // is 20 ms plus the time the tick took.
        m_pTimer->expires_after(kTimerPeriod);
        m_pTimer->async_wait([this](const boost::system::error_code& next) { MasterStreamTimerHandler(next); });
    }
}

// Ends all frames in flight without delivering them or counting losses. Bitmaps and requests are
// released, except for buffers already in the output queue, which are left as they are.
void DataStreamGevUDP::GiveBackInFlight(bool requeue)
{
    boost::lock_guard<boost::mutex> lock(m_inFlightMutex);
    for (void* entry : m_inFlightBuffers) {
        Buffer* frame = BufferStateMachine::BufferOf(entry);
        if (frame == nullptr)
            continue;
        std::unique_lock<std::mutex> frameLock(frame->m_receiveMutex);
        frame->m_isAcquiring = false;
        if (frame->m_state.load() == BS_OUTPUT)
            continue;
        frame->DropPacketBitmap();
        ClearResendRequestList(frame);
        frameLock.unlock();
        // The state is checked again so that only buffers still being filled go back to the input
        // queue. The frame's lock is released before that, as the lock order demands.
        if (requeue && frame->m_state.load() == BS_FILL)
            FrameSource()->QueueBufferToInput(entry);
    }
    m_inFlightBuffers.clear();
}

} // namespace GenTL
