#include "producer/gvsp/DataStreamGevTCP.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/GLogger.h"
#include "producer/api/GenTLHandle.h"
#include "producer/gvsp/HALGvspTCP.h"
#include "producer/gvsp/TcpFrameReader.h"
#include "producer/modules/DeviceChannelFactory.h"
#include "producer/modules/ThreadPriority.h"
#include "producer/stream/BlockId.h"
#include "producer/stream/Buffer.h"
#include "producer/stream/BufferStateMachine.h"
#include "producer/stream/StreamErrors.h"

namespace GenTL {
namespace {

constexpr uint64_t kReceiveTimeoutMs = 200;

IDataStream* MakeStream(IHALGev* hal, void* deviceHandle, void* parentDeviceHandle, unsigned index, int accessFlags)
{
    return new DataStreamGevTCP(hal, deviceHandle, parentDeviceHandle, index, accessFlags);
}

const bool g_registered = (RegisterDataStreamGevTCP(), true);

// The bytes an image of the buffer's width, height and pixel format takes
// with its padding: paddingX bytes behind each line (lines then start on a
// byte), paddingY behind the image; saturates at UINT64_MAX.
uint64_t ImageBytesWithPadding(const Buffer& buffer)
{
    using Wide = unsigned __int128;
    const Wide bitsPerPixel = GetBitsPerPixel(buffer.m_pixelFormat);
    const Wide width = buffer.m_width;
    const Wide height = buffer.m_height;
    Wide bytes = 0;
    if (buffer.m_paddingX == 0)
        bytes = (width * height * bitsPerPixel + 7) / 8;
    else
        bytes = ((width * bitsPerPixel + 7) / 8 + buffer.m_paddingX) * height;
    bytes += buffer.m_paddingY;
    return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

// The receiver's stand-in when no input buffer is free, with the room of the
// first announced buffer. The frame header is read into the receiver's own
// area, so the dummy needs no header room.
class DummyBuffer {
public:
    explicit DummyBuffer(uint64_t payloadSize)
        : m_memory(new uint8_t[payloadSize]())
    {
        m_buffer.m_size = payloadSize;
        m_buffer.m_pMemory = m_memory.get();
        m_buffer.m_userAllocated = false;
        void* handle = nullptr;
        AllocateHandle(&handle, static_cast<IBuffer*>(&m_buffer));
        m_handle = static_cast<GenTLHandle*>(handle);
    }
    ~DummyBuffer() { DeleteHandle(m_handle); }
    DummyBuffer(const DummyBuffer&) = delete;
    DummyBuffer& operator=(const DummyBuffer&) = delete;

    GenTLHandle* Handle() const { return m_handle; }
    Buffer& Object() { return m_buffer; }

private:
    std::unique_ptr<uint8_t[]> m_memory;
    Buffer m_buffer;
    GenTLHandle* m_handle = nullptr;
};

} // namespace

void RegisterDataStreamGevTCP()
{
    SetDataStreamMaker(1, &MakeStream);
}

DataStreamGevTCP::DataStreamGevTCP(IHALGev* pHALGev, void* hDevice, void* hParentDevice, uint32_t streamIndex,
                                   int accessMode)
    : DataStreamGev(pHALGev, hDevice, hParentDevice, streamIndex, accessMode), m_hStreamDevice(hDevice)
{
    (void)g_registered;
    m_pBufferStateMachine = new BufferStateMachineGev();
}

DataStreamGevTCP::~DataStreamGevTCP()
{
    // A device deletes its streams without stopping them: end the grab thread
    // and the connection here so that neither outlives the stream.
    StopReceiver();
    if (m_isGrabbing && m_pHALGvspTCP != nullptr)
        m_pHALGvspTCP->Stop(m_pHALGev, m_hStreamDevice, m_streamInfo.m_packetSize, m_accessMode);
    m_isGrabbing = false;
    ReleaseEvents();
    RestoreAllocationStarts();
    DeleteChannel(m_pHALGvspTCP);
}

void DataStreamGevTCP::StopReceiver()
{
    if (!m_grabThread.joinable())
        return;
    // The interrupt first, then the wake-up: a receive that the wake-up ends
    // always finds the interrupt already requested.
    m_grabThread.interrupt();
    if (m_pHALGvspTCP != nullptr)
        m_pHALGvspTCP->InterruptReceive();
    m_grabThread.join();
}

void DataStreamGevTCP::RestoreAllocationStarts()
{
    // The state machine frees a stream-allocated buffer from its m_pMemory,
    // which must then be the start of the allocation again.
    const uint64_t count = m_pBufferStateMachine->GetAnnouncedBufferQueueSize();
    for (uint64_t i = 0; i < count; ++i) {
        void* handle = m_pBufferStateMachine->GetBufferIDFromIndex(static_cast<uint32_t>(i));
        Buffer* buffer = handle == nullptr ? nullptr : CastHandleToBufferPtr(handle);
        if (buffer == nullptr)
            continue;
        std::lock_guard<std::mutex> lock(buffer->m_receiveMutex);
        if (!buffer->m_userAllocated && buffer->m_pMemory != nullptr)
            MoveToAllocationStart(*buffer);
    }
}

void DataStreamGevTCP::MoveToAllocationStart(Buffer& buffer)
{
    buffer.m_pMemory = static_cast<uint8_t*>(buffer.m_pMemory) - kTcpHeaderRoom;
    buffer.m_size += kTcpHeaderRoom;
}

void DataStreamGevTCP::MoveBehindHeaderRoom(Buffer& buffer)
{
    buffer.m_pMemory = static_cast<uint8_t*>(buffer.m_pMemory) + kTcpHeaderRoom;
    buffer.m_size -= kTcpHeaderRoom;
}

int32_t DataStreamGevTCP::Open(IHALGvsp* pHALGvsp)
{
    return OpenChannel<IHALGvspTCP, HALGvspTCP>(pHALGvsp, m_pHALGvspTCP,
                                            "the stream channel is not a TCP stream channel");
}

int32_t DataStreamGevTCP::Close()
{
    return CloseChannel(m_pHALGvspTCP);
}

int32_t DataStreamGevTCP::AnnounceBuffer(void* pBuffer, size_t size, void* pPrivate, void** phBuffer)
{
    return DataStreamGev::AnnounceBuffer(pBuffer, size, pPrivate, phBuffer);
}

int32_t DataStreamGevTCP::AllocAndAnnounceBuffer(size_t size, void* pPrivate, void** phBuffer)
{
    if (size > SIZE_MAX - kTcpHeaderRoom)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "buffer size too large");
    const int32_t result = DataStreamGev::AllocAndAnnounceBuffer(size + kTcpHeaderRoom, pPrivate, phBuffer);
    if (result != GC_ERR_SUCCESS)
        return result;
    // The consumer is given the S bytes behind the header room: BASE points
    // behind it and SIZE counts only those bytes.
    Buffer* buffer = CastHandleToBufferPtr(*phBuffer);
    std::lock_guard<std::mutex> lock(buffer->m_receiveMutex);
    MoveBehindHeaderRoom(*buffer);
    return GC_ERR_SUCCESS;
}

int32_t DataStreamGevTCP::RevokeBuffer(void* hBuffer, void** ppBuffer, void** ppPrivate)
{
    const int32_t open = CheckOpen(__func__, __LINE__, kNotOpen);
    if (open != GC_ERR_SUCCESS)
        return open;
    const int32_t checked = CheckHandle(hBuffer);
    if (checked != GC_ERR_SUCCESS) {
        GLogger::Error(loc::al("GenTL::DataStream::RevokeBuffer Buffer handle is not valid GenTL handle").c_str());
        return checked;
    }
    Buffer* buffer = CastHandleToBufferPtr(hBuffer);
    if (buffer == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, "pBuffer==nullptr");
    // Only a buffer the stream allocated and that may be revoked now has its
    // memory moved back to the start of the allocation.
    bool shifted = false;
    {
        std::lock_guard<std::mutex> lock(buffer->m_receiveMutex);
        if (!buffer->m_userAllocated && BufferStateMachine::IsRevocable(buffer->m_state.load()) &&
            buffer->m_pMemory != nullptr) {
            MoveToAllocationStart(*buffer);
            shifted = true;
        }
    }
    const int32_t result = DataStream::RevokeBuffer(hBuffer, ppBuffer, ppPrivate);
    if (result != GC_ERR_SUCCESS && shifted) {
        std::lock_guard<std::mutex> lock(buffer->m_receiveMutex);
        MoveBehindHeaderRoom(*buffer);
    }
    return result;
}

int32_t DataStreamGevTCP::GetBufferInfo(void* hBuffer, int32_t command, int32_t* type, void* value,
                                        size_t* size) const
{
    const int32_t open = CheckOpen(__func__, __LINE__, kNotOpen);
    if (open != GC_ERR_SUCCESS)
        return open;
    const int32_t checked = CheckHandle(hBuffer);
    if (checked != GC_ERR_SUCCESS) {
        GLogger::Error(
            loc::al("GenTL::DataStreamGevTCPLwf::GetBufferInfo Buffer handle is not valid GenTL handle").c_str());
        return RecordChainDefault(checked);
    }
    Buffer* buffer = CastHandleToBufferPtr(hBuffer);
    if (buffer == nullptr) {
        GLogger::Error(loc::al("GenTL::DataStreamGevTCPLwf::GetBufferInfo Buffer handle is of wrong type").c_str());
        return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, "pIBuffer==nullptr || pBuf==nullptr");
    }
    // m_size of every buffer of this stream is the room behind m_pMemory (the
    // header room of a buffer the stream allocated lies in front of it and is
    // not counted), so the base answers BUFFER_INFO_SIZE right for every
    // payload type and before the first frame.
    return DataStreamGev::GetBufferInfo(hBuffer, command, type, value, size);
}

