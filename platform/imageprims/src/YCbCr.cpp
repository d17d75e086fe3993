// BT.601 studio-range YCbCr conversions in 16-bit fixed point.
#include "Checks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imgprim {

namespace {

using detail::Arg;
using detail::CheckImages;
using detail::ForEachRow;
using detail::Saturate;

// One half at 16 fractional bits, added before the shift so that it rounds to nearest instead of
// down.
constexpr int kHalf = 1 << 15;

// Colour to YCbCr: each bracket without its rounding term.
constexpr int LumaSum(int r, int g, int b)
{
    // The weights are scaled by 2^16 and so is the offset 16. Black gives 16 and white gives 235
    // after rounding, so 8-bit input never reaches the clamp in Rounded.
    return 16843 * r + 33030 * g + 6423 * b + (16 << 16);
}
constexpr int BlueDifferenceSum(int r, int g, int b)
{
    // The three weights add up to zero, so any grey gives exactly 128. Keep that sum when changing
    // a weight, or greys take on a tint. Full blue gives 240, the upper end.
    return -9699 * r - 19071 * g + 28770 * b + (128 << 16);
}
constexpr int RedDifferenceSum(int r, int g, int b)
{
    // These weights also cancel for greys; full red gives 240.
    return 28770 * r - 24117 * g - 4653 * b + (128 << 16);
}

// For the sum of a single pixel. The 4:2:2 row adds two pixels' chroma sums and needs one more bit
// of shift, so it does its own rounding.
constexpr uint8_t Rounded(int sum)
{
    return Saturate<uint8_t>((sum + kHalf) >> 16, 255);
}

// YCbCr to colour in 13-bit fixed point, so that every coefficient fits a
// signed 16-bit lane.
constexpr int kColourShift = 13;
// Rounding term for the 13-bit shift. The scalar path adds it in TermsOf, the vector path in
// FixedPoint; each must add it exactly once for both to give the same bytes.
constexpr int kColourHalf = 1 << (kColourShift - 1);
constexpr int16_t kLumaScale = 9535;      // 1.164
constexpr int16_t kRedFromCr = 13074;     // 1.596
constexpr int16_t kGreenFromCb = -3211;   // -0.392
constexpr int16_t kGreenFromCr = -6660;   // -0.813
// The largest coefficient, and the one that limits the shift: with 14 fractional bits it would be
// about 33046, above the 32767 a signed lane holds.
constexpr int16_t kBlueFromCb = 16523;    // 2.017

// The chroma part of each colour, for one pair of Cb and Cr shared by one or
// more luma samples.
struct ChromaTerms {
    int red;
    int green;
    int blue;
};

// Removes the 128 bias and folds the rounding term into each colour, so that WriteColour has only
// to add the luma and shift. Neutral chroma, 128 and 128, leaves 4096 in all three terms.
constexpr ChromaTerms TermsOf(int cb, int cr)
{
    cb -= 128;
    cr -= 128;
    return {kRedFromCr * cr + kColourHalf, kGreenFromCb * cb + kGreenFromCr * cr + kColourHalf,
            kBlueFromCb * cb + kColourHalf};
}

// Y of 16 is black and gives 0. Y of 235 gives 9535 * 219 = 2088165, which with neutral chroma
// rounds to 255. Y below 16 gives a negative term, left for Saturate to clip.
constexpr int LumaTerm(int y)
{
    return kLumaScale * (y - 16);
}

// Writes red, green and blue at the given positions of `pixel`.
template <int Red, int Blue>
inline void WriteColour(uint8_t* pixel, int luma, ChromaTerms terms)
{
    // Sums can fall below 0 or pass 255 for YCbCr values outside the colour range, so each is
    // clamped after the shift. A fourth byte, if the pixel has one, is left to the caller.
    pixel[Red] = Saturate<uint8_t>((luma + terms.red) >> kColourShift, 255);
    pixel[1] = Saturate<uint8_t>((luma + terms.green) >> kColourShift, 255);
    pixel[Blue] = Saturate<uint8_t>((luma + terms.blue) >> kColourShift, 255);
}

// Byte positions of Y0, Cb, Y1 and Cr inside a 4:2:2 pixel pair.
struct PairLayout {
    int y0;
    int cb;
    int y1;
    int cr;
};

// In both layouts Y0 and Cb lie in the first two bytes and Y1 and Cr in the last two. The odd last
// pixel of a row relies on this, since it has only two bytes.
template <Chroma422Order Order>
constexpr PairLayout kPair = Order == Chroma422Order::YCbYCr ? PairLayout{0, 1, 2, 3}
                                                             : PairLayout{1, 0, 3, 2};

#if defined(__SSE2__)
// One colour of four pixels: (a * ca + b * cb + extra + half) >> shift for
// the 16-bit lanes a and b, interleaved as pmaddwd takes them.
inline __m128i FixedPoint(__m128i ab, __m128i coefficients, __m128i extra)
{
    // The shift must be arithmetic: a negative sum has to stay negative so that the later unsigned
    // pack turns it into 0.
    return _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(ab, coefficients), extra), _mm_set1_epi32(kColourHalf)),
        kColourShift);
}

