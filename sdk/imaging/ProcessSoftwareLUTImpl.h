#pragma once
// Software lookup tables: every sample of an image is replaced by the entry
// of a caller's table that the sample's value indexes, giving a new image of
// the same format, geometry and description. Entries are 1 byte for 8-bit
// samples, 16-bit little-endian words for 10- to 16-bit samples and 3-byte
// little-endian values for 24-bit samples; a table has one entry per value
// of the sample depth. Multi-channel kinds take one table for every channel
// or one per channel back to back (channel k at k × one table's length); the
// YUV kinds map luma through table 0, Cb (U) through 1 and Cr (V) through 2.
//
// Unpacked 10- and 12-bit words index with their low 10 or 12 bits; packed
// layouts keep only the depth's bits of each entry.
#include <cstddef>
#include <cstdint>

#include "Quarn/IImage.h"

// The kinds, as X(kind, sample storage, channels, channel order, text of a
// refused table length before the length given).
#define QUARN_LUT_KINDS(X) \
    X(8Bits, Byte, 1, Cycle, "8-bit LUT requires 256-byte length (") \
    X(10Bits, Word10, 1, Cycle, "10-bit LUT requires 2048 (1024 values, 2 bytes per value) length (") \
    X(12Bits, Word12, 1, Cycle, "12-bit LUT requires 8192-byte (4096 values, 2 bytes per value) length (") \
    X(16Bits, Word16, 1, Cycle, "16-bit LUT requires 131,072-byte (65,536 values, 2 bytes per value) length (") \
    X(24Bits, Triple24, 1, Cycle, \
      "24-bit LUT requires 50,331,648-byte (16,777,216 values, 3 bytes per value) length (") \
    X(10pBits, Packed10p, 1, Cycle, "10-bit LUT requires 2048 (1024 values, 2 bytes per value) length (") \
    X(10PackedBits, Packed10Packed, 1, Cycle, \
      "10-bit LUT requires 2048-byte (1024 values, 2 bytes per value) length (") \
    X(12pBits, Packed12p, 1, Cycle, "12-bit LUT requires 8192-byte (4096 values, 2 bytes per value) length (") \
    X(12PackedBits, Packed12Packed, 1, Cycle, \
      "12-bit LUT requires 8192-byte (4096 values, 2 bytes per value) length (") \
    X(8Bits2Ch, Byte, 2, Cycle, \
      "8-bit 2-channel LUT requires 256-byte (channels same) or 512-byte (channels differ) length (") \
    X(12pBits2Ch, Packed12p, 2, Cycle, \
      "12-bit 2-channel LUT requires 8192-byte (4096 values, 2 bytes per value, channels same) or 16384 " \
      "(channels differ) length (") \
    X(8Bits3Ch, Byte, 3, Cycle, \
      "8-bit 3-channel LUT requires 256-byte (channels same) or 768-byte (channels differ) length (") \
    X(12pBits3Ch, Packed12p, 3, Cycle, \
      "12-bit 3-channel LUT requires 8192-byte (4096 values, 2 bytes per value, channels same) or 24,576-byte " \
      "(channels differ) length (") \
    X(16Bits3Ch, Word16, 3, Cycle, QUARN_LUT_TEXT_16_BITS_3_CHANNELS) \
    X(24Bits3Ch, Triple24, 3, Cycle, QUARN_LUT_TEXT_24_BITS_3_CHANNELS) \
    X(8Bits4Ch, Byte, 4, Cycle, \
      "8-bit 4-channel LUT requires 256-byte (channels same) or 1024-byte (channels differ) length (") \
    X(12pBits4Ch, Packed12p, 4, Cycle, \
      "12-bit 4-channel LUT requires 8192-byte (4096 values, 2 bytes per value, channels same) or 32,768-byte " \
      "(channels differ) length (") \
    X(16Bits4Ch, Word16, 4, Cycle, \
      "16-bit 4-channel LUT requires 131,072-byte (65,536 values, 2 bytes per value, channels same) or " \
      "524,288-byte (channels differ) length (") \
    X(8Bits411, Byte, 3, Yuv411, QUARN_LUT_TEXT_8_BITS_3_CHANNELS) \
    X(8Bits422, Byte, 3, Yuv422, QUARN_LUT_TEXT_8_BITS_3_CHANNELS) \
    X(16Bits411, Word16, 3, Yuv411, QUARN_LUT_TEXT_16_BITS_3_CHANNELS) \
    X(16Bits422, Word16, 3, Yuv422, QUARN_LUT_TEXT_16_BITS_3_CHANNELS) \
    X(24Bits411, Triple24, 3, Yuv411, QUARN_LUT_TEXT_24_BITS_3_CHANNELS) \
    X(24Bits422, Triple24, 3, Yuv422, QUARN_LUT_TEXT_24_BITS_3_CHANNELS)

#define QUARN_LUT_TEXT_8_BITS_3_CHANNELS \
    "8-bit 3-channel LUT requires 256-byte (channels same) or 768-byte (channels differ) length ("
#define QUARN_LUT_TEXT_16_BITS_3_CHANNELS \
    "16-bit 3-channel LUT requires 131,072-byte (65,536 values, 2 bytes per value, channels same) or " \
    "393,216-byte (channels differ) length ("
#define QUARN_LUT_TEXT_24_BITS_3_CHANNELS \
    "24-bit 3-channel LUT requires 50,331,648-byte (16,777,216 values, 3 bytes per value, channels same) or " \
    "150,994,944-byte (channels differ) length ("

namespace Quarn {

class ProcessSoftwareLUTImpl {
public:
    // A new image with every sample mapped, owned by the caller
    // (ImageFactory::Destroy); the source is not changed. Refuses a table
    // length the kind does not accept, a null table or source, and a source
    // whose data is shorter than its geometry needs.
#define QUARN_DECLARE_LUT_KIND(kind, storage, channels, order, text) \
    IImage* ProcessSoftwareLUT_##kind(IImage* image, uint8_t* lut, size_t lutSize);
    QUARN_LUT_KINDS(QUARN_DECLARE_LUT_KIND)
#undef QUARN_DECLARE_LUT_KIND

    // For formats without a kind: logs a warning naming the format and throws.
    [[noreturn]] IImage* ProcessSoftwareLUT_NoImpl(IImage* image, uint8_t* lut, size_t lutSize);
};

} // namespace Quarn
