// Grey to colour and BT.601 colour to grey.
#include <array>

#include "Checks.h"
#include "GreyRows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// AVX2 rows are compiled with a target attribute and run only where the
// processor reports AVX2, so the choice happens at run time, not load time.
#if defined(__GNUC__) && defined(__x86_64__)
#define IMGPRIM_AVX2_ROWS 1
#include <immintrin.h>
#else
#define IMGPRIM_AVX2_ROWS 0
#endif

namespace imgprim {

namespace {

using detail::Arg;
using detail::CheckImages;
using detail::ForEachRow;
using detail::GreyRow8;
using detail::GreyRowVariant;
using detail::RowCode;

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
// to the plain row.
template <int Red>
int GreyRowSse2(const uint8_t* src, uint8_t* dst, int width)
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

#if IMGPRIM_AVX2_ROWS
// Byte-shuffle control for four pixels of a 16-byte load whose first pixel
// starts at byte `offset`: each pixel's channels 0 and 1 as two 16-bit lanes
// (`third` false), or its channel 2 and a zero lane (`third` true).
template <int Channels>
constexpr std::array<int8_t, 16> LaneControl(int offset, bool third)
{
    std::array<int8_t, 16> control{};
    for (int k = 0; k < 4; ++k) {
        const int pixel = offset + Channels * k;
        control[4 * k] = static_cast<int8_t>(third ? pixel + 2 : pixel);
        control[4 * k + 1] = -128;
        control[4 * k + 2] = static_cast<int8_t>(third ? -128 : pixel + 1);
        control[4 * k + 3] = -128;
    }
    return control;
}

__attribute__((target("avx2"))) inline __m256i LoadControls(const std::array<int8_t, 16>& low,
                                                            const std::array<int8_t, 16>& high)
{
    return _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low.data())),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(high.data())));
}

// The shuffles and weights of one block of eight pixels.
struct LumaLanes {
    __m256i pairControl;
    __m256i thirdControl;
};

// Luma of eight pixels, four from each 16-byte load, as 32-bit lanes: the
// same integer sum as the plain row, by two pmaddwd.
__attribute__((target("avx2"))) inline __m256i EightLumas(const uint8_t* low, const uint8_t* high,
                                                          const LumaLanes& lanes, __m256i pairWeights,
                                                          __m256i thirdWeights, __m256i half, int shift)
{
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
    const __m256i pairs = _mm256_madd_epi16(_mm256_shuffle_epi8(bytes, lanes.pairControl), pairWeights);
    const __m256i thirds = _mm256_madd_epi16(_mm256_shuffle_epi8(bytes, lanes.thirdControl), thirdWeights);
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(pairs, thirds), half), shift);
}

// Three- or four-channel 8-bit pixels thirty-two at a time; returns the first
// column left to the plain row. Block j of a step takes pixels 4j..4j+3 into
// its low lane and 16+4j..16+4j+3 into its high lane, so that the two packs
// leave the 32 results in order. Every load stays within the step's pixels:
// the last high lane of a three-channel step loads from 4 bytes before its
// pixels.
template <int Channels, int Red>
__attribute__((target("avx2"))) int GreyRowAvx2(const uint8_t* src, uint8_t* dst, int width)
{
    constexpr LumaWeights w = kWeights<uint8_t>;
    constexpr uint32_t first = Red == 0 ? w.red : w.blue;
    constexpr uint32_t third = Red == 0 ? w.blue : w.red;
    constexpr int lastBack = Channels == 3 ? 4 : 0;
    static constexpr std::array<int8_t, 16> kPairs = LaneControl<Channels>(0, false);
    static constexpr std::array<int8_t, 16> kThirds = LaneControl<Channels>(0, true);
    static constexpr std::array<int8_t, 16> kPairsBack = LaneControl<Channels>(lastBack, false);
    static constexpr std::array<int8_t, 16> kThirdsBack = LaneControl<Channels>(lastBack, true);
    const LumaLanes lanes{LoadControls(kPairs, kPairs), LoadControls(kThirds, kThirds)};
    const LumaLanes lastLanes{LoadControls(kPairs, kPairsBack), LoadControls(kThirds, kThirdsBack)};
    const __m256i pairWeights = _mm256_set1_epi32(static_cast<int>(first | w.green << 16));
    const __m256i thirdWeights = _mm256_set1_epi32(static_cast<int>(third));
    const __m256i half = _mm256_set1_epi32(1 << (w.shift - 1));
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const uint8_t* pixels = src + Channels * x;
        __m256i lumas[4];
        for (int j = 0; j < 3; ++j)
            lumas[j] = EightLumas(pixels + Channels * 4 * j, pixels + Channels * (16 + 4 * j), lanes, pairWeights,
                                  thirdWeights, half, w.shift);
        lumas[3] = EightLumas(pixels + Channels * 12, pixels + Channels * 28 - lastBack, lastLanes, pairWeights,
                              thirdWeights, half, w.shift);
        const __m256i low = _mm256_packs_epi32(lumas[0], lumas[1]);
        const __m256i high = _mm256_packs_epi32(lumas[2], lumas[3]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_packus_epi16(low, high));
    }
    return x;
}
#endif

