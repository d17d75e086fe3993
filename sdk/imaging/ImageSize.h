#pragma once
// Image sizes computed without overflow.
#include <cstdint>
#include <optional>

#include "Quarn/PixelFormat.h"

namespace Quarn {

// Bits of width x height pixels of bitsPerPixel bits; nothing when they do not fit in 64 bits.
inline std::optional<uint64_t> ImageBits(uint64_t width, uint64_t height, uint64_t bitsPerPixel)
{
    uint64_t pixels = 0;
    uint64_t bits = 0;
    if (__builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, bitsPerPixel, &bits))
        return std::nullopt;
    return bits;
}

// Bytes of an image of that format: its bits rounded up to whole bytes, so that
// a packed image's last partial group is covered; nothing when it does not fit.
inline std::optional<uint64_t> ImageLength(uint64_t width, uint64_t height, uint64_t pixelFormat)
{
    const std::optional<uint64_t> bits = ImageBits(width, height, GetBitsPerPixel(pixelFormat));
    if (!bits)
        return std::nullopt;
    return *bits / 8 + (*bits % 8 != 0 ? 1 : 0);
}

} // namespace Quarn
