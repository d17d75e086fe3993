/*
 * Runs acquisition for a stream whose frames arrive as RDMA completions, each naming a buffer and
 * the part received: leader, payload or trailer. StartAcquisition starts the channel, registers
 * the announced buffers, hands over the queued ones and then starts the channel's worker thread
 * and the grab thread. The grab thread takes completions one by one; ApplyCompletion records each
 * in its buffer, and a trailer that completes the block sends the buffer through FinishBlock to
 * the output queue. The grab thread also keeps passing new input buffers to the channel. On stop
 * it ends before the channel does.
 */
#include "producer/gvsp/DataStreamGevRDMA.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <string>

#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/GLogger.h"
#include "producer/api/GenTLHandle.h"
#include "producer/api/InfoUtility.h"
#include "producer/gvsp/GvspPacket.h"
#include "producer/gvsp/HALGvspRDMA.h"
#include "producer/modules/DeviceChannelFactory.h"
#include "producer/stream/Buffer.h"
#include "producer/stream/BufferStateMachine.h"

namespace GenTL {
namespace {

// Limit passed for each wait for a completion, in milliseconds. Between waits the grab thread
// checks for interruption and hands over new input buffers, so a longer value delays both.
constexpr uint64_t kCompletionWaitMs = 50;
// Keeps bits 12 to 15 of the payload type, which FinishBlock compares with kExtendedChunkPayload.
constexpr uint64_t kChunkPayloadMask = 0xF000;
constexpr uint64_t kExtendedChunkPayload = 0x4000;

IDataStream* MakeStream(IHALGev* hal, void* deviceHandle, void* parentDeviceHandle, unsigned index, int accessFlags)
{
    return new DataStreamGevRDMA(hal, deviceHandle, parentDeviceHandle, index, accessFlags);
}

// The comma expression gives the void call a value, so that the maker is registered during static
// initialization.
const bool g_registered = (RegisterDataStreamGevRDMA(), true);

// The cast is unchecked. It holds because the constructor installs a BufferStateMachineGevRdma, so
// a replacement machine must be of that type too.
BufferStateMachineGevRdma& Machine(BufferStateMachine* machine)
{
    return *static_cast<BufferStateMachineGevRdma*>(machine);
}

} // namespace

void RegisterDataStreamGevRDMA()
{
    SetDataStreamMaker(2, &MakeStream);
}

DataStreamGevRDMA::DataStreamGevRDMA(IHALGev* pHALGev, void* hDevice, void* hParentDevice, uint32_t streamIndex,
                                     int accessMode)
    : DataStreamGev(pHALGev, hDevice, hParentDevice, streamIndex, accessMode)
{
    (void)g_registered;
    m_pBufferStateMachine = new BufferStateMachineGevRdma();
}

DataStreamGevRDMA::~DataStreamGevRDMA()
{
    // A device deletes its streams without stopping them. The grab thread
    // ends first: it may be reading a leader or trailer area that the
    // channel's cleanup frees.
    StopGrabThread();
    // The RDMA resources are released while the channel object still exists; DeleteChannel comes
    // last. The pointer is null when no channel is attached.
    if (m_pHALGvspRDMA != nullptr)
        m_pHALGvspRDMA->RdmaCleanup();
    m_isGrabbing = false;
    ReleaseEvents();
    DeleteChannel(m_pHALGvspRDMA);
}

int32_t DataStreamGevRDMA::Open(IHALGvsp* pHALGvsp)
{
    return OpenChannel<IHALGvspRDMA, HALGvspRDMA>(pHALGvsp, m_pHALGvspRDMA,
                                            "the stream channel is not an RDMA stream channel");
}

int32_t DataStreamGevRDMA::Close()
{
    return CloseChannel(m_pHALGvspRDMA);
}

// Answers the two queue depths itself and leaves other commands to the base class. After a start
// the depths are those StartAcquisition computed from the number of announced buffers.
int32_t DataStreamGevRDMA::GetInfo(int32_t command, int32_t* type, void* buffer, size_t* size) const
{
    const int32_t open = CheckOpen(__func__, __LINE__, kNotOpen);
    if (open != GC_ERR_SUCCESS)
        return open;
    if (command == STREAM_INFO_RDMA_QP_DEPTH_LARGE)
        return InfoUtility().SetInfo(m_streamInfo.m_rdmaQpDepthLarge, type, buffer, size, false);
    if (command == STREAM_INFO_RDMA_QP_DEPTH_SMALL)
        return InfoUtility().SetInfo(m_streamInfo.m_rdmaQpDepthSmall, type, buffer, size, false);
    return DataStreamGev::GetInfo(command, type, buffer, size);
}

// A depth stored here lasts until the next StartAcquisition that passes its checks, which replaces
// it with a multiple of the announced buffer count.
int32_t DataStreamGevRDMA::SetInfo(int32_t command, int32_t type, const void* buffer, size_t size)
{
    const int32_t open = CheckOpen(__func__, __LINE__, kNotOpen);
    if (open != GC_ERR_SUCCESS)
        return open;
    if (command == STREAM_INFO_RDMA_QP_DEPTH_LARGE)
        return StoreSetting<uint32_t>(type, buffer, size, m_streamInfo.m_rdmaQpDepthLarge);
    if (command == STREAM_INFO_RDMA_QP_DEPTH_SMALL)
        return StoreSetting<uint32_t>(type, buffer, size, m_streamInfo.m_rdmaQpDepthSmall);
    return DataStreamGev::SetInfo(command, type, buffer, size);
}

int32_t DataStreamGevRDMA::WaitForNextLeader(uint64_t timeoutMs)
{
    return WithOpenChannel(__func__, __LINE__, [&] { return m_pHALGvspRDMA->WaitForNextLeader(timeoutMs); });
}

int32_t DataStreamGevRDMA::ResetWaitForNextLeader()
{
    return WithOpenChannel(__func__, __LINE__, [&] { return m_pHALGvspRDMA->ResetWaitForNextLeader(); });
}

// ---- start and stop ----

int32_t DataStreamGevRDMA::FailStart(int32_t code)
{
    // Shared way out for a start that fails once the channel's Start has been called. The channel
    // is cleaned up first and only then are its buffers taken back, so that it no longer uses them
    // when they change queue. The grab thread is not running yet on these paths, so there is
    // nothing to join.
    m_isGrabbing = false;
    m_pHALGvspRDMA->RdmaCleanup();
    // Buffers already handed to the channel leave the fill state again.
    m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_FILL_DISCARD, m_bufferHandlingMode, false);
    return RecordChainDefault(code);
}

