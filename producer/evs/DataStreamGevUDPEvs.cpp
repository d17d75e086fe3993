/*
 * Runs the acquisition of an event camera, receiving blocks either straight into the consumer's
 * buffers or into a private pool that a decoder thread empties. m_decoding selects the path, and
 * the receive hooks consult it to decide where a frame comes from and where it goes. A decoding
 * start brings up the channel, builds the pool, queues both sets of buffers and sizes the trigger
 * queue before the grab and decoder threads run. A stop ends those threads first and then empties
 * the queues and frees the pool, since both threads work in its memory.
 */
#include "producer/evs/DataStreamGevUDPEvs.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/GLogger.h"
#include "producer/evs/HALGvspUDPEvs.h"
#include "producer/gvcp/IHALGev.h"
#include "producer/gvsp/GvspPacket.h"
#include "producer/modules/DeviceChannelFactory.h"
#include "producer/stream/BufferStateMachine.h"
#include "producer/stream/StreamErrors.h"

namespace GenTL {
namespace {

constexpr size_t kEventCameraGvcpRetries = 3;
constexpr uint64_t kMono8 = 0x01080001;
constexpr unsigned kMegabyteShift = 20;

IDataStream* MakeStream(IHALGev* hal, void* deviceHandle, void* parentDeviceHandle, unsigned index, int accessFlags)
{
    return new DataStreamGevUDPEvs(hal, deviceHandle, parentDeviceHandle, index, accessFlags);
}

// The comma expression performs the registration while this unit's globals are initialised; the
// value itself carries no information.
const bool g_registered = (RegisterDataStreamGevUDPEvs(), true);

std::string Decimal(uint64_t value)
{
    return std::to_string(value);
}

bool IsDecoding(int64_t format)
{
    return format == kEvsCDFrame || format == kEvsXYTPFrame || format == kEvsRawFrameDecoded;
}

// The bytes of a pool of that many megabytes; the largest value where they overflow.
uint64_t PoolBytes(uint64_t megabytes)
{
    // Settings above 2^44 - 1 would lose high bits in the shift, so they are caught before it. A
    // setting of 200 gives 209715200 bytes.
    return megabytes > (std::numeric_limits<uint64_t>::max() >> kMegabyteShift) ? std::numeric_limits<uint64_t>::max()
                                                                                 : megabytes << kMegabyteShift;
}

// Bytes in whole megabytes, to the nearest, and at least 1 when there are any.
uint64_t NearestMegabytes(uint64_t bytes)
{
    const uint64_t megabyte = uint64_t{1} << kMegabyteShift;
    // Rounding looks at the remainder instead of adding half a megabyte first, which could
    // overflow. 1500000 bytes leave a remainder of 451424, below 524288, and give 1; 1572864 bytes
    // give 2.
    const uint64_t whole = bytes / megabyte + (bytes % megabyte >= megabyte / 2 ? 1 : 0);
    // The floor of 1 matters to GetInfo, which takes 0 megabytes in use to mean that there is no
    // pool.
    return bytes == 0 ? 0 : std::max<uint64_t>(1, whole);
}

} // namespace

void RegisterDataStreamGevUDPEvs()
{
    SetDataStreamMaker(3, &MakeStream);
}

DataStreamGevUDPEvs::DataStreamGevUDPEvs(IHALGev* pHALGev, void* hDevice, void* hParentDevice,
                                         uint32_t streamIndex, int accessMode)
    : DataStreamGevUDP(pHALGev, hDevice, hParentDevice, streamIndex, accessMode)
{
    (void)g_registered;
    // A state machine of its own keeps the pool's handles apart from the consumer's; this object
    // owns it.
    m_pEvsBufferStateMachine = new BufferStateMachineGev();
    m_streamInfo.m_evsBitDepth = 0;
    m_streamInfo.m_evsColorTheme = 3;
}

DataStreamGevUDPEvs::~DataStreamGevUDPEvs()
{
    // A device deletes its streams without stopping them: end the acquisition
    // here, while the decoders, the pool and the trigger queue still exist.
    if (m_isGrabbing)
        StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
    ReleaseEvents();
    // Deleted only after the stop above, whose ReleasePool still flushes and revokes through it.
    delete m_pEvsBufferStateMachine;
    m_pEvsBufferStateMachine = nullptr;
}

int32_t DataStreamGevUDPEvs::Open(IHALGvsp* pHALGvsp)
{
    if (m_isOpen)
        return GENTL_REPLACE(GC_ERR_RESOURCE_IN_USE, "DataStreamGevUDPEvs is already open");
    return OpenChannel<IHALGvspUDP, HALGvspUDPEvs>(pHALGvsp, m_pHALGvspUDP,
                                                   "the stream channel given is not a UDP one");
}

// Takes handles of the pool's state machine only, not the consumer's. SetUpPool uses it for the
// first fill, and the decoder threads give each event buffer back through it.
int32_t DataStreamGevUDPEvs::QueueEvsBuffer(void* hBuffer)
{
    if (!m_isOpen)
        return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, kNotOpen);
    if (hBuffer == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "hBuffer==nullptr");
    const int32_t result = m_pEvsBufferStateMachine->QueueBufferToInput(hBuffer);
    return result == GC_ERR_SUCCESS ? result : GENTL_CHAIN(result, Error::DefaultMessageOf(result));
}

