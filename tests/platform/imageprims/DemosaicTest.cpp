// Bilinear and AHD demosaicing: a scalar oracle for the bilinear rules,
// flat colours for both, and AHD's quality on a test chart.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ImagePrimsTestSupport.h"

namespace imgprim_test {
namespace {

// Index i of a line of n pixels, mirrored across the edge pixel.
int Reflect(int i, int n)
{
    // Index -1 becomes 1 and index n becomes n - 2, so the mirrored pixel has the same parity, and
    // therefore the same Bayer colour, as the one it stands in for. This holds for steps of one
    // pixel past the edge and needs n of at least 2.
    return i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i);
}

// The bilinear rules written out per pixel.
template <typename T>
TestImage<T> BilinearOracle(const TestImage<T>& mosaic, BayerGrid grid)
{
    TestImage<T> rgb(mosaic.width, mosaic.height, 3);
    // Reads one site with mirrored borders. Widening to int64_t lets the sums below exceed the
    // range of T.
    auto sample = [&](int x, int y) -> int64_t {
        return mosaic.at(Reflect(x, mosaic.width), Reflect(y, mosaic.height));
    };
    for (int y = 0; y < mosaic.height; ++y) {
        for (int x = 0; x < mosaic.width; ++x) {
            const Channel site = SiteColour(grid, x, y);
            for (int c = 0; c < 3; ++c) {
                int64_t value = 0;
                // The site's own colour was measured, so it passes through unchanged.
                if (c == site) {
                    value = sample(x, y);
                } else if (c == kGreen) {
                    // At a red or blue site the four side neighbours are all green. Adding 2
                    // before dividing rounds halves up: a sum of 6 gives 8 / 4 = 2, not 1.
                    value = (sample(x - 1, y) + sample(x + 1, y) + sample(x, y - 1) + sample(x, y + 1) + 2) / 4;
                } else if (site == kGreen) {
                    // Beside a green site one of red and blue lies along the row and the other
                    // along the column. The test looks at x + 1 because x - 1 would be -1 in the
                    // first column and give SiteColour a negative index; past the last column the
                    // parity still names the right colour.
                    const bool onRow = SiteColour(grid, x + 1, y) == c;
                    value = onRow ? (sample(x - 1, y) + sample(x + 1, y) + 1) / 2
                                  : (sample(x, y - 1) + sample(x, y + 1) + 1) / 2;
                } else {
                    // Red at a blue site, or blue at a red one, is found only on the four
                    // diagonals.
                    value = (sample(x - 1, y - 1) + sample(x + 1, y - 1) + sample(x - 1, y + 1) +
                             sample(x + 1, y + 1) + 2) / 4;
                }
                rgb.at(x, y, c) = static_cast<T>(value);
            }
        }
    }
    return rgb;
}

// Compares the three channels over the size of `expected`, leaving out the spare samples. The
// fatal assertion ends this helper at the first difference, while the calling test carries on with
// its next case.
template <typename T>
void ExpectSameImage(const TestImage<T>& actual, const TestImage<T>& expected, const std::string& what)
{
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(actual.at(x, y, c), expected.at(x, y, c))
                    << what << " at (" << x << ", " << y << ") channel " << c;
            }
        }
    }
}

// Adapts the pointer and byte-step interface to TestImage, so that both algorithms share one
// signature and can be passed as a Demosaic<T>.
template <typename T>
Status Bilinear(const TestImage<T>& mosaic, TestImage<T>& rgb, BayerGrid grid)
{
    return imgprim::DemosaicBilinear(mosaic.data(), mosaic.step(), rgb.data(), rgb.step(), mosaic.size(), grid);
}

template <typename T>
Status Ahd(const TestImage<T>& mosaic, TestImage<T>& rgb, BayerGrid grid)
{
    return imgprim::DemosaicAhd(mosaic.data(), mosaic.step(), rgb.data(), rgb.step(), mosaic.size(), grid);
}

template <typename T>
using Demosaic = Status (*)(const TestImage<T>&, TestImage<T>&, BayerGrid);

struct SizeCase {
    int width;
    int height;
};

// Minimum sizes, odd sizes, widths around the 16-pixel vector steps and
// sizes that cross the AHD's 64-pixel tiles.
const SizeCase kBilinearSizes[] = {{2, 2}, {3, 2}, {2, 3}, {3, 3}, {5, 7}, {16, 9}, {33, 17}, {34, 3}, {51, 4}, {67, 5}};
// No side is below 5, the minimum that the channel swap test gives for AHD. 64 is exactly one tile
// side, 65 and 66 go just past it, and 131 goes past two.
const SizeCase kAhdSizes[] = {{5, 5}, {6, 5}, {5, 8}, {7, 9}, {64, 64}, {65, 66}, {131, 70}};

