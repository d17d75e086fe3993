#pragma once
// Select bits and scale: every sample s of a source of depth D becomes one
// byte, min(255, s × 2^(8 - D + offset)) truncated toward zero, so offset 0
// maps the 8 most significant bits onto 0 to 255, each unit of offset
// doubles the gain and fractional or negative offsets give the gains in
// between or below. Values above the window saturate. Unpacked 10- and
// 12-bit words are scaled whole, so set bits above the depth saturate too.
//
// Each kind reads one sample layout; the pixel-format objects bind their
// format to a kind and to the 8-bit format their results carry.
#include <cstddef>
#include <cstdint>

#include "Quarn/IImage.h"
#include "Quarn/PixelFormat.h"

// The kinds, as X(kind, sample storage, samples per pixel counted in halves).
#define QUARN_SCALE_KINDS(X) \
    X(8Bits, Byte, 2) \
    X(10Bits, Word10, 2) \
    X(10pBits, Packed10p, 2) \
    X(10PackedBits, Packed10Packed, 2) \
    X(12Bits, Word12, 2) \
    X(12pBits, Packed12p, 2) \
    X(12PackedBits, Packed12Packed, 2) \
    X(16Bits, Word16, 2) \
    X(24Bits, Triple24, 2) \
    X(8Bits2Ch, Byte, 4) \
    X(12Bits2Ch, Word12, 4) \
    X(12pBits2Ch, Packed12p, 4) \
    X(8Bits3Ch, Byte, 6) \
    X(12Bits3Ch, Word12, 6) \
    X(12pBits3Ch, Packed12p, 6) \
    X(16Bits3Ch, Word16, 6) \
    X(24Bits3Ch, Triple24, 6) \
    X(8Bits4Ch, Byte, 8) \
    X(12pBits4Ch, Packed12p, 8) \
    X(16Bits4Ch, Word16, 8) \
    X(8Bits411, Byte, 3) \
    X(8Bits422, Byte, 4) \
    X(16Bits411, Word16, 3) \
    X(16Bits422, Word16, 4) \
    X(24Bits411, Triple24, 3) \
    X(24Bits422, Triple24, 4)

namespace Quarn {

class SelectBitsAndScaleImpl {
public:
    // A new image of the source's geometry labelled with the target format,
    // one byte per sample, owned by the caller (ImageFactory::Destroy).
    // Refuses a null source, a bit offset that is not a finite number and a
    // source whose data is shorter than its geometry needs. bits is not read.
#define QUARN_DECLARE_SCALE_KIND(kind, storage, halves) \
    IImage* SelectBitsAndScale_##kind(IImage* src, size_t bits, double bitOffset, PfncFormat_ target);
    QUARN_SCALE_KINDS(QUARN_DECLARE_SCALE_KIND)
#undef QUARN_DECLARE_SCALE_KIND

    // For formats without a kind: logs a warning naming the format and throws.
    [[noreturn]] IImage* SelectBitsAndScale_NoImpl(IImage* src, size_t bits, double bitOffset, PfncFormat_ target);
};

} // namespace Quarn
