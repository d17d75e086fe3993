// Adaptive homogeneity-directed demosaic (after Hirakawa and Parks).
//
// The image is worked in square tiles. Each tile is copied with a margin of
// mirrored pixels into int32 planes, and every stage runs over a region that
// shrinks by the reach of the next stage, so the tile's own pixels come out
// exactly as a whole-image pass would give them:
//   mosaic            whole padded tile
//   green, 2 ways     margin 3 (reaches 2 pixels along its direction)
//   red/blue, 2 ways  margin 2 (reaches 1 pixel, diagonals included)
//   luma/chroma       margin 2 (pointwise)
//   homogeneity       margin 1 (reaches the 4 neighbours)
//   choice            margin 0 (sums the 3 x 3 block)
// Luma is R + 2G + B and the chroma pair is (R - G, B - G); chroma distance
// is the sum of the absolute differences of the pair.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "Bayer.h"
#include "Checks.h"

namespace imgprim {

namespace {

using detail::Colour;
using detail::ColourAt;
using detail::Mirror;
using detail::RowOf;

constexpr int kTile = 64;
constexpr int kMargin = 5;
constexpr int kStride = kTile + 2 * kMargin;
constexpr int kPlaneSize = kStride * kStride;

enum Plane {
    kMosaic,
    kGreenH,
    kGreenV,
    kRedH,
    kRedV,
    kBlueH,
    kBlueV,
    kLumaH,
    kLumaV,
    kChromaAH,
    kChromaAV,
    kChromaBH,
    kChromaBV,
    kHomogeneityH,
    kHomogeneityV,
    kPlaneCount
};

// Direction d (0 horizontal, 1 vertical) of a plane pair that starts at `first`.
constexpr int Of(Plane first, int d)
{
    return first + d;
}

// Working planes of one tile; the padded tile's (0, 0) is image pixel
// (originX, originY).
class Tile {
public:
    explicit Tile(int32_t* memory) : m_memory(memory) {}

    int32_t* operator[](int plane) { return m_memory + static_cast<size_t>(plane) * kPlaneSize; }

