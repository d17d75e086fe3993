// Grey and colour, range scaling and channel reordering against scalar oracles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ImagePrimsTestSupport.h"
#include "platform/imageprims/src/GreyRows.h"

namespace imgprim_test {
namespace {

using imgprim::ColourOrder;

// Three rows make the steps matter, and a width of 7 stays below one 16-pixel vector step.
const Size kOddSize{7, 3};

TEST(GreyToColour, Copies8BitGreyToThreeChannelsAndTheFourthValue)
{
    TestImage<uint8_t> grey(kOddSize.width, kOddSize.height, 1);
    grey.randomise(11);
    TestImage<uint8_t> colour(grey.width, grey.height, 4);
    ExpectWritesExactly<uint8_t>(colour, [&] {
        return imgprim::GreyToColour(grey.data(), grey.step(), colour.data(), colour.step(), grey.size(), 0);
    });
    for (int y = 0; y < grey.height; ++y) {
        for (int x = 0; x < grey.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(colour.at(x, y, c), grey.at(x, y));
            }
            EXPECT_EQ(colour.at(x, y, 3), 0);
        }
    }
    // A second call with another value proves that the fourth channel comes from the argument and
    // is not a fixed zero. The status is asserted first, and the pixel read, (6, 2), is the last
    // one of the 7 x 3 image.
    ASSERT_EQ(imgprim::GreyToColour(grey.data(), grey.step(), colour.data(), colour.step(), grey.size(), 77),
              Status::Ok);
    EXPECT_EQ(colour.at(6, 2, 3), 77);
}

TEST(GreyToColour, Copies16BitGreyToThreeChannels)
{
    TestImage<uint16_t> grey(kOddSize.width, kOddSize.height, 1);
    grey.randomise(12);
    TestImage<uint16_t> colour(grey.width, grey.height, 3);
    ExpectWritesExactly<uint16_t>(colour, [&] {
        return imgprim::GreyToColour(grey.data(), grey.step(), colour.data(), colour.step(), grey.size());
    });
    for (int y = 0; y < grey.height; ++y) {
        for (int x = 0; x < grey.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(colour.at(x, y, c), grey.at(x, y));
            }
        }
    }
}

