#pragma once
// A plain scalar model of pixel-format conversion for the engine's tests:
// sample layouts read and written bit by bit, colours by the published
// floating-point formulas, the bilinear demosaic straight from its definition.
// Nothing here shares code with the engine.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "Quarn/PixelFormat.h"
#include "imageprims/ImagePrims.h"

namespace QuarnTest::oracle {

using Bytes = std::vector<uint8_t>;

// How one sample sits in the bytes.
enum class Layout { U8, W10, W12, P10, Pk10, P12, Pk12, W16, S24 };

inline int DepthOf(Layout layout)
{
    constexpr int kDepths[] = {8, 10, 12, 10, 10, 12, 12, 16, 24};
    return kDepths[static_cast<int>(layout)];
}

inline uint32_t Bit(const Bytes& bytes, size_t bit)
{
    return (bytes.at(bit / 8) >> (bit % 8)) & 1u;
}

inline void SetBit(Bytes& bytes, size_t bit, uint32_t value)
{
    bytes.at(bit / 8) = static_cast<uint8_t>((bytes.at(bit / 8) & ~(1u << (bit % 8))) | ((value & 1u) << (bit % 8)));
}

// Sample i's value in its own depth (plain words: the bits above the depth dropped).
inline uint32_t ReadSample(Layout layout, const Bytes& bytes, size_t i)
{
    const auto word = [&](size_t at, int count) {
        uint32_t value = 0;
        for (int k = 0; k < count; ++k)
            value |= uint32_t{bytes.at(at + k)} << (8 * k);
        return value;
    };
    const auto stream = [&](int bits) {
        uint32_t value = 0;
        for (int k = 0; k < bits; ++k)
            value |= Bit(bytes, i * bits + k) << k;
        return value;
    };
    const auto split = [&](int bits) {
        const size_t at = i / 2 * 3;
        const uint32_t low = i % 2 == 0 ? bytes.at(at + 1) & 0xF : bytes.at(at + 1) >> 4;
        return uint32_t{bytes.at(at + (i % 2) * 2)} << (bits - 8) | (low & ((1u << (bits - 8)) - 1));
    };
    switch (layout) {
    case Layout::U8:
        return bytes.at(i);
    case Layout::W10:
        return word(2 * i, 2) & 0x3FF;
    case Layout::W12:
        return word(2 * i, 2) & 0xFFF;
    case Layout::W16:
        return word(2 * i, 2);
    case Layout::S24:
        return word(3 * i, 3);
    case Layout::P10:
        return stream(10);
    case Layout::P12:
        return stream(12);
    case Layout::Pk10:
        return split(10);
    case Layout::Pk12:
        return split(12);
    }
    return 0;
}

// Bytes of n samples of the layout, every unused bit 0.
inline size_t LayoutBytes(Layout layout, size_t samples)
{
    switch (layout) {
    case Layout::U8:
        return samples;
    case Layout::W10:
    case Layout::W12:
    case Layout::W16:
        return 2 * samples;
    case Layout::S24:
        return 3 * samples;
    case Layout::P10:
        return (10 * samples + 7) / 8;
    default:
        return (12 * samples + 7) / 8;
    }
}

inline Bytes WriteSamples(Layout layout, const std::vector<uint32_t>& values)
{
    Bytes bytes(LayoutBytes(layout, values.size()), 0);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint32_t v = values[i];
        switch (layout) {
        case Layout::U8:
            bytes[i] = static_cast<uint8_t>(v);
            break;
        case Layout::W10:
        case Layout::W12:
        case Layout::W16:
            bytes[2 * i] = static_cast<uint8_t>(v);
            bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            break;
        case Layout::S24:
            for (int k = 0; k < 3; ++k)
                bytes[3 * i + k] = static_cast<uint8_t>(v >> (8 * k));
            break;
        case Layout::P10:
        case Layout::P12: {
            const int bits = DepthOf(layout);
            for (int k = 0; k < bits; ++k)
                SetBit(bytes, i * bits + k, v >> k);
            break;
        }
        case Layout::Pk10:
        case Layout::Pk12: {
            const int low = DepthOf(layout) - 8;
            const size_t at = i / 2 * 3;
            bytes[at + (i % 2) * 2] = static_cast<uint8_t>(v >> low);
            bytes[at + 1] |= static_cast<uint8_t>((v & ((1u << low) - 1)) << (i % 2 == 0 ? 0 : 4));
            break;
        }
        }
    }
    return bytes;
}

