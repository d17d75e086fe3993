/*
 * Adds a cached pixel format and timestamp to the shared buffer values, fetched from the producer
 * on first use or set for detached images.
 */
#include "sdk/buffer/CompressedImage.h"

#include "Quarn/PixelFormat.h"
#include "sdk/buffer/ChunkData.h"
#include "sdk/buffer/Image.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "CompressedImage";

} // namespace

CompressedImage::CompressedImage(CompressedImage* source) : Buffer(source)
{
    // A constructor that throws never runs its own destructor, and Buffer's destructor does not
    // free the data, so the copied array must be released here.
    try {
        m_pPixelFormat.Set(source->GetPixelFormat());
        m_pTimestampNs.Set(source->GetTimestampNs());
    } catch (...) {
        DiscardCopiedData();
        throw;
    }
}

CompressedImage::~CompressedImage() = default;

IImage* CompressedImage::AsImage()
{
    return dynamic_cast<Image*>(this);
}

IChunkData* CompressedImage::AsChunkData()
{
    return dynamic_cast<ChunkData*>(this);
}

bool CompressedImage::VerifyCRC()
{
    QUARN_THROW_ERROR(LogicalError, "Chunk data was not enabled before grabbing CompressedImage");
}

uint64_t CompressedImage::GetPixelFormat()
{
    return Cached(m_pPixelFormat, GenTL::BUFFER_INFO_PIXELFORMAT, __func__);
}

uint64_t CompressedImage::GetTimestampNs()
{
    return Cached(m_pTimestampNs, GenTL::BUFFER_INFO_TIMESTAMP_NS, __func__);
}

uint64_t CompressedImage::GetTimestamp()
{
    // The qualified name bypasses virtual dispatch; both timestamp getters share one cell and
    // report nanoseconds.
    return CompressedImage::GetTimestampNs();
}

size_t CompressedImage::GetNumChannels()
{
    // The namespace is needed because the member function hides the free one.
    return Quarn::GetNumChannels(GetPixelFormat());
}

void CompressedImage::SetCompressedValues(uint64_t pixelFormat, uint64_t timestampNs)
{
    m_pPixelFormat.Set(pixelFormat);
    m_pTimestampNs.Set(timestampNs);
}

} // namespace Quarn
