// Channel deinterleaving and channel splitting through the image factory:
// plane order for every kind of interleaving, packed planes that begin inside
// a packing group, the Shallow and Len variants, and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "Quarn/PixelFormat.h"
#include "sdk/imaging/ImageOperationsTestSupport.h"
#include "sdk/imaging/PFNCCustom.h"

namespace {

using namespace Quarn;
using namespace quarn::test;

// Adds nothing to FactoryTest; it only gives the tests below a suite name of their own.
class DeinterleaveChannelsTest : public FactoryTest {};

// Plane k of the planar samples: sample planes × i + k of the source.
std::vector<uint32_t> Planar(const std::vector<uint32_t>& samples, size_t planes)
{
    std::vector<uint32_t> planar;
    // Goes plane by plane and steps over the other channels: six samples in two planes are read at
    // 0, 2, 4 and then at 1, 3, 5.
    for (size_t k = 0; k < planes; ++k)
        for (size_t i = k; i < samples.size(); i += planes)
            planar.push_back(samples[i]);
    return planar;
}

// Source and expected are raw image bytes. The result height is the source height times the
// channel count. The width is divided by that count for the Dual and Quad formats, where it counts
// samples (DualMono8 4 × 1 gives 2 × 2), but stays the same for the Polarized formats, where one
// pixel already holds all its channels (PolarizedDolpAngle_Mono8 2 × 1 also gives 2 × 2).
struct PlaneCase {
    const char* what;
    uint64_t format;
    size_t width;
    size_t height;
    std::vector<uint8_t> source;
    uint64_t result;
    size_t resultWidth;
    size_t resultHeight;
    std::vector<uint8_t> expected;
};

TEST_F(DeinterleaveChannelsTest, PlanesFollowOneAnotherInTheSingleChannelFormat)
{
    // Each value equals its position, so the expected bytes show where they came from: with four
    // channels the first plane is 0, 4, the second 1, 5.
    std::vector<uint8_t> counting(8);
    std::iota(counting.begin(), counting.end(), 0);
    // 16-bit samples move as byte pairs: in the DualBayerGR16 case (1,2) (3,4) (5,6) (7,8) becomes
    // (1,2) (5,6) (3,4) (7,8). In the Stokes case the second and third planes also change value,
    // 0x80 to 0x00 and 0x00 to 0x80, while 10 and 20 pass through.
    const std::vector<PlaneCase> cases = {
        {"DualMono8", DualMono8, 4, 1, {10, 20, 11, 21}, Mono8, 2, 2, {10, 11, 20, 21}},
        {"QuadMono8", QuadMono8, 8, 1, counting, Mono8, 2, 4, {0, 4, 1, 5, 2, 6, 3, 7}},
        {"DualBayerGR16 moves whole words", DualBayerGR16, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8}, BayerGR16, 1, 4,
         {1, 2, 5, 6, 3, 4, 7, 8}},
        {"QuadBayerBG12 keeps the pattern", QuadBayerBG12, 4, 1, {1, 2, 3, 4, 5, 6, 7, 8}, BayerBG12, 1, 4,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"PolarizedDolpAngle_Mono8", PolarizedDolpAngle_Mono8, 2, 1, {0xD0, 0xA0, 0xD1, 0xA1}, Mono8, 2, 2,
         {0xD0, 0xD1, 0xA0, 0xA1}},
        {"PolarizedDolpAolp_BayerRG12", PolarizedDolpAolp_BayerRG12, 2, 1, {1, 0, 2, 0, 3, 0, 4, 0}, BayerRG12, 2, 2,
         {1, 0, 3, 0, 2, 0, 4, 0}},
        {"PolarizedAngles_0d_45d_90d_135d_BayerRG8", PolarizedAngles_0d_45d_90d_135d_BayerRG8, 2, 1, counting,
         BayerRG8, 2, 4, {0, 4, 1, 5, 2, 6, 3, 7}},
        {"PolarizedStokes_S0_S1_S2_S3_Mono8 inverts the top bit of S1 and S2", PolarizedStokes_S0_S1_S2_S3_Mono8, 1, 1,
         {10, 0x80, 0x00, 20}, Mono8, 1, 4, {10, 0x00, 0x80, 20}},
        {"DualMono10p of eight samples", DualMono10p, 8, 1,
         Encode(Layout::P10p, {1, 101, 2, 102, 3, 103, 4, 1023}), Mono10p, 4, 2,
         Encode(Layout::P10p, {1, 2, 3, 4, 101, 102, 103, 1023})},
        {"DualBayerGB12Packed", DualBayerGB12Packed, 4, 1, Encode(Layout::P12Packed, {0xAAA, 0xBBB, 0xCCC, 0xDDD}),
         BayerGB12Packed, 2, 2, Encode(Layout::P12Packed, {0xAAA, 0xCCC, 0xBBB, 0xDDD})},
        {"PolarizedDolpAolp_Mono12p", PolarizedDolpAolp_Mono12p, 3, 1,
         Encode(Layout::P12p, {0x111, 0x999, 0x222, 0xAAA, 0x333, 0xBBB}), Mono12p, 3, 2,
         Encode(Layout::P12p, {0x111, 0x222, 0x333, 0x999, 0xAAA, 0xBBB})},
        {"PolarizedDolpAngle_BayerRG12p", PolarizedDolpAngle_BayerRG12p, 1, 1, Encode(Layout::P12p, {0x123, 0xFED}),
         BayerRG12p, 1, 2, Encode(Layout::P12p, {0x123, 0xFED})},
    };
    for (const PlaneCase& c : cases) {
        SCOPED_TRACE(c.what);
        ImagePtr source = MakeImage(c.format, c.width, c.height, c.source);
        // Samples are rearranged and not widened, so the result needs as many bytes as the source.
        EXPECT_EQ(ImageFactory::DeinterleaveChannelsLen(source.get()), c.source.size());
        ImagePtr result(ImageFactory::DeinterleaveChannels(source.get()));
        EXPECT_EQ(result->GetPixelFormat(), c.result);
        EXPECT_EQ(result->GetWidth(), c.resultWidth);
        EXPECT_EQ(result->GetHeight(), c.resultHeight);
        EXPECT_EQ(Bytes(result.get()), c.expected);
    }
}