int32_t DataStreamGevUDPEvs::GetInfo(int32_t command, int32_t* type, void* buffer, size_t* size) const
{
    // Loaded once, so that a stop which zeroes the value meanwhile cannot slip between the test
    // and the answer.
    const uint64_t inUse = m_poolMegabytesInUse.load();
    if (command != STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE || inUse == 0 || !m_isOpen)
        return DataStreamGev::GetInfo(command, type, buffer, size);
    return InfoUtility().SetInfo(inUse, type, buffer, size, false);
}

// ---- receive hooks ----

BufferStateMachineGev* DataStreamGevUDPEvs::FrameSource() const
{
    // Asked anew on each call, so m_decoding has to be settled before the grab thread starts.
    return m_decoding ? m_pEvsBufferStateMachine : StateMachine();
}

void DataStreamGevUDPEvs::OnFrameStarted(Buffer& frame)
{
    // Words of packets that never come read as zero, not as an earlier block's.
    if (m_decoding && frame.m_pMemory != nullptr)
        std::memset(frame.m_pMemory, 0, frame.m_size);
}

void DataStreamGevUDPEvs::OnStrayPayload(Buffer& frame, uint64_t offset, uint64_t length)
{
    // A lost packet's words must read as zero, not as the next packet's, which
    // the decoder would otherwise see twice.
    if (m_decoding && frame.m_pMemory != nullptr && offset < frame.m_size)
        std::memset(static_cast<uint8_t*>(frame.m_pMemory) + offset, 0, std::min(length, frame.m_size - offset));
}

const char* DataStreamGevUDPEvs::StartingText(bool resend) const
{
    if (!resend)
        return "DataStreamGevUDPEvs::GrabThread(NC): Starting";
    return m_decoding ? "DataStreamGevUDPEvs::GrabThreadResendEvsDecoder(): Starting"
                      : "DataStreamGevUDPEvs::GrabThreadResend(): Starting";
}

void DataStreamGevUDPEvs::OnLeaderPlaced(Buffer& frame)
{
    // Raw event words go out described as plain bytes. An event buffer keeps its format, because
    // the decoders write one into the consumer buffer they fill.
    if (!m_decoding)
        frame.m_pixelFormat = kMono8;
}

void DataStreamGevUDPEvs::ShapeRawFrame(Buffer& frame)
{
    const uint64_t sensorWidth = static_cast<uint32_t>(m_imageWidth.load());
    const uint64_t sensorHeight = static_cast<uint32_t>(m_imageHeight.load());
    if (sensorWidth == 0 || sensorHeight == 0)
        return;
    // A raw block as lines of the sensor width of 16-bit event words.
    const uint64_t words = frame.m_sizeFilled / 2;
    // A block shorter than one sensor line becomes a single line of its own length: 1000 bytes at
    // a sensor width of 1280 are 500 words, so 500 by 1.
    if (sensorWidth > words) {
        frame.m_width = words;
        frame.m_height = 1;
    } else {
        frame.m_width = sensorWidth;
        // Rounds up, so a partly filled last line counts: 6000 bytes are 3000 words, and at a
        // width of 1280 that makes 3 lines.
        frame.m_height = std::max<uint64_t>(1, (words + sensorWidth - 1) / sensorWidth);
    }
}

