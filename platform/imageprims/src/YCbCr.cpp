// BT.601 studio-range YCbCr conversions in 16-bit fixed point.
#include "Checks.h"

namespace imgprim {

namespace {

using detail::Arg;
using detail::CheckImages;
using detail::ForEachRow;
using detail::Saturate;

constexpr int kHalf = 1 << 15;

// Colour to YCbCr: each bracket without its rounding term.
constexpr int LumaSum(int r, int g, int b)
{
    return 16843 * r + 33030 * g + 6423 * b + (16 << 16);
}
constexpr int BlueDifferenceSum(int r, int g, int b)
{
    return -9699 * r - 19071 * g + 28770 * b + (128 << 16);
}
constexpr int RedDifferenceSum(int r, int g, int b)
{
    return 28770 * r - 24117 * g - 4653 * b + (128 << 16);
}

constexpr uint8_t Rounded(int sum)
{
    return Saturate<uint8_t>((sum + kHalf) >> 16, 255);
}

// YCbCr to colour, for one chroma pair shared by one or more luma samples.
struct ChromaTerms {
    int red;
    int green;
    int blue;
};

constexpr ChromaTerms TermsOf(int cb, int cr)
{
    cb -= 128;
    cr -= 128;
    return {104595 * cr + kHalf, -25690 * cb - 53281 * cr + kHalf, 132186 * cb + kHalf};
}

constexpr int LumaTerm(int y)
{
    return 76284 * (y - 16);
}

// Writes red, green and blue at the given positions of `pixel`.
template <int Red, int Blue>
inline void WriteColour(uint8_t* pixel, int luma, ChromaTerms terms)
{
    pixel[Red] = Saturate<uint8_t>((luma + terms.red) >> 16, 255);
    pixel[1] = Saturate<uint8_t>((luma + terms.green) >> 16, 255);
    pixel[Blue] = Saturate<uint8_t>((luma + terms.blue) >> 16, 255);
}

// Byte positions of Y0, Cb, Y1 and Cr inside a 4:2:2 pixel pair.
struct PairLayout {
    int y0;
    int cb;
    int y1;
    int cr;
};

template <Chroma422Order Order>
constexpr PairLayout kPair = Order == Chroma422Order::YCbYCr ? PairLayout{0, 1, 2, 3}
                                                             : PairLayout{1, 0, 3, 2};

template <Chroma422Order Order>
void YCbCr422ToBgrRow(const uint8_t* __restrict in, uint8_t* __restrict out, int width,
                      uint8_t alpha)
{
    constexpr PairLayout at = kPair<Order>;
    int x = 0;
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
        const int cb = BlueDifferenceSum(p0[2], p0[1], p0[0]) + BlueDifferenceSum(p1[2], p1[1], p1[0]);
        const int cr = RedDifferenceSum(p0[2], p0[1], p0[0]) + RedDifferenceSum(p1[2], p1[1], p1[0]);
        pair[at.cb] = Saturate<uint8_t>((cb + (1 << 16)) >> 17, 255);
        pair[at.cr] = Saturate<uint8_t>((cr + (1 << 16)) >> 17, 255);
    }
    if (x < width) {
        const uint8_t* p0 = in + 4 * x;
        uint8_t* pair = out + 2 * x;
        pair[at.y0] = Rounded(LumaSum(p0[2], p0[1], p0[0]));
        pair[at.cb] = Rounded(BlueDifferenceSum(p0[2], p0[1], p0[0]));
    }
}

} // namespace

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
    auto row = order == Chroma422Order::YCbYCr ? YCbCr422ToBgrRow<Chroma422Order::YCbYCr>
                                               : YCbCr422ToBgrRow<Chroma422Order::CbYCrY>;
    ForEachRow(src2, srcStep, dst4, dstStep, size,
               [row, alpha](const uint8_t* in, uint8_t* out, int width) { row(in, out, width, alpha); });
    return Status::Ok;
}

} // namespace imgprim
