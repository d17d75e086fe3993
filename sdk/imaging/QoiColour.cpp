// The colour QOI variant: the published QOI format (version 1.0) for 3 or 4
// channels of 8 bits, with a 64-entry index of recently seen pixels and the
// chunk kinds RGB, RGBA, INDEX, DIFF, LUMA and RUN.
#include <algorithm>
#include <array>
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

// A pixel held as one word: r in bits 0-7, g in 8-15, b in 16-23, a in 24-31,
// so that it is stored and loaded as its four bytes in memory order.
using Pixel = uint32_t;
static_assert(std::endian::native == std::endian::little, "pixels are stored as little-endian words");

constexpr Pixel kStartPixel = 0xFF000000; // r, g, b 0, alpha 255
constexpr Pixel kAlphaMask = 0xFF000000;

using Index = Pixel[64];

uint8_t Channel(Pixel px, unsigned channel)
{
    return static_cast<uint8_t>(px >> (8 * channel));
}

// (r × 3 + g × 5 + b × 7 + a × 11) mod 64 in one multiplication: the four
// bytes are spread 16 bits apart so that each product with its factor lands
// on the top byte, and every other product stays below it.
unsigned Slot(Pixel px)
{
    const uint64_t spread = (px & 0x00FF00FFu) | uint64_t{px & 0xFF00FF00u} << 24;
    constexpr uint64_t kFactors = uint64_t{3} << 56 | uint64_t{7} << 40 | uint64_t{5} << 24 | uint64_t{11} << 8;
    return static_cast<unsigned>((spread * kFactors) >> 56) & 63;
}

// Adds two pixels byte by byte, each byte modulo 256.
Pixel AddBytes(Pixel x, Pixel y)
{
    return ((x & 0x7F7F7F7Fu) + (y & 0x7F7F7F7Fu)) ^ ((x ^ y) & 0x80808080u);
}

constexpr Pixel Bytes(int r, int g, int b)
{
    return static_cast<uint8_t>(r) | static_cast<Pixel>(static_cast<uint8_t>(g)) << 8 |
           static_cast<Pixel>(static_cast<uint8_t>(b)) << 16;
}

// 1 when low <= value <= high, else 0; combined with & to stay free of branches.
unsigned Within(int value, int low, int high)
{
    return static_cast<unsigned>(value - low) <= static_cast<unsigned>(high - low);
}

int Difference(Pixel px, Pixel previous, unsigned channel)
{
    return static_cast<int8_t>(Channel(px, channel) - Channel(previous, channel));
}

// Replaces chunk and length when the condition holds, with masks rather than
// a branch that the compiler might keep.
void Pick(bool condition, uint64_t candidate, uint64_t candidateLength, uint64_t& chunk, uint64_t& length)
{
    const uint64_t mask = 0 - static_cast<uint64_t>(condition);
    chunk = (candidate & mask) | (chunk & ~mask);
    length = (candidateLength & mask) | (length & ~mask);
}

// Writes the chunk for a pixel that differs from the previous one. Every
// candidate chunk is built and the right one picked without branching (the
// choice follows the image's noise and would mispredict): INDEX when the
// index holds the pixel, else RGBA when alpha changed, else DIFF, LUMA or
// RGB, the first whose range fits. The chosen chunk is written as one 8-byte
// store of which only its length counts; the output has room for it, as no
// pixel takes more than its worst case of channels + 1 bytes and the end
// marker's 8 bytes follow.
uint8_t* EncodePixel(Pixel px, Pixel previous, Index& index, uint8_t* out)
{
    const unsigned slot = Slot(px);
    const bool inIndex = index[slot] == px;
    index[slot] = px;
    const bool alphaChanged = ((px ^ previous) & kAlphaMask) != 0;
    const int dr = Difference(px, previous, 0);
    const int dg = Difference(px, previous, 1);
    const int db = Difference(px, previous, 2);
    const unsigned diff = Within(dr, -2, 1) & Within(dg, -2, 1) & Within(db, -2, 1);
    const unsigned luma = Within(dg, -32, 31) & Within(dr - dg, -8, 7) & Within(db - dg, -8, 7);

    // Out of range the biased values below make garbage, which is then not picked.
    const auto bias = [](int value, int offset) { return static_cast<uint64_t>(static_cast<uint8_t>(value + offset)); };
    const uint64_t lumaChunk = (kOpLuma | bias(dg, 32)) | ((bias(dr - dg, 8) << 4 | bias(db - dg, 8)) & 0xFF) << 8;
    const uint64_t diffChunk = (kOpDiff | bias(dr, 2) << 4 | bias(dg, 2) << 2 | bias(db, 2)) & 0xFF;

    uint64_t chunk = kOpRgb | uint64_t{px & ~kAlphaMask} << 8;
    uint64_t length = 4;
    Pick(luma, lumaChunk, 2, chunk, length);
    Pick(diff, diffChunk, 1, chunk, length);
    Pick(alphaChanged, kOpRgba | uint64_t{px} << 8, 5, chunk, length);
    Pick(inIndex, kOpIndex | slot, 1, chunk, length);
    std::memcpy(out, &chunk, sizeof chunk);
    return out + length;
}