template <typename T>
void ExpectBilinearMatchesOracle(uint32_t seed)
{
    for (BayerGrid grid : kAllGrids) {
        for (auto [width, height] : kBilinearSizes) {
            TestImage<T> mosaic(width, height, 1);
            // The seed depends on the size but not on the grid, so the four grids read the same
            // samples as different colours. Values span the whole range of T.
            mosaic.randomise(seed + width * 31 + height);
            TestImage<T> rgb(width, height, 3);
            const std::string what = "grid " + std::to_string(static_cast<int>(grid)) + " size " +
                                     std::to_string(width) + "x" + std::to_string(height);
            // This runs the demosaic twice over different fills; the image left by the second run
            // is the one compared with the oracle on the next line.
            ExpectWritesExactly<T>(rgb, [&] { return Bilinear(mosaic, rgb, grid); });
            ExpectSameImage(rgb, BilinearOracle(mosaic, grid), what);
        }
    }
}

TEST(DemosaicBilinear, MatchesTheOracleIn8BitsForEveryGridAndSize)
{
    ExpectBilinearMatchesOracle<uint8_t>(1);
}

// Four 16-bit samples can add up to 262140, so a sum kept in 16 bits would wrap and differ from
// the oracle.
TEST(DemosaicBilinear, MatchesTheOracleIn16BitsAtFullScale)
{
    ExpectBilinearMatchesOracle<uint16_t>(2);
}

// A mosaic of one colour gives that colour at every pixel, borders included.
template <typename T>
void ExpectFlatColoursExact(Demosaic<T> demosaic, const SizeCase* sizes, size_t sizeCount, const T (*colours)[3],
                            size_t colourCount)
{
    for (BayerGrid grid : kAllGrids) {
        for (size_t s = 0; s < sizeCount; ++s) {
            for (size_t k = 0; k < colourCount; ++k) {
                TestImage<T> flat(sizes[s].width, sizes[s].height, 3);
                for (int y = 0; y < flat.height; ++y) {
                    for (int x = 0; x < flat.width; ++x) {
                        for (int c = 0; c < 3; ++c) {
                            flat.at(x, y, c) = colours[k][c];
                        }
                    }
                }
                TestImage<T> rgb(flat.width, flat.height, 3);
                // Mosaic keeps one channel per site, so the other two must be rebuilt from
                // neighbours. As all sites of a colour hold the same value, any correct average
                // returns it exactly, whatever the rounding.
                ExpectWritesExactly<T>(rgb, [&] { return demosaic(Mosaic(flat, grid), rgb, grid); });
                ExpectSameImage(rgb, flat,
                                "grid " + std::to_string(static_cast<int>(grid)) + " colour " + std::to_string(k) +
                                    " size " + std::to_string(flat.width) + "x" + std::to_string(flat.height));
            }
        }
    }
}

// The pure colours show any leak between channels, the mixed one gives each channel its own value,
// and white shows overflow at full scale.
const uint8_t kColours8[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {12, 200, 99}, {255, 255, 255}};
const uint16_t kColours16[][3] = {{65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535}, {4000, 65535, 123}, {0xFFF0, 0xFFC0, 0x40}};

TEST(DemosaicBilinear, FlatColoursComeOutExact)
{
    ExpectFlatColoursExact<uint8_t>(Bilinear<uint8_t>, kBilinearSizes, std::size(kBilinearSizes), kColours8,
                                    std::size(kColours8));
    ExpectFlatColoursExact<uint16_t>(Bilinear<uint16_t>, kBilinearSizes, std::size(kBilinearSizes), kColours16,
                                     std::size(kColours16));
}

TEST(DemosaicAhd, FlatColoursComeOutExact)
{
    ExpectFlatColoursExact<uint8_t>(Ahd<uint8_t>, kAhdSizes, std::size(kAhdSizes), kColours8, std::size(kColours8));
    ExpectFlatColoursExact<uint16_t>(Ahd<uint16_t>, kAhdSizes, std::size(kAhdSizes), kColours16,
                                     std::size(kColours16));
}