int32_t DataStreamGevTCP::StartAcquisition(int32_t flags, uint64_t numToAcquire)
{
    const int32_t open = CheckOpen(__func__, __LINE__, kNotOpen);
    if (open != GC_ERR_SUCCESS)
        return open;
    if (m_isGrabbing)
        return RecordReplaceDefault(GC_ERR_RESOURCE_IN_USE);
    if (m_pBufferStateMachine->GetAnnouncedBufferQueueSize() < m_bufAnnounceMin)
        return RecordReplaceDefault(GC_ERR_INVALID_BUFFER);
    if (numToAcquire == 0)
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    if (flags != ACQ_START_FLAGS_DEFAULT && flags != ACQ_START_FLAGS_GVSP_LEGACY_ID)
        return RecordReplaceDefault(GC_ERR_INVALID_INDEX);
    m_numDelivered = 0;
    m_numUnderrun = 0;
    m_numStarted = m_pBufferStateMachine->GetInputBufferQueueSize();
    m_streamInfo.m_missedImageCount = 0;
    m_streamInfo.m_missedPacketCount = 0;
    int32_t code = m_pHALGvspTCP->ConfigureExtendedId(m_pHALGev, m_hStreamDevice,
                                                      flags == ACQ_START_FLAGS_GVSP_LEGACY_ID,
                                                      m_streamInfo.m_extendedIds);
    if (code != GC_ERR_SUCCESS)
        return RecordReplaceDefault(code);
    StreamStartParams params;
    params.m_autoNegotiatePacketSize = m_streamInfo.m_autoPacketSize;
    params.m_packetResend = m_streamInfo.m_packetResendEnable;
    params.m_interPacketExpiry = m_streamInfo.m_packetExpiryMs;
    params.m_maxResendRequests = m_streamInfo.m_maxResendRequests;
    params.m_multicast = m_streamInfo.m_multicastEnable;
    params.m_accessMode = m_accessMode;
    code = m_pHALGvspTCP->Start(m_pHALGev, m_hStreamDevice, params);
    if (code != GC_ERR_SUCCESS)
        return RecordChainDefault(code);
    m_connectionLost = false;
    m_isGrabbing = true;
    m_grabThread = boost::thread([this] { GrabThread(); });
    return GC_ERR_SUCCESS;
}

