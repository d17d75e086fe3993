// Channel reordering between three- and four-channel images, with a constant
// for a channel that the source does not give.
#include <array>

#include "Checks.h"

namespace imgprim {

namespace {

using detail::Arg;
using detail::CheckImages;
using detail::ForEachRow;

// The orders the conversion engine uses get their own compile-time rows so
// that the compiler can turn them into shuffles; any other order takes the
// general row.
template <typename T, int SrcChannels, int DstChannels, int O0, int O1, int O2, int O3>
IMGPRIM_VECTOR_CLONES void FixedOrderRow(const T* __restrict src, T* __restrict dst, int width, T fill)
{
    constexpr std::array<int, 4> order{O0, O1, O2, O3};
    for (int x = 0; x < width; ++x) {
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
