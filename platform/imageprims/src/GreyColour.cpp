// Grey to colour and BT.601 colour to grey.
#include "Checks.h"

namespace imgprim {

namespace {

using detail::Arg;
using detail::CheckImages;
using detail::ForEachRow;

// BT.601 luma weights in 16-bit fixed point; they add up to 65536.
constexpr uint32_t kRedWeight = 19595;
constexpr uint32_t kGreenWeight = 38470;
constexpr uint32_t kBlueWeight = 7471;
static_assert(kRedWeight + kGreenWeight + kBlueWeight == 65536);

template <typename T, int Channels, int Red>
void GreyRow(const T* __restrict src, T* __restrict dst, int width)
{
    constexpr int blue = 2 - Red;
    for (int x = 0; x < width; ++x) {
        const T* pixel = src + Channels * x;
        const uint32_t luma = kRedWeight * pixel[Red] + kGreenWeight * pixel[1] +
                              kBlueWeight * pixel[blue] + 32768u;
        dst[x] = static_cast<T>(luma >> 16);
    }
}

template <typename T, int Channels>
Status ToGrey(const T* src, int srcStep, T* dst, int dstStep, Size size, ColourOrder order)
{
    if (Status status = CheckImages(size, 1, {Arg(src, srcStep, Channels), Arg(dst, dstStep, 1)});
        status != Status::Ok) {
        return status;
    }
    if (order == ColourOrder::Rgb) {
        ForEachRow(src, srcStep, dst, dstStep, size, GreyRow<T, Channels, 0>);
    } else {
        ForEachRow(src, srcStep, dst, dstStep, size, GreyRow<T, Channels, 2>);
    }
    return Status::Ok;
}

} // namespace

Status GreyToColour(const uint8_t* src, int srcStep, uint8_t* dst4, int dstStep, Size size,
                    uint8_t fourth)
{
    if (Status status = CheckImages(size, 1, {Arg(src, srcStep, 1), Arg(dst4, dstStep, 4)});
        status != Status::Ok) {
        return status;
    }
    ForEachRow(src, srcStep, dst4, dstStep, size,
               [fourth](const uint8_t* __restrict in, uint8_t* __restrict out, int width) {
                   for (int x = 0; x < width; ++x) {
                       out[4 * x] = in[x];
                       out[4 * x + 1] = in[x];
                       out[4 * x + 2] = in[x];
                       out[4 * x + 3] = fourth;
                   }
               });
    return Status::Ok;
}

Status GreyToColour(const uint16_t* src, int srcStep, uint16_t* dst3, int dstStep, Size size)
{
    if (Status status = CheckImages(size, 1, {Arg(src, srcStep, 1), Arg(dst3, dstStep, 3)});
        status != Status::Ok) {
        return status;
    }
    ForEachRow(src, srcStep, dst3, dstStep, size,
               [](const uint16_t* __restrict in, uint16_t* __restrict out, int width) {
                   for (int x = 0; x < width; ++x) {
                       out[3 * x] = in[x];
                       out[3 * x + 1] = in[x];
                       out[3 * x + 2] = in[x];
                   }
               });
    return Status::Ok;
}

Status ColourToGrey(const uint8_t* src3, int srcStep, uint8_t* dst, int dstStep, Size size,
                    ColourOrder order)
{
    return ToGrey<uint8_t, 3>(src3, srcStep, dst, dstStep, size, order);
}

Status ColourWithAlphaToGrey(const uint8_t* src4, int srcStep, uint8_t* dst, int dstStep,
                             Size size, ColourOrder order)
{
    return ToGrey<uint8_t, 4>(src4, srcStep, dst, dstStep, size, order);
}

Status ColourToGrey(const uint16_t* src3, int srcStep, uint16_t* dst, int dstStep, Size size,
                    ColourOrder order)
{
    return ToGrey<uint16_t, 3>(src3, srcStep, dst, dstStep, size, order);
}

} // namespace imgprim