// The third term of green, c * cc, for four pixels.
inline __m128i ThirdTerm(__m128i c, __m128i coefficient, bool high)
{
    // pmaddwd takes pairs, so c is paired with zeros to get a plain 32-bit product. `high` must
    // pick the same four pixels as the luma interleave it is added to.
    const __m128i zero = _mm_setzero_si128();
    return _mm_madd_epi16(high ? _mm_unpackhi_epi16(c, zero) : _mm_unpacklo_epi16(c, zero), coefficient);
}

inline __m128i Pair16(int16_t a, int16_t b)
{
    // The uint16_t casts stop a negative `a` from spreading its sign bits over `b`: -6660 with 0
    // becomes 0x0000E5FC. The low half multiplies the first interleaved lane.
    return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(a) | (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16)));
}

// Eight pixels (four pairs) of one colour from luma, one chroma lane and,
// for green, a second chroma lane; saturated to bytes in the low half.
template <bool Green>
inline __m128i Colour8(__m128i luma, __m128i first, __m128i second, __m128i coefficients, __m128i secondCoefficient)
{
    // When Green is false, `second` and `secondCoefficient` are ignored and callers pass zero.
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = FixedPoint(_mm_unpacklo_epi16(luma, first), coefficients,
                                   Green ? ThirdTerm(second, secondCoefficient, false) : zero);
    const __m128i high = FixedPoint(_mm_unpackhi_epi16(luma, first), coefficients,
                                    Green ? ThirdTerm(second, secondCoefficient, true) : zero);
    // Results lie between about -277 and 534, so the signed pack loses nothing and the unsigned
    // pack does the clamping to 0..255. Both halves of the result hold the same eight bytes.
    const __m128i words = _mm_packs_epi32(low, high);
    return _mm_packus_epi16(words, words);
}

// The row eight pixels at a time; returns the first column left to the
// scalar loop.
template <Chroma422Order Order>
int YCbCr422ToBgrVector(const uint8_t* in, uint8_t* out, int width, uint8_t alpha)
{
    const __m128i lowByte = _mm_set1_epi16(0xFF);
    const __m128i alphas = _mm_set1_epi8(static_cast<char>(alpha));
    const __m128i redBy = Pair16(kLumaScale, kRedFromCr);
    const __m128i greenBy = Pair16(kLumaScale, kGreenFromCb);
    const __m128i greenCrBy = Pair16(kGreenFromCr, 0);
    const __m128i blueBy = Pair16(kLumaScale, kBlueFromCb);
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    // A step reads 16 bytes and writes 32, exactly eight pixels of each row, so nothing past the
    // row is touched. x stays a multiple of 8, so the scalar loop starts on a pair boundary.
    for (; x + 8 <= width; x += 8) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x));
        const bool lumaFirst = Order == Chroma422Order::YCbYCr;
        // Lanes are little-endian: the byte that comes first in memory is the low one. With YCbYCr
        // that is the luma, otherwise the chroma.
        const __m128i luma = lumaFirst ? _mm_and_si128(words, lowByte) : _mm_srli_epi16(words, 8);
        const __m128i chroma = lumaFirst ? _mm_srli_epi16(words, 8) : _mm_and_si128(words, lowByte);
        // Lanes 2k and 2k + 1 hold pair k's Cb and Cr; spread each to both pixels.
        const __m128i cb = _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, _MM_SHUFFLE(2, 2, 0, 0)),
                                               _MM_SHUFFLE(2, 2, 0, 0));
        const __m128i cr = _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, _MM_SHUFFLE(3, 3, 1, 1)),
                                               _MM_SHUFFLE(3, 3, 1, 1));
        // The biases come off in 16-bit lanes, where the differences are signed, as pmaddwd needs.
        // This matches LumaTerm and TermsOf.
        const __m128i y = _mm_sub_epi16(luma, _mm_set1_epi16(16));
        const __m128i u = _mm_sub_epi16(cb, _mm_set1_epi16(128));
        const __m128i v = _mm_sub_epi16(cr, _mm_set1_epi16(128));
        const __m128i red = Colour8<false>(y, v, zero, redBy, zero);
        const __m128i green = Colour8<true>(y, u, v, greenBy, greenCrBy);
        const __m128i blue = Colour8<false>(y, u, zero, blueBy, zero);
        // Two rounds of interleaving, bytes and then 16-bit pairs, give B, G, R, alpha for each
        // pixel, the same order as WriteColour<2, 0> and the alpha store in the scalar loop.
        const __m128i blueGreen = _mm_unpacklo_epi8(blue, green);
        const __m128i redAlpha = _mm_unpacklo_epi8(red, alphas);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_unpacklo_epi16(blueGreen, redAlpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 16), _mm_unpackhi_epi16(blueGreen, redAlpha));
    }
    return x;
}
#endif