int32_t DataStreamGevTCP::StopAcquisition(int32_t flags)
{
    const int32_t open = CheckOpen(__func__, __LINE__, kNotOpen);
    if (open != GC_ERR_SUCCESS)
        return open;
    if (!m_isGrabbing)
        return RecordReplaceDefault(GC_ERR_RESOURCE_IN_USE);
    if (flags == ACQ_STOP_FLAGS_KILL)
        return RecordReplaceDefault(GC_ERR_NOT_IMPLEMENTED);
    if (flags != ACQ_STOP_FLAGS_DEFAULT)
        return RecordReplaceDefault(GC_ERR_INVALID_INDEX);
    StopReceiver();
    m_isGrabbing = false;
    m_pHALGvspTCP->Stop(m_pHALGev, m_hStreamDevice, m_streamInfo.m_packetSize, m_accessMode);
    m_numStarted = 0;
    m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_FILL_DISCARD, m_bufferHandlingMode, m_isGrabbing);
    return GC_ERR_SUCCESS;
}

int32_t DataStreamGevTCP::WaitForNextLeader(uint64_t timeoutMs)
{
    return WithOpenChannel(__func__, __LINE__, [&] { return m_pHALGvspTCP->WaitForNextLeader(timeoutMs); });
}

int32_t DataStreamGevTCP::ResetWaitForNextLeader()
{
    return WithOpenChannel(__func__, __LINE__, [&] { return m_pHALGvspTCP->ResetWaitForNextLeader(); });
}