// Planes of packed samples that start and end inside packing groups, in
// every packed layout, against the reference coder.
TEST_F(DeinterleaveChannelsTest, PackedPlanesMayBeginInsideAGroup)
{
    struct Packed {
        uint64_t dual;
        uint64_t quad;
        Layout layout;
        unsigned bits;
    };
    for (const Packed& p : {Packed{DualMono10p, QuadMono10p, Layout::P10p, 10},
                            Packed{DualMono10Packed, QuadMono10Packed, Layout::P10Packed, 10},
                            Packed{DualMono12p, QuadMono12p, Layout::P12p, 12},
                            Packed{DualMono12Packed, QuadMono12Packed, Layout::P12Packed, 12}}) {
        // The size_t{} braces give both pairs the same type, which a braced list in a range-for
        // requires.
        for (const auto& [format, planes] : {std::pair{p.dual, size_t{2}}, std::pair{p.quad, size_t{4}}}) {
            SCOPED_TRACE(GetPixelFormatName(static_cast<PfncFormat_>(format)));
            // Gives three samples per plane in each of three rows, nine in total. In 10p that is
            // 90 bits, so the second plane starts two bits into a byte; at 12 bits per sample it
            // is 108, half a byte in. The odd count also splits the two-sample groups of the
            // Packed layouts.
            const size_t width = 3 * planes;
            const std::vector<uint32_t> samples = RandomSamples(width * 3, p.bits, 7);
            ImagePtr source = MakeImage(format, width, 3, Encode(p.layout, samples));
            ImagePtr result(ImageFactory::DeinterleaveChannels(source.get()));
            EXPECT_EQ(Decode(p.layout, Bytes(result.get()), samples.size()), Planar(samples, planes));
            // Comparing bytes as well covers the length and the unused bits after the last sample:
            // 18 samples in 10p fill 180 of 184 bits.
            EXPECT_EQ(Bytes(result.get()), Encode(p.layout, Planar(samples, planes)));
        }
    }
}