int32_t DataStreamGevRDMA::RegisterAnnouncedBuffers()
{
    // The channel finds a buffer's receives by its announce index.
    Machine(m_pBufferStateMachine).IndexAllAnnouncedBuffers();
    const uint64_t count = m_pBufferStateMachine->GetAnnouncedBufferQueueSize();
    for (uint64_t i = 0; i < count; ++i) {
        auto* handle = static_cast<GenTLHandle*>(m_pBufferStateMachine->GetBufferIDFromIndex(static_cast<uint32_t>(i)));
        // The first failure ends the loop with earlier buffers still registered; StartAcquisition
        // then goes through FailStart, which has the channel clean up.
        const int32_t code = m_pHALGvspRDMA->RegisterMemoryBuffer(handle, i);
        if (code != GC_ERR_SUCCESS)
            return code;
    }
    return GC_ERR_SUCCESS;
}

// Checks its arguments and state before changing anything, then brings the parts up in a fixed
// order: channel, buffer registration, queued buffers, worker thread, grab thread. Failures before
// the channel's Start return directly, later ones go through FailStart.
int32_t DataStreamGevRDMA::StartAcquisition(int32_t flags, uint64_t numToAcquire)
{
    const int32_t open = CheckOpen(__func__, __LINE__, kNotOpen);
    if (open != GC_ERR_SUCCESS)
        return open;
    if (m_isGrabbing)
        return RecordReplaceDefault(GC_ERR_RESOURCE_IN_USE);
    const uint64_t announced = m_pBufferStateMachine->GetAnnouncedBufferQueueSize();
    if (announced < m_bufAnnounceMin)
        return RecordReplaceDefault(GC_ERR_INVALID_BUFFER);
    if (numToAcquire == 0)
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    if (flags != ACQ_START_FLAGS_DEFAULT && flags != ACQ_START_FLAGS_GVSP_LEGACY_ID)
        return RecordReplaceDefault(GC_ERR_INVALID_INDEX);
    int32_t code = m_pHALGvspRDMA->ConfigureExtendedId(m_pHALGev, m_hDevice, flags == ACQ_START_FLAGS_GVSP_LEGACY_ID,
                                                       m_streamInfo.m_extendedIds);
    if (code != GC_ERR_SUCCESS)
        return RecordReplaceDefault(code);
    // This stream runs without packet resend and multicast, so both settings are switched off
    // whatever was stored before.
    m_streamInfo.m_packetResendEnable = false;
    m_streamInfo.m_multicastEnable = false;
    StreamStartParams params;
    params.m_autoNegotiatePacketSize = m_streamInfo.m_autoPacketSize;
    params.m_interPacketExpiry = m_streamInfo.m_packetExpiryMs;
    params.m_maxResendRequests = m_streamInfo.m_maxResendRequests;
    params.m_accessMode = m_accessMode;
    // A copy is passed because the call takes a pointer and may write to it; the depths below are
    // computed from the unchanged announced count.
    uint64_t count = announced;
    code = m_pHALGvspRDMA->ValidateQPDepthSettings(m_hDevice, &count);
    if (code != GC_ERR_SUCCESS)
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    // Three entries per announced buffer for the small depth and six for the large: 10 buffers
    // give 30 and 60. Both are set before Start.
    m_streamInfo.m_rdmaQpDepthSmall = static_cast<uint32_t>(3 * announced);
    m_streamInfo.m_rdmaQpDepthLarge = static_cast<uint32_t>(6 * announced);
    code = m_pHALGvspRDMA->Start(m_pHALGev, m_hDevice, params);
    if (code != GC_ERR_SUCCESS)
        return FailStart(code);
    m_isGrabbing = true;
    m_numDelivered = 0;
    m_numUnderrun = 0;
    // Read before HandInputBuffers empties the input queue; afterwards the count would be zero.
    m_numStarted = m_pBufferStateMachine->GetInputBufferQueueSize();
    m_streamInfo.m_missedImageCount = 0;
    m_streamInfo.m_missedPacketCount = 0;
    code = RegisterAnnouncedBuffers();
    if (code != GC_ERR_SUCCESS)
        return FailStart(code);
    // Buffers are handed over after their registration and before either thread runs, so receives
    // are in place when the first completion is fetched.
    HandInputBuffers("DataStreamGevLwf::QueueAllBuffersFromInputToRdma()");
    code = m_pHALGvspRDMA->StartWorkerThread();
    if (code != GC_ERR_SUCCESS) {
        GLogger::Error("GenTL::DataStreamGevRDMA::StartAcquisition(): Failed to start worker thread");
        return FailStart(code);
    }
    // Started last, since the thread uses the channel, the registered buffers and the counters at
    // once and no failure path after this point would have to stop it.
    m_grabThread = boost::thread([this] { GrabThread(); });
    return GC_ERR_SUCCESS;
}