void DataStreamGevUDPEvs::HandOnDelivered(GenTLHandle* handle, Buffer& frame)
{
    // The counters read the frame before it is queued; afterwards another thread may already have
    // taken it.
    m_evsCounterHelper.Update(frame.m_timestamp, frame.m_sizeFilled, m_streamInfo);
    if (!m_decoding) {
        DataStreamGevUDP::HandOnDelivered(handle, frame);
        return;
    }
    // This is the output queue on which NextEventBuffer waits in the decoder thread.
    m_pEvsBufferStateMachine->QueueBufferToOutput(handle);
}

void DataStreamGevUDPEvs::PrepareStart()
{
    // The event camera's start makes every later GVCP request of the process retry three times.
    if (m_pHALGev != nullptr)
        m_pHALGev->SetGvcpRetries(kEventCameraGvcpRetries);
}

// ---- acquisition ----

int32_t DataStreamGevUDPEvs::StartAcquisition(int32_t flags, uint64_t numToAcquire)
{
    // Read once, so that the pool, the threads and m_runFormat follow the same format even if the
    // setting changes during the start.
    const int32_t format = static_cast<int32_t>(m_streamInfo.m_evsOutputFormat);
    const bool decoding = IsDecoding(format);
    m_decoding = false;
    const int32_t code = StartChannel(flags, numToAcquire);
    if (code != GC_ERR_SUCCESS)
        return code;
    // Otherwise the rate of the previous run would still be reported until a new one is measured.
    m_streamInfo.m_evsEventRate = 0.0;
    m_runFormat = format;
    if (decoding) {
        const int32_t pool = SetUpPool();
        if (pool != GC_ERR_SUCCESS) {
            // Nothing may keep running behind a failed start.
            StopReceiving();
            ReleasePool();
            return pool;
        }
        // Set once the pool is built and before the grab thread starts, so the receive hooks find
        // event buffers from the first block on.
        m_decoding = true;
        // The receiver fills the pool's buffers and the decoder the consumer's, so both machines
        // need their announced buffers in the input queue before either thread runs.
        m_pEvsBufferStateMachine->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT, m_bufferHandlingMode, m_isGrabbing);
        m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT, m_bufferHandlingMode, m_isGrabbing);
        m_triggerQueue.Reset(m_numEventBuffers);
        StartGrabThread();
        StartDecoder(format);
    } else if (format == kEvsRawFrameEncoded) {
        m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT, m_bufferHandlingMode, m_isGrabbing);
        StartGrabThread();
    }
    return GC_ERR_SUCCESS;
}