TEST_F(DeinterleaveChannelsTest, ShallowFillsTheCallersBufferAndLenAnswersForAnyFormat)
{
    ImagePtr dual = MakeImage(DualMono8, 4, 1, {1, 2, 3, 4});
    std::vector<uint8_t> buffer(6, 0xEE);
    // The image uses buffer as its data, so buffer has to outlive it; being declared first, it is
    // destroyed last. The filled size is the 6 bytes handed in, although only 4 are written and
    // the last two keep 0xEE.
    ImagePtr result(ImageFactory::DeinterleaveChannelsShallow(buffer.data(), buffer.size(), dual.get()));
    EXPECT_EQ(result->GetData(), buffer.data());
    EXPECT_EQ(result->GetSizeFilled(), 6u);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 3, 2, 4, 0xEE, 0xEE}));

    ImagePtr mono8 = MakeImage(Mono8, 3, 2, std::vector<uint8_t>(6));
    // Mono8 cannot be deinterleaved, as the refusals below show, yet its length is answered: 3 × 2
    // pixels of one byte.
    EXPECT_EQ(ImageFactory::DeinterleaveChannelsLen(mono8.get()), 6u);
}

TEST_F(DeinterleaveChannelsTest, RefusalsNameTheirCheck)
{
    ImagePtr mono8 = MakeImage(Mono8, 2, 1, {1, 2});
    ImagePtr polarize = MakeImage(PolarizeMono16, 1, 1, {1, 2});
    ImagePtr oddDual = MakeImage(DualMono8, 3, 2, std::vector<uint8_t>(6));
    // Needs 4 bytes, so the size of 3 passed to the Shallow call below is one short.
    ImagePtr dual = MakeImage(DualMono16, 2, 1, {1, 2, 3, 4});
    // A 4 × 1 image of 16-bit samples needs 8 bytes, so 7 is one short.
    std::vector<uint8_t> shortData(7);
    auto shortQuad = ForeignImage(QuadMono16, 4, 1, shortData);
    std::vector<uint8_t> tiny(4);
    // Three times 2^63 − 1 exceeds a 64-bit size_t, so the length has to be refused rather than
    // wrap round to a smaller number. The expected text spells out this width, so it holds only
    // where size_t has 64 bits.
    auto overflowing = ForeignImage(DualMono10p, SIZE_MAX / 2, 3, tiny);
    std::vector<uint8_t> buffer(4);
    uint8_t* noBuffer = nullptr;

    // The function named in each text tells which step refused: Mono8 fails in working out the
    // result height, an odd width in the result width, and PolarizeMono16 for want of an
    // algorithm. SplitChannels refuses Mono8 through the same Height check.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { ImageFactory::DeinterleaveChannels(mono8.get()); },
         "OutOfRangeException: unhandled pixel format (ImageFactoryDeinterleaveChannels, Height)"},
        {[&] { ImageFactory::DeinterleaveChannels(polarize.get()); },
         "InvalidArgumentException: deinterleave channels algorithm not available for pixel format PolarizeMono16 "
         "(ImageFactoryInternal, implNone)"},
        {[&] { ImageFactory::DeinterleaveChannels(oddDual.get()); },
         "OutOfRangeException: width 3 is not a multiple of the 2 channels (ImageFactoryDeinterleaveChannels, Width)"},
        {[&] { ImageFactory::DeinterleaveChannels(shortQuad.get()); },
         "OutOfRangeException: invalid pixel format (ImageFactoryDeinterleaveChannels, Len)"},
        {[&] { ImageFactory::DeinterleaveChannelsLen(overflowing.get()); },
         "OutOfRangeException: 9223372036854775807 x 3 pixels of DualMono10p do not fit in memory "
         "(ImageFactoryDeinterleaveChannels, Len)"},
        {[&] { ImageFactory::DeinterleaveChannelsShallow(buffer.data(), 3, dual.get()); },
         "AccessException: insufficient buffer (ImageFactoryInternal, createShallow)"},
        {[&] { ImageFactory::DeinterleaveChannelsShallow(noBuffer, 4, dual.get()); },
         "InvalidArgumentException: Ddata is null (DeinterleaveChannelsShallow) (ImageFactory, CheckParam)"},
        {[&] { ImageFactory::DeinterleaveChannelsShallow(buffer.data(), 0, dual.get()); },
         "InvalidArgumentException: Param is 0 (DeinterleaveChannelsShallow) (ImageFactory, CheckParam)"},
        {[&] { ImageFactory::DeinterleaveChannelsShallow(buffer.data(), 4, nullptr); },
         "InvalidArgumentException: Image is null (DeinterleaveChannelsShallow) (ImageFactory, CheckParam)"},
        {[&] { ImageFactory::DeinterleaveChannelsLen(nullptr); },
         "InvalidArgumentException: Image is null (DeinterleaveChannelsLen) (ImageFactory, CheckParam)"},
        {[&] { ImageFactory::SplitChannels(mono8.get()); },
         "OutOfRangeException: unhandled pixel format (ImageFactoryDeinterleaveChannels, Height)"},
    };
    for (const auto& [call, message] : cases)
        EXPECT_EQ(Thrown(call), message);
    // The refused Shallow calls must not have written to the caller's buffer.
    EXPECT_EQ(buffer, std::vector<uint8_t>(4, 0));
}