// A chart of colour bars in the colours of natural scenes (skin, sky,
// foliage, ...), a slanted black and white edge, fine grey stripes along rows
// and along columns, and a smooth colour ramp.
template <typename T>
TestImage<T> Chart(int width, int height, int scale)
{
    static const int bars[][3] = {{115, 82, 68},  {194, 150, 130}, {98, 122, 157}, {87, 108, 67},
                                  {133, 128, 177}, {103, 189, 170}, {214, 126, 44}, {80, 91, 166}};
    TestImage<T> chart(width, height, 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int rgb[3] = {0, 0, 0};
            // Splits the height into four equal bands: at height 96, rows 0 to 23 are band 0 and
            // rows 72 to 95 are band 3. The bars below divide the width by eight in the same way,
            // 12 columns each at width 96.
            const int band = 4 * y / height;
            if (band == 0) {
                const int* bar = bars[8 * x / width];
                std::copy(bar, bar + 3, rgb);
            } else if (band == 1) {
                // The edge moves one pixel left for every two rows down. At width 96 the bright
                // side starts at x = 37 in row 24 and at x = 36 in row 25.
                const int level = 2 * x + y > width ? 230 : 20;
                rgb[0] = rgb[1] = rgb[2] = level;
            } else if (band == 2) {
                // The left half alternates every two rows and the right half every two columns, so
                // a fixed interpolation direction would suit only one of them.
                const bool stripe = x < width / 2 ? (y / 2) % 2 == 0 : (x / 2) % 2 == 0;
                rgb[0] = rgb[1] = rgb[2] = stripe ? 200 : 50;
            } else {
                rgb[0] = 255 * x / width;
                rgb[1] = 128;
                rgb[2] = 255 - 255 * x / width;
            }
            for (int c = 0; c < 3; ++c) {
                // Levels are written in 8-bit terms. A scale of 257 takes 255 to exactly 65535, so
                // the 16-bit chart fills its range as well.
                chart.at(x, y, c) = static_cast<T>(rgb[c] * scale);
            }
        }
    }
    return chart;
}

template <typename T>
void ExpectAhdBeatsBilinear(int scale, double peak)
{
    // The side of 96 exceeds one 64-pixel tile, so the quality figure includes pixels from more
    // than one tile.
    const TestImage<T> chart = Chart<T>(96, 96, scale);
    for (BayerGrid grid : kAllGrids) {
        const TestImage<T> mosaic = Mosaic(chart, grid);
        TestImage<T> bilinear(96, 96, 3);
        TestImage<T> ahd(96, 96, 3);
        ASSERT_EQ(Bilinear(mosaic, bilinear, grid), Status::Ok);
        ASSERT_EQ(Ahd(mosaic, ahd, grid), Status::Ok);
        // Both results are measured over the same pixels, without the outer two rows and columns,
        // so the handling of borders does not affect the comparison.
        const double bilinearPsnr = Psnr(bilinear, chart, 2, peak);
        const double ahdPsnr = Psnr(ahd, chart, 2, peak);
        // A lead of 1 dB means that AHD's mean squared error must stay below about 79% of the
        // bilinear one, since 10^(-0.1) is 0.794.
        EXPECT_GT(ahdPsnr, bilinearPsnr + 1.0) << "grid " << static_cast<int>(grid);
    }
}

// Both demosaics treat red and blue alike: the grid with red and blue swapped
// gives the same image with channels 0 and 2 exchanged, which is how B, G, R
// images are demosaiced directly. Sizes cover the minimum of each algorithm,
// odd sides and an AHD tile seam.
TEST(Demosaic, SwappingRedAndBlueInTheGridSwapsTheChannels)
{
    using Demosaic8 = Status (*)(const uint8_t*, int, uint8_t*, int, Size, BayerGrid);
    const struct {
        const char* name;
        Demosaic8 demosaic;
        int minimum;
    } algorithms[] = {{"bilinear", imgprim::DemosaicBilinear, 2}, {"ahd", imgprim::DemosaicAhd, 5}};
    // Indexed by the grid's number, in the order of the cells in SiteColour: entry 0 answers Bggr
    // with Rggb, entry 2 answers Gbrg with Grbg. Green sites stay where they are.
    const BayerGrid swapped[] = {BayerGrid::Rggb, BayerGrid::Bggr, BayerGrid::Grbg, BayerGrid::Gbrg};
    for (const auto& algorithm : algorithms) {
        const int m = algorithm.minimum;
        // For bilinear this gives 2x2, 3x4 and 71x9, for AHD 5x5, 6x7 and 71x9.
        for (const Size size : {Size{m, m}, Size{m + 1, m + 2}, Size{71, 9}}) {
            TestImage<uint8_t> mosaic(size.width, size.height, 1);
            mosaic.randomise(static_cast<uint32_t>(size.width * 31 + size.height));
            for (BayerGrid grid : kAllGrids) {
                TestImage<uint8_t> rgb(size.width, size.height, 3);
                TestImage<uint8_t> bgr(size.width, size.height, 3);
                // Both calls read the same random mosaic and differ only in the grid they are
                // told. No true image is needed, as the two outputs are compared with each other.
                ASSERT_EQ(algorithm.demosaic(mosaic.data(), mosaic.step(), rgb.data(), rgb.step(), size, grid),
                          Status::Ok);
                ASSERT_EQ(algorithm.demosaic(mosaic.data(), mosaic.step(), bgr.data(), bgr.step(), size,
                                             swapped[static_cast<int>(grid)]),
                          Status::Ok);
                for (int y = 0; y < size.height; ++y)
                    for (int x = 0; x < size.width; ++x)
                        for (int c = 0; c < 3; ++c)
                            ASSERT_EQ(bgr.at(x, y, c), rgb.at(x, y, 2 - c))
                                << algorithm.name << " grid " << static_cast<int>(grid) << " " << size.width << " x "
                                << size.height << " at " << x << ", " << y << " channel " << c;
            }
        }
    }
}

