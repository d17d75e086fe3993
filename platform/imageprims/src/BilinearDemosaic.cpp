// Bilinear demosaic. Each source row is copied once into a ring of three rows
// padded by one mirrored pixel on each side, so the row kernels run without
// border cases.
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
IMGPRIM_VECTOR_CLONES void BilinearRowFrom(RowWindow<T> rows, T* __restrict out, int start, int width)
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

    int x = start;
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

#if defined(__SSE2__)
// Sixteen 8-bit pixels (eight pairs starting on an even column) of one row,
// in 16-bit lanes: each pair's even and odd pixel, the odd pixel before the
// pair and the even pixel after it.
struct PairLanes {
    __m128i even;
    __m128i odd;
    __m128i oddBefore;
    __m128i evenAfter;
};

inline PairLanes LoadPairs(const uint8_t* row)
{
    const __m128i low = _mm_set1_epi16(0xFF);
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row - 2));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2));
    return {_mm_and_si128(here, low), _mm_srli_epi16(here, 8), _mm_srli_epi16(before, 8),
            _mm_and_si128(after, low)};
}

inline __m128i Mean2(__m128i a, __m128i b)
{
    return _mm_avg_epu16(a, b);
}

inline __m128i Mean4(__m128i a, __m128i b, __m128i c, __m128i d)
{
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, d));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
}

// Writes eight pairs of RGB pixels (48 bytes) from their six channel lanes.
// Each pair goes out as one 8-byte store whose last two bytes the next pair's
// store, or the caller's next write, overwrites; the caller keeps two bytes
// of room after the 48.
inline void StorePairs(uint8_t* out, const __m128i first[3], const __m128i second[3])
{
    const __m128i a = _mm_or_si128(first[0], _mm_slli_epi16(first[1], 8));
    const __m128i b = _mm_or_si128(first[2], _mm_slli_epi16(second[0], 8));
    const __m128i c = _mm_or_si128(second[1], _mm_slli_epi16(second[2], 8));
    const __m128i zero = _mm_setzero_si128();
    const __m128i abLow = _mm_unpacklo_epi16(a, b);
    const __m128i abHigh = _mm_unpackhi_epi16(a, b);
    const __m128i cLow = _mm_unpacklo_epi16(c, zero);
    const __m128i cHigh = _mm_unpackhi_epi16(c, zero);
    const __m128i quads[4] = {_mm_unpacklo_epi32(abLow, cLow), _mm_unpackhi_epi32(abLow, cLow),
                              _mm_unpacklo_epi32(abHigh, cHigh), _mm_unpackhi_epi32(abHigh, cHigh)};
    for (int q = 0; q < 4; ++q) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12 * q), quads[q]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12 * q + 6), _mm_srli_si128(quads[q], 8));
    }
}

// The 8-bit row sixteen pixels at a time; returns the first column left to
// the scalar row.
template <bool OwnIsRed, bool GreenFirst>
int BilinearRowVector(RowWindow<uint8_t> rows, uint8_t* out, int width)
{
    constexpr int ownChannel = OwnIsRed ? 0 : 2;
    constexpr int otherChannel = 2 - ownChannel;
    int x = 0;
    for (; x + 18 <= width; x += 16) {
        const PairLanes u = LoadPairs(rows.up + x + 1);
        const PairLanes c = LoadPairs(rows.centre + x + 1);
        const PairLanes d = LoadPairs(rows.down + x + 1);
        __m128i first[3];
        __m128i second[3];
        if constexpr (GreenFirst) {
            first[1] = c.even;
            first[ownChannel] = Mean2(c.oddBefore, c.odd);
            first[otherChannel] = Mean2(u.even, d.even);
            second[ownChannel] = c.odd;
            second[1] = Mean4(c.even, c.evenAfter, u.odd, d.odd);
            second[otherChannel] = Mean4(u.even, u.evenAfter, d.even, d.evenAfter);
        } else {
            first[ownChannel] = c.even;
            first[1] = Mean4(c.oddBefore, c.odd, u.even, d.even);
            first[otherChannel] = Mean4(u.oddBefore, u.odd, d.oddBefore, d.odd);
            second[1] = c.odd;
            second[ownChannel] = Mean2(c.even, c.evenAfter);
            second[otherChannel] = Mean2(u.odd, d.odd);
        }
        StorePairs(out + 3 * x, first, second);
    }
    return x;
}
#endif

template <typename T, typename Acc, bool OwnIsRed, bool GreenFirst>
void BilinearRow(RowWindow<T> rows, T* out, int width)
{
    int start = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 1) {
        start = BilinearRowVector<OwnIsRed, GreenFirst>(rows, out, width);
    }
#endif
    BilinearRowFrom<T, Acc, OwnIsRed, GreenFirst>(rows, out, start, width);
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
    // Each ring row has room before and after its padded pixels, which the
    // vector loads may read but no result uses.
    constexpr int kSlack = 16;
    const size_t rowLength = static_cast<size_t>(size.width) + 2 + 2 * kSlack;
    std::unique_ptr<T[]> ring(new (std::nothrow) T[3 * rowLength]());
    if (!ring) {
        return Status::OutOfMemory;
    }
    auto slot = [&](int row) { return ring.get() + static_cast<size_t>(row % 3) * rowLength + kSlack; };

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
