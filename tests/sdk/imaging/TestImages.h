#pragma once
// Deterministic 8-bit test images for the QOI tests and benchmarks.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace QuarnTest {

// An image that looks like a camera's: smooth shading with sensor noise,
// flat saturated patches, hard edges and a few sharp speckles. Channel c of
// every pixel follows its own shading, so colour images are not grey.
inline std::vector<uint8_t> CameraLikeImage(size_t width, size_t height, size_t channels, uint32_t seed = 1)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.2);
    std::uniform_int_distribution<int> speckle(0, 999);
    std::vector<uint8_t> image(width * height * channels);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            const bool saturated = (x / 64 + y / 48) % 7 == 0;
            const bool edge = (x / 97) % 2 == 1;
            for (size_t c = 0; c < channels; ++c) {
                double value = 40.0 + 150.0 * x / width + 40.0 * y / height + 20.0 * c + (edge ? 30.0 : 0.0);
                value += noise(random);
                if (speckle(random) == 0)
                    value = speckle(random) % 256;
                if (saturated)
                    value = 255.0;
                if (channels == 4 && c == 3)
                    value = (x / 128) % 3 == 0 ? 128.0 : 255.0;
                image[(y * width + x) * channels + c] =
                    static_cast<uint8_t>(value < 0.0 ? 0.0 : value > 255.0 ? 255.0 : value);
            }
        }
    }
    return image;
}

// Uniform noise: every chunk or group kind in its worst case.
inline std::vector<uint8_t> NoiseImage(size_t bytes, uint32_t seed = 2)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> image(bytes);
    for (auto& value : image)
        value = static_cast<uint8_t>(random());
    return image;
}

} // namespace QuarnTest

namespace QuarnTest {

// Pixels of 1, 3 or 4 channels in stretches that each call for another
// coding: runs (some longer than any one chunk), small and medium steps, a
// small palette seen again and again, noise and, with 4 channels, changes of
// alpha.
inline std::vector<uint8_t> MixedImage(size_t pixels, size_t channels, uint32_t seed)
{
    std::mt19937 random(seed);
    auto byte = [&] { return static_cast<uint8_t>(random()); };
    std::vector<std::vector<uint8_t>> palette(5, std::vector<uint8_t>(channels));
    for (auto& entry : palette)
        for (auto& value : entry)
            value = byte();
    std::vector<uint8_t> px(channels, 0);
    if (channels == 4)
        px[3] = 255;
    std::vector<uint8_t> image;
    image.reserve(pixels * channels);
    while (image.size() < pixels * channels) {
        const unsigned mode = random() % 6;
        const unsigned length = 1 + random() % (mode == 0 ? 150 : 8);
        for (unsigned i = 0; i < length && image.size() < pixels * channels; ++i) {
            const int shared = static_cast<int>(random() % 64) - 32;
            const std::vector<uint8_t>& entry = palette[random() % palette.size()];
            for (size_t c = 0; c < channels; ++c) {
                const bool alpha = channels == 4 && c == 3;
                if (mode == 1 && !alpha)
                    px[c] = static_cast<uint8_t>(px[c] + static_cast<int>(random() % 4) - 2);
                else if (mode == 2 && !alpha)
                    px[c] = static_cast<uint8_t>(px[c] + shared + static_cast<int>(random() % 16) - 8);
                else if (mode == 3)
                    px[c] = entry[c];
                else if ((mode == 4 && !alpha) || (mode == 5 && alpha))
                    px[c] = byte();
            }
            image.insert(image.end(), px.begin(), px.end());
        }
    }
    return image;
}

} // namespace QuarnTest
