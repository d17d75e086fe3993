#pragma once
// One image: its geometry, pixel format, endianness and timestamp, besides
// everything a buffer answers.
#include <cstddef>
#include <cstdint>

#include "Quarn/Export.h"
#include "Quarn/IBuffer.h"

namespace Quarn {

class QUARN_API IImage : public IBuffer {
public:
    ~IImage() override = default;

    // Pixels per line.
    virtual size_t GetWidth() = 0;
    // Lines.
    virtual size_t GetHeight() = 0;
    // Offsets of the image's region of interest, in pixels and lines.
    virtual size_t GetOffsetX() = 0;
    virtual size_t GetOffsetY() = 0;
    // Extra bytes at the end of each line and at the end of the image.
    virtual size_t GetPaddingX() = 0;
    virtual size_t GetPaddingY() = 0;
    // Pixel-format code (PfncFormat_ values, Quarn/PixelFormat.h).
    virtual uint64_t GetPixelFormat() = 0;
    // Bits of one pixel: bits 16-23 of the pixel-format code.
    virtual size_t GetBitsPerPixel() = 0;
    // GenTL pixel endianness: 0 unknown, 1 little-endian, 2 big-endian.
    virtual int32_t GetPixelEndianness() = 0;
    // The image timestamp; both return the same value.
    virtual uint64_t GetTimestamp() = 0;
    virtual uint64_t GetTimestampNs() = 0;
};

} // namespace Quarn
