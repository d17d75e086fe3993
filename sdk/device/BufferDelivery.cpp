// Handing a stream's filled buffers to the application as objects of the
// buffer family, taking them back, and waiting for leaders.
//
// A buffer taken from the stream is never lost: when wrapping it fails, or
// the typed getters find another kind, it goes back to the stream before the
// failure is reported.
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "sdk/buffer/ChunkData.h"
#include "sdk/buffer/CompressedImage.h"
#include "sdk/buffer/CompressedImageExtendedChunk.h"
#include "sdk/buffer/Image.h"
#include "sdk/buffer/ImageExtendedChunk.h"
#include "sdk/device/Device.h"
#include "sdk/runtime/GenTLError.h"

namespace Quarn {
namespace {

namespace gapi = GenApi_3_3_TAVIX;

constexpr char kSourceFile[] = "Device";
constexpr std::string_view kLayoutRefused = "Invalid layout of buffer attached to chunk parser!";

uint64_t QueryBufferValue(TLDataStream* stream, void* hBuffer, int32_t command, const char* what, const char* label)
{
    uint64_t value = 0;
    size_t size = sizeof value;
    int32_t type = 0;
    if (const int32_t code = stream->GetBufferInfo(hBuffer, command, &type, &value, &size); code != 0)
        ThrowGenTLError(code, what, kSourceFile, "GetBuffer", label, __LINE__);
    return value;
}

// Releases a chunk node map that no object has taken over.
struct ChunkNodeMapDeleter {
    void operator()(gapi::INodeMap* nodeMap) const { dynamic_cast<gapi::IDestroy&>(*nodeMap).Destroy(); }
};
using OwnedChunkNodeMap = std::unique_ptr<gapi::INodeMap, ChunkNodeMapDeleter>;

// A new object of a chunk-bearing class, which takes over the node map.
template <class Object>
std::unique_ptr<Buffer> MakeChunkObject(TLDataStream* stream, void* hBuffer, OwnedChunkNodeMap nodeMap)
{
    auto object = std::make_unique<Object>(stream, hBuffer, nodeMap.get());
    nodeMap.release();
    return object;
}

} // namespace

gapi::INodeMap* Device::CreateChunkNodeMap()
{
    std::lock_guard lock(m_chunkAdapterMutex);
    // A camera that describes no chunk features still delivers its images;
    // their objects give no chunk access.
    if (m_chunkFactory.IsEmpty())
        return nullptr;
    return m_chunkFactory.CreateNodeMap("Device", true);
}

void Device::AttachChunkData(void* hBuffer, uint8_t* data, size_t length, bool dropInvalidLayout)
{
    std::lock_guard lock(m_chunkAdapterMutex);
    try {
        m_pChunkAdapter->AttachBuffer(data, static_cast<int64_t>(length), nullptr);
        m_chunkAttachedBuffer = hBuffer;
    } catch (const GenICam_3_3_TAVIX::RuntimeException& e) {
        m_pChunkAdapter->DetachBuffer();
        m_chunkAttachedBuffer = nullptr;
        if (!dropInvalidLayout || std::string_view(e.what()).find(kLayoutRefused) == std::string_view::npos)
            throw;
    } catch (...) {
        m_pChunkAdapter->DetachBuffer();
        m_chunkAttachedBuffer = nullptr;
        throw;
    }
}

void Device::DetachChunkDataOf(void* hBuffer)
{
    if (m_chunkAttachedBuffer.load() != hBuffer)
        return;
    std::lock_guard lock(m_chunkAdapterMutex);
    if (m_chunkAttachedBuffer.load() != hBuffer)
        return;
    m_pChunkAdapter->DetachBuffer();
    m_chunkAttachedBuffer = nullptr;
}

void Device::DetachChunkData()
{
    std::lock_guard lock(m_chunkAdapterMutex);
    if (m_pChunkAdapter != nullptr)
        m_pChunkAdapter->DetachBuffer();
    m_chunkAttachedBuffer = nullptr;
}

void Device::GiveBack(TLDataStream* stream, void* hBuffer) noexcept
{
    try {
        DetachChunkDataOf(hBuffer);
    } catch (...) {
        // The adapter keeps what it showed; the buffer still goes back.
    }
    stream->QueueBuffer(hBuffer);
}

void Device::EndBufferDelivery(int index)
{
    // A requeue that found the session current has reached the producer
    // before the session ends, so the flush that follows finds its buffer;
    // every later one is refused.
    m_streamTurns[static_cast<size_t>(index)].delivery.EndSession();
    DetachChunkData();
}

IBuffer* Device::WrapDeliveredBuffer(int index, TLDataStream* stream, void* hBuffer)
{
    const uint64_t payloadType = QueryBufferValue(stream, hBuffer, GenTL::BUFFER_INFO_PAYLOADTYPE,
                                                  "Unable to get buffer payload type",
                                                  "DSGetBufferInfo, BUFFER_INFO_PAYLOADTYPE");
    std::unique_ptr<Buffer> object;
    switch (payloadType) {
    case GenTL::PAYLOAD_TYPE_IMAGE:
        object = std::make_unique<Image>(stream, hBuffer);
        break;
    case GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE:
        object = std::make_unique<CompressedImage>(stream, hBuffer);
        break;
    case GenTL::PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK:
    case GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE_EXTENDED_CHUNK: {
        OwnedChunkNodeMap nodeMap(CreateChunkNodeMap());
        const bool hasNodeMap = nodeMap != nullptr;
        object = payloadType == GenTL::PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK
                     ? MakeChunkObject<ImageExtendedChunk>(stream, hBuffer, std::move(nodeMap))
                     : MakeChunkObject<CompressedImageExtendedChunk>(stream, hBuffer, std::move(nodeMap));
        const uint64_t dataSize =
            QueryBufferValue(stream, hBuffer, GenTL::BUFFER_INFO_DATA_SIZE, "Unable to get buffer data size",
                             "DSGetBufferInfo, BUFFER_INFO_DATA_SIZE");
        // The camera states the data size; the chunk parser reads no further
        // than what was received into the buffer.
        const size_t length = std::min<uint64_t>(dataSize, object->GetSizeFilled());
        if (hasNodeMap)
            AttachChunkData(hBuffer, object->GetData(), length, true);
        break;
    }
    case GenTL::PAYLOAD_TYPE_CHUNK_DATA: {
        OwnedChunkNodeMap nodeMap(CreateChunkNodeMap());
        const bool hasNodeMap = nodeMap != nullptr;
        object = MakeChunkObject<ChunkData>(stream, hBuffer, std::move(nodeMap));
        const size_t filled = object->GetSizeFilled();
        if (hasNodeMap)
            AttachChunkData(hBuffer, object->GetData(), filled, false);
        break;
    }
    default:
        ThrowError(ExceptionClass::LogicalError, "Unknown payload type", kSourceFile, "GetBuffer", __LINE__);
    }
    // Shared with the object, which may outlive the device.
    object->SetDelivery({m_streamTurns, &m_streamTurns[static_cast<size_t>(index)].delivery});
    return object.release();
}

IBuffer* Device::GetBuffer(int index, uint64_t timeout)
{
    // The chunk update of a delivery fires chunk-node callbacks on this thread.
    const OwnThreadCall call = EnterBufferExchange(__func__);
    StreamInfo* record = StreamAt(index, __func__);
    // The buffer that the image-callback thread took as the last callback went comes first.
    if (IBuffer* kept = m_streamTurns[static_cast<size_t>(index)].keptBuffer.exchange(nullptr))
        return kept;
    // Counted in on the event until the buffer is wrapped or given back: a
    // stop ends this wait and frees the stream's buffers only after that.
    GuardedEvents::Reader reader = m_newBufferEvents.Enter(static_cast<size_t>(index));
    if (!reader)
        QUARN_THROW_GENTL_ERROR(GenTL::GC_ERR_INVALID_HANDLE, "Unable to get buffer data, event handle is NULL",
                                "EventGetData");
    GenTL::S_EVENT_NEW_BUFFER delivered{};
    size_t size = sizeof delivered;
    if (const int32_t code = reader.Event().GetData(&delivered, &size, timeout); code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Unable to get buffer data", "EventGetData");
    // The buffer is the application's from here on: every failure gives it back.
    TLDataStream* stream = record->GetTLDataStream();
    try {
        return WrapDeliveredBuffer(index, stream, delivered.BufferHandle);
    } catch (const std::exception&) {
        GiveBack(stream, delivered.BufferHandle);
        QUARN_THROW_ERROR(Runtime, "error indexing a stream!");
    } catch (...) {
        GiveBack(stream, delivered.BufferHandle);
        throw;
    }
}

template <class Typed>
Typed* Device::GetTyped(int index, uint64_t timeout, const char* function, const char* castFailure)
{
    {
        // The image-callback thread holds the lock while its callbacks run.
        const std::unique_lock lock =
            IsImageCallbackThread() ? LockCallbacksOnImageThread() : std::unique_lock(m_imageCallbackMutex);
        if (!m_imageCallbacks.empty())
            ThrowError(ExceptionClass::Runtime,
                       std::string(function) + " should not be called while there are registered image callbacks",
                       kSourceFile, function, __LINE__);
    }
    IBuffer* buffer = GetBuffer(index, timeout);
    auto* typed = dynamic_cast<Typed*>(buffer);
    if (typed == nullptr) {
        ReturnToStream(index, buffer);
        ThrowError(ExceptionClass::LogicalError, castFailure, kSourceFile, function, __LINE__);
    }
    return typed;
}

IImage* Device::GetImage(int index, uint64_t timeout)
{
    return GetTyped<IImage>(index, timeout, "GetImage", "Failed to cast Quarn::IBuffer* to Quarn::IImage* ");
}

ICompressedImage* Device::GetCompressedImage(int index, uint64_t timeout)
{
    return GetTyped<ICompressedImage>(
        index, timeout, "GetCompressedImage",
        "Failed to cast Quarn::IBuffer* to Quarn::ICompressedImage* (perhaps an unsupported compressed pixel format)");
}

void Device::RequeueBuffer(int index, IBuffer* buffer)
{
    if (buffer == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Image is null");
    // Detaching the buffer's chunk data fires chunk-node callbacks on this thread.
    const OwnThreadCall call = EnterBufferExchange(__func__);
    StreamInfo* record = StreamAt(index, __func__);
    auto* delivered = dynamic_cast<Buffer*>(buffer);
    if (delivered == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "The buffer was not made by this library");
    TLDataStream* stream = record->GetTLDataStream();
    void* hBuffer = delivered->GetBufferHandle();
    // Objects of the image factory and copies hold no producer buffer.
    if (delivered->GetDataStream() == nullptr || hBuffer == nullptr)
        QUARN_THROW_GENTL_ERROR(GenTL::GC_ERR_INVALID_HANDLE, "Unable to requeue internal buffer", "DSQueueBuffer");
    if (delivered->GetDataStream() != stream)
        QUARN_THROW_ERROR(InvalidArgument, "The buffer was delivered by another stream");
    // Until the buffer is queued, the stop waits before it ends the session.
    const StreamDelivery::Hold hold =
        m_streamTurns[static_cast<size_t>(index)].delivery.Enter(delivered->GetDeliverySession());
    if (!hold)
        QUARN_THROW_ERROR(LogicalError, "The buffer's stream was stopped after the buffer was delivered; the buffer "
                                        "no longer exists");
    // Whichever of its views names it: an object's views differ as pointers.
    if (IsImageCallbackThread() && dynamic_cast<const void*>(buffer) == dynamic_cast<const void*>(m_imageInDelivery))
        QUARN_THROW_ERROR(LogicalError, "An image given to an image callback is requeued once the callbacks return");
    DetachChunkDataOf(hBuffer);
    if (const int32_t code = stream->QueueBuffer(hBuffer); code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Unable to requeue internal buffer", "DSQueueBuffer");
    delete buffer;
}

void Device::ReturnToStream(int index, IBuffer* buffer) noexcept
{
    try {
        RequeueBuffer(index, buffer);
    } catch (...) {
        delete buffer;
    }
}

void Device::ReturnKeptBuffer(int index) noexcept
{
    if (IBuffer* kept = m_streamTurns[static_cast<size_t>(index)].keptBuffer.exchange(nullptr))
        ReturnToStream(index, kept);
}

void Device::WaitForNextLeader(int index, uint64_t timeout)
{
    TLDataStream* stream = StreamAt(index, __func__)->GetTLDataStream();
    // Kept beyond the device: the stop of a destruction may end this wait.
    const std::shared_ptr<StreamTurn[]> turns = m_streamTurns;
    const std::atomic<uint64_t>& leaderStops = turns[static_cast<size_t>(index)].leaderStops;
    const uint64_t stopsBefore = leaderStops.load();
    int32_t code = stream->WaitForNextLeader(timeout);
    // A stop raises the stream's leader signal to end the waits: a wait that
    // a stop overlapped has seen no leader it could report.
    if (code == 0 && (stopsBefore % 2 != 0 || leaderStops.load() != stopsBefore))
        code = GenTL::GC_ERR_ABORT;
    if (code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Wait for next leader failed", "DSWaitForNextLeader");
}

void Device::ResetWaitForNextLeader(int index)
{
    TLDataStream* stream = StreamAt(index, __func__)->GetTLDataStream();
    if (const int32_t code = stream->ResetWaitForNextLeader(); code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Wait for next leader failed", "DSResetWaitForNextLeader");
}

// The default-stream forms act on the active stream.

IImage* Device::GetImage(uint64_t timeout)
{
    if (m_streams.empty())
        QUARN_THROW_ERROR(LogicalError, "Device has no available streams");
    return GetImage(m_activeStream.load(), timeout);
}

ICompressedImage* Device::GetCompressedImage(uint64_t timeout)
{
    if (m_streams.empty())
        QUARN_THROW_ERROR(LogicalError, "Device has no available streams");
    return GetCompressedImage(m_activeStream.load(), timeout);
}

IBuffer* Device::GetBuffer(uint64_t timeout)
{
    if (m_streams.empty())
        QUARN_THROW_ERROR(LogicalError, "Device has no available streams");
    return GetBuffer(m_activeStream.load(), timeout);
}

void Device::RequeueBuffer(IBuffer* buffer)
{
    if (m_streams.empty())
        QUARN_THROW_ERROR(LogicalError, "Device has no available streams");
    RequeueBuffer(m_activeStream.load(), buffer);
}

void Device::WaitForNextLeader(uint64_t timeout)
{
    if (m_streams.empty())
        QUARN_THROW_ERROR(LogicalError, "Device has no available streams");
    WaitForNextLeader(m_activeStream.load(), timeout);
}

void Device::ResetWaitForNextLeader()
{
    if (m_streams.empty())
        QUARN_THROW_ERROR(LogicalError, "Device has no available streams");
    ResetWaitForNextLeader(m_activeStream.load());
}

} // namespace Quarn