TEST(DemosaicAhd, BeatsBilinearOnAChartIn8And16Bits)
{
    // Scale and peak belong together: the peak is 255 times the scale, which keeps the decibel
    // figures of both depths comparable.
    ExpectAhdBeatsBilinear<uint8_t>(1, 255.0);
    ExpectAhdBeatsBilinear<uint16_t>(257, 65535.0);
}

// Shifting the image by two pixels keeps every site's colour, so the result
// must shift with it: any seam between the working tiles would not.
TEST(DemosaicAhd, ResultFollowsTheImageAcrossTileSeams)
{
    const int width = 150;
    const int height = 140;
    TestImage<uint16_t> mosaic(width, height, 1);
    // Full-range noise leaves no smooth areas in which a difference at a seam could hide.
    mosaic.randomise(7);
    // The Bayer cell repeats every two pixels, so an even shift keeps the grid valid for both
    // calls; an odd one would need another grid.
    const int shift = 2;
    TestImage<uint16_t> shifted(width - shift, height - shift, 1);
    for (int y = 0; y < shifted.height; ++y) {
        for (int x = 0; x < shifted.width; ++x) {
            shifted.at(x, y) = mosaic.at(x + shift, y + shift);
        }
    }
    TestImage<uint16_t> whole(width, height, 3);
    TestImage<uint16_t> part(shifted.width, shifted.height, 3);
    ASSERT_EQ(Ahd(mosaic, whole, BayerGrid::Grbg), Status::Ok);
    ASSERT_EQ(Ahd(shifted, part, BayerGrid::Grbg), Status::Ok);
    const int margin = 6; // beyond the reach of the borders' mirroring
    // A pixel at x = 62 here is at x = 64 in the whole image, so the same content falls at
    // different places relative to the tiles. Only the left and top borders moved, but the margin
    // is kept on all four sides.
    for (int y = margin; y < part.height - margin; ++y) {
        for (int x = margin; x < part.width - margin; ++x) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(part.at(x, y, c), whole.at(x + shift, y + shift, c)) << x << ", " << y << " channel " << c;
            }
        }
    }
}

// Edges follow their direction: sharp vertical and horizontal edges in a grey
// image come out without the colour fringes that interpolating across them
// leaves.
TEST(DemosaicAhd, KeepsGreyEdgesOfBothDirectionsFreeOfColour)
{
    for (bool vertical : {true, false}) {
        TestImage<uint8_t> grey(20, 20, 3);
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 20; ++x) {
                for (int c = 0; c < 3; ++c) {
                    // The step lies between 8 and 9, inside a 2x2 cell, and the four grids vary
                    // which colours meet there. Averaging across the vertical step would give
                    // green at a red site in column 8 as (40 + 210 + 40 + 40 + 2) / 4 = 83 instead
                    // of 40.
                    grey.at(x, y, c) = (vertical ? x : y) < 9 ? 40 : 210;
                }
            }
        }
        for (BayerGrid grid : kAllGrids) {
            TestImage<uint8_t> rgb(20, 20, 3);
            ASSERT_EQ(Ahd(Mosaic(grey, grid), rgb, grid), Status::Ok);
            for (int y = 2; y < 18; ++y) {
                for (int x = 2; x < 18; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        // Exact equality covers sharpness and neutrality at once, because all
                        // three reference channels are equal. The outer two pixels are left out.
                        ASSERT_EQ(rgb.at(x, y, c), grey.at(x, y, c))
                            << (vertical ? "vertical" : "horizontal") << " edge, grid " << static_cast<int>(grid)
                            << " at " << x << ", " << y << " channel " << c;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace imgprim_test