template <Chroma422Order Order>
void YCbCr422ToBgrRow(const uint8_t* __restrict in, uint8_t* __restrict out, int width,
                      uint8_t alpha)
{
    constexpr PairLayout at = kPair<Order>;
    int x = 0;
#if defined(__SSE2__)
    x = YCbCr422ToBgrVector<Order>(in, out, width, alpha);
#endif
    // Finishes the whole pairs that the vector steps leave, or the full row without SSE2. For
    // width 13 the vector takes columns 0 to 7, this loop 8 to 11, and the branch below column 12.
    for (; x + 1 < width; x += 2) {
        const uint8_t* pair = in + 2 * x;
        const ChromaTerms terms = TermsOf(pair[at.cb], pair[at.cr]);
        uint8_t* pixels = out + 4 * x;
        WriteColour<2, 0>(pixels, LumaTerm(pair[at.y0]), terms);
        WriteColour<2, 0>(pixels + 4, LumaTerm(pair[at.y1]), terms);
        pixels[3] = alpha;
        pixels[7] = alpha;
    }
    if (x < width) {
        // The lone last pixel holds its Y and Cb; Cr comes from the pair before.
        const uint8_t* pair = in + 2 * x;
        // x is even here, so the pair before starts at x - 2. A row one pixel wide has no such
        // pair and takes the neutral 128.
        const int cr = x > 0 ? in[2 * (x - 2) + at.cr] : 128;
        WriteColour<2, 0>(out + 4 * x, LumaTerm(pair[at.y0]), TermsOf(pair[at.cb], cr));
        out[4 * x + 3] = alpha;
    }
}

template <Chroma422Order Order>
void BgrToYCbCr422Row(const uint8_t* __restrict in, uint8_t* __restrict out, int width)
{
    constexpr PairLayout at = kPair<Order>;
    int x = 0;
    for (; x + 1 < width; x += 2) {
        const uint8_t* p0 = in + 4 * x;
        const uint8_t* p1 = p0 + 4;
        uint8_t* pair = out + 2 * x;
        pair[at.y0] = Rounded(LumaSum(p0[2], p0[1], p0[0]));
        pair[at.y1] = Rounded(LumaSum(p1[2], p1[1], p1[0]));
        // Each sum carries its own 128 offset, so the pair holds twice the mean; shifting by 17
        // halves and scales in one step and rounds only once. A blue pixel beside a black one
        // gives Cb 184.
        const int cb = BlueDifferenceSum(p0[2], p0[1], p0[0]) + BlueDifferenceSum(p1[2], p1[1], p1[0]);
        const int cr = RedDifferenceSum(p0[2], p0[1], p0[0]) + RedDifferenceSum(p1[2], p1[1], p1[0]);
        pair[at.cb] = Saturate<uint8_t>((cb + (1 << 16)) >> 17, 255);
        pair[at.cr] = Saturate<uint8_t>((cr + (1 << 16)) >> 17, 255);
    }
    // An odd last pixel has room for two bytes only: its Y and its own, unaveraged Cb. Its Cr is
    // dropped, and YCbCr422ToBgrRow reuses the Cr of the pair before.
    if (x < width) {
        const uint8_t* p0 = in + 4 * x;
        uint8_t* pair = out + 2 * x;
        pair[at.y0] = Rounded(LumaSum(p0[2], p0[1], p0[0]));
        pair[at.cb] = Rounded(BlueDifferenceSum(p0[2], p0[1], p0[0]));
    }
}

} // namespace

