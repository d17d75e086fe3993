// Full-range linear scaling between 8-bit and 16-bit samples.
#include "Checks.h"

namespace imgprim {

namespace {

using detail::Arg;
using detail::CheckImages;
using detail::ForEachRow;

// Multiplying by 257 repeats the byte in both halves: 0xAB becomes 0xABAB, 0 stays 0 and 255
// reaches exactly 65535. Narrow turns each widened value back into its byte.
constexpr uint16_t Widen(uint8_t value)
{
    return static_cast<uint16_t>(value * 257u);
}

// floor((v + 128) / 257), the nearest 8-bit value to v * 255 / 65535; the
// multiply-shift is exact for every 16-bit v.
constexpr uint8_t Narrow(uint16_t value)
{
    // 0xFF01 * 257 is 2^24 + 1, so multiply and shift divide by 257: 128 gives 0, 129 gives 1. The
    // largest product, 65663 * 0xFF01, still fits 32 unsigned bits.
    return static_cast<uint8_t>(((value + 128u) * 0xFF01u) >> 24);
}

} // namespace

// The fourth destination sample of each pixel is never written and keeps what the caller put
// there; the source's is not read. The rows are __restrict, so the images must not overlap.
Status ScaleRangeAlphaKept(const uint8_t* src4, int srcStep, uint16_t* dst4, int dstStep,
                           Size size)
{
    if (Status status = CheckImages(size, 1, {Arg(src4, srcStep, 4), Arg(dst4, dstStep, 4)});
        status != Status::Ok) {
        return status;
    }
    ForEachRow(src4, srcStep, dst4, dstStep, size,
               [](const uint8_t* __restrict in, uint16_t* __restrict out, int width) {
                   for (int x = 0; x < width; ++x) {
                       out[4 * x] = Widen(in[4 * x]);
                       out[4 * x + 1] = Widen(in[4 * x + 1]);
                       out[4 * x + 2] = Widen(in[4 * x + 2]);
                   }
               });
    return Status::Ok;
}

// Like the widening overload, leaves the fourth destination sample of each pixel untouched.
Status ScaleRangeAlphaKept(const uint16_t* src4, int srcStep, uint8_t* dst4, int dstStep,
                           Size size)
{
    if (Status status = CheckImages(size, 1, {Arg(src4, srcStep, 4), Arg(dst4, dstStep, 4)});
        status != Status::Ok) {
        return status;
    }
    ForEachRow(src4, srcStep, dst4, dstStep, size,
               [](const uint16_t* __restrict in, uint8_t* __restrict out, int width) {
                   for (int x = 0; x < width; ++x) {
                       out[4 * x] = Narrow(in[4 * x]);
                       out[4 * x + 1] = Narrow(in[4 * x + 1]);
                       out[4 * x + 2] = Narrow(in[4 * x + 2]);
                   }
               });
    return Status::Ok;
}

// Treats each pixel as one sample. Steps count bytes, so a 16-bit source row takes at least 2 *
// width of srcStep.
Status ScaleRange(const uint16_t* src, int srcStep, uint8_t* dst, int dstStep, Size size)
{
    if (Status status = CheckImages(size, 1, {Arg(src, srcStep, 1), Arg(dst, dstStep, 1)});
        status != Status::Ok) {
        return status;
    }
    ForEachRow(src, srcStep, dst, dstStep, size,
               [](const uint16_t* __restrict in, uint8_t* __restrict out, int width) {
                   for (int x = 0; x < width; ++x) {
                       out[x] = Narrow(in[x]);
                   }
               });
    return Status::Ok;
}

} // namespace imgprim