int32_t DataStreamGevUDPEvs::SetUpPool()
{
    uint64_t blockSize = 0;
    const int32_t read = HALGvspUDPEvs::GetMaxBlockSize(m_pHALGev, m_hDevice, blockSize);
    if (read != GC_ERR_SUCCESS)
        return GENTL_CHAIN(read, "StartAcquisition(): the camera's maximum block size cannot be read");
    const uint64_t poolMegabytes = m_streamInfo.m_evsEventBufferPoolSize;
    const uint64_t poolBytes = PoolBytes(poolMegabytes);
    std::string refusal;
    // The floor also keeps a block size of zero out of the division in EventBufferCount, and the
    // test against the pool guarantees a count of at least 1.
    if (blockSize < kMinBlockSize) {
        refusal = "StartAcquisition(): the camera's maximum block size of " + Decimal(blockSize) +
                  " bytes is below the smallest the stream takes, " + Decimal(kMinBlockSize) + " bytes";
    } else if (blockSize > poolBytes) {
        // Such a pool holds no event buffer, and the stream would deliver nothing.
        refusal = "StartAcquisition(): the event buffer pool of " + Decimal(poolMegabytes) +
                  " MB is smaller than the camera's maximum block size of " + Decimal(blockSize) + " bytes";
    }
    if (!refusal.empty()) {
        GLogger::Error(refusal.c_str());
        return GENTL_REPLACE(GC_ERR_INVALID_VALUE, refusal);
    }
    m_numEventBuffers = EventBufferCount(poolBytes, blockSize);
    m_eventBufferSize = blockSize;
    GLogger::Info(loc::al("StartAcquisition(): Using maxBlockSize : {0}.", {Decimal(blockSize).c_str()}).c_str());
    GLogger::Info(loc::al("StartAcquisition(): Number of image buffers : {0}.",
                          {Decimal(m_numStarted.load()).c_str()})
                      .c_str());
    GLogger::Info(loc::al("StartAcquisition(): Number of event buffers : {0}.", {Decimal(m_numEventBuffers).c_str()})
                      .c_str());
    // Only the slices that become event buffers are allocated.
    const uint64_t bytes = m_numEventBuffers * blockSize;
    // The non-throwing form turns a failed allocation into a null pointer and so into a return
    // code. The bytes stay uninitialised; OnFrameStarted clears each event buffer before it is
    // filled. The size cannot overflow, as count times block size is at most the pool's bytes.
    m_pEventBufferMemory.reset(new (std::nothrow) uint8_t[bytes]);
    if (m_pEventBufferMemory == nullptr) {
        const std::string reason = "std::bad_alloc";
        GLogger::Error(loc::al("StartAcquisition(): Failed to allocate {0} MB for event buffer pool. {1}.",
                               {Decimal(poolMegabytes).c_str(), reason.c_str()})
                           .c_str());
        GENTL_REPLACE(GC_ERR_OUT_OF_MEMORY, "StartAcquisition(): Failed to allocate " + Decimal(poolMegabytes) +
                                                " MB for event buffer pool. " + reason);
        m_numEventBuffers = 0;
        return GC_ERR_OUT_OF_MEMORY;
    }
    // Slots start as null, and one whose announcement fails stays null, which ReleasePool skips.
    m_eventBufferHandles.assign(m_numEventBuffers, nullptr);
    for (uint64_t i = 0; i < m_numEventBuffers; ++i) {
        void* handle = nullptr;
        // Each buffer is a slice of the one allocation: with blocks of 1000000 bytes, buffer 2
        // starts at byte 2000000. The stream keeps owning the memory.
        const int32_t announced = m_pEvsBufferStateMachine->AnnounceBuffer(m_pEventBufferMemory.get() + i * blockSize,
                                                                           blockSize, nullptr, &handle);
        if (announced != GC_ERR_SUCCESS) {
            GLogger::Error(loc::al("StartAcquisition(): AnnounceBuffer() Failed: {0}.",
                                   {std::to_string(announced).c_str()})
                               .c_str());
            continue;
        }
        m_eventBufferHandles[i] = handle;
        QueueEvsBuffer(handle);
    }
    // Reports what is really taken: 200 MB with blocks of 1000000 bytes hold 209 buffers, and
    // their 209000000 bytes round to 199 MB.
    m_poolMegabytesInUse = NearestMegabytes(bytes);
    return GC_ERR_SUCCESS;
}

uint64_t DataStreamGevUDPEvs::EventBufferCount(uint64_t poolBytes, uint64_t blockSize) const
{
    // The block size must not be zero. With 1024 MB and blocks of 65536 bytes 16384 would fit; the
    // cap leaves 8192, and the warning names 512 MB.
    const uint64_t fitting = poolBytes / blockSize;
    if (fitting <= kMaxEventBuffers)
        return fitting;
    GLogger::Warn(loc::al("StartAcquisition(): the event buffer pool of {0} MB is cut to {1} MB: at most {2} event "
                          "buffers of {3} bytes are made.",
                          {Decimal(m_streamInfo.m_evsEventBufferPoolSize).c_str(),
                           Decimal(NearestMegabytes(kMaxEventBuffers * blockSize)).c_str(),
                           Decimal(kMaxEventBuffers).c_str(), Decimal(blockSize).c_str()})
                      .c_str());
    return kMaxEventBuffers;
}

