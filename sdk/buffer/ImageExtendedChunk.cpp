/*
 * Checks an image's data against its ChunkCRC under one hold on the delivery, leaving bytes behind
 * the image data out of the sum.
 */
#include "sdk/buffer/ImageExtendedChunk.h"

#include <string>

#include "sdk/imaging/ImageSize.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "ImageExtendedChunk";

} // namespace

ImageExtendedChunk::~ImageExtendedChunk() = default;

bool ImageExtendedChunk::VerifyCRC()
{
    const StreamDelivery::Hold hold = HoldDelivery(__func__);
    const uint64_t expected = ExpectedCRC(kSourceFile);
    const uint64_t width = GetWidth();
    const uint64_t height = GetHeight();
    const uint64_t bitsPerPixel = GetBitsPerPixel();
    const std::optional<uint64_t> bits = ImageBits(width, height, bitsPerPixel);
    const size_t filled = GetSizeFilled();
    // No bit count, or more whole bytes than were filled, is refused before any data is read. The
    // division drops a partial byte: 3 x 1 pixels at 12 bits are 36 bits, checked over 4 bytes.
    if (!bits || *bits / 8 > filled)
        QUARN_THROW_ERROR(LogicalError, "Image of " + std::to_string(width) + " x " + std::to_string(height) +
                                            " pixels at " + std::to_string(bitsPerPixel) +
                                            " bits per pixel exceeds the " + std::to_string(filled) +
                                            " bytes received");
    return expected == CalculateCRC32(GetData(), *bits / 8);
}

} // namespace Quarn