    int originX = 0;
    int originY = 0;
    int width = 0;  // padded width
    int height = 0; // padded height

private:
    int32_t* m_memory;
};

int32_t Clamp(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : (value > high ? high : value);
}

template <typename T>
void LoadMosaic(Tile& tile, const T* src, int srcStep, Size size, const int* columnOf)
{
    int32_t* mosaic = tile[kMosaic];
    for (int j = 0; j < tile.height; ++j) {
        const T* row = RowOf(src, srcStep, Mirror(tile.originY + j, size.height));
        const int* columns = columnOf + tile.originX + kMargin;
        int32_t* out = mosaic + j * kStride;
        for (int i = 0; i < tile.width; ++i) {
            out[i] = row[columns[i]];
        }
    }
}

// Green along rows and along columns: at a red or blue site the mean of the
// two greens plus a quarter of the site colour's second difference, kept
// between those two greens.
IMGPRIM_VECTOR_CLONES void InterpolateGreen(Tile& tile, BayerGrid grid)
{
    const int32_t* m = tile[kMosaic];
    int32_t* greenH = tile[kGreenH];
    int32_t* greenV = tile[kGreenV];
    const int reach = 2;
    // Bounds in locals: the planes' stores could otherwise alias the tile's sizes.
    const int rowEnd = tile.height - reach;
    const int columnEnd = tile.width - reach;
    for (int j = reach; j < rowEnd; ++j) {
        const int row = j * kStride;
        for (int i = reach; i < columnEnd; ++i) {
            greenH[row + i] = m[row + i];
            greenV[row + i] = m[row + i];
        }
        const bool greenFirst = ColourAt(grid, tile.originX + reach, tile.originY + j) == Colour::Green;
        for (int i = reach + (greenFirst ? 1 : 0); i < columnEnd; i += 2) {
            const int p = row + i;
            const int32_t left = m[p - 1];
            const int32_t right = m[p + 1];
            const int32_t h = (2 * (left + right) + 2 * m[p] - m[p - 2] - m[p + 2] + 2) >> 2;
            greenH[p] = Clamp(h, std::min(left, right), std::max(left, right));
            const int32_t up = m[p - kStride];
            const int32_t down = m[p + kStride];
            const int32_t v =
                (2 * (up + down) + 2 * m[p] - m[p - 2 * kStride] - m[p + 2 * kStride] + 2) >> 2;
            greenV[p] = Clamp(v, std::min(up, down), std::max(up, down));
        }
    }
}

// Red and blue from colour differences against one direction's green, then
// luma and chroma of that candidate. Each row is done in two passes, one per
// kind of site it holds.
IMGPRIM_VECTOR_CLONES void RebuildColour(Tile& tile, BayerGrid grid, int d, int32_t maximum)
{
    const int32_t* m = tile[kMosaic];
    const int32_t* green = tile[Of(kGreenH, d)];
    int32_t* red = tile[Of(kRedH, d)];
    int32_t* blue = tile[Of(kBlueH, d)];
    int32_t* luma = tile[Of(kLumaH, d)];
    int32_t* chromaA = tile[Of(kChromaAH, d)];
    int32_t* chromaB = tile[Of(kChromaBH, d)];
    auto difference = [&](int q) { return m[q] - green[q]; };
    auto store = [&](int p, int32_t r, int32_t b) {
        r = Clamp(r, 0, maximum);
        b = Clamp(b, 0, maximum);
        red[p] = r;
        blue[p] = b;
        luma[p] = r + 2 * green[p] + b;
        chromaA[p] = r - green[p];
        chromaB[p] = b - green[p];
    };
    const int reach = 3;
    const int rowEnd = tile.height - reach;
    const int columnEnd = tile.width - reach;
    for (int j = reach; j < rowEnd; ++j) {
        const int y = tile.originY + j;
        for (int first = reach; first < reach + 2; ++first) {
            const int x = tile.originX + first;
            const Colour site = ColourAt(grid, x, y);
            if (site == Colour::Green) {
                const bool redOnRow = ColourAt(grid, x + 1, y) == Colour::Red;
                for (int i = first; i < columnEnd; i += 2) {
                    const int p = j * kStride + i;
                    const int32_t alongRow = green[p] + ((difference(p - 1) + difference(p + 1) + 1) >> 1);
                    const int32_t alongColumn =
                        green[p] + ((difference(p - kStride) + difference(p + kStride) + 1) >> 1);
                    store(p, redOnRow ? alongRow : alongColumn, redOnRow ? alongColumn : alongRow);
                }
            } else {
                const bool redSite = site == Colour::Red;
                for (int i = first; i < columnEnd; i += 2) {
                    const int p = j * kStride + i;
                    const int32_t diagonal =
                        green[p] + ((difference(p - kStride - 1) + difference(p - kStride + 1) +
                                     difference(p + kStride - 1) + difference(p + kStride + 1) + 2) >>
                                    2);
                    store(p, redSite ? m[p] : diagonal, redSite ? diagonal : m[p]);
                }
            }
        }
    }
}

// For every pixel, how many of its four neighbours lie within the luma and
// chroma tolerances in each candidate. The tolerances are the smaller of the
// two candidates' largest steps along their own direction.
inline int32_t Distance(const int32_t* __restrict a, const int32_t* __restrict b, int p, int q)
{
    return std::abs(a[p] - a[q]) + std::abs(b[p] - b[q]);
}

// Neighbours of p within both tolerances in one candidate.
inline int32_t CountAlike(const int32_t* __restrict luma, const int32_t* __restrict a,
                          const int32_t* __restrict b, int p, int32_t lumaTolerance,
                          int32_t chromaTolerance)
{
    auto alike = [&](int q) {
        return int32_t(std::abs(luma[p] - luma[q]) <= lumaTolerance &&
                       Distance(a, b, p, q) <= chromaTolerance);
    };
    return alike(p - 1) + alike(p + 1) + alike(p - kStride) + alike(p + kStride);
}

IMGPRIM_VECTOR_CLONES void MeasureHomogeneity(Tile& tile)
{
    const int32_t* __restrict lumaH = tile[kLumaH];
    const int32_t* __restrict lumaV = tile[kLumaV];
    const int32_t* __restrict aH = tile[kChromaAH];
    const int32_t* __restrict aV = tile[kChromaAV];
    const int32_t* __restrict bH = tile[kChromaBH];
    const int32_t* __restrict bV = tile[kChromaBV];
    int32_t* __restrict homogeneityH = tile[kHomogeneityH];
    int32_t* __restrict homogeneityV = tile[kHomogeneityV];
    const int reach = 4;
    const int rowEnd = tile.height - reach;
    const int columnEnd = tile.width - reach;
    for (int j = reach; j < rowEnd; ++j) {
        for (int i = reach; i < columnEnd; ++i) {
            const int p = j * kStride + i;
            const int left = p - 1;
            const int right = p + 1;
            const int up = p - kStride;
            const int down = p + kStride;
            const int32_t lumaTolerance =
                std::min(std::max(std::abs(lumaH[p] - lumaH[left]), std::abs(lumaH[p] - lumaH[right])),
                         std::max(std::abs(lumaV[p] - lumaV[up]), std::abs(lumaV[p] - lumaV[down])));
            const int32_t chromaTolerance =
                std::min(std::max(Distance(aH, bH, p, left), Distance(aH, bH, p, right)),
                         std::max(Distance(aV, bV, p, up), Distance(aV, bV, p, down)));
            homogeneityH[p] = CountAlike(lumaH, aH, bH, p, lumaTolerance, chromaTolerance);
            homogeneityV[p] = CountAlike(lumaV, aV, bV, p, lumaTolerance, chromaTolerance);
        }
    }
}

int32_t BlockSum(const int32_t* plane, int p)
{
    int32_t sum = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            sum += plane[p + dy * kStride + dx];
        }
    }
    return sum;
}