int32_t DataStreamGevRDMA::StopAcquisition(int32_t flags)
{
    const int32_t open = CheckOpen(__func__, __LINE__, kNotOpen);
    if (open != GC_ERR_SUCCESS)
        return open;
    if (!m_isGrabbing)
        return GENTL_REPLACE(GC_ERR_RESOURCE_IN_USE, "acquisition engine was not started");
    // Refused flags are refused before anything is stopped: the acquisition
    // goes on as if the call had not been made.
    if (flags == ACQ_STOP_FLAGS_KILL)
        return RecordReplaceDefault(GC_ERR_NOT_IMPLEMENTED);
    if (flags != ACQ_STOP_FLAGS_DEFAULT)
        return RecordReplaceDefault(GC_ERR_INVALID_INDEX);
    // The grab thread ends before the channel frees the areas it reads.
    StopGrabThread();
    m_pHALGvspRDMA->Stop(m_pHALGev, m_hDevice, m_streamInfo.m_packetSize, m_accessMode);
    m_pHALGvspRDMA->FireDisconnect();
    m_isGrabbing = false;
    m_numStarted = 0;
    // Runs after the channel has stopped: buffers that were still waiting for a frame leave the
    // fill state, and the discard flush does not deliver them.
    m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_FILL_DISCARD, m_bufferHandlingMode, false);
    return GC_ERR_SUCCESS;
}