inline std::vector<uint32_t> ReadSamples(Layout layout, const Bytes& bytes, size_t samples)
{
    std::vector<uint32_t> values(samples);
    for (size_t i = 0; i < samples; ++i)
        values[i] = ReadSample(layout, bytes, i);
    return values;
}

inline int Clamp8(double value)
{
    const long rounded = std::lround(value);
    return static_cast<int>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}

// A sample of the layout as an 8-bit value: its top 8 bits, 16-bit samples by
// full-range scaling.
inline int To8(Layout layout, uint32_t value)
{
    if (layout == Layout::W16)
        return Clamp8(value * 255.0 / 65535.0);
    return static_cast<int>(value >> (DepthOf(layout) - 8));
}

struct Bgr {
    int b = 0;
    int g = 0;
    int r = 0;
};

// BT.601 studio-range colour from Y, Cb, Cr.
inline Bgr FromYCbCr(int y, int cb, int cr)
{
    const double yy = 1.164 * (y - 16);
    return {Clamp8(yy + 2.017 * (cb - 128)), Clamp8(yy - 0.813 * (cr - 128) - 0.392 * (cb - 128)),
            Clamp8(yy + 1.596 * (cr - 128))};
}

inline double LumaOf(const Bgr& p)
{
    return 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
}

inline std::array<double, 3> YCbCrOf(const Bgr& p)
{
    return {0.257 * p.r + 0.504 * p.g + 0.098 * p.b + 16, -0.148 * p.r - 0.291 * p.g + 0.439 * p.b + 128,
            0.439 * p.r - 0.368 * p.g - 0.071 * p.b + 128};
}

// Colour of each site of a w × h mosaic: 0 red, 1 green, 2 blue. Patterns
// named by their top-left 2 × 2 cell.
enum class Cfa { RGGB, GRBG, GBRG, BGGR };

// The primitive layer's grid number of a pattern, for tests that take the
// primitives as the reference of a demosaic.
inline imgprim::BayerGrid GridOf(Cfa cfa)
{
    constexpr imgprim::BayerGrid kGrids[] = {imgprim::BayerGrid::Rggb, imgprim::BayerGrid::Grbg,
                                             imgprim::BayerGrid::Gbrg, imgprim::BayerGrid::Bggr};
    return kGrids[static_cast<int>(cfa)];
}

inline int SiteColour(Cfa cfa, int x, int y)
{
    static constexpr int kCells[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
    return kCells[static_cast<int>(cfa)][(y % 2) * 2 + x % 2];
}

// Bilinear demosaic: the site's own colour; a missing colour is the mean of
// the nearest sites of that colour (four straight neighbours for green, two
// on the row or column, or four diagonals). Outside the image a neighbour is
// mirrored across the edge pixel.
inline std::vector<Bgr> Demosaic(const std::vector<int>& mosaic, int w, int h, Cfa cfa)
{
    const auto at = [&](int x, int y) {
        x = x < 0 ? -x : x >= w ? 2 * w - 2 - x : x;
        y = y < 0 ? -y : y >= h ? 2 * h - 2 - y : y;
        return mosaic[static_cast<size_t>(y) * w + x];
    };
    std::vector<Bgr> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int rgb[3] = {};
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                int count = 0;
                const int offsets[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
                if (SiteColour(cfa, x, y) == c) {
                    rgb[c] = at(x, y);
                    continue;
                }
                // The nearest ring that holds the colour: straight neighbours first, then diagonals.
                for (int ring = 0; ring < 2 && count == 0; ++ring) {
                    for (int k = ring * 4; k < ring * 4 + 4; ++k) {
                        const int nx = x + offsets[k][0];
                        const int ny = y + offsets[k][1];
                        const int mx = nx < 0 ? -nx : nx >= w ? 2 * w - 2 - nx : nx;
                        const int my = ny < 0 ? -ny : ny >= h ? 2 * h - 2 - ny : ny;
                        if (SiteColour(cfa, mx, my) == c) {
                            sum += at(nx, ny);
                            ++count;
                        }
                    }
                }
                rgb[c] = static_cast<int>(std::lround(sum / count));
            }
            out[static_cast<size_t>(y) * w + x] = {rgb[2], rgb[1], rgb[0]};
        }
    }
    return out;
}

} // namespace QuarnTest::oracle
