#pragma once
// Conversion of samples between the packed layouts and plain 8- or 16-bit
// samples: the kernels behind the exported Packing and Unpacking and the
// conversion engine's bit packers.
//
// Each kernel converts n samples in one pass. Whole groups are converted as
// they stand; a partial last group is read or written cut short after the
// bytes that hold its samples' bits, PackedBytes(layout, n) bytes in all, and
// the unused bits of its last byte are written as 0. Callers that work in
// whole groups pass n rounded up to the group (WholeGroupSamples).
//
// The kernels check nothing, keep no state and take no lock. 16-bit samples
// are little-endian words, read and written byte by byte.
#include <cstddef>
#include <cstdint>

namespace Quarn::PackedSamples {

// The packed layouts (bit positions: Quarn/Packing.h).
enum class PackedLayout {
    Bits10p,      // 4 samples in 5 bytes
    Bits10Packed, // 2 samples in 3 bytes
    Bits12p,      // 2 samples in 3 bytes
    Bits12Packed, // 2 samples in 3 bytes
};

// Where a 10- or 12-bit value sits in its unpacked 16-bit word.
enum class SampleAlignment {
    // In the low bits, the bits above the sample width 0 (exported Packing
    // and Unpacking). Packing ignores the bits above the sample width.
    Low,
    // In the top bits, the bits below 0: v × 64 for 10 bits, v × 16 for 12
    // (the conversion engine's working samples). Packing takes each word's
    // top 10 or 12 bits, whatever the lower bits hold.
    Top,
};

// Samples per group: 4 for 10p, 2 for the others.
size_t GroupSamples(PackedLayout layout);
// n rounded up to whole groups.
size_t WholeGroupSamples(PackedLayout layout, size_t samples);
// Bytes that n samples take packed: ceil(10n / 8) for 10p, ceil(12n / 8) for
// the others (10Packed keeps 12 bits a sample).
size_t PackedBytes(PackedLayout layout, size_t samples);

// Packed samples to 16-bit words (2n bytes written).
void Unpack16(PackedLayout layout, SampleAlignment alignment, const uint8_t* src, uint8_t* dst, size_t samples);
// 16-bit words (2n bytes read) to packed samples.
void Pack16(PackedLayout layout, SampleAlignment alignment, const uint8_t* src, uint8_t* dst, size_t samples);
// Packed samples to bytes holding each sample's top 8 bits (n bytes written).
void Unpack8(PackedLayout layout, const uint8_t* src, uint8_t* dst, size_t samples);
// Bytes (n read) to packed samples of v × 4 (10 bits) or v × 16 (12 bits).
void Pack8(PackedLayout layout, const uint8_t* src, uint8_t* dst, size_t samples);

} // namespace Quarn::PackedSamples