void DataStreamGevUDPEvs::ReleasePool()
{
    // Cleared first, so that GetInfo falls back to the setting before the pool is taken apart.
    m_poolMegabytesInUse = 0;
    // Empties the queues first, so that none of them still names a handle that the loop below
    // revokes. After a start that failed before announcing anything, the loop has nothing to do.
    m_pEvsBufferStateMachine->FlushQueue(ACQ_QUEUE_ALL_DISCARD, m_bufferHandlingMode, false);
    for (void* handle : m_eventBufferHandles) {
        if (handle == nullptr)
            continue;
        const int32_t revoked = m_pEvsBufferStateMachine->RevokeBuffer(handle, nullptr, nullptr);
        if (revoked != GC_ERR_SUCCESS)
            GLogger::Error(loc::al("StopAcquisition(): Failed to revoke buffer. Error: {0}.",
                                   {std::to_string(revoked).c_str()})
                               .c_str());
    }
    m_eventBufferHandles.clear();
    // Freed only after the revocations, because the announced buffers point into this memory.
    m_pEventBufferMemory.reset();
    m_numEventBuffers = 0;
    m_decoding = false;
}

void DataStreamGevUDPEvs::StartDecoder(int64_t format)
{
    // Must precede the thread's creation: the last stop left the flag set, and the decoder loops
    // test it before their first wait.
    m_stopDecoderThread = false;
    switch (format) {
    case kEvsCDFrame: m_decoderThread = boost::thread(&DataStreamGevUDPEvs::EvsCDDecoderThread, this); break;
    case kEvsXYTPFrame: m_decoderThread = boost::thread(&DataStreamGevUDPEvs::EvsRawDecoderXYTPThread, this); break;
    // Of the formats that IsDecoding lets through, only kEvsRawFrameDecoded is left here.
    default: m_decoderThread = boost::thread(&DataStreamGevUDPEvs::EvsRawDecoderThread, this); break;
    }
}

void DataStreamGevUDPEvs::StopDecoder()
{
    // The flag ends a decoder loop at its next test; the interrupt also ends it at the next boost
    // interruption point, and RunDecoder absorbs the exception.
    m_stopDecoderThread = true;
    // Not joinable when the acquisition ran without a decoder.
    if (m_decoderThread.joinable()) {
        m_decoderThread.interrupt();
        m_decoderThread.join();
    }
}

int32_t DataStreamGevUDPEvs::StopAcquisition(int32_t flags)
{
    const int32_t refused = CheckStop(flags);
    if (refused != GC_ERR_SUCCESS)
        return refused;
    // Raised before the receiver is stopped, so the decoder can wind down while StopReceiving does
    // its work.
    m_stopDecoderThread = true;
    StopReceiving();
    StopDecoder();
    // Undelivered trigger records go with the acquisition, and so do the waits for them.
    m_triggerQueue.Reset(0);
    m_triggerQueue.AbortAllWaits();
    // Every queued buffer goes back to the announced state, and the next
    // start queues it again. Those the consumer holds stay the consumer's,
    // as through a stop of the image streams: no start takes them and they
    // keep describing their frame until the consumer queues, flushes or
    // revokes them.
    m_pBufferStateMachine->DiscardAllKeepingHeldFrames();
    ReleasePool();
    return GC_ERR_SUCCESS;
}

// ---- trigger records ----

int32_t DataStreamGevUDPEvs::WaitOnNewEvsTrigger(void* record, uint64_t timeoutMs)
{
    return m_triggerQueue.WaitOnNewTriggerEvent(record, timeoutMs);
}

int32_t DataStreamGevUDPEvs::KillWaitForNewEvsTrigger()
{
    m_triggerQueue.Kill();
    return GC_ERR_SUCCESS;
}

void DataStreamGevUDPEvs::AbortEvsTriggerWaits()
{
    m_triggerQueue.AbortAllWaits();
}

} // namespace GenTL
