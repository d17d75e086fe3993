// The grey QOI variant for one channel of 8 bits (monochrome and Bayer data).
// After the common header the body is a sequence of groups: a tag byte whose
// top two bits give the kind and whose low six bits give the count minus 1,
// then the group's payload.
//   11: run, count pixels equal to the previous one, no payload
//   10: literal block, count value bytes
//   01: delta pairs, count bytes, each two 4-bit deltas biased by 8 (high
//       nibble first) that make two pixels
//   00: one pixel skipped; never written, decoded as 0
#include <algorithm>
#include <cstring>

#include "Quarn/Qoi.h"
#include "sdk/imaging/QoiStream.h"

namespace {

using Quarn::Qoi::kHeaderSize;

constexpr uint8_t kRun = 0xC0;
constexpr uint8_t kLiteral = 0x80;
constexpr uint8_t kDeltaPairs = 0x40;
constexpr uint8_t kKindMask = 0xC0;
constexpr uint8_t kCountMask = 0x3F;
constexpr unsigned kMaxGroup = 62;

bool FitsNibble(int delta)
{
    return delta >= -8 && delta <= 7;
}

uint8_t* EncodeGreyBody(const uint8_t* pixels, size_t count, unsigned, uint8_t* out)
{
    uint8_t* tag = out;
    *out++ = kLiteral;
    *out++ = pixels[0];
    uint8_t previous = pixels[0];
    uint8_t kind = kLiteral;
    unsigned groupCount = 1;
    size_t i = 1;
    // The last two or three pixels go into a closing literal block.
    while (i + 3 < count) {
        const uint8_t current = pixels[i];
        const int first = static_cast<int8_t>(current - previous);
        const int second = static_cast<int8_t>(pixels[i + 1] - current);
        const uint8_t candidate = current == previous                          ? kRun
                                  : FitsNibble(first) && FitsNibble(second) ? kDeltaPairs
                                                                             : kLiteral;
        if (candidate != kind || groupCount == kMaxGroup) {
            *tag |= static_cast<uint8_t>(groupCount - 1);
            tag = out;
            *out++ = candidate;
            kind = candidate;
            groupCount = 1;
        } else {
            ++groupCount;
        }
        if (kind == kLiteral) {
            *out++ = current;
            previous = current;
            ++i;
        } else if (kind == kRun) {
            ++i;
        } else {
            *out++ = static_cast<uint8_t>((first + 8) << 4 | (second + 8));
            previous = pixels[i + 1];
            i += 2;
        }
    }
    *tag |= static_cast<uint8_t>(groupCount - 1);
    if (i < count) {
        *out++ = static_cast<uint8_t>(kLiteral | (count - 1 - i));
        std::memcpy(out, pixels + i, count - i);
        out += count - i;
    }
    return out;
}

// Decodes the delta pairs payload[0..pairs-1] from previous; writes the
// pixels that fit below end and returns the new previous value.
uint8_t DecodeDeltaPairs(const uint8_t* payload, size_t pairs, uint8_t previous, uint8_t*& out, uint8_t* end)
{
    const size_t whole = std::min(pairs, static_cast<size_t>(end - out) / 2);
    for (size_t k = 0; k < whole; ++k) {
        out[0] = static_cast<uint8_t>(previous + (payload[k] >> 4) - 8);
        previous = static_cast<uint8_t>(out[0] + (payload[k] & 0x0F) - 8);
        out[1] = previous;
        out += 2;
    }
    // A group reaching past the last pixel gives it the first of a pair.
    if (whole < pairs && out != end)
        *out++ = static_cast<uint8_t>(previous + (payload[whole] >> 4) - 8);
    return previous;
}

bool DecodeGreyBody(const uint8_t* stream, size_t bodyEnd, uint8_t* pixels, size_t count, unsigned)
{
    uint8_t* out = pixels;
    uint8_t* const end = pixels + count;
    uint8_t previous = 0;
    size_t p = kHeaderSize;
    while (out != end) {
        if (p >= bodyEnd)
            return false;
        const uint8_t tag = stream[p];
        const size_t groupCount = (tag & kCountMask) + 1u;
        const size_t left = end - out;
        switch (tag & kKindMask) {
        case kRun:
            std::memset(out, previous, std::min(groupCount, left));
            out += std::min(groupCount, left);
            p += 1;
            break;
        case kLiteral:
            if (p + groupCount >= bodyEnd)
                return false;
            std::memcpy(out, stream + p + 1, std::min(groupCount, left));
            out += std::min(groupCount, left);
            previous = stream[p + groupCount];
            p += groupCount + 1;
            break;
        case kDeltaPairs:
            if (p + groupCount >= bodyEnd)
                return false;
            previous = DecodeDeltaPairs(stream + p + 1, groupCount, previous, out, end);
            p += groupCount + 1;
            break;
        default:
            // A skipped pixel is written as 0 so that no byte of the result is left unset.
            *out++ = 0;
            p += 1;
            break;
        }
    }
    return true;
}

bool IsGreyChannelCount(unsigned channels)
{
    return channels == 1;
}

bool IsGreyOutput(int channels)
{
    return channels == 0 || channels == 1;
}

constexpr Quarn::Qoi::EncoderVariant kGreyEncoder{IsGreyChannelCount, EncodeGreyBody};
constexpr Quarn::Qoi::DecoderVariant kGreyDecoder{IsGreyOutput, IsGreyChannelCount, DecodeGreyBody};

} // namespace

void* qoi_grey_encode(const void* pixels, const qoi_desc* desc, int* outLength)
{
    return Quarn::Qoi::EncodeStream(pixels, desc, outLength, kGreyEncoder);
}

void* qoi_grey_decode(const void* stream, int size, qoi_desc* desc, int channels)
{
    return Quarn::Qoi::DecodeStream(stream, size, desc, channels, kGreyDecoder);
}