// ---- receive ----

void DataStreamGevRDMA::HandInputBuffers(const char* logPrefix)
{
    BufferStateMachineGevRdma& machine = Machine(m_pBufferStateMachine);
    // The queue size is read again on each pass, so buffers added meanwhile are taken as well. A
    // null handle is skipped.
    while (machine.GetInputBufferQueueSize() != 0) {
        GenTLHandle* handle = machine.PopNextBufferFromInputQueue();
        if (handle == nullptr)
            continue;
        const int32_t code = m_pHALGvspRDMA->QueueRdmaBuffer(handle);
        // A refused buffer is logged and the loop goes on, so one failure neither aborts the start
        // nor ends the grab thread.
        if (code != GC_ERR_SUCCESS) {
            const std::string text = std::string(logPrefix) + ": Failed to queue buffer to driver. Error: {0}";
            GLogger::Error(loc::al(text.c_str(), {std::to_string(code).c_str()}).c_str());
        }
    }
}

void DataStreamGevRDMA::QueueRdmaBuffers()
{
    HandInputBuffers("DataStreamGevLwf::QueueRdmaBuffers()");
}

// Counts and logs a completion that could not be used. It throws nothing and changes no buffer, so
// the grab thread carries on with the next completion.
void DataStreamGevRDMA::RefuseCompletion(const char* why)
{
    ++m_refusedCompletions;
    GLogger::Error((std::string("DataStreamGvspRDMA::GrabThread(): ") + why).c_str());
}

// Records one completion in its buffer and returns true only when a trailer completes the block.
// Leader and payload completions return false, which keeps the grab thread's inner loop waiting
// for more.
bool DataStreamGevRDMA::ApplyCompletion(GenTLHandle* handle, const char* data, int32_t length, RdmaBufferType type)
{
    Buffer* buffer = CastHandleToBufferPtr(handle);
    if (buffer == nullptr) {
        RefuseCompletion("completion without a buffer");
        return false;
    }
    // Only a buffer handed to the channel may take a frame; anything else
    // would be a buffer the consumer holds or one already delivered.
    if (buffer->m_state.load() != BS_FILL) {
        RefuseCompletion("completion for a buffer that is not being filled");
        return false;
    }
    // Remembered so that the interruption handler in GrabThread can clear the acquiring mark of a
    // block cut off halfway; FinishBlock resets it.
    m_currentBuffer = handle;
    // A negative length counts as zero; converted directly to unsigned it would become a huge
    // size.
    const uint64_t received = static_cast<uint64_t>(std::max(length, 0));
    // The parsers are never given more than the size of a leader or trailer area, even if the
    // completion reports a greater length.
    const size_t areaLength = std::min<uint64_t>(received, kRdmaLeaderAreaSize);
    std::lock_guard<std::mutex> lock(buffer->m_receiveMutex);
    switch (type) {
    case RDMA_BUFFER_PAYLOAD:
        // With a buffer of 4096 bytes and 5000 received, the flag is set and the byte count is
        // held at 4096.
        buffer->m_dataLargerThanBuffer = received > buffer->m_size;
        buffer->m_receivedBytes = static_cast<uint32_t>(std::min(received, buffer->m_size));
        return false;
    case RDMA_BUFFER_TRAILER: {
        // Stays false unless the parser sets it, so a trailer does not by itself end the block.
        bool complete = false;
        if (ParseGVSPTrailer(m_streamInfo, data, areaLength, buffer, complete) != GC_ERR_SUCCESS)
            RefuseCompletion("ParseGVSPTrailer failed.");
        return complete;
    }
    case RDMA_BUFFER_LEADER:
        if (ParseGVSPLeader(m_streamInfo, data, areaLength, buffer) != GC_ERR_SUCCESS)
            RefuseCompletion("ParseGVSPLeader failed.");
        return false;
    default:
        return false;
    }
}

