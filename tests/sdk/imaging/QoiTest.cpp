/*
 * Checks the QOI functions of Quarn/Qoi.h: a grey variant for one channel, a colour variant for
 * three or four, and qoi_encode and qoi_decode, which choose between them. Small wrappers turn the
 * C calls into optional byte vectors, with nullopt for a null return, so that whole results can be
 * compared. Stream puts a header and an end marker round a hand-written body, which lets a test
 * state exact bytes or spoil a single field. Grey streams are held against worked bytes and round
 * trips, colour streams against a reference coder in both directions.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Quarn/Qoi.h"
#include "tests/sdk/imaging/ReferenceQoi.h"
#include "tests/sdk/imaging/TestImages.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Encoder = void* (*)(const void*, const qoi_desc*, int*);
using Decoder = void* (*)(const void*, int, qoi_desc*, int);

// Copies a returned array of the given size and frees it.
Bytes Take(void* data, size_t size)
{
    // The size must be the real length of the array, since it is read without a check. The caller
    // has to rule out null first, and must not use the pointer afterwards.
    const auto* bytes = static_cast<const uint8_t*>(data);
    Bytes copy(bytes, bytes + size);
    std::free(data);
    return copy;
}

// Gives the whole stream, header and end marker included, or nullopt when the encoder returns
// null. The length is used only after that check, so a refusal never reaches Take.
std::optional<Bytes> Encode(Encoder encoder, const Bytes& pixels, qoi_desc desc)
{
    int length = -1;
    void* stream = encoder(pixels.data(), &desc, &length);
    if (stream == nullptr)
        return std::nullopt;
    return Take(stream, static_cast<size_t>(length));
}

// Passes the caller's desc to the decoder, so the header fields can be inspected afterwards, even
// after a refusal.
std::optional<Bytes> Decode(Decoder decoder, const Bytes& stream, int channels, qoi_desc& desc)
{
    void* pixels = decoder(stream.data(), static_cast<int>(stream.size()), &desc, channels);
    if (pixels == nullptr)
        return std::nullopt;
    // Zero asks for the channel count of the header, so the size of the result then depends on
    // desc. For any other value desc still tells the stream's own count, and the requested one
    // gives the size.
    const unsigned outChannels = channels == 0 ? desc.channels : static_cast<unsigned>(channels);
    // Widening the width first makes the product a size_t calculation instead of a 32-bit one.
    return Take(pixels, size_t{desc.width} * desc.height * outChannels);
}

std::optional<Bytes> Decode(Decoder decoder, const Bytes& stream, int channels = 0)
{
    // For tests that need only the pixels; the header fields are dropped.
    qoi_desc desc{};
    return Decode(decoder, stream, channels, desc);
}

std::optional<Bytes> ReferenceEncode(const Bytes& pixels, qoi_desc desc)
{
    // The reference coder has a description type of its own, so the fields are carried over one by
    // one, in the order width, height, channels, colorspace.
    const reference_qoi_desc reference{desc.width, desc.height, desc.channels, desc.colorspace};
    int length = -1;
    void* stream = reference_qoi_encode(pixels.data(), &reference, &length);
    if (stream == nullptr)
        return std::nullopt;
    return Take(stream, static_cast<size_t>(length));
}

std::optional<Bytes> ReferenceDecode(const Bytes& stream, int channels)
{
    reference_qoi_desc desc{};
    void* pixels = reference_qoi_decode(stream.data(), static_cast<int>(stream.size()), &desc, channels);
    if (pixels == nullptr)
        return std::nullopt;
    // The size follows the same rule as in Decode: a request for 0 channels means the header's
    // count.
    return Take(pixels, size_t{desc.width} * desc.height * (channels == 0 ? desc.channels : channels));
}

// A stream of the given header fields, body and end marker.
Bytes Stream(uint32_t width, uint32_t height, uint8_t channels, const Bytes& body, uint8_t colorspace = 0)
{
    // Nothing is checked here, so tests can build headers that a decoder must refuse. The parts
    // are 4 bytes of magic, 8 of dimensions, 2 of channels and colorspace, the body, and 8 of end
    // marker; an empty body gives the minimum of 22 bytes.
    Bytes stream = {'q', 'o', 'i', 'f'};
    // Both dimensions are written with the highest byte first: a width of 300 becomes 00 00 01 2C.
    for (uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            stream.push_back(static_cast<uint8_t>(value >> shift));
    stream.push_back(channels);
    stream.push_back(colorspace);
    stream.insert(stream.end(), body.begin(), body.end());
    stream.insert(stream.end(), {0, 0, 0, 0, 0, 0, 0, 1});
    return stream;
}

Bytes Repeat(size_t count, uint8_t value)
{
    // The parentheses matter: with braces this would be a vector of two elements, the count and
    // the value.
    return Bytes(count, value);
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Ramp(size_t count)
{
    // Values wrap after 255, so a ramp longer than 256 steps from 255 back to 0.
    Bytes ramp(count);
    for (size_t i = 0; i < count; ++i)
        ramp[i] = static_cast<uint8_t>(i);
    return ramp;
}

// The body leaves out the header and the end marker, which the test adds through Stream with the
// pixel count as width and a height of 1.
struct WorkedGreyStream {
    std::string name;
    Bytes pixels;
    Bytes body;
};

TEST(QoiGrey, WorkedStreamsEncodeAndDecodeAsGiven)
{
    // The top two bits of a tag give the group and the low six its count minus one. In the first
    // case 0x80 brings one literal, 0xC3 a run of 4 and 0x82 three literals, 8 pixels in all. In
    // the ramp 0x4D announces 14 bytes of two deltas each, where a nibble of 9 means +1, so 1 + 28
    // + 3 = 32. The 150 equal pixels split into 1 + 62 + 62 + 22 + 3.
    const WorkedGreyStream cases[] = {
        {"eight equal pixels", Repeat(8, 10), {0x80, 0x0A, 0xC3, 0x82, 0x0A, 0x0A, 0x0A}},
        {"ramp of 32", Ramp(32), Concat({{0x80, 0x00, 0x4D}, Repeat(14, 0x99), {0x82, 0x1D, 0x1E, 0x1F}})},
        {"one pixel", {0x5A}, {0x80, 0x5A}},
        {"two pixels", {0x11, 0xEE}, {0x80, 0x11, 0x80, 0xEE}},
        {"150 equal pixels", Repeat(150, 0x42), {0x80, 0x42, 0xFD, 0xFD, 0xD5, 0x82, 0x42, 0x42, 0x42}},
    };
    for (const WorkedGreyStream& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t width = static_cast<uint32_t>(c.pixels.size());
        const Bytes expected = Stream(width, 1, 1, c.body);
        // Encoding is compared byte for byte, so a different choice of groups fails here even if
        // it would decode to the same pixels. The general functions must agree with the grey ones.
        EXPECT_EQ(Encode(qoi_grey_encode, c.pixels, {width, 1, 1, 0}), expected);
        EXPECT_EQ(Encode(qoi_encode, c.pixels, {width, 1, 1, 0}), expected);
        qoi_desc desc{};
        EXPECT_EQ(Decode(qoi_grey_decode, expected, 1, desc), c.pixels);
        EXPECT_EQ(desc.width, width);
        EXPECT_EQ(desc.height, 1u);
        EXPECT_EQ(desc.channels, 1);
        EXPECT_EQ(Decode(qoi_decode, expected, 0), c.pixels);
    }
}

TEST(QoiGrey, ImagesOfManySizesAndContentsDecodeToThemselves)
{
    std::vector<std::pair<std::string, Bytes>> images;
    // Every length from 1 to 80 is tried, which passes 64, the largest count that six bits can
    // hold, and covers many different leftovers at the end of a picture.
    for (size_t count = 1; count <= 80; ++count)
        images.emplace_back("mixed " + std::to_string(count), QuarnTest::MixedImage(count, 1, static_cast<uint32_t>(count)));
    images.emplace_back("mixed large", QuarnTest::MixedImage(20'000, 1, 7));
    images.emplace_back("noise", QuarnTest::NoiseImage(5'000));
    images.emplace_back("camera", QuarnTest::CameraLikeImage(200, 100, 1));
    // The differences are +8 and -8 in turn. With a nibble of 9 for +1, a nibble reaches from -8
    // to +7, so one step lies on the edge and the other just beyond it.
    images.emplace_back("alternating steps of 8", [] {
        Bytes steps(500);
        for (size_t i = 0; i < steps.size(); ++i)
            steps[i] = static_cast<uint8_t>(i % 2 == 0 ? 100 : 108);
        return steps;
    }());
    images.emplace_back("wrapping ramp", Ramp(700));
    for (const auto& [name, pixels] : images) {
        SCOPED_TRACE(name);
        const qoi_desc desc{static_cast<uint32_t>(pixels.size()), 1, 1, 1};
        const std::optional<Bytes> stream = Encode(qoi_grey_encode, pixels, desc);
        ASSERT_TRUE(stream.has_value());
        // The bound allows two bytes for each pixel, a tag and a literal, plus 14 bytes of header
        // and 8 of end marker. The worked stream of two pixels reaches it exactly: 4 + 22 = 26.
        EXPECT_LE(stream->size(), 2 * pixels.size() + 22);
        EXPECT_EQ(Decode(qoi_grey_decode, *stream), pixels);
    }
    // A picture of several rows codes its pixels as one sequence.
    const Bytes camera = QuarnTest::CameraLikeImage(64, 48, 1);
    const std::optional<Bytes> stream = Encode(qoi_grey_encode, camera, {64, 48, 1, 0});
    ASSERT_TRUE(stream.has_value());
    qoi_desc desc{};
    EXPECT_EQ(Decode(qoi_decode, *stream, 1, desc), camera);
    EXPECT_EQ(desc.width, 64u);
    EXPECT_EQ(desc.height, 48u);
}

TEST(QoiGrey, GroupsReachingPastTheLastPixelAreCutThere)
{
    struct Case {
        std::string name;
        uint32_t pixels;
        Bytes body;
        Bytes expected;
    };
    // A group may promise more pixels than the picture has left, as long as its own bytes are all
    // there. In the third case 0x41 brings two bytes, so four deltas of +1 starting from 0, and
    // the fourth is dropped. In the last case 0x00 skips one pixel, and the run of one after it
    // still repeats the 7.
    const Case cases[] = {
        {"literal block of 5 for 4 pixels", 4, {0x84, 1, 2, 3, 4, 5}, {1, 2, 3, 4}},
        {"run of 64 for 3 pixels", 3, {0x80, 9, 0xFF}, {9, 9, 9}},
        {"delta pairs for an odd count", 3, {0x41, 0x99, 0x99}, {1, 2, 3}},
        // A skipped pixel reads as 0; the groups go on from the earlier value.
        {"skipped pixel", 3, {0x80, 7, 0x00, 0xC0}, {7, 0, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(qoi_grey_decode, Stream(c.pixels, 1, 1, c.body)), c.expected);
    }
}

TEST(QoiGrey, StreamsThatCannotGiveTheirPixelsAreRefused)
{
    // A literal block of two for a picture of two pixels, 14 + 3 + 8 = 25 bytes long. Several
    // cases below are this stream with one thing changed.
    const Bytes fine = Stream(2, 1, 1, {0x81, 1, 2});
    struct Case {
        std::string name;
        Bytes stream;
        int channels;
    };
    // The first four bodies run out too early: 0x83 promises four literals but only three precede
    // the end marker, and 0x41 promises two delta bytes but has one. The marker's bytes must not
    // be taken as data. The last case has 21 bytes, one below the minimum.
    const Case cases[] = {
        {"groups end before the last pixel", Stream(4, 1, 1, {0x81, 1, 2}), 0},
        {"no groups at all", Stream(1, 1, 1, {}), 0},
        {"literal block reaching into the end marker", Stream(4, 1, 1, {0x83, 1, 2, 3}), 0},
        {"delta pairs reaching into the end marker", Stream(4, 1, 1, {0x41, 0x99}), 0},
        {"two channels in the header", Stream(2, 1, 2, {0x81, 1, 2}), 0},
        {"three channels asked for", fine, 3},
        {"negative channels asked for", fine, -1},
        {"colorspace 2", Stream(2, 1, 1, {0x81, 1, 2}, 2), 0},
        {"zero width", Stream(0, 1, 1, {0x81, 1, 2}), 0},
        {"zero height", Stream(2, 0, 1, {0x81, 1, 2}), 0},
        {"400 million pixels", Stream(20'000, 20'000, 1, {0x81, 1, 2}), 0},
        {"largest header values", Stream(0xFFFFFFFF, 0xFFFFFFFF, 1, {0x81, 1, 2}), 0},
        {"wrong magic", [&] { Bytes s = fine; s[3] = 'g'; return s; }(), 0},
        {"shorter than header and end marker", Bytes(fine.begin(), fine.begin() + 21), 0},
    };
    // The unchanged stream has to decode, otherwise the refusals below would prove nothing.
    ASSERT_TRUE(Decode(qoi_grey_decode, fine).has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(qoi_grey_decode, c.stream, c.channels), std::nullopt);
        EXPECT_EQ(Decode(qoi_decode, c.stream, c.channels), std::nullopt);
    }
    // A colour header is the colour decoder's business.
    EXPECT_EQ(Decode(qoi_grey_decode, Stream(2, 1, 3, {0x81, 1, 2})), std::nullopt);
    qoi_desc desc{};
    // A length of 30 is above the 22-byte minimum, so it is the null pointer that has to cause the
    // refusal and not the size.
    EXPECT_EQ(qoi_grey_decode(nullptr, 30, &desc, 0), nullptr);
    EXPECT_EQ(qoi_grey_decode(fine.data(), static_cast<int>(fine.size()), nullptr, 0), nullptr);
    EXPECT_EQ(qoi_grey_decode(fine.data(), -1, &desc, 0), nullptr);
}

// The colour images the reference is compared on: every chunk kind, runs
// across the chunk limit and at the end, 1 × 1 to wide pictures.
std::vector<std::pair<std::string, qoi_desc>> ColourShapes()
{
    // A colour run chunk holds at most 62 pixels, so the widths 63 to 65 lie around that limit. A
    // flat black row of 63 in three channels equals the starting pixel and needs a run of 62 and
    // one of 1.
    std::vector<std::pair<std::string, qoi_desc>> shapes;
    for (uint8_t channels : {3, 4}) {
        const std::string suffix = " x" + std::to_string(channels);
        for (uint32_t width : {1u, 2u, 3u, 7u, 63u, 64u, 65u})
            shapes.emplace_back("row of " + std::to_string(width) + suffix, qoi_desc{width, 1, channels, 0});
        shapes.emplace_back("block" + suffix, qoi_desc{300, 70, channels, 1});
    }
    return shapes;
}

TEST(QoiColour, StreamsMatchTheReferenceCoderBothWays)
{
    uint32_t seed = 0;
    for (const auto& [name, desc] : ColourShapes()) {
        const size_t bytes = size_t{desc.width} * desc.height * desc.channels;
        // The initialisers are evaluated in order, so the raised seed gives each mixed, noise and
        // camera picture its own number.
        const std::pair<std::string, Bytes> images[] = {
            {"mixed", QuarnTest::MixedImage(size_t{desc.width} * desc.height, desc.channels, ++seed)},
            {"noise", QuarnTest::NoiseImage(bytes, ++seed)},
            {"camera", QuarnTest::CameraLikeImage(desc.width, desc.height, desc.channels, ++seed)},
            {"flat", Repeat(bytes, 0)},
        };
        for (const auto& [kind, pixels] : images) {
            SCOPED_TRACE(name + ", " + kind);
            const std::optional<Bytes> ours = Encode(qoi_colour_encode, pixels, desc);
            const std::optional<Bytes> reference = ReferenceEncode(pixels, desc);
            ASSERT_TRUE(ours.has_value());
            ASSERT_TRUE(reference.has_value());
            // Equal bytes are asked for, not just equal pixels. The crossed decodes below still
            // run after a mismatch and then show whether the differing stream is at least readable
            // by the other side.
            EXPECT_EQ(*ours, *reference);
            EXPECT_EQ(ReferenceDecode(*ours, 0), pixels);
            EXPECT_EQ(Decode(qoi_colour_decode, *reference), pixels);
            EXPECT_EQ(Encode(qoi_encode, pixels, desc), ours);
            EXPECT_EQ(Decode(qoi_decode, *reference), pixels);
        }
    }
}

TEST(QoiColour, DecodingIntoOtherChannelCountsMatchesTheReference)
{
    for (uint8_t channels : {3, 4}) {
        const Bytes pixels = QuarnTest::MixedImage(500, channels, channels);
        const std::optional<Bytes> stream = ReferenceEncode(pixels, {50, 10, channels, 0});
        ASSERT_TRUE(stream.has_value());
        for (int out : {0, 3, 4}) {
            SCOPED_TRACE("stream of " + std::to_string(channels) + " channels into " + std::to_string(out));
            qoi_desc desc{};
            const std::optional<Bytes> decoded = Decode(qoi_colour_decode, *stream, out, desc);
            EXPECT_EQ(decoded, ReferenceDecode(*stream, out));
            // desc keeps the count stored in the stream, whatever count the output was asked for.
            EXPECT_EQ(desc.channels, channels);
        }
    }
    // Without RGBA chunks a three-channel stream gives alpha 255.
    const std::optional<Bytes> rgba =
        Decode(qoi_colour_decode, Stream(2, 1, 3, {0xFE, 10, 20, 30, 0xC0}), 4);
    // 0xFE sets red, green and blue and leaves alpha at its starting value of 255; 0xC0 is a run
    // of one that repeats the pixel.
    EXPECT_EQ(rgba, (Bytes{10, 20, 30, 255, 10, 20, 30, 255}));
}

TEST(QoiColour, UsedUpChunksRepeatTheLastPixelButChunksCutByTheEndMarkerFail)
{
    // 0x56 holds three two-bit differences offset by 2: 1, 1 and 2 stand for -1, -1 and 0, which
    // turns 10, 20, 30 into 9, 19, 30. With no chunks left, pixels three and four repeat that
    // value.
    const Bytes shortOfChunks = Stream(4, 1, 3, {0xFE, 10, 20, 30, 0x56});
    const Bytes expected = {10, 20, 30, 9, 19, 30, 9, 19, 30, 9, 19, 30};
    EXPECT_EQ(Decode(qoi_colour_decode, shortOfChunks), expected);
    EXPECT_EQ(ReferenceDecode(shortOfChunks, 0), expected);
    // Chunks after the last pixel and the end marker's content are not looked at.
    Bytes extra = Stream(1, 1, 3, {0xFE, 10, 20, 30, 0xFE, 1, 2, 3});
    extra.back() = 0x55;
    EXPECT_EQ(Decode(qoi_colour_decode, extra), (Bytes{10, 20, 30}));

    // Chunks that end right before the end marker are whole.
    EXPECT_EQ(Decode(qoi_colour_decode, Stream(1, 1, 4, {0xFF, 1, 2, 3, 4})), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(Decode(qoi_colour_decode, Stream(1, 1, 3, {0xFE, 1, 2, 3})), (Bytes{1, 2, 3}));
    // Here 0xA0 carries a green difference of 0 with an offset of 32, and 0x88 two differences of
    // 0 with an offset of 8, so the black starting pixel stays as it is.
    EXPECT_EQ(Decode(qoi_colour_decode, Stream(1, 1, 3, {0xA0, 0x88})), (Bytes{0, 0, 0}));

    // Each body lacks the last byte of its only chunk. Reading on would take the first zero of the
    // end marker as a colour value, so the whole stream is refused.
    const std::pair<std::string, Bytes> cut[] = {
        {"RGB", {0xFE, 10, 20}},
        {"RGBA", {0xFF, 10, 20, 30}},
        {"LUMA", {0x80}},
    };
    for (const auto& [kind, body] : cut) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(Decode(qoi_colour_decode, Stream(2, 1, 4, body)), std::nullopt);
    }
}

TEST(QoiColour, StreamsAndArgumentsOutsideTheFormatAreRefused)
{
    const Bytes fine = Stream(1, 1, 3, {0xFE, 1, 2, 3});
    struct Case {
        std::string name;
        Bytes stream;
        int channels;
    };
    const Case cases[] = {
        {"grey stream", Stream(1, 1, 1, {0x80, 1}), 0},
        {"two channels in the header", Stream(1, 1, 2, {0xFE, 1, 2, 3}), 0},
        {"five channels in the header", Stream(1, 1, 5, {0xFE, 1, 2, 3}), 0},
        {"one channel asked for", fine, 1},
        {"five channels asked for", fine, 5},
        {"colorspace 2", Stream(1, 1, 3, {0xFE, 1, 2, 3}, 2), 0},
        {"zero width", Stream(0, 1, 3, {0xFE, 1, 2, 3}), 0},
        {"zero height", Stream(1, 0, 3, {0xFE, 1, 2, 3}), 0},
        {"400 million pixels", Stream(20'000, 20'000, 3, {0xFE, 1, 2, 3}), 0},
        {"largest header values", Stream(0xFFFFFFFF, 0xFFFFFFFF, 4, {0xFE, 1, 2, 3}), 0},
        {"wrong magic", [&] { Bytes s = fine; s[0] = 'Q'; return s; }(), 0},
        {"shorter than header and end marker", Bytes(fine.begin(), fine.begin() + 21), 0},
    };
    // Shows that the base stream is accepted before its altered copies are expected to fail.
    ASSERT_TRUE(Decode(qoi_colour_decode, fine).has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(qoi_colour_decode, c.stream, c.channels), std::nullopt);
    }
    qoi_desc desc{};
    EXPECT_EQ(qoi_colour_decode(nullptr, 30, &desc, 0), nullptr);
    EXPECT_EQ(qoi_colour_decode(fine.data(), static_cast<int>(fine.size()), nullptr, 0), nullptr);
}

TEST(Qoi, DecoderLeavesTheRefusedHeaderInDesc)
{
    qoi_desc desc{};
    // The decoder fills in the header fields before it refuses the channel count, so a caller can
    // still see what the stream claimed.
    EXPECT_EQ(Decode(qoi_decode, Stream(640, 480, 2, {0x80, 1}), 0, desc), std::nullopt);
    EXPECT_EQ(desc.width, 640u);
    EXPECT_EQ(desc.height, 480u);
    EXPECT_EQ(desc.channels, 2);
    // A grey stream asked for in three channels passes neither variant.
    EXPECT_EQ(Decode(qoi_decode, Stream(1, 1, 1, {0x80, 1}), 3), std::nullopt);
}

TEST(Qoi, EncodersRefuseDescriptionsOutsideTheirVariant)
{
    // 64 bytes are enough for 4 x 4 pixels of up to four channels. Five channels or 400 million
    // pixels would need more, so those descriptions must be refused before any pixel is read.
    const Bytes pixels(64, 7);
    int length = 0;
    struct Case {
        std::string name;
        Encoder encoder;
        qoi_desc desc;
    };
    const Case cases[] = {
        {"colour of 1 channel", qoi_colour_encode, {4, 4, 1, 0}},
        {"colour of 2 channels", qoi_colour_encode, {4, 4, 2, 0}},
        {"colour of 5 channels", qoi_colour_encode, {4, 4, 5, 0}},
        {"grey of 3 channels", qoi_grey_encode, {4, 4, 3, 0}},
        {"grey of 0 channels", qoi_grey_encode, {4, 4, 0, 0}},
        {"any of 2 channels", qoi_encode, {4, 4, 2, 0}},
        {"colorspace 2", qoi_encode, {4, 4, 3, 2}},
        {"grey colorspace 2", qoi_encode, {4, 4, 1, 2}},
        {"zero width", qoi_encode, {0, 4, 3, 0}},
        {"zero height", qoi_encode, {4, 0, 1, 0}},
        {"400 million pixels", qoi_encode, {20'000, 20'000, 3, 0}},
        {"grey of 400 million pixels", qoi_encode, {400'000'000, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, because a refusing encoder must leave the length untouched.
        length = -1;
        EXPECT_EQ(c.encoder(pixels.data(), &c.desc, &length), nullptr);
        EXPECT_EQ(length, -1);
    }
    const qoi_desc desc{4, 4, 3, 0};
    for (Encoder encoder : {qoi_encode, qoi_colour_encode, qoi_grey_encode}) {
        EXPECT_EQ(encoder(nullptr, &desc, &length), nullptr);
        EXPECT_EQ(encoder(pixels.data(), nullptr, &length), nullptr);
        EXPECT_EQ(encoder(pixels.data(), &desc, nullptr), nullptr);
    }
}

TEST(Qoi, OneChannelGoesToTheGreyVariantAndThreeOrFourToColour)
{
    const Bytes pixels = QuarnTest::MixedImage(12, 1, 3);
    const std::optional<Bytes> grey = Encode(qoi_encode, pixels, {4, 3, 1, 0});
    ASSERT_TRUE(grey.has_value());
    // Byte 12 of the header is the channel count, after 4 bytes of magic and 4 each for width and
    // height. It is what tells the two variants apart when decoding.
    EXPECT_EQ((*grey)[12], 1);
    EXPECT_EQ(grey, Encode(qoi_grey_encode, pixels, {4, 3, 1, 0}));
    EXPECT_EQ(Decode(qoi_colour_decode, *grey), std::nullopt);
    EXPECT_EQ(Decode(qoi_decode, *grey, 1), pixels);
    // The same bytes as a colour picture of 4 pixels.
    const std::optional<Bytes> colour = Encode(qoi_encode, pixels, {4, 1, 3, 0});
    ASSERT_TRUE(colour.has_value());
    EXPECT_EQ((*colour)[12], 3);
    // Neither variant accepts the other's stream; only qoi_decode reads both.
    EXPECT_EQ(Decode(qoi_grey_decode, *colour), std::nullopt);
    EXPECT_EQ(Decode(qoi_decode, *colour), pixels);
}

} // namespace
