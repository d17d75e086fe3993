// The exported QOI entry points that pick a variant, and the stream frame
// both variants share.
#include "Quarn/Qoi.h"

#include <cstdlib>
#include <cstring>

#include "sdk/imaging/QoiStream.h"

namespace Quarn::Qoi {

namespace {

constexpr uint8_t kMagic[4] = {'q', 'o', 'i', 'f'};
constexpr uint8_t kEndMarker[kEndMarkerSize] = {0, 0, 0, 0, 0, 0, 0, 1};
// The smallest stream: a header and an end marker.
constexpr int kMinimumStreamSize = kHeaderSize + kEndMarkerSize;

// Most significant byte first whatever the host's byte order: 640 (0x280) becomes 00 00 02 80.
// Returns the position after the four bytes so that writes can be chained.
uint8_t* WriteBigEndian32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
    return out + 4;
}

uint32_t ReadBigEndian32(const uint8_t* in)
{
    // Each byte is widened to uint32_t before its shift; as a promoted int, a first byte of 128 or
    // more would be shifted into the sign bit.
    return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | uint32_t{in[3]};
}

uint8_t* WriteHeader(uint8_t* out, const qoi_desc& desc)
{
    std::memcpy(out, kMagic, sizeof kMagic);
    out = WriteBigEndian32(out + sizeof kMagic, desc.width);
    out = WriteBigEndian32(out, desc.height);
    *out++ = desc.channels;
    *out++ = desc.colorspace;
    return out;
}

// Fills desc from the header, then tells whether magic, colorspace and size
// pass; the channel count is left to the variant.
bool ReadHeader(const uint8_t* stream, qoi_desc& desc)
{
    // The offsets mirror WriteHeader. The fields are stored before any check, so desc is
    // overwritten even when the stream is then refused.
    desc.width = ReadBigEndian32(stream + 4);
    desc.height = ReadBigEndian32(stream + 8);
    desc.channels = stream[12];
    desc.colorspace = stream[13];
    return std::memcmp(stream, kMagic, sizeof kMagic) == 0 && desc.colorspace <= 1 &&
           WithinPixelLimit(desc.width, desc.height);
}

size_t PixelCount(const qoi_desc& desc)
{
    return size_t{desc.width} * desc.height;
}

} // namespace

bool WithinPixelLimit(uint32_t width, uint32_t height)
{
    // Dividing avoids a 32-bit product that could wrap, and the zero test must come before it. For
    // width 20000 the quotient is 20000, so height 19999 passes and 20000 does not.
    return width != 0 && height != 0 && height < kPixelLimit / width;
}

void* EncodeStream(const void* pixels, const qoi_desc* desc, int* outLength, const EncoderVariant& variant)
{
    if (pixels == nullptr || desc == nullptr || outLength == nullptr || !variant.channelsValid(desc->channels) ||
        desc->colorspace > 1 || !WithinPixelLimit(desc->width, desc->height))
        return nullptr;
    const size_t count = PixelCount(*desc);
    // With at most 399,999,999 pixels of 4 channels this is 5 × 399,999,999 + 22 = 2,000,000,017
    // bytes, so the length stored below fits an int.
    auto* stream = static_cast<uint8_t*>(
        std::malloc(count * (desc->channels + 1u) + kHeaderSize + kEndMarkerSize));
    if (stream == nullptr)
        return nullptr;
    uint8_t* out = WriteHeader(stream, *desc);
    out = variant.encodeBody(static_cast<const uint8_t*>(pixels), count, desc->channels, out);
    std::memcpy(out, kEndMarker, kEndMarkerSize);
    *outLength = static_cast<int>(out + kEndMarkerSize - stream);
    return stream;
}

void* DecodeStream(const void* stream, int size, qoi_desc* desc, int channels, const DecoderVariant& variant)
{
    // The size test has to precede ReadHeader, which reads 14 bytes unchecked.
    if (stream == nullptr || desc == nullptr || !variant.outputChannelsValid(channels) || size < kMinimumStreamSize)
        return nullptr;
    const auto* bytes = static_cast<const uint8_t*>(stream);
    if (!ReadHeader(bytes, *desc) || !variant.streamChannelsValid(desc->channels))
        return nullptr;
    const unsigned outChannels = channels == 0 ? desc->channels : static_cast<unsigned>(channels);
    const size_t count = PixelCount(*desc);
    auto* pixels = static_cast<uint8_t*>(std::malloc(count * outChannels));
    if (pixels == nullptr)
        return nullptr;
    // The body ends where the marker starts: a size of 22 gives 14, an empty body, which the
    // colour decoder fills with its start pixel and the grey one refuses.
    if (!variant.decodeBody(bytes, static_cast<size_t>(size) - kEndMarkerSize, pixels, count, outChannels)) {
        std::free(pixels);
        return nullptr;
    }
    return pixels;
}

} // namespace Quarn::Qoi

extern "C" {

void* qoi_encode(const void* pixels, const qoi_desc* desc, int* outLength)
{
    // A null desc or any other channel count falls through to the grey encoder, whose argument
    // checks turn it down.
    if (desc != nullptr && (desc->channels == 3 || desc->channels == 4))
        return qoi_colour_encode(pixels, desc, outLength);
    return qoi_grey_encode(pixels, desc, outLength);
}

void* qoi_decode(const void* stream, int size, qoi_desc* desc, int channels)
{
    // A grey stream fails the colour channel check before pixels are allocated, then decodes
    // below. A colour stream that fails here is refused there too, by its channel count.
    if (void* pixels = qoi_colour_decode(stream, size, desc, channels))
        return pixels;
    return qoi_grey_decode(stream, size, desc, channels);
}

} // extern "C"