// The candidate of higher homogeneity over each pixel's 3 x 3 block, or the
// mean of both on a tie.
inline int32_t Choose(int32_t horizontal, int32_t vertical, int32_t fromH, int32_t fromV)
{
    const int32_t mean = (fromH + fromV + 1) >> 1;
    return horizontal > vertical ? fromH : (vertical > horizontal ? fromV : mean);
}

template <typename T>
IMGPRIM_VECTOR_CLONES void WriteChoice(Tile& tile, T* dst, int dstStep, int x0, int y0)
{
    const int32_t* __restrict homogeneityH = tile[kHomogeneityH];
    const int32_t* __restrict homogeneityV = tile[kHomogeneityV];
    const int32_t* __restrict redH = tile[kRedH];
    const int32_t* __restrict redV = tile[kRedV];
    const int32_t* __restrict greenH = tile[kGreenH];
    const int32_t* __restrict greenV = tile[kGreenV];
    const int32_t* __restrict blueH = tile[kBlueH];
    const int32_t* __restrict blueV = tile[kBlueV];
    const int rowEnd = tile.height - kMargin;
    const int columnEnd = tile.width - kMargin;
    for (int j = kMargin; j < rowEnd; ++j) {
        T* __restrict out = RowOf(dst, dstStep, y0 + j - kMargin) + 3 * x0;
        for (int i = kMargin; i < columnEnd; ++i) {
            const int p = j * kStride + i;
            const int32_t horizontal = BlockSum(homogeneityH, p);
            const int32_t vertical = BlockSum(homogeneityV, p);
            T* pixel = out + 3 * (i - kMargin);
            pixel[0] = static_cast<T>(Choose(horizontal, vertical, redH[p], redV[p]));
            pixel[1] = static_cast<T>(Choose(horizontal, vertical, greenH[p], greenV[p]));
            pixel[2] = static_cast<T>(Choose(horizontal, vertical, blueH[p], blueV[p]));
        }
    }
}

template <typename T>
Status Demosaic(const T* src, int srcStep, T* dst, int dstStep, Size size, BayerGrid grid)
{
    using detail::Arg;
    if (Status status = detail::CheckImages(size, 5, {Arg(src, srcStep, 1), Arg(dst, dstStep, 3)});
        status != Status::Ok) {
        return status;
    }
    if (!detail::ValidGrid(grid)) {
        return Status::BadPattern;
    }
    std::unique_ptr<int32_t[]> planes(new (std::nothrow) int32_t[kPlaneCount * kPlaneSize]);
    std::unique_ptr<int[]> columnOf(new (std::nothrow) int[static_cast<size_t>(size.width) + 2 * kMargin]);
    if (!planes || !columnOf) {
        return Status::OutOfMemory;
    }
    for (int x = -kMargin; x < size.width + kMargin; ++x) {
        columnOf[x + kMargin] = Mirror(x, size.width);
    }
    constexpr int32_t maximum = std::numeric_limits<T>::max();
    Tile tile(planes.get());
    for (int y0 = 0; y0 < size.height; y0 += kTile) {
        for (int x0 = 0; x0 < size.width; x0 += kTile) {
            tile.originX = x0 - kMargin;
            tile.originY = y0 - kMargin;
            tile.width = std::min(kTile, size.width - x0) + 2 * kMargin;
            tile.height = std::min(kTile, size.height - y0) + 2 * kMargin;
            LoadMosaic(tile, src, srcStep, size, columnOf.get());
            InterpolateGreen(tile, grid);
            RebuildColour(tile, grid, 0, maximum);
            RebuildColour(tile, grid, 1, maximum);
            MeasureHomogeneity(tile);
            WriteChoice(tile, dst, dstStep, x0, y0);
        }
    }
    return Status::Ok;
}

} // namespace

Status DemosaicAhd(const uint8_t* src, int srcStep, uint8_t* dst3, int dstStep, Size size,
                   BayerGrid grid)
{
    return Demosaic(src, srcStep, dst3, dstStep, size, grid);
}

Status DemosaicAhd(const uint16_t* src, int srcStep, uint16_t* dst3, int dstStep, Size size,
                   BayerGrid grid)
{
    return Demosaic(src, srcStep, dst3, dstStep, size, grid);
}

} // namespace imgprim