// The stated integer formulas, and the real-valued BT.601 luma within 1.
template <typename T>
int64_t Luma(int64_t r, int64_t g, int64_t b)
{
    // The weights sum to 16384, which is 2 to the 14th, so equal channels map to themselves and
    // white stays 255. Adding 8192, half the divisor, rounds to nearest: pure red gives 4899 * 255
    // + 8192 = 1257437, and shifted by 14 that is 76.
    if (sizeof(T) == 1) {
        return (4899 * r + 9617 * g + 1868 * b + 8192) >> 14;
    }
    // These weights sum to 65536. Full white reaches 65535 * 65536 + 32768 = 4294934528, beyond a
    // signed 32-bit integer, which is why the arguments are int64_t.
    return (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
}

// Works for three and four channels alike, since it reads channels 0 to 2 only and so expects any
// alpha to have no effect.
template <typename T>
void ExpectLuma(const TestImage<T>& colour, const TestImage<T>& grey, ColourOrder order)
{
    // Green is channel 1 in both orders; red and blue swap ends, so blue is found at 2 - red.
    const int red = order == ColourOrder::Rgb ? 0 : 2;
    for (int y = 0; y < colour.height; ++y) {
        for (int x = 0; x < colour.width; ++x) {
            const int64_t r = colour.at(x, y, red);
            const int64_t g = colour.at(x, y, 1);
            const int64_t b = colour.at(x, y, 2 - red);
            ASSERT_EQ(grey.at(x, y), Luma<T>(r, g, b)) << x << ", " << y;
            // The line above holds the primitive to the integer formula; this one holds the
            // formula itself to the real weights, so a mistyped constant in Luma cannot pass by
            // matching the same mistake in the primitive.
            ASSERT_LE(std::abs(grey.at(x, y) - (0.299 * r + 0.587 * g + 0.114 * b)), 1.0);
        }
    }
}

// Widths of 7 and 37 run the scalar row alone and after the 16-pixel vector
// steps.
TEST(ColourToGrey, UsesFixedPointBt601WeightsInBothOrders)
{
    // The seeds do not depend on the order, so both passes see the same samples with red and blue
    // exchanged. A primitive that ignored the order would fail one of them.
    for (ColourOrder order : {ColourOrder::Rgb, ColourOrder::Bgr}) {
        TestImage<uint8_t> rgb(kOddSize.width, kOddSize.height, 3);
        rgb.randomise(13);
        TestImage<uint8_t> rgba(37, 5, 4);
        rgba.randomise(14);
        TestImage<uint16_t> rgb16(kOddSize.width, kOddSize.height, 3);
        rgb16.randomise(15);
        TestImage<uint8_t> grey(kOddSize.width, kOddSize.height, 1);
        TestImage<uint8_t> greyOfRgba(rgba.width, rgba.height, 1);
        TestImage<uint16_t> grey16(kOddSize.width, kOddSize.height, 1);

        ExpectWritesExactly<uint8_t>(grey, [&] {
            return imgprim::ColourToGrey(rgb.data(), rgb.step(), grey.data(), grey.step(), rgb.size(), order);
        });
        ExpectLuma(rgb, grey, order);
        ExpectWritesExactly<uint8_t>(greyOfRgba, [&] {
            return imgprim::ColourWithAlphaToGrey(rgba.data(), rgba.step(), greyOfRgba.data(), greyOfRgba.step(),
                                                  rgba.size(), order);
        });
        ExpectLuma(rgba, greyOfRgba, order);
        ExpectWritesExactly<uint16_t>(grey16, [&] {
            return imgprim::ColourToGrey(rgb16.data(), rgb16.step(), grey16.data(), grey16.step(), rgb16.size(),
                                         order);
        });
        ExpectLuma(rgb16, grey16, order);
    }
}

TEST(ColourToGrey, KnownPixelsAndAlphaIgnored)
{
    struct Case {
        // The colour fields follow the byte order of the BGRA pixel built below; grey is the
        // expected result.
        uint8_t b, g, r, alpha, grey;
    };
    // Blue gives (1868 * 255 + 8192) >> 14 = 29 and green (9617 * 255 + 8192) >> 14 = 150. Red
    // appears with alpha 0 and 200 and white with 0 and 255, each pair with one expected grey, so
    // alpha must not count.
    const Case cases[] = {{255, 0, 0, 0, 29}, {0, 0, 255, 0, 76}, {0, 255, 0, 0, 150},
                          {255, 255, 255, 0, 255}, {255, 255, 255, 255, 255}, {0, 0, 255, 200, 76}};
    for (const Case& c : cases) {
        const uint8_t bgra[4] = {c.b, c.g, c.r, c.alpha};
        uint8_t grey = 0;
        ASSERT_EQ(imgprim::ColourWithAlphaToGrey(bgra, 4, &grey, 1, {1, 1}, ColourOrder::Bgr), Status::Ok);
        EXPECT_EQ(grey, c.grey) << int(c.b) << " " << int(c.g) << " " << int(c.r);
    }
    // The brightest pixel is where the 16-bit sum is largest; it must come out as 65535 and not
    // wrap.
    const uint16_t full[3] = {65535, 65535, 65535};
    uint16_t grey16 = 0;
    ASSERT_EQ(imgprim::ColourToGrey(full, 6, &grey16, 2, {1, 1}, ColourOrder::Rgb), Status::Ok);
    EXPECT_EQ(grey16, 65535);
}

// Every vector path of the 8-bit luma row gives the plain row's bytes, over
// widths below, at and past its steps, writes each output byte (two fills
// agree) and nothing after the row; the source is exactly one row long, so an
// address-sanitised run also catches a load past it.
TEST(ColourToGrey, VectorRowsGiveThePlainRowsBytes)
{
    using imgprim::detail::GreyRow8;
    using imgprim::detail::GreyRowVariant;
    using imgprim::detail::RowCode;
    // Extra bytes after each output row that must keep their fill, so that a vector store running
    // past the width is noticed.
    constexpr int kGuard = 8;
    bool sawAvx2 = false;
    for (int channels : {3, 4}) {
        for (ColourOrder order : {ColourOrder::Rgb, ColourOrder::Bgr}) {
            // The plain row is the reference for the same channel count and order, so without it
            // nothing can be compared.
            const GreyRow8 plain = GreyRowVariant(channels, order, RowCode::Plain);
            ASSERT_NE(plain, nullptr);
            for (RowCode code : {RowCode::Sse2, RowCode::Avx2}) {
                const GreyRow8 row = GreyRowVariant(channels, order, code);
                // A null row means this path is not available here; it is passed over, not counted
                // as a failure.
                if (row == nullptr)
                    continue;
                sawAvx2 |= code == RowCode::Avx2;
                // The widths lie on and around multiples of 16, 32 and 64, so that whole vector
                // steps and leftover pixels both occur. 2597 is a long row that leaves 5 pixels
                // after 81 steps of 32.
                for (int width : {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 95, 2597}) {
                    TestImage<uint8_t> pixels(width, 1, channels);
                    // The seed differs for each pair of width and channel count, as width * 8
                    // leaves room for the 3 or 4 added to it.
                    pixels.randomise(static_cast<uint32_t>(width * 8 + channels));
                    std::vector<uint8_t> source(pixels.data(), pixels.data() + width * channels);
                    std::vector<uint8_t> expected(static_cast<size_t>(width));
                    plain(source.data(), expected.data(), width);
                    // A byte that the row skips keeps the fill, and it cannot equal the expected
                    // value under both 0x00 and 0xFF, so one of the two runs exposes it.
                    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
                        std::vector<uint8_t> grey(static_cast<size_t>(width + kGuard), fill);
                        row(source.data(), grey.data(), width);
                        const std::string where = std::to_string(channels) + " channels, order " +
                                                  std::to_string(static_cast<int>(order)) + ", path " +
                                                  std::to_string(static_cast<int>(code)) + ", width " +
                                                  std::to_string(width);
                        ASSERT_EQ(std::vector<uint8_t>(grey.begin(), grey.begin() + width), expected) << where;
                        ASSERT_EQ(std::vector<uint8_t>(grey.begin() + width, grey.end()),
                                  std::vector<uint8_t>(kGuard, fill))
                            << where;
                    }
                }
            }
        }
    }
    // Comes after the loops so that the other rows are fully checked first; the skip only reports
    // that the AVX2 comparison did not take place.
    if (!sawAvx2)
        GTEST_SKIP() << "this processor has no AVX2, so only the SSE2 row was held against the plain one";
}

