// BT.601 YCbCr conversions against their real-valued formulas.
#include <gtest/gtest.h>

#include <cmath>

#include "ImagePrimsTestSupport.h"

namespace imgprim_test {
namespace {

using imgprim::Chroma422Order;

// Rounds first and clamps afterwards, so 255.4 gives 255 and -3.2 gives 0. The bounds are long
// because std::clamp needs one common type with the result of lround.
int Saturated(double value)
{
    return static_cast<int>(std::clamp(std::lround(value), 0L, 255L));
}

// Holds unrounded values, so that the chroma of two pixels can be averaged before the single
// rounding in Saturated.
struct Ycc {
    double y, cb, cr;
};

// The weights of Cb and of Cr each add up to zero, so any grey lands on 128. Those of Y add up to
// 0.859, which takes white to 255 * 0.859 + 16, or about 235.
Ycc ToYcc(double r, double g, double b)
{
    return {0.257 * r + 0.504 * g + 0.098 * b + 16, -0.148 * r - 0.291 * g + 0.439 * b + 128,
            0.439 * r - 0.368 * g - 0.071 * b + 128};
}

struct Rgb {
    double r, g, b;
};

// Results may lie outside 0 to 255 here; ExpectNear saturates them before comparing.
Rgb ToRgb(double y, double cb, double cr)
{
    return {1.164 * (y - 16) + 1.596 * (cr - 128), 1.164 * (y - 16) - 0.813 * (cr - 128) - 0.392 * (cb - 128),
            1.164 * (y - 16) + 2.017 * (cb - 128)};
}

// The stated 13-bit fixed-point decoding, exactly.
struct Rgb8 {
    int r, g, b;
};

// The factors are the real ones times 8192, for example 9535 / 8192 = 1.164, and 4096 is half a
// unit for rounding. Y 235 with neutral chroma gives (9535 * 219 + 4096) >> 13 = 255.
Rgb8 DecodeFixedPoint(int y, int cb, int cr)
{
    // Y below 16 goes negative and stays so, which lets it darken a pixel whose chroma adds light.
    // Clamping happens only on the final sums.
    y -= 16;
    cb -= 128;
    cr -= 128;
    auto saturate = [](int v) { return std::clamp(v >> 13, 0, 255); };
    return {saturate(9535 * y + 13074 * cr + 4096), saturate(9535 * y - 3211 * cb - 6660 * cr + 4096),
            saturate(9535 * y + 16523 * cb + 4096)};
}

// The expected value is rounded and saturated first, so the tolerance of one applies between byte
// values.
void ExpectNear(int actual, double expected, const char* what, int x, int y)
{
    ASSERT_LE(std::abs(actual - Saturated(expected)), 1) << what << " at " << x << ", " << y;
}

TEST(YCbCr444, RgbToYCbCrFollowsTheFormulaWithinOne)
{
    TestImage<uint8_t> rgb(9, 5, 3);
    rgb.randomise(31);
    // Black and white are set after the random fill, which would otherwise overwrite them. They
    // are checked exactly at the end of the test, without the tolerance.
    rgb.at(0, 0, 0) = rgb.at(0, 0, 1) = rgb.at(0, 0, 2) = 0;
    rgb.at(1, 0, 0) = rgb.at(1, 0, 1) = rgb.at(1, 0, 2) = 255;
    TestImage<uint8_t> ycc(9, 5, 3);
    ExpectWritesExactly<uint8_t>(
        ycc, [&] { return imgprim::RgbToYCbCr(rgb.data(), rgb.step(), ycc.data(), ycc.step(), rgb.size()); });
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 9; ++x) {
            const Ycc expected = ToYcc(rgb.at(x, y, 0), rgb.at(x, y, 1), rgb.at(x, y, 2));
            ExpectNear(ycc.at(x, y, 0), expected.y, "Y", x, y);
            ExpectNear(ycc.at(x, y, 1), expected.cb, "Cb", x, y);
            ExpectNear(ycc.at(x, y, 2), expected.cr, "Cr", x, y);
        }
    }
    EXPECT_EQ(ycc.at(0, 0, 0), 16);
    EXPECT_EQ(ycc.at(0, 0, 1), 128);
    EXPECT_EQ(ycc.at(0, 0, 2), 128);
    EXPECT_EQ(ycc.at(1, 0, 0), 235);
    EXPECT_EQ(ycc.at(1, 0, 1), 128);
    EXPECT_EQ(ycc.at(1, 0, 2), 128);
}

