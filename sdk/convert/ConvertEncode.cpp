// Encoding of the generic road's 8-bit BGRa image into the target layouts:
// grey (BT.601 luma) and colour samples widened to the target depth with
// their lower bits 0, and the YCbCr layouts by BT.601 studio range.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Quarn/PixelFormat.h"
#include "sdk/convert/ConvertStages.h"
#include "sdk/imaging/PFNCCustom.h"
#include "sdk/runtime/GenTLError.h"

namespace Quarn::conversion {
namespace {

// The file name ThrowUnsupportedTarget passes to ThrowError as the origin of an unsupported-target
// error.
constexpr char kSourceFile[] = "ImageFactoryConvert";

// Both images are tightly packed: a BGRa row takes 4 × width bytes and a grey row width bytes. The
// status goes to Check under the caller's name, so an error names the encoder that was asked for,
// not this helper.
void Grey(const uint8_t* bgra, uint8_t* grey, int width, int height, const char* function)
{
    Check(imgprim::ColourWithAlphaToGrey(bgra, 4 * width, grey, width, SizeOf(width, height),
                                         imgprim::ColourOrder::Bgr),
          function);
}

// Grey targets: the luma plane (pool A unless the target is 8-bit), widened.
template <Widening W>
void toMono(const uint8_t* bgra, uint8_t* dst, int width, int height, const char* function)
{
    // Luma is 8-bit already, so an 8-bit target receives it directly and no pool is leased.
    if constexpr (W == Widening::Bits8) {
        Grey(bgra, dst, width, height, function);
    } else {
        const size_t pixels = PixelCount(width, height);
        // The lease has to outlive Widen8, which still reads the luma plane from pool A after Grey
        // has filled it.
        PoolLease pools;
        uint8_t* grey = pools.Take(PoolLease::A, Mono8, pixels);
        Grey(bgra, grey, width, height, function);
        // Widening fills the lower bits with 0, so 8-bit white does not reach the deep maximum:
        // 255 becomes 1020 of 1023 at 10 bits and 4080 of 4095 at 12 bits.
        Widen8(W, grey, dst, pixels);
    }
}

// Colour targets in R, G, B (Rgb true) or B, G, R order; alpha dropped.
template <Widening W, bool Rgb>
void toColour(const uint8_t* bgra, uint8_t* dst, int width, int height, const char* function)
{
    // order0 and order2 are the source channels that land in target positions 0 and 2; green stays
    // at 1. In BGRa blue is channel 0 and red channel 2, so a pixel B=10, G=20, R=30 is written as
    // 30, 20, 10 for Rgb and as 10, 20, 30 otherwise.
    const int order0 = Rgb ? 2 : 0;
    const int order2 = Rgb ? 0 : 2;
    const size_t pixels = PixelCount(width, height);
    if constexpr (W == Widening::Bits8) {
        Check(convertSwap(bgra, 4, dst, 3, width, height, order0, 1, order2), function);
    } else if constexpr (W == Widening::Word16) {
        // 16-bit colour uses the full-range scaling, v × 257.
        PoolLease pools;
        // The intermediate keeps all four channels, 8 bytes per pixel, because convertScale runs
        // before the swap; the swap then picks three of them and leaves 6 bytes per pixel. With
        // the factor 257, 255 becomes 65535 and 128 becomes 32896, so white reaches full scale
        // here, unlike in the widenings that leave the lower bits 0.
        uint8_t* wide = pools.Take(PoolLease::A, BGRa16, pixels);
        Check(convertScale(bgra, 4, wide, 8, width, height), function);
        Check(convertSwap16(wide, 8, dst, 6, width, height, order0, 1, order2, 0), function);
    } else {
        PoolLease pools;
        // Channels are put in target order while they are still whole bytes. Widen8 then sees one
        // flat run of 3 × pixels samples and needs no notion of colour, which also suits packed
        // depths where a sample does not end on a byte boundary.
        uint8_t* samples = pools.Take(PoolLease::A, RGB8, pixels);
        Check(convertSwap(bgra, 4, samples, 3, width, height, order0, 1, order2), function);
        Widen8(W, samples, dst, 3 * pixels);
    }
}

// A 4:2:2 row takes 2 × width bytes: one luma per pixel plus a Cb and a Cr shared by two pixels.
// The result goes directly to dst without a pool lease, so callers may already hold one; To411 and
// toDeepYCbCr rely on that.
void To422(const uint8_t* bgra, uint8_t* dst, int width, int height, imgprim::Chroma422Order order,
           const char* function)
{
    Check(imgprim::BgrToYCbCr422(bgra, 4 * width, dst, 2 * width, SizeOf(width, height), order), function);
}

void toUYV422(const uint8_t* bgra, uint8_t* dst, int width, int height)
{
    To422(bgra, dst, width, height, imgprim::Chroma422Order::CbYCrY, "toUYV422");
}

void toYUV422(const uint8_t* bgra, uint8_t* dst, int width, int height)
{
    To422(bgra, dst, width, height, imgprim::Chroma422Order::YCbYCr, "toYUV422");
}

// Produces 4:1:1 in two steps: a 4:2:2 image in pool A, then Reduce411 from there into dst. Since
// it takes its own lease, it must not be called while the caller holds one.
template <Layout411 Layout>
void To411(const uint8_t* bgra, uint8_t* dst, int width, int height, const char* function)
{
    const size_t pixels = PixelCount(width, height);
    PoolLease pools;
    uint8_t* chroma422 = pools.Take(PoolLease::A, YUV422_8, pixels);
    // The byte order chosen here has to agree with the Layout given to Reduce411 below, which has
    // no other way to tell where chroma and luma lie. Both orders take the same 16 bits per pixel,
    // so one pool size serves either.
    To422(bgra, chroma422, width, height,
          Layout == Layout411::UYYVYY ? imgprim::Chroma422Order::CbYCrY : imgprim::Chroma422Order::YCbYCr, function);
    Reduce411(Layout, chroma422, dst, pixels);
}

void toUYV411(const uint8_t* bgra, uint8_t* dst, int width, int height)
{
    To411<Layout411::UYYVYY>(bgra, dst, width, height, "toUYV411");
}

void toYUV411(const uint8_t* bgra, uint8_t* dst, int width, int height)
{
    To411<Layout411::YYUYYV>(bgra, dst, width, height, "toYUV411");
}

// R, G, B in pool A, then Y, Cb, Cr into `ycbcr`.
void ToYCbCr444(PoolLease& pools, const uint8_t* bgra, uint8_t* ycbcr, int width, int height, const char* function)
{
    // Works under the caller's lease instead of taking its own. Pool A holds the R, G, B input
    // while RgbToYCbCr reads it, so ycbcr must point elsewhere: toUYV444 passes pool B, toYUV444
    // the target itself.
    uint8_t* rgb = pools.Take(PoolLease::A, RGB8, PixelCount(width, height));
    Check(convertSwap(bgra, 4, rgb, 3, width, height, 2, 1, 0), function);
    Check(imgprim::RgbToYCbCr(rgb, 3 * width, ycbcr, 3 * width, SizeOf(width, height)), function);
}

void toUYV444(const uint8_t* bgra, uint8_t* dst, int width, int height)
{
    PoolLease pools;
    uint8_t* ycbcr = pools.Take(PoolLease::B, YUV8_UYV, PixelCount(width, height));
    ToYCbCr444(pools, bgra, ycbcr, width, height, "toUYV444");
    // Moves Y, Cb, Cr to Cb, Y, Cr: a pixel 100, 120, 130 becomes 120, 100, 130.
    Check(convertSwap(ycbcr, 3, dst, 3, width, height, 1, 0, 2), "toUYV444");
}

void toYUV444(const uint8_t* bgra, uint8_t* dst, int width, int height)
{
    PoolLease pools;
    ToYCbCr444(pools, bgra, dst, width, height, "toYUV444");
}

// Deep YCbCr targets: the 8-bit layout of the same arrangement, each value
// the top byte of a little-endian sample whose lower bytes are 0. Every byte
// of the target's length is written, so a 4:1:1 image whose pixel count ends
// in a partial group ends in a partial sample.
template <uint32_t Target, uint32_t Counterpart, Encoder Stage>
void toDeepYCbCr(const uint8_t* bgra, uint8_t* dst, int width, int height)
{
    const size_t pixels = PixelCount(width, height);
    // Both formats have the same samples per pixel, so the ratio of their bits per pixel is the
    // bytes per deep sample: 2 for the 16-bit targets, 3 for the 24-bit ones.
    const size_t sampleBytes = GetBitsPerPixel(Target) / GetBitsPerPixel(Counterpart);
    const auto widen = [&](const uint8_t* narrow) {
        const size_t bytes = PlaneBytes(Target, pixels);
        // With three bytes per sample, bytes 0 and 1 are 0 and byte 2 is narrow[0], bytes 3 and 4
        // are 0 and byte 5 is narrow[1]. narrow is read only at a sample's last byte, so a sample
        // cut off at the end gets zeros and reads nothing beyond the narrow plane.
        for (size_t i = 0; i < bytes; ++i)
            dst[i] = i % sampleBytes == sampleBytes - 1 ? narrow[i / sampleBytes] : 0;
    };
    // The 4:2:2 stage leases no pool, so its output can sit in pool A while it runs. A counterpart
    // whose stage takes a lease belongs in the other branch.
    if constexpr (Counterpart == YCbCr422_8_CbYCrY) {
        PoolLease pools;
        uint8_t* narrow = pools.Take(PoolLease::A, Counterpart, pixels);
        Stage(bgra, narrow, width, height);
        widen(narrow);
    } else {
        // These stages take the pool lock themselves.
        std::vector<uint8_t> narrow(PlaneBytes(Counterpart, pixels));
        Stage(bgra, narrow.data(), width, height);
        widen(narrow.data());
    }
}

// The stringised name reaches Check, so errors carry the name of the generated encoder.
#define QUARN_GREY_ENCODER(name, widening) \
    void name(const uint8_t* bgra, uint8_t* dst, int width, int height) \
    { \
        toMono<Widening::widening>(bgra, dst, width, height, #name); \
    }
#define QUARN_COLOUR_ENCODER(name, widening, rgb) \
    void name(const uint8_t* bgra, uint8_t* dst, int width, int height) \
    { \
        toColour<Widening::widening, rgb>(bgra, dst, width, height, #name); \
    }

// The 10-bit and 12-bit Packed encoders share one widening: both formats keep the top eight bits
// of two samples in the outer bytes of a three-byte group and the lower bits, 0 here, in the
// middle one.
QUARN_GREY_ENCODER(toMono8, Bits8)
QUARN_GREY_ENCODER(toMono10, Word10)
QUARN_GREY_ENCODER(toMono10p, Bits10p)
QUARN_GREY_ENCODER(toMono10Packed, Packed)
QUARN_GREY_ENCODER(toMono12, Word12)
QUARN_GREY_ENCODER(toMono12p, Bits12p)
QUARN_GREY_ENCODER(toMono12Packed, Packed)
QUARN_GREY_ENCODER(toMono16, Word16)
QUARN_GREY_ENCODER(toMono24, Sample24)
QUARN_COLOUR_ENCODER(toRGB8, Bits8, true)
QUARN_COLOUR_ENCODER(toBGR8, Bits8, false)
QUARN_COLOUR_ENCODER(toRGB12, Word12, true)
QUARN_COLOUR_ENCODER(toBGR12, Word12, false)
QUARN_COLOUR_ENCODER(toRGB12p, Bits12p, true)
QUARN_COLOUR_ENCODER(toBGR12p, Bits12p, false)
QUARN_COLOUR_ENCODER(toRGB16, Word16, true)
QUARN_COLOUR_ENCODER(toBGR16, Word16, false)
QUARN_COLOUR_ENCODER(toRGB24, Sample24, true)
QUARN_COLOUR_ENCODER(toBGR24, Sample24, false)
#undef QUARN_GREY_ENCODER
#undef QUARN_COLOUR_ENCODER

const std::map<uint32_t, Encoder>& Encoders()
{
    // Built once, on the first call, and constant afterwards; C++ makes that initialisation safe
    // when several threads arrive together.
    static const std::map<uint32_t, Encoder> encoders = [] {
        std::map<uint32_t, Encoder> table;
        // Formats with the same byte layout share an encoder. A code listed twice would silently
        // keep the later one.
        const auto add = [&](std::initializer_list<uint32_t> codes, Encoder encoder) {
            for (uint32_t code : codes)
                table[code] = encoder;
        };
        add({Mono8, PolarizedDolp_Mono8, PolarizedAolp_Mono8}, toMono8);
        add({Mono10}, toMono10);
        add({Mono10p}, toMono10p);
        add({Mono10Packed}, toMono10Packed);
        add({Mono12}, toMono12);
        add({Mono12p, PolarizedDolp_Mono12p, PolarizedAolp_Mono12p}, toMono12p);
        add({Mono12Packed}, toMono12Packed);
        add({Mono16, Coord3D_C16, Confidence16, Coord3D_Y16}, toMono16);
        add({Mono24}, toMono24);
        add({RGB8}, toRGB8);
        add({BGR8}, toBGR8);
        add({RGB12}, toRGB12);
        add({BGR12}, toBGR12);
        add({RGB12p}, toRGB12p);
        add({BGR12p}, toBGR12p);
        add({RGB16}, toRGB16);
        add({BGR16}, toBGR16);
        add({RGB24}, toRGB24);
        add({BGR24}, toBGR24);
        add({YUV411_8_UYYVYY, YCbCr411_8_CbYYCrYY}, toUYV411);
        add({YCbCr411_8}, toYUV411);
        add({YUV422_8_UYVY, YCbCr422_8_CbYCrY}, toUYV422);
        add({YUV422_8, YCbCr422_8}, toYUV422);
        add({YUV8_UYV, YCbCr8_CbYCr}, toUYV444);
        add({YCbCr8}, toYUV444);
        // The third argument must be the encoder that writes the layout named by the second, as
        // registered above; the compiler does not check that they match.
        add({YCbCr411_16_CbYYCrYY}, toDeepYCbCr<YCbCr411_16_CbYYCrYY, YCbCr411_8_CbYYCrYY, toUYV411>);
        add({YCbCr411_24_CbYYCrYY}, toDeepYCbCr<YCbCr411_24_CbYYCrYY, YCbCr411_8_CbYYCrYY, toUYV411>);
        add({YCbCr422_16_CbYCrY}, toDeepYCbCr<YCbCr422_16_CbYCrY, YCbCr422_8_CbYCrY, toUYV422>);
        add({YCbCr422_24_CbYCrY}, toDeepYCbCr<YCbCr422_24_CbYCrY, YCbCr422_8_CbYCrY, toUYV422>);
        add({YCbCr16_CbYCr}, toDeepYCbCr<YCbCr16_CbYCr, YCbCr8_CbYCr, toUYV444>);
        add({YCbCr24_CbYCr}, toDeepYCbCr<YCbCr24_CbYCr, YCbCr8_CbYCr, toUYV444>);
        return table;
    }();
    return encoders;
}

// Targets that would need a mosaic made from colour.
constexpr uint32_t kBayerTargets[] = {
    BayerGR8, BayerGR10, BayerGR10p, BayerGR10Packed, BayerGR12, BayerGR12p, BayerGR12Packed, BayerGR16,
    BayerRG8, BayerRG10, BayerRG10p, BayerRG10Packed, BayerRG12, BayerRG12p, BayerRG12Packed, BayerRG16,
    BayerGB8, BayerGB10, BayerGB10p, BayerGB10Packed, BayerGB12, BayerGB12p, BayerGB12Packed, BayerGB16,
    BayerBG8, BayerBG10, BayerBG10p, BayerBG10Packed, BayerBG12, BayerBG12p, BayerBG12Packed, BayerBG16,
    BayerGR24, BayerRG24, BayerGB24, BayerBG24,
    PolarizedDolp_BayerRG8, PolarizedAolp_BayerRG8, PolarizedDolp_BayerRG12p, PolarizedAolp_BayerRG12p,
    PolarizedDolp_BayerRG12, PolarizedAolp_BayerRG12, PolarizedDolpAolp_BayerRG8, PolarizedDolpAolp_BayerRG12p,
    PolarizedDolpAolp_BayerRG12, PolarizedStokes_S0_S1_S2_BayerRG8, PolarizedStokes_S0_S1_S2_BayerRG12p,
    PolarizedStokes_S0_S1_S2_S3_BayerRG8, PolarizedStokes_S0_S1_S2_S3_BayerRG12p,
    PolarizedAngles_0d_45d_90d_135d_BayerRG8, PolarizedAngles_0d_45d_90d_135d_BayerRG12p,
};

// Targets with several values per pixel that one colour cannot fill.
constexpr uint32_t kMultiChannelTargets[] = {
    Coord3D_ABC16,
    Coord3D_ABC16s,
    Coord3D_ABCY16,
    Coord3D_ABCY16s,
    Coord3D_C16Y8,
    Coord3D_CY16,
    PolarizedDolpAolp_Mono8,
    PolarizedDolpAolp_Mono12p,
    PolarizedDolpAolp_Mono12,
    PolarizedStokes_S0_S1_S2_Mono8,
    PolarizedStokes_S0_S1_S2_Mono12p,
    PolarizedStokes_S0_S1_S2_Mono16,
    PolarizedStokes_S0_S1_S2_S3_Mono8,
    PolarizedStokes_S0_S1_S2_S3_Mono12p,
    PolarizedStokes_S0_S1_S2_S3_Mono16,
    PolarizedAngles_0d_45d_90d_135d_Mono8,
    PolarizedAngles_0d_45d_90d_135d_Mono12p,
    PolarizedAngles_0d_45d_90d_135d_Mono16,
};

// Takes the array by reference so that its length is deduced; a plain pointer would not compile.
template <size_t N>
bool Contains(const uint32_t (&codes)[N], uint32_t code)
{
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

std::string NameOf(uint32_t code)
{
    return GetPixelFormatName(static_cast<PfncFormat_>(code));
}

} // namespace

// Gives nullptr for a target without an encoder, so the result must be tested before it is called.
// ThrowUnsupportedTarget words the error for such a target.
Encoder FindEncoder(uint32_t target)
{
    const auto& encoders = Encoders();
    const auto it = encoders.find(target);
    return it == encoders.end() ? nullptr : it->second;
}

void ThrowUnsupportedTarget(uint32_t target, uint32_t source)
{
    // The general wording stands unless a more specific reason below replaces it. The three cases
    // share no code, so their order does not matter. The multiple-channel text names the source
    // format, the others the target.
    std::string text = "To pixel format " + NameOf(target) + " not supported";
    if (Contains(kBayerTargets, target))
        text = "Pixel format conversion to " + NameOf(target) +
               " not available, reverse bayer interpolation not supported";
    else if (target == Coord3D_C16s)
        text = "Pixel format conversion to " + NameOf(target) + " not yet implemented";
    else if (Contains(kMultiChannelTargets, target))
        text = "Pixel format conversion from " + NameOf(source) + " not supported due to multiple-channel ambiguity";
    ThrowError(ExceptionClass::LogicalError, text, kSourceFile, "toPixelFormat", __LINE__);
}

} // namespace Quarn::conversion