// The 4 × 2 source gives two separate 2 × 2 images, where DeinterleaveChannels would stack the
// planes in one image of 2 × 4.
TEST_F(DeinterleaveChannelsTest, SplitChannelsGivesOneImageWithItsOwnDataPerChannel)
{
    const std::vector<uint8_t> data{1, 2, 3, 4, 5, 6, 7, 8};
    ImagePtr source = MakeImage(DualMono8, 4, 2, data);
    std::vector<IImage*> planes = ImageFactory::SplitChannels(source.get());
    // Fatal, because the next lines index the vector. The returned images belong to the caller,
    // and an ImagePtr takes over each of them.
    ASSERT_EQ(planes.size(), 2u);
    ImagePtr first(planes[0]);
    ImagePtr second(planes[1]);
    for (IImage* plane : planes) {
        EXPECT_EQ(plane->GetPixelFormat(), Mono8);
        EXPECT_EQ(plane->GetWidth(), 2u);
        EXPECT_EQ(plane->GetHeight(), 2u);
    }
    EXPECT_EQ(Bytes(first.get()), (std::vector<uint8_t>{1, 3, 5, 7}));
    EXPECT_EQ(Bytes(second.get()), (std::vector<uint8_t>{2, 4, 6, 8}));
    // With both planes destroyed the source must still read the same, so releasing a plane may not
    // release or alter the source's data.
    first.reset();
    second.reset();
    EXPECT_EQ(Bytes(source.get()), data);
}

// Planes of three 10p samples end inside a group: each plane is packed on its own.
TEST_F(DeinterleaveChannelsTest, SplitChannelsRepacksPlanesThatDoNotFillWholeGroups)
{
    for (const auto& [format, plane, layout] :
         {std::tuple{QuadMono10p, Mono10p, Layout::P10p}, std::tuple{DualBayerRG12Packed, BayerRG12Packed,
                                                                     Layout::P12Packed}}) {
        const size_t planes = format == QuadMono10p ? 4 : 2;
        const std::vector<uint32_t> samples = RandomSamples(3 * planes, layout == Layout::P10p ? 10 : 12, 3);
        // Three 10-bit samples fill 30 bits and three 12-bit ones 36, so if the planes were packed
        // in one run, the second would begin inside a byte. After the split each plane starts at
        // the first bit of its own data.
        ImagePtr source = MakeImage(format, 3 * planes, 1, Encode(layout, samples));
        std::vector<IImage*> images = ImageFactory::SplitChannels(source.get());
        ASSERT_EQ(images.size(), planes);
        const std::vector<uint32_t> planar = Planar(samples, planes);
        for (size_t k = 0; k < planes; ++k) {
            ImagePtr image(images[k]);
            EXPECT_EQ(image->GetPixelFormat(), plane);
            EXPECT_EQ(image->GetWidth(), 3u);
            // Takes samples 3k to 3k + 2 of the planar order and encodes them afresh: for k = 1
            // these are 3, 4 and 5.
            EXPECT_EQ(Bytes(image.get()),
                      Encode(layout, std::vector<uint32_t>(planar.begin() + 3 * k, planar.begin() + 3 * k + 3)));
        }
    }
}

} // namespace
