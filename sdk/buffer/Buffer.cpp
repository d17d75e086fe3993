/*
 * Answers what a buffer object knows about its data, either from the producer on first use or from
 * values set when the object was made. The value getters go through Cached, which enters the
 * delivery session only when the cell is still empty, while GetData enters it on every call.
 * SetDelivery has to run before such reads, since without a delivery the hold is empty and
 * protects nothing. Detached objects have no stream to ask, so the copy constructor and
 * SetDetached must fill every cell.
 */
#include "sdk/buffer/Buffer.h"

#include <boost/crc.hpp>

#include <cstring>

#include "sdk/buffer/ChunkData.h"
#include "sdk/buffer/CompressedImage.h"
#include "sdk/buffer/Image.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "Buffer";
constexpr char kDeliveryEnded[] =
    "The buffer's stream was stopped after the buffer was delivered; its data no longer exists";

} // namespace

// The new object keeps a null stream and handle, so a cell left unset here would make its getter
// throw later.
Buffer::Buffer(Buffer* source)
{
    // Held for the whole copy, so the stream's stop cannot free the source memory between the size
    // query and the memcpy.
    const StreamDelivery::Hold hold = source->HoldDelivery("Copy");
    m_pSizeFilled.Set(source->GetSizeFilled());
    m_pPayloadSize.Set(source->GetPayloadSize());
    const size_t size = source->GetSizeOfBuffer();
    m_pSizeOfBuffer.Set(size);
    // Owned by the unique_ptr until the last line, so a getter that throws on the way does not
    // leak the array.
    std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
    if (size != 0) {
        const uint8_t* sourceData = source->GetData();
        // A source without data yields zeros, so the copy never exposes uninitialised bytes.
        if (sourceData != nullptr)
            std::memcpy(data.get(), sourceData, size);
        else
            std::memset(data.get(), 0, size);
    }
    m_pHasChunkData.Set(source->HasChunkData());
    m_pPayloadType.Set(source->GetPayloadType());
    m_pIsIncomplete.Set(source->IsIncomplete());
    m_pFrameId.Set(source->GetFrameId());
    m_pHasImageData.Set(source->HasImageData());
    m_pDataLargerThanBuffer.Set(source->DataLargerThanBuffer());
    // Released last, when nothing more can throw. From here no destructor frees the array; a
    // derived constructor that fails must call DiscardCopiedData. Even for size 0 the pointer is
    // not null, so GetData will not turn to the missing stream.
    m_pData = data.release();
}

Buffer::~Buffer() = default;

void Buffer::DiscardCopiedData()
{
    delete[] m_pData;
    m_pData = nullptr;
}

void Buffer::SetDelivery(std::shared_ptr<StreamDelivery> delivery)
{
    // Must come before the move, which leaves the parameter null.
    m_deliverySession = delivery->CurrentSession();
    m_delivery = std::move(delivery);
}

StreamDelivery::Hold Buffer::HoldDelivery(const char* function)
{
    // An empty hold is the normal answer here, but after Enter it means the session has ended and
    // leads to the throw.
    if (!m_delivery)
        return {};
    StreamDelivery::Hold hold = m_delivery->Enter(m_deliverySession);
    // The code is the producer's answer for the revoked buffer's handle.
    if (!hold)
        ThrowGenTLError(GenTL::GC_ERR_INVALID_HANDLE, kDeliveryEnded, kSourceFile, function, "", __LINE__);
    return hold;
}

StreamDelivery::Hold HoldDelivered(IBuffer* object, const char* function)
{
    // The cast also gives null for a null object, which then gets an empty hold instead of an
    // error.
    auto* buffer = dynamic_cast<Buffer*>(object);
    return buffer == nullptr ? StreamDelivery::Hold() : buffer->HoldDelivery(function);
}

// The hold ends on return, so a caller that reads through the pointer needs a hold of its own. A
// known pointer is still refused after the stop, unlike the cached values. A null answer is not
// remembered and is asked again.
uint8_t* Buffer::GetData()
{
    const StreamDelivery::Hold hold = HoldDelivery(__func__);
    if (m_pData == nullptr)
        m_pData = GetInfo<unsigned char*>(m_pDataStream, m_hBuffer, GenTL::BUFFER_INFO_BASE);
    return m_pData;
}

