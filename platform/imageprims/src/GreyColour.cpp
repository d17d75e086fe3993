// Grey to colour and BT.601 colour to grey.
#include "Checks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imgprim {

namespace {

using detail::Arg;
using detail::CheckImages;
using detail::ForEachRow;

// BT.601 luma weights in fixed point: 14 fractional bits for 8-bit samples,
// so that a weight fits a signed 16-bit lane, 16 for 16-bit samples. Each set
// adds up to one, so full scale stays full scale.
struct LumaWeights {
    uint32_t red;
    uint32_t green;
    uint32_t blue;
    int shift;
};

template <typename T>
constexpr LumaWeights kWeights = sizeof(T) == 1 ? LumaWeights{4899, 9617, 1868, 14}
                                                : LumaWeights{19595, 38470, 7471, 16};
static_assert(kWeights<uint8_t>.red + kWeights<uint8_t>.green + kWeights<uint8_t>.blue == 1u << 14);
static_assert(kWeights<uint16_t>.red + kWeights<uint16_t>.green + kWeights<uint16_t>.blue == 1u << 16);

template <typename T, int Channels, int Red>
IMGPRIM_VECTOR_CLONES void GreyRowFrom(const T* __restrict src, T* __restrict dst, int start, int width)
{
    constexpr int blue = 2 - Red;
    constexpr LumaWeights w = kWeights<T>;
    for (int x = start; x < width; ++x) {
        const T* pixel = src + Channels * x;
        const uint32_t luma =
            w.red * pixel[Red] + w.green * pixel[1] + w.blue * pixel[blue] + (1u << (w.shift - 1));
        dst[x] = static_cast<T>(luma >> w.shift);
    }
}

#if defined(__SSE2__)
// Four-channel 8-bit pixels sixteen at a time; returns the first column left
// to the scalar row.
template <int Red>
int GreyRowVector(const uint8_t* src, uint8_t* dst, int width)
{
    constexpr LumaWeights w = kWeights<uint8_t>;
    constexpr int16_t first = static_cast<int16_t>(Red == 0 ? w.red : w.blue);
    constexpr int16_t third = static_cast<int16_t>(Red == 0 ? w.blue : w.red);
    const __m128i weights = _mm_setr_epi16(first, static_cast<int16_t>(w.green), third, 0, first,
                                           static_cast<int16_t>(w.green), third, 0);
    const __m128i half = _mm_set1_epi32(1 << (w.shift - 1));
    const __m128i zero = _mm_setzero_si128();
    // Luma of four pixels: pmaddwd gives each pixel's two partial sums.
    auto four = [&](const uint8_t* pixels) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
        const __m128 low = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weights));
        const __m128 high = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), weights));
        const __m128i sums = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))),
                                           _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))));
        return _mm_srli_epi32(_mm_add_epi32(sums, half), w.shift);
    };
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8_t* pixels = src + 4 * x;
        const __m128i lumaLow = _mm_packs_epi32(four(pixels), four(pixels + 16));
        const __m128i lumaHigh = _mm_packs_epi32(four(pixels + 32), four(pixels + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(lumaLow, lumaHigh));
    }
    return x;
}
#endif

template <typename T, int Channels, int Red>
void GreyRow(const T* src, T* dst, int width)
{
    int start = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 1 && Channels == 4) {
        start = GreyRowVector<Red>(src, dst, width);
    }
#endif
    GreyRowFrom<T, Channels, Red>(src, dst, start, width);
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
