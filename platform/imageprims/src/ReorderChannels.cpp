// Channel reordering between three- and four-channel images, with a constant
// for a channel that the source does not give.
#include <array>
#include <type_traits>

#include <immintrin.h>

#include "Checks.h"

namespace imgprim {

namespace {

using detail::Arg;
using detail::CheckImages;
using detail::ForEachRow;

// 8-bit pixels four at a time by one byte shuffle: destination byte k of
// pixel p takes source byte order[k] of pixel p, or `fill`. Runs while 16
// bytes from the current pixel lie in both rows (x + 6 <= width also covers
// three-channel rows); a three-channel store's last four bytes belong to the
// next pixels, which are written after it. Returns the pixels done.
template <int SrcChannels, int DstChannels, int O0, int O1, int O2, int O3>
__attribute__((target("ssse3"))) int ShuffledRow(const uint8_t* src, uint8_t* dst, int width, uint8_t fill)
{
    constexpr std::array<int, 4> order{O0, O1, O2, O3};
    constexpr auto masks = [&] {
        std::array<std::array<int8_t, 16>, 2> bytes{}; // shuffle control, then where the fill goes
        for (int i = 0; i < 16; ++i) {
            const int pixel = i / DstChannels;
            const int channel = i % DstChannels;
            const bool fromSource = pixel < 4 && order[channel] != kFillChannel;
            bytes[0][i] = static_cast<int8_t>(fromSource ? SrcChannels * pixel + order[channel] : -128);
            bytes[1][i] = static_cast<int8_t>(pixel < 4 && !fromSource ? -1 : 0);
        }
        return bytes;
    }();
    const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks[0].data()));
    const __m128i fills =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(masks[1].data())), _mm_set1_epi8(static_cast<char>(fill)));
    int x = 0;
    for (; x + 6 <= width; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + SrcChannels * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + DstChannels * x),
                         _mm_or_si128(_mm_shuffle_epi8(in, shuffle), fills));
    }
    return x;
}

// The orders the conversion engine uses get their own compile-time rows so
// that the compiler can turn them into shuffles (8-bit rows by an explicit
// byte shuffle where the processor has one); any other order takes the
// general row.
template <typename T, int SrcChannels, int DstChannels, int O0, int O1, int O2, int O3>
IMGPRIM_VECTOR_CLONES void FixedOrderRow(const T* __restrict src, T* __restrict dst, int width, T fill)
{
    constexpr std::array<int, 4> order{O0, O1, O2, O3};
    int x = 0;
    if constexpr (std::is_same_v<T, uint8_t>) {
        static const bool shuffles = __builtin_cpu_supports("ssse3");
        if (shuffles) {
            x = ShuffledRow<SrcChannels, DstChannels, O0, O1, O2, O3>(src, dst, width, fill);
        }
    }
    for (; x < width; ++x) {
        const T* in = src + SrcChannels * x;
        T* out = dst + DstChannels * x;
        for (int k = 0; k < DstChannels; ++k) {
            out[k] = order[k] == kFillChannel ? fill : in[order[k] < 0 ? 0 : order[k]];
        }
    }
}

template <typename T>
void AnyOrderRow(const T* __restrict src, int srcChannels, T* __restrict dst, int dstChannels,
                 int width, const int* order, T fill)
{
    for (int x = 0; x < width; ++x) {
        const T* in = src + srcChannels * x;
        T* out = dst + dstChannels * x;
        for (int k = 0; k < dstChannels; ++k) {
            out[k] = order[k] == kFillChannel ? fill : in[order[k]];
        }
    }
}

template <typename T>
using FixedRow = void (*)(const T*, T*, int, T);

template <typename T>
struct FixedOrder {
    int srcChannels;
    int dstChannels;
    std::array<int, 4> order;
    FixedRow<T> row;
};

template <typename T, int S, int D, int O0, int O1, int O2, int O3>
constexpr FixedOrder<T> Entry()
{
    return {S, D, {O0, O1, O2, O3}, FixedOrderRow<T, S, D, O0, O1, O2, O3>};
}

// Channel swaps of red and blue, identity copies that add or drop the fourth
// channel, and the exchange of the first two channels.
template <typename T>
constexpr std::array kFixedOrders{
    Entry<T, 3, 3, 2, 1, 0, 0>(),
    Entry<T, 3, 3, 1, 0, 2, 0>(),
    Entry<T, 4, 4, 2, 1, 0, 3>(),
    Entry<T, 4, 4, 0, 1, 2, 3>(),
    Entry<T, 3, 4, 2, 1, 0, kFillChannel>(),
    Entry<T, 3, 4, 0, 1, 2, kFillChannel>(),
    Entry<T, 4, 3, 2, 1, 0, 0>(),
    Entry<T, 4, 3, 0, 1, 2, 0>(),
};

template <typename T>
FixedRow<T> FindFixedRow(int srcChannels, int dstChannels, const int* order)
{
    for (const auto& entry : kFixedOrders<T>) {
        bool same = entry.srcChannels == srcChannels && entry.dstChannels == dstChannels;
        for (int k = 0; same && k < dstChannels; ++k) {
            same = entry.order[k] == order[k];
        }
        if (same) {
            return entry.row;
        }
    }
    return nullptr;
}

bool ValidChannels(int channels)
{
    return channels == 3 || channels == 4;
}

template <typename T>
Status Reorder(const T* src, int srcChannels, int srcStep, T* dst, int dstChannels, int dstStep,
               Size size, const int* order, T fill)
{
    if (order == nullptr) {
        return Status::NullPointer;
    }
    if (!ValidChannels(srcChannels) || !ValidChannels(dstChannels)) {
        return Status::BadChannelOrder;
    }
    if (Status status = CheckImages(size, 1, {Arg(src, srcStep, srcChannels),
                                              Arg(dst, dstStep, dstChannels)});
        status != Status::Ok) {
        return status;
    }
    for (int k = 0; k < dstChannels; ++k) {
        if (order[k] != kFillChannel && (order[k] < 0 || order[k] >= srcChannels)) {
            return Status::BadChannelOrder;
        }
    }
    if (FixedRow<T> row = FindFixedRow<T>(srcChannels, dstChannels, order)) {
        ForEachRow(src, srcStep, dst, dstStep, size,
                   [row, fill](const T* in, T* out, int width) { row(in, out, width, fill); });
    } else {
        ForEachRow(src, srcStep, dst, dstStep, size, [&](const T* in, T* out, int width) {
            AnyOrderRow(in, srcChannels, out, dstChannels, width, order, fill);
        });
    }
    return Status::Ok;
}

} // namespace

Status ReorderChannels(const uint8_t* src, int srcChannels, int srcStep, uint8_t* dst,
                       int dstChannels, int dstStep, Size size, const int* order, uint8_t fill)
{
    return Reorder(src, srcChannels, srcStep, dst, dstChannels, dstStep, size, order, fill);
}

Status ReorderChannels(const uint16_t* src, int srcChannels, int srcStep, uint16_t* dst,
                       int dstChannels, int dstStep, Size size, const int* order, uint16_t fill)
{
    return Reorder(src, srcChannels, srcStep, dst, dstChannels, dstStep, size, order, fill);
}

} // namespace imgprim