// Closes a block whose trailer has arrived: settles the buffer's sizes and flags, then delivers
// it. Incomplete frames are delivered too, marked as such, and counted.
void DataStreamGevRDMA::FinishBlock(GenTLHandle* handle)
{
    Buffer& buffer = *CastHandleToBufferPtr(handle);
    bool incomplete = false;
    {
        // The lock covers only the buffer's fields and is released before the state machine is
        // called, so the two are not held together here.
        std::lock_guard<std::mutex> lock(buffer.m_receiveMutex);
        UpdateBufferInfo(m_streamInfo, &buffer);
        // The other bits are ignored: 0x4001 masks to 0x4000 and counts as chunk data, while
        // 0x0001 masks to 0 and leaves the flag as it was.
        if ((buffer.m_bufferPayloadType & kChunkPayloadMask) == kExtendedChunkPayload)
            buffer.m_containsChunkData = true;
        // 900 bytes filled of 1000 expected marks the frame incomplete; equal sizes do not.
        buffer.m_isIncomplete = buffer.m_sizeFilled < buffer.m_dataSize;
        incomplete = buffer.m_isIncomplete;
    }
    if (incomplete)
        ++m_streamInfo.m_totalIncompleteImageCount;
    // In newest-only mode undelivered older frames go back to the input queue before this one is
    // added, so the consumer finds the latest frame and the old buffers can be filled again.
    if (m_bufferHandlingMode == kNewestOnly && m_pBufferStateMachine->GetOutputBufferQueueSize() != 0)
        m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_OUTPUT_TO_INPUT, m_bufferHandlingMode, m_isGrabbing);
    m_pBufferStateMachine->QueueBufferToOutput(handle);
    m_currentBuffer = nullptr;
}

// Each pass of the outer loop delivers one block; the inner loop gathers completions until one
// finishes a block. The thread has no stop flag: it ends through boost interruption, which is
// thrown at the interruption points and caught below.
void DataStreamGevRDMA::GrabThread()
{
    GLogger::Debug("DataStreamGevRDMA::GrabThread(): Starting");
    m_streamInfo.m_lastBlockId = 0;
    m_currentBuffer = nullptr;
    try {
        for (;;) {
            boost::this_thread::interruption_point();
            Machine(m_pBufferStateMachine).RequeOldestBufferIfNeeded(m_bufferHandlingMode);
            QueueRdmaBuffers();
            GenTLHandle* last = nullptr;
            while (last == nullptr) {
                boost::this_thread::interruption_point();
                GenTLHandle* handle = nullptr;
                char* data = nullptr;
                int32_t length = 0;
                // Starts as a type that ApplyCompletion ignores, so leader, payload or trailer
                // handling needs a type set by the channel.
                RdmaBufferType type = RDMA_BUFFER_CREDIT;
                const int32_t code = m_pHALGvspRDMA->GetNextRdmaBuffer(&handle, &data, length, type,
                                                                       kCompletionWaitMs);
                if (code == GC_ERR_SUCCESS && handle != nullptr) {
                    if (ApplyCompletion(handle, data, length, type))
                        last = handle;
                    continue;
                }
                // Buffers the consumer queued during the wait are handed over here. Without this a
                // channel that had run out of buffers could complete no block, and the outer loop
                // would never come round to refill it.
                QueueRdmaBuffers();
                // A timeout is normal when no frame arrives, so it is not logged.
                if (code != GC_ERR_TIMEOUT)
                    GLogger::Error("DataStreamGvspRDMA::GrabThread(): GetNextRdmaBuffer failed: -1001");
            }
            FinishBlock(last);
        }
    } catch (const boost::thread_interrupted&) {
        // A buffer is still set here if the stop came in the middle of a block. Its acquiring mark
        // is cleared under the same lock that guards the receive fields; moving it out of the fill
        // state is left to the flush in StopAcquisition.
        if (m_currentBuffer != nullptr) {
            Buffer& buffer = *CastHandleToBufferPtr(m_currentBuffer);
            std::lock_guard<std::mutex> lock(buffer.m_receiveMutex);
            buffer.m_isAcquiring = false;
        }
    } catch (const std::exception& failure) {
        std::cout << "exception: " << failure.what() << std::endl;
    }
}

} // namespace GenTL