// Y below 16 and chroma far from neutral saturate instead of wrapping; Y
// below 16 is not taken as 16.
TEST(YCbCr444, YCbCrToRgbFollowsTheFormulaWithinOneOverTheWholeByteRange)
{
    TestImage<uint8_t> ycc(256, 16, 3);
    ycc.randomise(32);
    // Row 0 runs through every Y with neutral chroma, so there x equals Y; the other 15 rows stay
    // random.
    for (int x = 0; x < 256; ++x) {
        ycc.at(x, 0, 0) = static_cast<uint8_t>(x);
        ycc.at(x, 0, 1) = ycc.at(x, 0, 2) = 128;
    }
    TestImage<uint8_t> rgb(256, 16, 3);
    ExpectWritesExactly<uint8_t>(
        rgb, [&] { return imgprim::YCbCrToRgb(ycc.data(), ycc.step(), rgb.data(), rgb.step(), ycc.size()); });
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 256; ++x) {
            const Rgb expected = ToRgb(ycc.at(x, y, 0), ycc.at(x, y, 1), ycc.at(x, y, 2));
            ExpectNear(rgb.at(x, y, 0), expected.r, "R", x, y);
            ExpectNear(rgb.at(x, y, 1), expected.g, "G", x, y);
            ExpectNear(rgb.at(x, y, 2), expected.b, "B", x, y);
            // The tolerance above ties the result to the real formula; this comparison also fixes
            // the rounding, bit for bit.
            const Rgb8 exact = DecodeFixedPoint(ycc.at(x, y, 0), ycc.at(x, y, 1), ycc.at(x, y, 2));
            ASSERT_EQ(rgb.at(x, y, 0), exact.r);
            ASSERT_EQ(rgb.at(x, y, 1), exact.g);
            ASSERT_EQ(rgb.at(x, y, 2), exact.b);
        }
    }
    EXPECT_EQ(rgb.at(16, 0, 0), 0);
    EXPECT_EQ(rgb.at(235, 0, 1), 255);
    // With Cb and Cr below neutral, Y 10 and Y 16 give different greens.
    const uint8_t low[6] = {10, 100, 100, 16, 100, 100};
    // Two RGB pixels, with the greens at 1 and 4. The fixed-point decoding gives 27 for Y 10 and
    // 34 for Y 16; raising Y to 16 first would make them equal.
    uint8_t out[6] = {};
    ASSERT_EQ(imgprim::YCbCrToRgb(low, 6, out, 6, {2, 1}), Status::Ok);
    EXPECT_LT(out[1], out[4]);
}

// Byte offsets within the four bytes that two neighbouring pixels share.
struct Layout {
    Chroma422Order order;
    int y0, cb, y1, cr;
};

const Layout kLayouts[] = {{Chroma422Order::YCbYCr, 0, 1, 2, 3}, {Chroma422Order::CbYCrY, 1, 0, 3, 2}};

TEST(YCbCr422, DecodesPairsSharingTheirChromaInBothByteOrders)
{
    for (const Layout& layout : kLayouts) {
        // Odd widths end in a lone pixel with two bytes only, which hold its luma and Cb but no
        // Cr.
        for (int width : {1, 2, 7, 8, 23}) {
            TestImage<uint8_t> packed(width, 3, 2);
            packed.randomise(33 + width);
            TestImage<uint8_t> bgra(width, 3, 4);
            ExpectWritesExactly<uint8_t>(bgra, [&] {
                return imgprim::YCbCr422ToBgr(packed.data(), packed.step(), bgra.data(), bgra.step(), packed.size(),
                                              layout.order, 0);
            });
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < width; ++x) {
                    // Indexes the raw samples, because a pair spans two pixels of two bytes each.
                    // The pair at pixel 4 starts at byte 8 of its row.
                    auto byte = [&](int pairStart, int offset) {
                        return int(packed.samples[y * packed.rowSamples + 2 * pairStart + offset]);
                    };
                    const int pair = x / 2 * 2;
                    const bool lone = pair + 1 == width;
                    const int luma = byte(pair, x % 2 ? layout.y1 : layout.y0);
                    const int cb = byte(pair, layout.cb);
                    // A lone last pixel borrows Cr from the pair before it: at width 7, pixel 6
                    // uses the Cr of pixels 4 and 5. At width 1 there is no earlier pair, so
                    // neutral 128 is used.
                    const int cr = !lone ? byte(pair, layout.cr) : (pair >= 2 ? byte(pair - 2, layout.cr) : 128);
                    const Rgb expected = ToRgb(luma, cb, cr);
                    ExpectNear(bgra.at(x, y, 2), expected.r, "R", x, y);
                    ExpectNear(bgra.at(x, y, 1), expected.g, "G", x, y);
                    ExpectNear(bgra.at(x, y, 0), expected.b, "B", x, y);
                    const Rgb8 exact = DecodeFixedPoint(luma, cb, cr);
                    ASSERT_EQ(bgra.at(x, y, 2), exact.r) << x << ", " << y;
                    ASSERT_EQ(bgra.at(x, y, 1), exact.g) << x << ", " << y;
                    ASSERT_EQ(bgra.at(x, y, 0), exact.b) << x << ", " << y;
                    // The alpha passed to the call was 0, and it must be written over the 0xFF
                    // fill too.
                    ASSERT_EQ(bgra.at(x, y, 3), 0);
                }
            }
        }
    }
}