int32_t DataStreamGevTCP::SetNextLeaderArrived()
{
    return WithOpenChannel(__func__, __LINE__, [&] { return m_pHALGvspTCP->SetNextLeaderArrived(); });
}

bool DataStreamGevTCP::ReadFrame(TcpFrameReader& reader, Buffer& buffer)
{
    reader.Begin(static_cast<char*>(buffer.m_pMemory), buffer.m_size);
    IHALGvspTCP* channel = m_pHALGvspTCP;
    // A stop is met before every receive, so neither a trickle nor a frame of
    // 4 GiB flowing fast holds it; a receive that waits is ended by the
    // stop's wake-up (InterruptReceive). The interrupted thread leaves the
    // frame undelivered.
    const TcpFrameReader::Receive receive = [channel](char* data, int32_t length, int32_t& received) {
        boost::this_thread::interruption_point();
        const int32_t code = channel->ReceiveSome(data, length, received, kReceiveTimeoutMs);
        if (code != GC_ERR_ABORT)
            return code;
        boost::this_thread::interruption_point();
        return static_cast<int32_t>(GC_ERR_TIMEOUT);  // a wake-up without a stop: the frame goes on
    };
    for (;;) {
        boost::this_thread::interruption_point();
        bool began = false;
        const TcpFrameReader::Step step = reader.Continue(receive, began);
        if (began)
            channel->SetNextLeaderArrived();
        if (step == TcpFrameReader::Step::kFrameDone)
            return true;
        if (step == TcpFrameReader::Step::kFailed)
            return false;
    }
}

void DataStreamGevTCP::StoreFrame(const TcpFrameReader& reader, Buffer& buffer)
{
    const TcpFrameHeader& header = reader.Header();
    m_streamInfo.m_payloadType = header.m_payloadType;
    std::lock_guard<std::mutex> lock(buffer.m_receiveMutex);
    buffer.m_dataSize = header.m_dataSize;
    buffer.m_frameId = header.m_blockId;
    buffer.m_timestamp = header.m_timestamp;
    buffer.m_pixelFormat = header.m_pixelFormat;
    buffer.m_width = header.m_width;
    buffer.m_height = header.m_height;
    buffer.m_offsetX = header.m_offsetX;
    buffer.m_offsetY = header.m_offsetY;
    buffer.m_paddingX = header.m_paddingX;
    buffer.m_paddingY = header.m_paddingY;
    buffer.m_receivedBytes = static_cast<uint32_t>(std::min<uint64_t>(reader.StoredBytes(), UINT32_MAX));
    buffer.m_dataLargerThanBuffer = reader.Truncated();
}