size_t Buffer::GetSizeFilled()
{
    return Cached(m_pSizeFilled, GenTL::BUFFER_INFO_SIZE_FILLED, __func__);
}

size_t Buffer::GetPayloadSize()
{
    return Cached(m_pPayloadSize, GenTL::BUFFER_INFO_DATA_SIZE, __func__);
}

size_t Buffer::GetSizeOfBuffer()
{
    return Cached(m_pSizeOfBuffer, GenTL::BUFFER_INFO_SIZE, __func__);
}

uint64_t Buffer::GetFrameId()
{
    return Cached(m_pFrameId, GenTL::BUFFER_INFO_FRAMEID, __func__);
}

uint64_t Buffer::GetPayloadType()
{
    return Cached(m_pPayloadType, GenTL::BUFFER_INFO_PAYLOADTYPE, __func__);
}

bool Buffer::HasImageData()
{
    return Cached(m_pHasImageData, GenTL::BUFFER_INFO_IMAGEPRESENT, __func__);
}

bool Buffer::HasChunkData()
{
    return Cached(m_pHasChunkData, GenTL::BUFFER_INFO_CONTAINS_CHUNKDATA, __func__);
}

bool Buffer::IsIncomplete()
{
    return Cached(m_pIsIncomplete, GenTL::BUFFER_INFO_IS_INCOMPLETE, __func__);
}

bool Buffer::DataLargerThanBuffer()
{
    return Cached(m_pDataLargerThanBuffer, GenTL::BUFFER_INFO_DATA_LARGER_THAN_BUFFER, __func__);
}

bool Buffer::IsCompressedImage()
{
    const uint64_t payloadType = GetPayloadType();
    return payloadType == GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE ||
           payloadType == GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE_EXTENDED_CHUNK;
}

IImage* Buffer::AsImage()
{
    // Buffer is a virtual base, so only dynamic_cast can go down from it; the result is null when
    // the object has no Image part.
    return dynamic_cast<Image*>(this);
}

IChunkData* Buffer::AsChunkData()
{
    return dynamic_cast<ChunkData*>(this);
}

ICompressedImage* Buffer::AsCompressedImage()
{
    return dynamic_cast<CompressedImage*>(this);
}

bool Buffer::VerifyCRC()
{
    QUARN_THROW_ERROR(LogicalError, "CRC not available.");
}

void* Buffer::GetBufferHandle()
{
    return m_hBuffer;
}

// Takes the pointer without copying the data. The shallow flag is only recorded here, for whoever
// frees the array.
void Buffer::SetDetached(uint8_t* data, const Values& values, bool shallow)
{
    m_pData = data;
    m_pSizeFilled.Set(values.sizeFilled);
    m_pPayloadSize.Set(values.payloadSize);
    m_pSizeOfBuffer.Set(values.sizeOfBuffer);
    m_pHasChunkData.Set(values.hasChunkData);
    m_pPayloadType.Set(values.payloadType);
    m_pIsIncomplete.Set(values.isIncomplete);
    m_pFrameId.Set(values.frameId);
    m_pHasImageData.Set(values.hasImageData);
    m_pDataLargerThanBuffer.Set(values.dataLargerThanBuffer);
    m_shallow = shallow;
}

// Computes the standard CRC-32 in one pass; the ASCII text 123456789 gives 0xCBF43926. The 32-bit
// result is widened, so the upper half of the return value is zero.
uint64_t CalculateCRC32(const uint8_t* pData, size_t nBytes)
{
    if (pData == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "pData is nullptr.");
    if (nBytes == 0)
        QUARN_THROW_ERROR(InvalidArgument, "nBytes must be > 0.");
    boost::crc_32_type crc;
    crc.process_bytes(pData, nBytes);
    return crc.checksum();
}

} // namespace Quarn