// Samples are read as R, G, B and written as Y, Cb, Cr at full chroma resolution; white becomes
// 235, 128, 128. Source and destination must not overlap, as the row is __restrict.
Status RgbToYCbCr(const uint8_t* src3, int srcStep, uint8_t* dst3, int dstStep, Size size)
{
    if (Status status = CheckImages(size, 1, {Arg(src3, srcStep, 3), Arg(dst3, dstStep, 3)});
        status != Status::Ok) {
        return status;
    }
    ForEachRow(src3, srcStep, dst3, dstStep, size,
               [](const uint8_t* __restrict in, uint8_t* __restrict out, int width) {
                   for (int x = 0; x < width; ++x) {
                       const int r = in[3 * x];
                       const int g = in[3 * x + 1];
                       const int b = in[3 * x + 2];
                       out[3 * x] = Rounded(LumaSum(r, g, b));
                       out[3 * x + 1] = Rounded(BlueDifferenceSum(r, g, b));
                       out[3 * x + 2] = Rounded(RedDifferenceSum(r, g, b));
                   }
               });
    return Status::Ok;
}

Status YCbCrToRgb(const uint8_t* src3, int srcStep, uint8_t* dst3, int dstStep, Size size)
{
    if (Status status = CheckImages(size, 1, {Arg(src3, srcStep, 3), Arg(dst3, dstStep, 3)});
        status != Status::Ok) {
        return status;
    }
    ForEachRow(src3, srcStep, dst3, dstStep, size,
               [](const uint8_t* __restrict in, uint8_t* __restrict out, int width) {
                   for (int x = 0; x < width; ++x) {
                       const uint8_t* pixel = in + 3 * x;
                       // Positions 0 and 2 put red first, unlike the 4:2:2 rows, which write blue
                       // first.
                       WriteColour<0, 2>(out + 3 * x, LumaTerm(pixel[0]),
                                         TermsOf(pixel[1], pixel[2]));
                   }
               });
    return Status::Ok;
}

Status BgrToYCbCr422(const uint8_t* src4, int srcStep, uint8_t* dst2, int dstStep, Size size,
                     Chroma422Order order)
{
    if (Status status = CheckImages(size, 1, {Arg(src4, srcStep, 4), Arg(dst2, dstStep, 2)});
        status != Status::Ok) {
        return status;
    }
    // The order is a template argument of the row, so it is tested once per image and not per
    // pixel. Any value other than YCbYCr takes the CbYCrY row.
    if (order == Chroma422Order::YCbYCr) {
        ForEachRow(src4, srcStep, dst2, dstStep, size, BgrToYCbCr422Row<Chroma422Order::YCbYCr>);
    } else {
        ForEachRow(src4, srcStep, dst2, dstStep, size, BgrToYCbCr422Row<Chroma422Order::CbYCrY>);
    }
    return Status::Ok;
}

Status YCbCr422ToBgr(const uint8_t* src2, int srcStep, uint8_t* dst4, int dstStep, Size size,
                     Chroma422Order order, uint8_t alpha)
{
    if (Status status = CheckImages(size, 1, {Arg(src2, srcStep, 2), Arg(dst4, dstStep, 4)});
        status != Status::Ok) {
        return status;
    }
    // Both instances have the same signature, so one pointer holds either; the lambda below
    // supplies the alpha that ForEachRow does not pass.
    auto row = order == Chroma422Order::YCbYCr ? YCbCr422ToBgrRow<Chroma422Order::YCbYCr>
                                               : YCbCr422ToBgrRow<Chroma422Order::CbYCrY>;
    ForEachRow(src2, srcStep, dst4, dstStep, size,
               [row, alpha](const uint8_t* in, uint8_t* out, int width) { row(in, out, width, alpha); });
    return Status::Ok;
}

} // namespace imgprim