// Reads a pixel of 3 or 4 bytes; three-channel pixels get alpha 255. The word
// is built in registers: merging partial copies in memory would stall the
// load that follows them.
template <unsigned Channels>
Pixel Load(const uint8_t* in)
{
    if constexpr (Channels == 4) {
        Pixel px;
        std::memcpy(&px, in, 4);
        return px;
    } else {
        uint16_t low;
        std::memcpy(&low, in, 2);
        return kAlphaMask | Pixel{in[2]} << 16 | low;
    }
}

template <unsigned Channels>
uint8_t* EncodeChunks(const uint8_t* pixels, size_t count, uint8_t* out)
{
    Index index{};
    Pixel previous = kStartPixel;
    unsigned run = 0;
    for (const uint8_t* const end = pixels + count * Channels; pixels != end; pixels += Channels) {
        const Pixel px = Load<Channels>(pixels);
        if (px == previous) {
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

// The byte deltas of the 64 DIFF chunks: two bits each for r, g and b, biased by 2.
constexpr auto kDiffDeltas = [] {
    std::array<Pixel, 64> deltas{};
    for (unsigned code = 0; code < 64; ++code)
        deltas[code] = Bytes(static_cast<int>((code >> 4) & 3) - 2, static_cast<int>((code >> 2) & 3) - 2,
                             static_cast<int>(code & 3) - 2);
    return deltas;
}();

Pixel LumaDelta(uint8_t tag, uint8_t second)
{
    const int dg = (tag & 0x3F) - 32;
    return Bytes(dg - 8 + (second >> 4), dg, dg - 8 + (second & 0x0F));
}

// Stores one pixel. A three-channel pixel is written as a whole word while a
// fourth byte is free behind it (the next pixel overwrites that byte).
template <unsigned Channels>
void Store(uint8_t* out, const uint8_t* end, Pixel px)
{
    if (Channels == 4 || end - out > 3) {
        std::memcpy(out, &px, 4);
    } else {
        const uint16_t low = static_cast<uint16_t>(px);
        std::memcpy(out, &low, 2);
        out[2] = Channel(px, 2);
    }
}

// Writes pixels from out up to stop; returns stop.
template <unsigned Channels>
uint8_t* Fill(uint8_t* out, uint8_t* stop, const uint8_t* end, Pixel px)
{
    for (; out != stop; out += Channels)
        Store<Channels>(out, end, px);
    return out;
}

// The one-pixel chunk kinds, in the order of their candidates in DecodeChunk.
enum ChunkKind : uint8_t { kIndexChunk, kDiffChunk, kLumaChunk, kRgbChunk, kRgbaChunk, kRunChunk };

constexpr auto kChunkKinds = [] {
    std::array<ChunkKind, 256> kinds{};
    for (unsigned tag = 0; tag < 256; ++tag) {
        const unsigned op = tag & kOpMask;
        kinds[tag] = tag == kOpRgb    ? kRgbChunk
                     : tag == kOpRgba ? kRgbaChunk
                     : op == kOpIndex ? kIndexChunk
                     : op == kOpDiff  ? kDiffChunk
                     : op == kOpLuma  ? kLumaChunk
                                      : kRunChunk;
    }
    return kinds;
}();

// Bytes of each one-pixel chunk kind, tag included.
constexpr uint8_t kChunkLengths[] = {1, 1, 2, 4, 5};

// Decodes the one-pixel chunk at stream[p] (kind not a run), whose bytes the
// caller has found to end before the end marker. Every candidate pixel is
// computed and the kind picks one, so that the kinds' mix in the image costs
// no mispredicted branches; the candidates read at most 4 bytes past the tag,
// which the end marker's 8 bytes cover.
Pixel DecodeChunk(const uint8_t* chunk, ChunkKind kind, Pixel px, const Index& index)
{
    const uint8_t tag = chunk[0];
    Pixel rgba;
    std::memcpy(&rgba, chunk + 1, 4);
    const auto when = [kind](ChunkKind k) { return 0u - static_cast<Pixel>(kind == k); };
    return (index[tag & 0x3F] & when(kIndexChunk)) | (AddBytes(px, kDiffDeltas[tag & 0x3F]) & when(kDiffChunk)) |
           (AddBytes(px, LumaDelta(tag, chunk[1])) & when(kLumaChunk)) |
           (((px & kAlphaMask) | (rgba & ~kAlphaMask)) & when(kRgbChunk)) | (rgba & when(kRgbaChunk));
}

template <unsigned Channels>
bool DecodeChunks(const uint8_t* stream, size_t bodyEnd, uint8_t* out, size_t count)
{
    Index index{};
    Pixel px = kStartPixel;
    size_t p = kHeaderSize;
    uint8_t* const end = out + count * Channels;
    while (out != end) {
        if (p >= bodyEnd) // chunks used up before the last pixel: the rest repeats the last one
            return Fill<Channels>(out, end, end, px), true;
        const uint8_t tag = stream[p];
        const ChunkKind kind = kChunkKinds[tag];
        if (kind == kRunChunk) {
            const size_t run = std::min<size_t>((tag & 0x3F) + 1u, (end - out) / Channels);
            index[Slot(px)] = px;
            out = Fill<Channels>(out, out + run * Channels, end, px);
            ++p;
            continue;
        }
        // A chunk whose value bytes reach into the end marker spoils the stream.
        if (p + kChunkLengths[kind] > bodyEnd)
            return false;
        px = DecodeChunk(stream + p, kind, px, index);
        p += kChunkLengths[kind];
        index[Slot(px)] = px;
        Store<Channels>(out, end, px);
        out += Channels;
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
