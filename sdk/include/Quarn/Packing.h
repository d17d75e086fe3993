#pragma once
// Packing of 10- and 12-bit samples into the packed layouts of the pixel
// formats, and unpacking back.
//
// Unpacked side: one little-endian 16-bit word per sample with the value in
// the low bits (0 to 1023, or 0 to 4095). Packing ignores the bits above the
// sample width; unpacking writes them as 0.
//
// Packed layouts (Pk[b:a]: bits b down to a of sample k):
//   10p       4 samples in 5 bytes, an LSB-first bit stream: sample k takes
//             bits 10k to 10k+9 of the group read as a 40-bit little-endian
//             number (Mono10p, BayerRG10p, ...).
//   12p       2 samples in 3 bytes, likewise with 12 bits each.
//   10Packed  2 samples in 3 bytes: P0[9:2], then P0[1:0] in bits 1-0 and
//             P1[1:0] in bits 5-4 (bits 3-2 and 7-6 zero), then P1[9:2].
//   12Packed  2 samples in 3 bytes: P0[11:4], then P0[3:0] in bits 3-0 and
//             P1[3:0] in bits 7-4, then P1[11:4].
//
// Every function converts width × height × samplesPerPixel samples in whole
// groups: a count that is not a multiple of the group reads and writes one
// complete last group, so the source must hold and the destination have room
// for whole groups. Nothing is checked and nothing fails; the functions keep
// no state and may run on any number of threads over separate buffers.
#include <cstddef>
#include <cstdint>

#include "Quarn/Export.h"

namespace Quarn {

class QUARN_API Packing {
public:
    Packing() = delete;

    static void To10p(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t samplesPerPixel);
    static void To10Packed(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t samplesPerPixel);
    static void To12p(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t samplesPerPixel);
    static void To12Packed(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t samplesPerPixel);
};

class QUARN_API Unpacking {
public:
    Unpacking() = delete;

    static void From10p(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t samplesPerPixel);
    static void From10Packed(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t samplesPerPixel);
    static void From12p(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t samplesPerPixel);
    static void From12Packed(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t samplesPerPixel);
};

} // namespace Quarn