void DataStreamGevTCP::Deliver(GenTLHandle* handle)
{
    Buffer& buffer = *CastHandleToBufferPtr(handle);
    {
        std::lock_guard<std::mutex> lock(buffer.m_receiveMutex);
        buffer.m_imagePresent = false;
        buffer.m_newData = true;
        buffer.m_sizeFilled = buffer.m_receivedBytes;
        const uint64_t bitsPerLine = GetBitsPerPixel(buffer.m_pixelFormat) * buffer.m_width;
        buffer.m_deliveredImageHeight = bitsPerLine == 0 ? 0 : buffer.m_sizeFilled * 8 / bitsPerLine;
        SwitchPayloadType(m_streamInfo.m_payloadType, &buffer);
        // An uncompressed image must also hold its pixels: less data than
        // its lines need (with their padding) is a frame with lost data, as
        // a UDP frame with lost packets is, whatever the header's data size.
        const bool image = (buffer.m_bufferPayloadType & ~uint64_t{0x4000}) == PAYLOAD_TYPE_IMAGE;
        buffer.m_isIncomplete = buffer.m_sizeFilled != buffer.m_dataSize ||
                                (image && buffer.m_sizeFilled < ImageBytesWithPadding(buffer));
    }
    if (buffer.m_isIncomplete)
        ++m_streamInfo.m_totalIncompleteImageCount;
    m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_OUTPUT_TO_INPUT, m_bufferHandlingMode, m_isGrabbing);
    m_pBufferStateMachine->QueueBufferToOutput(handle);
}

void DataStreamGevTCP::WaitForStop()
{
    for (;;)
        boost::this_thread::sleep_for(boost::chrono::milliseconds(50));
}

void DataStreamGevTCP::GrabThread()
{
    ThreadPriority::ApplyThreadPrioritySetting(ThreadPriority::m_priorityGrabThread);
    GLogger::Info("DataStreamGevTCP::GrabThread(): Starting");
    auto* machine = static_cast<BufferStateMachineGev*>(m_pBufferStateMachine);
    DummyBuffer dummy(machine->GetSizeOfFirstAnnouncedBuffer());
    auto reader = std::make_unique<TcpFrameReader>();
    m_streamInfo.m_nextBlockId = 1;
    m_streamInfo.m_lastBlockId = 0;
    GenTLHandle* current = nullptr;
    try {
        for (;;) {
            boost::this_thread::interruption_point();
            machine->RequeOldestBufferIfNeeded(m_bufferHandlingMode);
            bool usingDummy = false;
            current = machine->PopNextBuffer(dummy.Handle(), usingDummy);
            Buffer& target = *CastHandleToBufferPtr(current);
            if (!ReadFrame(*reader, target)) {
                // The buffer keeps its partial frame in the fill state and is
                // never delivered; the stop sequence returns it.
                m_connectionLost = true;
                GLogger::Error("DataStreamGevTCP::GrabThread(): the stream connection was lost");
                WaitForStop();
            }
            StoreFrame(*reader, target);
            const bool fromDummy = usingDummy;
            current = machine->CopyDummyToInputIfAvailable(dummy.Handle(), current, usingDummy, m_numUnderrun);
            if (current == dummy.Handle()) {
                ++m_streamInfo.m_missedImageCount;
                current = nullptr;
                continue;
            }
            if (fromDummy) {
                // The copy holds what fitted of the dummy's payload, no more.
                Buffer& copy = *CastHandleToBufferPtr(current);
                std::lock_guard<std::mutex> lock(copy.m_receiveMutex);
                const uint64_t copied = std::min(dummy.Object().m_size, copy.m_size);
                copy.m_dataLargerThanBuffer = dummy.Object().m_dataLargerThanBuffer || copy.m_receivedBytes > copied;
                copy.m_receivedBytes = static_cast<uint32_t>(std::min<uint64_t>(copy.m_receivedBytes, copied));
            }
            Deliver(current);
            current = nullptr;
        }
    } catch (const boost::thread_interrupted&) {
        if (current != nullptr && current != dummy.Handle()) {
            Buffer& buffer = *CastHandleToBufferPtr(current);
            std::lock_guard<std::mutex> lock(buffer.m_receiveMutex);
            buffer.m_isAcquiring = false;
        }
    }
}

} // namespace GenTL
