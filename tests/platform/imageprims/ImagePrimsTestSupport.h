#pragma once
// Test images with padded rows, write checks and scalar oracles for the
// image-primitive tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "imageprims/ImagePrims.h"

namespace imgprim_test {

using imgprim::BayerGrid;
using imgprim::Size;
using imgprim::Status;

// An image whose rows carry a few spare samples after the pixels, so that a
// write past a row's end shows.
template <typename T>
class TestImage {
public:
    static constexpr int kSpareSamples = 5;

    TestImage(int width, int height, int channels)
        : width(width), height(height), channels(channels),
          rowSamples(width * channels + kSpareSamples),
          samples(static_cast<size_t>(rowSamples) * height)
    {
    }

    int step() const { return rowSamples * static_cast<int>(sizeof(T)); }
    Size size() const { return {width, height}; }
    T* data() { return samples.data(); }
    const T* data() const { return samples.data(); }
    T& at(int x, int y, int c = 0) { return samples[static_cast<size_t>(y) * rowSamples + x * channels + c]; }
    T at(int x, int y, int c = 0) const { return samples[static_cast<size_t>(y) * rowSamples + x * channels + c]; }

    void fill(T value) { std::fill(samples.begin(), samples.end(), value); }
    void randomise(uint32_t seed, T maximum = std::numeric_limits<T>::max())
    {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> value(0, maximum);
        for (T& sample : samples) {
            sample = static_cast<T>(value(random));
        }
    }

    int width;
    int height;
    int channels;
    int rowSamples;
    std::vector<T> samples;
};

// Runs `run` into `out` twice, once over a destination of 0x00 bytes and once
// over 0xFF bytes. Every pixel sample the operation owns must come out the same
// both times (so it was written), and every other sample (spare row samples and
// channels in `keptChannels`) must keep the fill (so it was not).
template <typename T>
void ExpectWritesExactly(TestImage<T>& out, const std::function<Status()>& run,
                         std::vector<int> keptChannels = {})
{
    out.fill(0);
    ASSERT_EQ(run(), Status::Ok);
    const std::vector<T> first = out.samples;
    out.fill(static_cast<T>(~T{0}));
    ASSERT_EQ(run(), Status::Ok);
    for (int y = 0; y < out.height; ++y) {
        for (int s = 0; s < out.rowSamples; ++s) {
            const size_t index = static_cast<size_t>(y) * out.rowSamples + s;
            const bool pixel = s < out.width * out.channels;
            const bool kept = pixel && std::find(keptChannels.begin(), keptChannels.end(),
                                                 s % out.channels) != keptChannels.end();
            if (pixel && !kept) {
                ASSERT_EQ(first[index], out.samples[index]) << "unwritten sample " << s << " of row " << y;
            } else {
                ASSERT_EQ(first[index], T{0}) << "written sample " << s << " of row " << y;
                ASSERT_EQ(out.samples[index], static_cast<T>(~T{0})) << "written sample " << s << " of row " << y;
            }
        }
    }
}

// ---- Bayer -------------------------------------------------------------------

enum Channel { kRed = 0, kGreen = 1, kBlue = 2 };

// Colour of pixel (x, y) under each grid, by its number.
inline Channel SiteColour(BayerGrid grid, int x, int y)
{
    static const Channel cells[4][2][2] = {
        {{kBlue, kGreen}, {kGreen, kRed}},
        {{kRed, kGreen}, {kGreen, kBlue}},
        {{kGreen, kBlue}, {kRed, kGreen}},
        {{kGreen, kRed}, {kBlue, kGreen}},
    };
    return cells[static_cast<int>(grid)][y % 2][x % 2];
}

inline constexpr BayerGrid kAllGrids[] = {BayerGrid::Bggr, BayerGrid::Rggb, BayerGrid::Gbrg,
                                          BayerGrid::Grbg};

// Samples an RGB image through the grid's filters.
template <typename T>
TestImage<T> Mosaic(const TestImage<T>& rgb, BayerGrid grid)
{
    TestImage<T> mosaic(rgb.width, rgb.height, 1);
    for (int y = 0; y < rgb.height; ++y) {
        for (int x = 0; x < rgb.width; ++x) {
            mosaic.at(x, y) = rgb.at(x, y, SiteColour(grid, x, y));
        }
    }
    return mosaic;
}

// Peak signal-to-noise ratio of `image` against `reference` in dB, over the
// pixels at least `border` away from the edges, for samples of full scale `peak`.
template <typename T>
double Psnr(const TestImage<T>& image, const TestImage<T>& reference, int border, double peak)
{
    double squares = 0;
    int count = 0;
    for (int y = border; y < image.height - border; ++y) {
        for (int x = border; x < image.width - border; ++x) {
            for (int c = 0; c < 3; ++c) {
                const double difference = double(image.at(x, y, c)) - double(reference.at(x, y, c));
                squares += difference * difference;
                ++count;
            }
        }
    }
    return 10.0 * std::log10(peak * peak / (squares / count));
}

} // namespace imgprim_test