TEST(YCbCr422, BlackAndWhiteDecodeExactlyAndAlphaIsTheCallers)
{
    const uint8_t pair[4] = {16, 128, 235, 128};
    uint8_t bgra[8] = {};
    ASSERT_EQ(imgprim::YCbCr422ToBgr(pair, 4, bgra, 8, {2, 1}, Chroma422Order::YCbYCr, 9), Status::Ok);
    const uint8_t expected[8] = {0, 0, 0, 9, 255, 255, 255, 9};
    EXPECT_TRUE(std::equal(bgra, bgra + 8, expected));
}

TEST(YCbCr422, EncodesEachLumaAndThePairsMeanChroma)
{
    for (const Layout& layout : kLayouts) {
        for (int width : {1, 2, 7, 8}) {
            TestImage<uint8_t> bgra(width, 3, 4);
            bgra.randomise(34 + width);
            TestImage<uint8_t> packed(width, 3, 2);
            ExpectWritesExactly<uint8_t>(packed, [&] {
                return imgprim::BgrToYCbCr422(bgra.data(), bgra.step(), packed.data(), packed.step(), bgra.size(),
                                              layout.order);
            });
            for (int y = 0; y < 3; ++y) {
                const uint8_t* row = packed.data() + y * packed.rowSamples;
                for (int x = 0; x < width; x += 2) {
                    const bool lone = x + 1 == width;
                    const Ycc first = ToYcc(bgra.at(x, y, 2), bgra.at(x, y, 1), bgra.at(x, y, 0));
                    ExpectNear(row[2 * x + layout.y0], first.y, "Y0", x, y);
                    // There is no room for a Cr here: at width 7 it would fall on byte 14 or 15 of
                    // a 14-byte row, among the spare samples that ExpectWritesExactly requires to
                    // stay untouched.
                    if (lone) {
                        ExpectNear(row[2 * x + layout.cb], first.cb, "lone Cb", x, y);
                        continue;
                    }
                    const Ycc second = ToYcc(bgra.at(x + 1, y, 2), bgra.at(x + 1, y, 1), bgra.at(x + 1, y, 0));
                    ExpectNear(row[2 * x + layout.y1], second.y, "Y1", x, y);
                    // The mean is taken from the unrounded chroma of both pixels.
                    ExpectNear(row[2 * x + layout.cb], (first.cb + second.cb) / 2, "Cb", x, y);
                    ExpectNear(row[2 * x + layout.cr], (first.cr + second.cr) / 2, "Cr", x, y);
                }
            }
        }
    }
}

// Grey survives a round trip through 4:2:2 within one.
TEST(YCbCr422, GreyRoundTripsWithinOne)
{
    TestImage<uint8_t> bgra(256, 1, 4);
    for (int x = 0; x < 256; ++x) {
        // Each pair holds two neighbouring greys, both with neutral chroma, so sharing chroma
        // costs nothing and only the luma rounding remains.
        bgra.at(x, 0, 0) = bgra.at(x, 0, 1) = bgra.at(x, 0, 2) = static_cast<uint8_t>(x);
    }
    TestImage<uint8_t> packed(256, 1, 2);
    TestImage<uint8_t> back(256, 1, 4);
    for (const Layout& layout : kLayouts) {
        ASSERT_EQ(imgprim::BgrToYCbCr422(bgra.data(), bgra.step(), packed.data(), packed.step(), bgra.size(),
                                         layout.order),
                  Status::Ok);
        ASSERT_EQ(imgprim::YCbCr422ToBgr(packed.data(), packed.step(), back.data(), back.step(), bgra.size(),
                                         layout.order, 0),
                  Status::Ok);
        for (int x = 0; x < 256; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Exact equality is impossible, as 256 greys share 220 luma codes: greys 3 and 4
                // both encode to Y 19, which decodes to 3.
                EXPECT_LE(std::abs(back.at(x, 0, c) - x), 1) << x;
            }
        }
    }
}

} // namespace
} // namespace imgprim_test
