// Bilinear demosaic. Each source row is copied once into a ring of three rows
// padded by one mirrored pixel on each side, so the row kernels run without
// border cases.
#include <memory>
#include <new>

#include "Bayer.h"
#include "Checks.h"

namespace imgprim {

namespace {

using detail::Colour;
using detail::ColourAt;
using detail::Mirror;
using detail::RowOf;

// Rows above, at and below the output row, each pointing at padded index 0,
// which is column -1.
template <typename T>
struct RowWindow {
    const T* up;
    const T* centre;
    const T* down;
};

// One output row. The row's non-green sites carry `own` colour (red when
// OwnIsRed), and green sits on even columns when GreenFirst. Pixels are taken
// in pairs so that each half of the pair has a fixed site type.
template <typename T, typename Acc, bool OwnIsRed, bool GreenFirst>
void BilinearRow(RowWindow<T> rows, T* __restrict out, int width)
{
    constexpr int ownChannel = OwnIsRed ? 0 : 2;
    constexpr int otherChannel = 2 - ownChannel;
    const T* __restrict u = rows.up;
    const T* __restrict c = rows.centre;
    const T* __restrict d = rows.down;

    auto greenSite = [&](int x) {
        const int p = x + 1;
        T* pixel = out + 3 * x;
        pixel[ownChannel] = static_cast<T>((Acc(c[p - 1]) + c[p + 1] + 1) >> 1);
        pixel[1] = c[p];
        pixel[otherChannel] = static_cast<T>((Acc(u[p]) + d[p] + 1) >> 1);
    };
    auto colourSite = [&](int x) {
        const int p = x + 1;
        T* pixel = out + 3 * x;
        pixel[ownChannel] = c[p];
        pixel[1] = static_cast<T>((Acc(c[p - 1]) + c[p + 1] + u[p] + d[p] + 2) >> 2);
        pixel[otherChannel] =
            static_cast<T>((Acc(u[p - 1]) + u[p + 1] + d[p - 1] + d[p + 1] + 2) >> 2);
    };

    int x = 0;
    for (; x + 1 < width; x += 2) {
        if constexpr (GreenFirst) {
            greenSite(x);
            colourSite(x + 1);
        } else {
            colourSite(x);
            greenSite(x + 1);
        }
    }
    if (x < width) {
        if constexpr (GreenFirst) {
            greenSite(x);
        } else {
            colourSite(x);
        }
    }
}

template <typename T>
using RowKernel = void (*)(RowWindow<T>, T*, int);

template <typename T, typename Acc>
RowKernel<T> KernelFor(bool ownIsRed, bool greenFirst)
{
    if (ownIsRed) {
        return greenFirst ? BilinearRow<T, Acc, true, true> : BilinearRow<T, Acc, true, false>;
    }
    return greenFirst ? BilinearRow<T, Acc, false, true> : BilinearRow<T, Acc, false, false>;
}

template <typename T>
void PadRow(const T* src, int width, T* padded)
{
    padded[0] = src[1];
    for (int x = 0; x < width; ++x) {
        padded[x + 1] = src[x];
    }
    padded[width + 1] = src[width - 2];
}

template <typename T, typename Acc>
Status Demosaic(const T* src, int srcStep, T* dst, int dstStep, Size size, BayerGrid grid)
{
    using detail::Arg;
    if (Status status = detail::CheckImages(size, 2, {Arg(src, srcStep, 1), Arg(dst, dstStep, 3)});
        status != Status::Ok) {
        return status;
    }
    if (!detail::ValidGrid(grid)) {
        return Status::BadPattern;
    }
    const int paddedWidth = size.width + 2;
    std::unique_ptr<T[]> ring(new (std::nothrow) T[3 * static_cast<size_t>(paddedWidth)]);
    if (!ring) {
        return Status::OutOfMemory;
    }
    auto slot = [&](int row) { return ring.get() + static_cast<size_t>(row % 3) * paddedWidth; };

    PadRow(src, size.width, slot(0));
    PadRow(RowOf(src, srcStep, 1), size.width, slot(1));
    for (int y = 0; y < size.height; ++y) {
        if (y >= 1 && y + 1 < size.height) {
            PadRow(RowOf(src, srcStep, y + 1), size.width, slot(y + 1));
        }
        const RowWindow<T> rows{slot(Mirror(y - 1, size.height)), slot(y),
                                slot(Mirror(y + 1, size.height))};
        const Colour first = ColourAt(grid, 0, y);
        const Colour second = ColourAt(grid, 1, y);
        const bool greenFirst = first == Colour::Green;
        const bool ownIsRed = (greenFirst ? second : first) == Colour::Red;
        KernelFor<T, Acc>(ownIsRed, greenFirst)(rows, RowOf(dst, dstStep, y), size.width);
    }
    return Status::Ok;
}

} // namespace

Status DemosaicBilinear(const uint8_t* src, int srcStep, uint8_t* dst3, int dstStep, Size size,
                        BayerGrid grid)
{
    return Demosaic<uint8_t, uint16_t>(src, srcStep, dst3, dstStep, size, grid);
}

Status DemosaicBilinear(const uint16_t* src, int srcStep, uint16_t* dst3, int dstStep, Size size,
                        BayerGrid grid)
{
    return Demosaic<uint16_t, uint32_t>(src, srcStep, dst3, dstStep, size, grid);
}

} // namespace imgprim