// Every 16-bit value through the one-channel and four-channel narrowing, and
// every 8-bit value through the widening.
TEST(ScaleRange, MapsEveryValueFullRangeOntoFullRange)
{
    // 256 x 256 pixels hold each 16-bit value once: v sits at column v % 256 and row v / 256, so
    // 515 is at (3, 2).
    TestImage<uint16_t> all16(256, 256, 1);
    for (int v = 0; v < 65536; ++v) {
        all16.at(v % 256, v / 256) = static_cast<uint16_t>(v);
    }
    TestImage<uint8_t> narrow(256, 256, 1);
    ExpectWritesExactly<uint8_t>(narrow, [&] {
        return imgprim::ScaleRange(all16.data(), all16.step(), narrow.data(), narrow.step(), all16.size());
    });
    for (int v = 0; v < 65536; ++v) {
        // 65535 / 255 is 257, so this is v / 257 rounded to nearest: 128 gives 0 and 129 gives 1.
        // No value falls exactly halfway, because 257 is odd.
        ASSERT_EQ(narrow.at(v % 256, v / 256), std::lround(v * 255.0 / 65535.0)) << v;
    }

    TestImage<uint16_t> all16x4(64, 256, 4);
    for (int v = 0; v < 65536; ++v) {
        // Four consecutive values share a pixel and 256 share a row: 1027 lands in channel 3 of
        // pixel (0, 4).
        all16x4.at(v / 4 % 64, v / 256, v % 4) = static_cast<uint16_t>(v);
    }
    TestImage<uint8_t> narrow4(64, 256, 4);
    ExpectWritesExactly<uint8_t>(
        narrow4,
        [&] {
            return imgprim::ScaleRangeAlphaKept(all16x4.data(), all16x4.step(), narrow4.data(), narrow4.step(),
                                                all16x4.size());
        },
        {3});
    for (int v = 0; v < 65536; ++v) {
        // Channel 3 is alpha and is not held to the scaling, so values such as 3 and 7 are checked
        // only by the one-channel pass above.
        if (v % 4 != 3) {
            ASSERT_EQ(narrow4.at(v / 4 % 64, v / 256, v % 4), std::lround(v * 255.0 / 65535.0)) << v;
        }
    }

    TestImage<uint8_t> all8(64, 4, 4);
    for (int v = 0; v < 1024; ++v) {
        // All four channels of a pixel get the same value v / 4, so the 256 pixels run through 0
        // to 255 and each colour channel sees every 8-bit value.
        all8.at(v / 4 % 64, v / 256, v % 4) = static_cast<uint8_t>(v / 4);
    }
    TestImage<uint16_t> wide(64, 4, 4);
    ExpectWritesExactly<uint16_t>(
        wide,
        [&] { return imgprim::ScaleRangeAlphaKept(all8.data(), all8.step(), wide.data(), wide.step(), all8.size()); },
        {3});
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 64; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Multiplying by 257 repeats the byte in both halves of the sample, so 1 becomes
                // 0x0101 and 255 becomes exactly 65535.
                ASSERT_EQ(wide.at(x, y, c), all8.at(x, y, c) * 257);
            }
        }
    }
}

