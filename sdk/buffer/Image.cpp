/*
 * Holds an image's geometry, pixel format, endianness and timestamp in nine cells. Each getter for
 * one of them passes its cell and the matching GenTL info command to Cached, while bits, channels
 * and step sizes are worked out from the pixel format on each call. The copying constructor and
 * SetImageValues fill all nine cells at once, so they have to be extended together when a cell is
 * added.
 */
#include "sdk/buffer/Image.h"

#include "Quarn/PixelFormat.h"
#include "sdk/buffer/ChunkData.h"
#include "sdk/buffer/CompressedImage.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "Image";

} // namespace

Image::Image(Image* source) : Buffer(source)
{
    // The source's getters may have to fetch a value and can throw. The data that the Buffer part
    // copied is then discarded and the same exception goes on to the caller.
    try {
        m_pWidth.Set(source->GetWidth());
        m_pHeight.Set(source->GetHeight());
        m_pOffsetX.Set(source->GetOffsetX());
        m_pOffsetY.Set(source->GetOffsetY());
        m_pPixelFormat.Set(source->GetPixelFormat());
        m_pPaddingX.Set(source->GetPaddingX());
        m_pPaddingY.Set(source->GetPaddingY());
        m_pPixelEndianness.Set(source->GetPixelEndianness());
        m_pTimestampNs.Set(source->GetTimestampNs());
    } catch (...) {
        DiscardCopiedData();
        throw;
    }
}

Image::~Image() = default;

IChunkData* Image::AsChunkData()
{
    // Image does not derive from ChunkData, so this casts across the complete object at run time:
    // null for a plain Image.
    return dynamic_cast<ChunkData*>(this);
}

ICompressedImage* Image::AsCompressedImage()
{
    return dynamic_cast<CompressedImage*>(this);
}

bool Image::VerifyCRC()
{
    QUARN_THROW_ERROR(LogicalError, "Chunk data was not enabled before grabbing Image");
}

size_t Image::GetWidth()
{
    return Cached(m_pWidth, GenTL::BUFFER_INFO_WIDTH, __func__);
}

size_t Image::GetHeight()
{
    return Cached(m_pHeight, GenTL::BUFFER_INFO_HEIGHT, __func__);
}

size_t Image::GetOffsetX()
{
    return Cached(m_pOffsetX, GenTL::BUFFER_INFO_XOFFSET, __func__);
}

size_t Image::GetOffsetY()
{
    return Cached(m_pOffsetY, GenTL::BUFFER_INFO_YOFFSET, __func__);
}

size_t Image::GetPaddingX()
{
    return Cached(m_pPaddingX, GenTL::BUFFER_INFO_XPADDING, __func__);
}

size_t Image::GetPaddingY()
{
    return Cached(m_pPaddingY, GenTL::BUFFER_INFO_YPADDING, __func__);
}

uint64_t Image::GetPixelFormat()
{
    return Cached(m_pPixelFormat, GenTL::BUFFER_INFO_PIXELFORMAT, __func__);
}

int32_t Image::GetPixelEndianness()
{
    return Cached(m_pPixelEndianness, GenTL::BUFFER_INFO_PIXEL_ENDIANNESS, __func__);
}

uint64_t Image::GetTimestampNs()
{
    return Cached(m_pTimestampNs, GenTL::BUFFER_INFO_TIMESTAMP_NS, __func__);
}

uint64_t Image::GetTimestamp()
{
    // The qualified name bypasses virtual dispatch, so an override of GetTimestampNs does not
    // change this result.
    return Image::GetTimestampNs();
}

size_t Image::GetBitsPerPixel()
{
    // Without Quarn:: the name would find this member, which takes no argument, instead of the
    // free function.
    return Quarn::GetBitsPerPixel(GetPixelFormat());
}

size_t Image::GetNumChannels()
{
    return Quarn::GetNumChannels(GetPixelFormat());
}

size_t Image::GetBitsPerChannel()
{
    return Quarn::GetBitsPerChannel(GetPixelFormat());
}

size_t Image::GetBytesPerStep()
{
    return Quarn::GetBytesPerStep(GetPixelFormat());
}

size_t Image::GetPixelsPerStep()
{
    return Quarn::GetPixelsPerStep(GetPixelFormat());
}

void Image::SetImageValues(const Values& values)
{
    m_pWidth.Set(values.width);
    m_pHeight.Set(values.height);
    m_pOffsetX.Set(values.offsetX);
    m_pOffsetY.Set(values.offsetY);
    m_pPixelFormat.Set(values.pixelFormat);
    m_pPaddingX.Set(values.paddingX);
    m_pPaddingY.Set(values.paddingY);
    m_pPixelEndianness.Set(values.pixelEndianness);
    m_pTimestampNs.Set(values.timestampNs);
}

} // namespace Quarn
