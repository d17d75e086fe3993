#pragma once
// What the colour and grey QOI variants share: the 14-byte header, the 8-byte
// end marker, the size limit, and the frame of encoding and decoding a
// stream around a variant's body coder.
#include <cstddef>
#include <cstdint>

#include "Quarn/Qoi.h"

namespace Quarn::Qoi {

inline constexpr size_t kHeaderSize = 14;
inline constexpr size_t kEndMarkerSize = 8;
inline constexpr uint32_t kPixelLimit = 400'000'000;

// True for a width and height of at least 1 whose product stays below the
// pixel limit (height < limit / width), so that every size derived from
// them fits a 32-bit int.
bool WithinPixelLimit(uint32_t width, uint32_t height);

struct EncoderVariant {
    // Whether desc's channel count is one the variant encodes.
    bool (*channelsValid)(unsigned channels);
    // Writes the body for count pixels of the given channels; returns its end.
    // The output has room for count × (channels + 1) bytes, the worst case.
    uint8_t* (*encodeBody)(const uint8_t* pixels, size_t count, unsigned channels, uint8_t* out);
};

struct DecoderVariant {
    // Whether the caller's channels argument (0: the stream's own) is served.
    bool (*outputChannelsValid)(int channels);
    // Whether the header's channel count belongs to the variant.
    bool (*streamChannelsValid)(unsigned channels);
    // Decodes the body, stream[kHeaderSize] up to bodyEnd (where the end
    // marker begins), into count pixels of outChannels bytes each; false
    // when the stream cannot give them.
    bool (*decodeBody)(const uint8_t* stream, size_t bodyEnd, uint8_t* pixels, size_t count, unsigned outChannels);
};

// Checks the arguments, allocates the worst-case stream, writes header, body
// and end marker and stores the stream's length; null when refused.
void* EncodeStream(const void* pixels, const qoi_desc* desc, int* outLength, const EncoderVariant& variant);

// Checks the arguments, fills desc from the header and checks it, allocates
// the pixels and decodes the body; null (and nothing allocated) when refused.
void* DecodeStream(const void* stream, int size, qoi_desc* desc, int channels, const DecoderVariant& variant);

} // namespace Quarn::Qoi