struct ReorderCase {
    int srcChannels;
    int dstChannels;
    // Entry k names the source channel that destination channel k takes, or kFillChannel for the
    // fill value. Only the first dstChannels entries are read by the check; with three listed, the
    // fourth is zero.
    int order[4];
};

// The engine's orders, which run on fixed rows, and others, which do not.
const ReorderCase kReorders[] = {
    {3, 3, {2, 1, 0}},    {3, 3, {1, 0, 2}},    {3, 3, {0, 0, 1}},    {4, 4, {2, 1, 0, 3}},
    {4, 4, {0, 1, 2, 3}}, {4, 4, {3, 2, 1, 0}}, {3, 4, {2, 1, 0, imgprim::kFillChannel}},
    {3, 4, {0, 1, 2, imgprim::kFillChannel}}, {3, 4, {imgprim::kFillChannel, 0, 1, 2}},
    {4, 3, {2, 1, 0}},    {4, 3, {0, 1, 2}},    {4, 3, {3, 3, 0}},
};

template <typename T>
void ExpectReorders(uint32_t seed, T fill)
{
    for (const ReorderCase& c : kReorders) {
        TestImage<T> src(kOddSize.width, kOddSize.height, c.srcChannels);
        src.randomise(seed);
        TestImage<T> dst(kOddSize.width, kOddSize.height, c.dstChannels);
        ExpectWritesExactly<T>(dst, [&] {
            return imgprim::ReorderChannels(src.data(), c.srcChannels, src.step(), dst.data(), c.dstChannels,
                                            dst.step(), src.size(), c.order, fill);
        });
        for (int y = 0; y < src.height; ++y) {
            for (int x = 0; x < src.width; ++x) {
                for (int k = 0; k < c.dstChannels; ++k) {
                    // For 3 to 4 channels with the order {2, 1, 0, kFillChannel}, destination
                    // channel 0 takes source channel 2 and channel 3 takes the fill. The marker
                    // must be tested first, since it is not a channel that at() could read. A
                    // source channel may be used twice, as in {3, 3, 0}.
                    const T expected = c.order[k] == imgprim::kFillChannel ? fill : src.at(x, y, c.order[k]);
                    ASSERT_EQ(dst.at(x, y, k), expected) << c.srcChannels << "->" << c.dstChannels << " channel " << k;
                }
            }
        }
    }
}

TEST(ReorderChannels, FollowsTheOrderWithFillIn8And16Bits)
{
    // Each sample size runs with a zero and a non-zero fill, so a fill that is ignored and left at
    // zero is caught. The two bytes of 0xBEEF differ, so a 16-bit fill that is cut short or has
    // its bytes swapped shows as well.
    ExpectReorders<uint8_t>(21, 0);
    ExpectReorders<uint8_t>(22, 0xA5);
    ExpectReorders<uint16_t>(23, 0);
    ExpectReorders<uint16_t>(24, 0xBEEF);
}

} // namespace
} // namespace imgprim_test