// The row of one code path: its vector steps, then the plain row for the rest.
template <int Channels, int Red, RowCode Code>
void GreyRow8Via(const uint8_t* src, uint8_t* dst, int width)
{
    int start = 0;
#if defined(__SSE2__)
    if constexpr (Code == RowCode::Sse2)
        start = GreyRowSse2<Red>(src, dst, width);
#endif
#if IMGPRIM_AVX2_ROWS
    if constexpr (Code == RowCode::Avx2)
        start = GreyRowAvx2<Channels, Red>(src, dst, width);
#endif
    GreyRowFrom<uint8_t, Channels, Red>(src, dst, start, width);
}

template <int Channels, int Red>
GreyRow8 GreyRow8Of(RowCode code)
{
    switch (code) {
    case RowCode::Sse2:
#if defined(__SSE2__)
        if constexpr (Channels == 4)
            return GreyRow8Via<Channels, Red, RowCode::Sse2>;
#endif
        return nullptr;
    case RowCode::Avx2:
#if IMGPRIM_AVX2_ROWS
        if (__builtin_cpu_supports("avx2"))
            return GreyRow8Via<Channels, Red, RowCode::Avx2>;
#endif
        return nullptr;
    default:
        return GreyRow8Via<Channels, Red, RowCode::Plain>;
    }
}

// The fastest path this processor runs, chosen once per pixel layout.
GreyRow8 FastestGreyRow(int channels, ColourOrder order)
{
    for (RowCode code : {RowCode::Avx2, RowCode::Sse2, RowCode::Plain})
        if (GreyRow8 row = GreyRowVariant(channels, order, code))
            return row;
    return nullptr;
}

template <typename T, int Channels, int Red>
void GreyRow(const T* src, T* dst, int width)
{
    GreyRowFrom<T, Channels, Red>(src, dst, 0, width);
}

template <typename T, int Channels>
Status ToGrey(const T* src, int srcStep, T* dst, int dstStep, Size size, ColourOrder order)
{
    if (Status status = CheckImages(size, 1, {Arg(src, srcStep, Channels), Arg(dst, dstStep, 1)});
        status != Status::Ok) {
        return status;
    }
    if constexpr (sizeof(T) == 1) {
        static const GreyRow8 rgbRow = FastestGreyRow(Channels, ColourOrder::Rgb);
        static const GreyRow8 bgrRow = FastestGreyRow(Channels, ColourOrder::Bgr);
        ForEachRow(src, srcStep, dst, dstStep, size, order == ColourOrder::Rgb ? rgbRow : bgrRow);
    } else if (order == ColourOrder::Rgb) {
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

namespace detail {

GreyRow8 GreyRowVariant(int channels, ColourOrder order, RowCode code)
{
    const bool rgb = order == ColourOrder::Rgb;
    if (channels == 3)
        return rgb ? GreyRow8Of<3, 0>(code) : GreyRow8Of<3, 2>(code);
    return rgb ? GreyRow8Of<4, 0>(code) : GreyRow8Of<4, 2>(code);
}

} // namespace detail

} // namespace imgprim
