#pragma once
// The two halves of the dispatcher's generic road through an 8-bit BGRa image
// (bytes blue, green, red, alpha per pixel): decoding any supported source
// into it, and encoding it into a target layout.
#include <cstddef>
#include <cstdint>

#include "sdk/convert/ConvertPrimitives.h"

namespace Quarn::conversion {

// Decodes width × height pixels of the source format into 4 × n bytes of
// BGRa; alpha is 0 except for a BGRa8 source, which is copied. Deep samples
// are narrowed to their top 8 bits (16-bit grey and colour by range scaling),
// Bayer mosaics demosaiced, YCbCr converted by BT.601. Throws
// LogicalErrorException for a source it does not decode.
void fromPixelFormat(uint32_t source, const uint8_t* src, uint8_t* bgra, int width, int height,
                     _EBayerAlgorithm algorithm);

using Encoder = void (*)(const uint8_t* bgra, uint8_t* dst, int width, int height);

// The encoder of a target the generic road produces, or null. Every encoder
// writes every byte of the target's length for n pixels and nothing beyond.
Encoder FindEncoder(uint32_t target);

// LogicalErrorException for a target the generic road does not produce.
[[noreturn]] void ThrowUnsupportedTarget(uint32_t target, uint32_t source);

} // namespace Quarn::conversion
