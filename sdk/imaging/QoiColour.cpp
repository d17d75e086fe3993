// The colour QOI variant: the published QOI format (version 1.0) for 3 or 4
// channels of 8 bits, with a 64-entry index of recently seen pixels and the
// chunk kinds RGB, RGBA, INDEX, DIFF, LUMA and RUN.
#include <algorithm>
#include <bit>
#include <cstring>

#include "Quarn/Qoi.h"
#include "sdk/imaging/QoiStream.h"

namespace {

using Quarn::Qoi::kHeaderSize;

constexpr uint8_t kOpIndex = 0x00;
constexpr uint8_t kOpDiff = 0x40;
constexpr uint8_t kOpLuma = 0x80;
constexpr uint8_t kOpRun = 0xC0;
constexpr uint8_t kOpRgb = 0xFE;
constexpr uint8_t kOpRgba = 0xFF;
constexpr uint8_t kOpMask = 0xC0;
constexpr unsigned kMaxRun = 62;

struct Pixel {
    uint8_t r, g, b, a;
};

constexpr Pixel kStartPixel{0, 0, 0, 255};

using Index = Pixel[64];

bool Same(Pixel x, Pixel y)
{
    return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y);
}

unsigned Slot(Pixel px)
{
    return (px.r * 3u + px.g * 5u + px.b * 7u + px.a * 11u) % 64u;
}

bool Within(int value, int low, int high)
{
    return value >= low && value <= high;
}

// Writes the chunk for a pixel that differs from the previous one.
uint8_t* EncodePixel(Pixel px, Pixel previous, Index& index, uint8_t* out)
{
    const unsigned slot = Slot(px);
    if (Same(index[slot], px)) {
        *out++ = static_cast<uint8_t>(kOpIndex | slot);
        return out;
    }
    index[slot] = px;
    if (px.a != previous.a) {
        *out++ = kOpRgba;
        std::memcpy(out, &px, 4);
        return out + 4;
    }
    const int dr = static_cast<int8_t>(px.r - previous.r);
    const int dg = static_cast<int8_t>(px.g - previous.g);
    const int db = static_cast<int8_t>(px.b - previous.b);
    if (Within(dr, -2, 1) && Within(dg, -2, 1) && Within(db, -2, 1)) {
        *out++ = static_cast<uint8_t>(kOpDiff | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2));
    } else if (Within(dg, -32, 31) && Within(dr - dg, -8, 7) && Within(db - dg, -8, 7)) {
        *out++ = static_cast<uint8_t>(kOpLuma | (dg + 32));
        *out++ = static_cast<uint8_t>((dr - dg + 8) << 4 | (db - dg + 8));
    } else {
        *out++ = kOpRgb;
        *out++ = px.r;
        *out++ = px.g;
        *out++ = px.b;
    }
    return out;
}

template <unsigned Channels>
uint8_t* EncodeChunks(const uint8_t* pixels, size_t count, uint8_t* out)
{
    Index index{};
    Pixel previous = kStartPixel;
    unsigned run = 0;
    for (const uint8_t* const end = pixels + count * Channels; pixels != end; pixels += Channels) {
        // Three-channel pixels keep the previous alpha, which stays 255.
        const Pixel px{pixels[0], pixels[1], pixels[2], Channels == 4 ? pixels[3] : previous.a};
        if (Same(px, previous)) {
            if (++run == kMaxRun) {
                *out++ = kOpRun | (kMaxRun - 1);
                run = 0;
            }
            continue;
        }
        if (run != 0) {
            *out++ = static_cast<uint8_t>(kOpRun | (run - 1));
            run = 0;
        }
        out = EncodePixel(px, previous, index, out);
        previous = px;
    }
    if (run != 0)
        *out++ = static_cast<uint8_t>(kOpRun | (run - 1));
    return out;
}

uint8_t* EncodeColourBody(const uint8_t* pixels, size_t count, unsigned channels, uint8_t* out)
{
    return channels == 3 ? EncodeChunks<3>(pixels, count, out) : EncodeChunks<4>(pixels, count, out);
}

template <unsigned Channels>
void Store(uint8_t* out, Pixel px)
{
    std::memcpy(out, &px, Channels);
}

// Reads the next chunk at position p into px; returns how many pixels it
// stands for (0 when its value bytes would reach into the end marker).
size_t DecodeChunk(const uint8_t* stream, size_t& p, size_t bodyEnd, Pixel& px, const Index& index)
{
    const uint8_t tag = stream[p++];
    if (tag == kOpRgb) {
        if (p + 2 >= bodyEnd)
            return 0;
        px.r = stream[p];
        px.g = stream[p + 1];
        px.b = stream[p + 2];
        p += 3;
        return 1;
    }
    if (tag == kOpRgba) {
        if (p + 3 >= bodyEnd)
            return 0;
        std::memcpy(&px, stream + p, 4);
        p += 4;
        return 1;
    }
    switch (tag & kOpMask) {
    case kOpIndex:
        px = index[tag];
        return 1;
    case kOpDiff:
        px.r += ((tag >> 4) & 3) - 2;
        px.g += ((tag >> 2) & 3) - 2;
        px.b += (tag & 3) - 2;
        return 1;
    case kOpLuma: {
        if (p >= bodyEnd)
            return 0;
        const uint8_t second = stream[p++];
        const int dg = (tag & 0x3F) - 32;
        px.r += dg - 8 + (second >> 4);
        px.g += dg;
        px.b += dg - 8 + (second & 0x0F);
        return 1;
    }
    default:
        return (tag & 0x3F) + 1u;
    }
}

template <unsigned Channels>
bool DecodeChunks(const uint8_t* stream, size_t bodyEnd, uint8_t* out, size_t count)
{
    Index index{};
    Pixel px = kStartPixel;
    size_t p = kHeaderSize;
    uint8_t* const end = out + count * Channels;
    while (out != end) {
        // Chunks used up before the last pixel: the rest repeats the last one.
        size_t repeat = end - out;
        if (p < bodyEnd) {
            repeat = std::min(repeat, DecodeChunk(stream, p, bodyEnd, px, index) * Channels);
            if (repeat == 0)
                return false;
            index[Slot(px)] = px;
        }
        for (uint8_t* const stop = out + repeat; out != stop; out += Channels)
            Store<Channels>(out, px);
    }
    return true;
}

bool DecodeColourBody(const uint8_t* stream, size_t bodyEnd, uint8_t* pixels, size_t count, unsigned outChannels)
{
    return outChannels == 3 ? DecodeChunks<3>(stream, bodyEnd, pixels, count)
                            : DecodeChunks<4>(stream, bodyEnd, pixels, count);
}

bool IsColourChannelCount(unsigned channels)
{
    return channels == 3 || channels == 4;
}

bool IsColourOutput(int channels)
{
    return channels == 0 || channels == 3 || channels == 4;
}

constexpr Quarn::Qoi::EncoderVariant kColourEncoder{IsColourChannelCount, EncodeColourBody};
constexpr Quarn::Qoi::DecoderVariant kColourDecoder{IsColourOutput, IsColourChannelCount, DecodeColourBody};

} // namespace

void* qoi_colour_encode(const void* pixels, const qoi_desc* desc, int* outLength)
{
    return Quarn::Qoi::EncodeStream(pixels, desc, outLength, kColourEncoder);
}

void* qoi_colour_decode(const void* stream, int size, qoi_desc* desc, int channels)
{
    return Quarn::Qoi::DecodeStream(stream, size, desc, channels, kColourDecoder);
}
