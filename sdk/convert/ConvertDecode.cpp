// Decoding of every supported source format into the 8-bit BGRa image of the
// generic road. Each family of source layouts has a decoder built from two
// stages: narrowing the samples to 8 bits, then the colour step (grey to
// colour, demosaic, channel reorder or YCbCr to colour).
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

using PackedSamples::PackedLayout;

// Given to ThrowError as the source of the errors raised here.
constexpr char kSourceFile[] = "ImageFactoryConvert";

// How a layout's samples become 8-bit values.
enum class Depth {
    Bits8,        // the sample itself
    Word10,       // bits 2-9 of a little-endian word
    Word12,       // bits 4-11 of a little-endian word
    Bits10p,      // top 8 of 10 bits
    Bits10Packed, // top 8 of 10 bits
    Bits12p,      // top 8 of 12 bits
    Bits12Packed, // top 8 of 12 bits: the outer bytes of each group
    Word16,       // range scaling of 0..65535 onto 0..255
    Sample24,     // the top byte of a little-endian 3-byte sample
};

constexpr const char* DepthSuffix(Depth depth)
{
    // Indexed by the enumerator's value, so the order has to follow Depth: Sample24 has value 8
    // and gives "24".
    constexpr const char* kSuffixes[] = {"8", "10", "12", "10p", "10Packed", "12p", "12Packed", "16", "24"};
    return kSuffixes[static_cast<int>(depth)];
}

// Joins family and depth into the function name that errors report, such as fromBayer12p.
std::string DecoderName(const char* family, Depth depth)
{
    return std::string(family) + DepthSuffix(depth);
}

// Puts each word together from its two bytes, so src may start at an odd address. With Shift 4,
// the bytes BC 0A (hex) form 0ABC and give AB; the low bits are cut off without rounding.
template <int Shift>
void WordsTo8(const uint8_t* src, uint8_t* dst, size_t samples)
{
    for (size_t i = 0; i < samples; ++i)
        dst[i] = static_cast<uint8_t>((src[2 * i] | src[2 * i + 1] << 8) >> Shift);
}

// The top byte of each sample of `sampleBytes` bytes.
void TopBytes(const uint8_t* src, size_t sampleBytes, uint8_t* dst, size_t samples)
{
    // In little-endian order the most significant byte comes last: with 3-byte samples, sample 0
    // is taken from byte 2 and sample 1 from byte 5.
    for (size_t i = 0; i < samples; ++i)
        dst[i] = src[i * sampleBytes + sampleBytes - 1];
}

// Narrows `samples` samples of the depth into dst (not for Bits8 or Word16,
// which need no copy or an image-shaped call).
void NarrowSamples(Depth depth, const uint8_t* src, uint8_t* dst, size_t samples)
{
    switch (depth) {
    case Depth::Word10:
        return WordsTo8<2>(src, dst, samples);
    case Depth::Word12:
        return WordsTo8<4>(src, dst, samples);
    case Depth::Bits10p:
        return PackedSamples::Unpack8(PackedLayout::Bits10p, src, dst, samples);
    case Depth::Bits10Packed:
        return PackedSamples::Unpack8(PackedLayout::Bits10Packed, src, dst, samples);
    case Depth::Bits12p:
        return PackedSamples::Unpack8(PackedLayout::Bits12p, src, dst, samples);
    case Depth::Bits12Packed:
        return PackedSamples::Unpack8(PackedLayout::Bits12Packed, src, dst, samples);
    case Depth::Sample24:
        return TopBytes(src, 3, dst, samples);
    default:
        // A plain byte copy suits 8-bit samples only, and the callers deal with Bits8 and Word16
        // before they come here. The trailing void() gives the return expression the type void.
        return std::memcpy(dst, src, samples), void();
    }
}

// A one-channel plane of 8-bit values: the source itself for 8-bit samples,
// else pool A.
const uint8_t* GreyPlane(Depth depth, PoolLease& pools, const uint8_t* src, int width, int height,
                         const char* function)
{
    // The result is then the caller's own memory and pool A stays free, which fromBayer relies on
    // when it places its colour plane.
    if (depth == Depth::Bits8)
        return src;
    const size_t pixels = PixelCount(width, height);
    uint8_t* plane = pools.Take(PoolLease::A, Mono8, pixels);
    // Scaling works on an image with line steps in bytes, 2 x width in and width out, so rows must
    // follow each other without padding. The other depths are narrowed as one run of samples.
    if (depth == Depth::Word16)
        Check(imgprim::ScaleRange(reinterpret_cast<const uint16_t*>(src), 2 * width, plane, width,
                                  SizeOf(width, height)),
              function);
    else
        NarrowSamples(depth, src, plane, pixels);
    return plane;
}

using Decoder = void (*)(const uint8_t* src, uint8_t* bgra, int width, int height, _EBayerAlgorithm algorithm,
                         GenericBayerPattern pattern);

// Grey to BGRa: the samples are brought to 8 bits first, then each grey value is spread over the
// colour channels. Width 640 gives grey rows of 640 bytes and BGRa rows of 2560.
template <Depth D>
void fromMono(const uint8_t* src, uint8_t* bgra, int width, int height, _EBayerAlgorithm, GenericBayerPattern)
{
    const std::string name = DecoderName("fromMono", D);
    const auto colour = [&](const uint8_t* grey) {
        Check(imgprim::GreyToColour(grey, width, bgra, 4 * width, SizeOf(width, height), 0), name.c_str());
    };
    // Returns before a PoolLease exists, so 8-bit sources are converted without touching the
    // scratch pools.
    if (D == Depth::Bits8)
        return colour(src);
    PoolLease pools;
    colour(GreyPlane(D, pools, src, width, height, name.c_str()));
}

// Bayer to BGRa in three steps: an 8-bit mosaic, its demosaic into R, G, B, then the reorder into
// BGRa. The pattern comes from the decoder table and must match the source's format.
template <Depth D>
void fromBayer(const uint8_t* src, uint8_t* bgra, int width, int height, _EBayerAlgorithm algorithm,
               GenericBayerPattern pattern)
{
    const std::string name = DecoderName("fromBayer", D);
    // Only the 8-bit form refuses an algorithm other than CFA and AHD, and does so before it takes
    // a lease. At the other depths every value but AHD selects CFA.
    if (D == Depth::Bits8 && algorithm != BayerAlgorithmCfa && algorithm != BayerAlgorithmAhd)
        ThrowError(ExceptionClass::Runtime, "Conversion error, unknown algorithm", kSourceFile, name.c_str(),
                   __LINE__);
    PoolLease pools;
    const uint8_t* mosaic = GreyPlane(D, pools, src, width, height, name.c_str());
    // The demosaic reads the mosaic while it writes the colours, so the two need separate memory.
    // An 8-bit mosaic is the source itself and leaves A free; a narrowed one sits in A, so the
    // colours go to B.
    uint8_t* rgb = pools.Take(D == Depth::Bits8 ? PoolLease::A : PoolLease::B, RGB8, PixelCount(width, height));
    Check(convertBayer(mosaic, rgb, width, height, pattern, algorithm == BayerAlgorithmAhd), name.c_str());
    // The last three numbers name the source channel for each target channel: blue comes from
    // channel 2, green from 1, red from 0.
    Check(convertSwap(rgb, 3, bgra, 4, width, height, 2, 1, 0), name.c_str());
}

// Three-channel colour in R, G, B (Rgb true) or B, G, R order.
template <Depth D, bool Rgb>
void fromColour(const uint8_t* src, uint8_t* bgra, int width, int height, _EBayerAlgorithm, GenericBayerPattern)
{
    const std::string name = DecoderName(Rgb ? "fromRGB" : "fromBGR", D);
    // The source channels that supply blue and red in BGRa: 2 and 0 for R, G, B order, 0 and 2 for
    // B, G, R. Green is channel 1 in both.
    const int order0 = Rgb ? 2 : 0;
    const int order2 = Rgb ? 0 : 2;
    const size_t pixels = PixelCount(width, height);
    if constexpr (D == Depth::Bits8) {
        Check(convertSwap(src, 3, bgra, 4, width, height, order0, 1, order2), name.c_str());
        return;
    }
    PoolLease pools;
    if constexpr (D == Depth::Word16) {
        // The channels are put in order while still 16 bits deep, 6 bytes a pixel into 8, so that
        // the range scaling then runs between two images of the same four-channel shape.
        uint8_t* wide = pools.Take(PoolLease::A, BGRa16, pixels);
        Check(convertSwap16(src, 6, wide, 8, width, height, order0, 1, order2, 0), name.c_str());
        // Range scaling leaves the fourth channel alone; every decoder writes alpha 0.
        std::memset(bgra, 0, 4 * pixels);
        Check(convertScale(wide, 8, bgra, 4, width, height), name.c_str());
    } else {
        uint8_t* samples = pools.Take(PoolLease::A, RGB8, pixels);
        // All channels are narrowed as one run of three samples a pixel, regardless of pixel
        // borders. At 12p, 2 pixels are 6 samples in 9 bytes, and the second byte pair group
        // straddles both pixels.
        NarrowSamples(D, src, samples, 3 * pixels);
        Check(convertSwap(samples, 3, bgra, 4, width, height, order0, 1, order2), name.c_str());
    }
}

// Chroma-first 4:2:2 (Cb Y0 Cr Y1) or luma-first (Y0 Cb Y1 Cr).
void From422(const uint8_t* src, uint8_t* bgra, int width, int height, imgprim::Chroma422Order order,
             const char* function)
{
    // Two neighbouring pixels share one Cb and one Cr, which makes 2 bytes a pixel: a row of 640
    // pixels takes 1280 bytes in the source and 2560 in BGRa.
    Check(imgprim::YCbCr422ToBgr(src, 2 * width, bgra, 4 * width, SizeOf(width, height), order, 0), function);
}

void fromUYV422(const uint8_t* src, uint8_t* bgra, int width, int height, _EBayerAlgorithm, GenericBayerPattern)
{
    From422(src, bgra, width, height, imgprim::Chroma422Order::CbYCrY, "fromUYV422");
}

void fromYUV422(const uint8_t* src, uint8_t* bgra, int width, int height, _EBayerAlgorithm, GenericBayerPattern)
{
    From422(src, bgra, width, height, imgprim::Chroma422Order::YCbYCr, "fromYUV422");
}

// 4:1:1 through its 4:2:2 form in pool B (pool A may hold the caller's narrowed source).
void From411(PoolLease& pools, Layout411 layout, const uint8_t* src, uint8_t* bgra, int width, int height,
             const char* function)
{
    // YUV422_8 serves only to size the plane, as both 4:2:2 orders take 16 bits a pixel. Expansion
    // turns each 6-byte group of 4 pixels into 8 bytes.
    uint8_t* expanded = pools.Take(PoolLease::B, YUV422_8, PixelCount(width, height));
    Expand411(layout, src, expanded, PixelCount(width, height));
    // The expanded data keeps the chroma-first or luma-first arrangement of its source, so the
    // 4:2:2 order has to be chosen from the same layout.
    From422(expanded, bgra, width, height,
            layout == Layout411::UYYVYY ? imgprim::Chroma422Order::CbYCrY : imgprim::Chroma422Order::YCbYCr,
            function);
}

void fromUYV411(const uint8_t* src, uint8_t* bgra, int width, int height, _EBayerAlgorithm, GenericBayerPattern)
{
    // The lease is made here and not in From411, because fromDeep411 calls that function with a
    // narrowed source already in pool A of its own lease.
    PoolLease pools;
    From411(pools, Layout411::UYYVYY, src, bgra, width, height, "fromUYV411");
}

void fromYUV411(const uint8_t* src, uint8_t* bgra, int width, int height, _EBayerAlgorithm, GenericBayerPattern)
{
    PoolLease pools;
    From411(pools, Layout411::YYUYYV, src, bgra, width, height, "fromYUV411");
}

// Y, Cb, Cr per pixel to BGRa, through R, G, B in pool B.
void From444(PoolLease& pools, const uint8_t* ycbcr, uint8_t* bgra, int width, int height, const char* function)
{
    // Pool B, because the input may lie in pool A, as it does when fromUYV444 calls.
    uint8_t* rgb = pools.Take(PoolLease::B, RGB8, PixelCount(width, height));
    Check(imgprim::YCbCrToRgb(ycbcr, 3 * width, rgb, 3 * width, SizeOf(width, height)), function);
    Check(convertSwap(rgb, 3, bgra, 4, width, height, 2, 1, 0), function);
}

void fromUYV444(const uint8_t* src, uint8_t* bgra, int width, int height, _EBayerAlgorithm, GenericBayerPattern)
{
    PoolLease pools;
    uint8_t* ycbcr = pools.Take(PoolLease::A, YUV8_UYV, PixelCount(width, height));
    // Moves Cb, Y, Cr into the Y, Cb, Cr order that From444 expects: target channel 0 is source
    // channel 1, channel 1 is source channel 0, and Cr stays in place.
    Check(convertSwap(src, 3, ycbcr, 3, width, height, 1, 0, 2), "fromUYV444");
    From444(pools, ycbcr, bgra, width, height, "fromUYV444");
}

void fromYUV444(const uint8_t* src, uint8_t* bgra, int width, int height, _EBayerAlgorithm, GenericBayerPattern)
{
    PoolLease pools;
    From444(pools, src, bgra, width, height, "fromYUV444");
}

// Deep YCbCr: each sample's top byte into the 8-bit layout of the same
// arrangement, then that layout's decoder. Only whole samples of the source
// are read; the rest of the narrowed copy stays 0.
template <uint32_t Source, uint32_t Narrowed>
size_t NarrowDeepYCbCr(const uint8_t* src, uint8_t* narrowed, size_t pixels)
{
    // Both layouts hold the same number of samples per pixel, so the ratio of their bits is the
    // size of a source sample: 2 bytes for 16-bit samples, 3 for 24-bit ones.
    const size_t sampleBytes = GetBitsPerPixel(Source) / GetBitsPerPixel(Narrowed);
    // A narrowed sample is one byte, so the first limit keeps within the target and the second
    // within the source. For 4 pixels of 16-bit 4:1:1 both are 6: 6 target bytes, and 12 source
    // bytes at 2 each.
    const size_t samples = std::min(PlaneBytes(Narrowed, pixels), PlaneBytes(Source, pixels) / sampleBytes);
    TopBytes(src, sampleBytes, narrowed, samples);
    return samples;
}

template <uint32_t Source>
void fromDeep411(const uint8_t* src, uint8_t* bgra, int width, int height, _EBayerAlgorithm, GenericBayerPattern)
{
    PoolLease pools;
    const size_t pixels = PixelCount(width, height);
    // Pool A can hold the narrowed copy because From411 works on this same lease and takes only
    // pool B.
    uint8_t* narrowed = pools.Take(PoolLease::A, YCbCr411_8_CbYYCrYY, pixels);
    NarrowDeepYCbCr<Source, YCbCr411_8_CbYYCrYY>(src, narrowed, pixels);
    // A failure is reported under fromUYV411, the decoder of the narrowed layout.
    From411(pools, Layout411::UYYVYY, narrowed, bgra, width, height, "fromUYV411");
}

// The three arguments have to agree: Narrowed is the 8-bit layout with the sample order of Source,
// and Then is the decoder for Narrowed.
template <uint32_t Source, uint32_t Narrowed, Decoder Then>
void fromDeep(const uint8_t* src, uint8_t* bgra, int width, int height, _EBayerAlgorithm algorithm,
              GenericBayerPattern pattern)
{
    const size_t pixels = PixelCount(width, height);
    // A heap buffer and not a pool, because Then may make a lease of its own and write to pool A,
    // as fromUYV444 does. The vector starts zeroed, so samples that are not filled read as 0.
    std::vector<uint8_t> narrowed(PlaneBytes(Narrowed, pixels));
    NarrowDeepYCbCr<Source, Narrowed>(src, narrowed.data(), pixels);
    Then(narrowed.data(), bgra, width, height, algorithm, pattern);
}

void copyBgra(const uint8_t* src, uint8_t* bgra, int width, int height, _EBayerAlgorithm, GenericBayerPattern)
{
    // Whole pixels are copied, so alpha keeps the source's value here.
    std::memcpy(bgra, src, 4 * PixelCount(width, height));
}

// The pattern is stored next to the decoder so that one fromBayer instance serves all four
// patterns of a depth.
struct DecoderEntry {
    Decoder decoder;
    GenericBayerPattern pattern;
};

const std::map<uint32_t, DecoderEntry>& Decoders()
{
    // Built once, on the first call; C++ makes threads that arrive meanwhile wait. The table is
    // constant afterwards, so lookups need no lock.
    static const std::map<uint32_t, DecoderEntry> decoders = [] {
        std::map<uint32_t, DecoderEntry> table;
        // The RGGB entry matters only for the polarised Bayer codes, since the other decoders
        // registered through this helper ignore the pattern.
        const auto add = [&](std::initializer_list<uint32_t> codes, Decoder decoder) {
            for (uint32_t code : codes)
                table[code] = {decoder, BayerPatternRGGB};
        };
        // Bayer sources: one format per pattern and depth; polarised Bayer sources are RGGB.
        const auto addBayer = [&](std::initializer_list<uint32_t> bgRgGbGr, Decoder decoder) {
            // Codes are paired with patterns by position, so each list must run BG, RG, GB, GR and
            // hold no more than four. A code out of place would be demosaiced with the wrong
            // pattern.
            const GenericBayerPattern patterns[] = {BayerPatternBGGR, BayerPatternRGGB, BayerPatternGBRG,
                                                    BayerPatternGRBG};
            size_t k = 0;
            for (uint32_t code : bgRgGbGr)
                table[code] = {decoder, patterns[k++]};
        };
        add({Mono8, PolarizeMono8, PolarizedDolp_Mono8, PolarizedAolp_Mono8}, fromMono<Depth::Bits8>);
        add({Mono10}, fromMono<Depth::Word10>);
        add({Mono10p}, fromMono<Depth::Bits10p>);
        add({Mono10Packed}, fromMono<Depth::Bits10Packed>);
        add({Mono12, PolarizeMono12, PolarizedDolp_Mono12, PolarizedAolp_Mono12}, fromMono<Depth::Word12>);
        add({Mono12p, PolarizeMono12p, PolarizedDolp_Mono12p, PolarizedAolp_Mono12p}, fromMono<Depth::Bits12p>);
        add({Mono12Packed, PolarizeMono12Packed}, fromMono<Depth::Bits12Packed>);
        // The Coord3D and Confidence codes are treated as grey like Mono16: 0 becomes 0 and 65535
        // becomes 255, whatever range the image really uses.
        add({Mono16, PolarizeMono16, Coord3D_C16, Confidence16, Coord3D_Y16}, fromMono<Depth::Word16>);
        add({Mono24}, fromMono<Depth::Sample24>);
        add({PolarizedDolp_BayerRG8, PolarizedAolp_BayerRG8}, fromBayer<Depth::Bits8>);
        add({PolarizedDolp_BayerRG12, PolarizedAolp_BayerRG12}, fromBayer<Depth::Word12>);
        add({PolarizedDolp_BayerRG12p, PolarizedAolp_BayerRG12p}, fromBayer<Depth::Bits12p>);
        addBayer({BayerBG8, BayerRG8, BayerGB8, BayerGR8}, fromBayer<Depth::Bits8>);
        addBayer({BayerBG10, BayerRG10, BayerGB10, BayerGR10}, fromBayer<Depth::Word10>);
        addBayer({BayerBG10p, BayerRG10p, BayerGB10p, BayerGR10p}, fromBayer<Depth::Bits10p>);
        addBayer({BayerBG10Packed, BayerRG10Packed, BayerGB10Packed, BayerGR10Packed}, fromBayer<Depth::Bits10Packed>);
        addBayer({BayerBG12, BayerRG12, BayerGB12, BayerGR12}, fromBayer<Depth::Word12>);
        addBayer({BayerBG12p, BayerRG12p, BayerGB12p, BayerGR12p}, fromBayer<Depth::Bits12p>);
        addBayer({BayerBG12Packed, BayerRG12Packed, BayerGB12Packed, BayerGR12Packed}, fromBayer<Depth::Bits12Packed>);
        addBayer({BayerBG16, BayerRG16, BayerGB16, BayerGR16}, fromBayer<Depth::Word16>);
        addBayer({BayerBG24, BayerRG24, BayerGB24, BayerGR24}, fromBayer<Depth::Sample24>);
        add({RGB8}, fromColour<Depth::Bits8, true>);
        add({BGR8}, fromColour<Depth::Bits8, false>);
        add({RGB12}, fromColour<Depth::Word12, true>);
        add({BGR12}, fromColour<Depth::Word12, false>);
        add({RGB12p}, fromColour<Depth::Bits12p, true>);
        add({BGR12p}, fromColour<Depth::Bits12p, false>);
        add({RGB16}, fromColour<Depth::Word16, true>);
        add({BGR16}, fromColour<Depth::Word16, false>);
        add({RGB24}, fromColour<Depth::Sample24, true>);
        add({BGR24}, fromColour<Depth::Sample24, false>);
        add({BGRa8}, copyBgra);
        // YUV and YCbCr codes with the same byte arrangement share a decoder and are converted
        // alike.
        add({YUV411_8_UYYVYY, YCbCr411_8_CbYYCrYY}, fromUYV411);
        add({YCbCr411_8}, fromYUV411);
        add({YUV422_8_UYVY, YCbCr422_8_CbYCrY}, fromUYV422);
        add({YUV422_8, YCbCr422_8}, fromYUV422);
        add({YUV8_UYV, YCbCr8_CbYCr}, fromUYV444);
        add({YCbCr8}, fromYUV444);
        add({YCbCr411_16_CbYYCrYY}, fromDeep411<YCbCr411_16_CbYYCrYY>);
        add({YCbCr411_24_CbYYCrYY}, fromDeep411<YCbCr411_24_CbYYCrYY>);
        add({YCbCr422_16_CbYCrY}, fromDeep<YCbCr422_16_CbYCrY, YCbCr422_8_CbYCrY, fromUYV422>);
        add({YCbCr422_24_CbYCrY}, fromDeep<YCbCr422_24_CbYCrY, YCbCr422_8_CbYCrY, fromUYV422>);
        add({YCbCr16_CbYCr}, fromDeep<YCbCr16_CbYCr, YCbCr8_CbYCr, fromUYV444>);
        add({YCbCr24_CbYCr}, fromDeep<YCbCr24_CbYCr, YCbCr8_CbYCr, fromUYV444>);
        return table;
    }();
    return decoders;
}

// Sources that hold more than one value per pixel, which no single colour stands for.
constexpr uint32_t kMultiChannelSources[] = {
    Coord3D_ABC16,
    Coord3D_ABC16s,
    Coord3D_ABCY16,
    Coord3D_ABCY16s,
    Coord3D_C16Y8,
    Coord3D_CY16,
    PolarizedDolpAolp_Mono8,
    PolarizedDolpAolp_BayerRG8,
    PolarizedDolpAolp_Mono12p,
    PolarizedDolpAolp_BayerRG12p,
    PolarizedDolpAolp_Mono12,
    PolarizedDolpAolp_BayerRG12,
    PolarizedStokes_S0_S1_S2_Mono8,
    PolarizedStokes_S0_S1_S2_BayerRG8,
    PolarizedStokes_S0_S1_S2_Mono12p,
    PolarizedStokes_S0_S1_S2_BayerRG12p,
    PolarizedStokes_S0_S1_S2_Mono16,
    PolarizedStokes_S0_S1_S2_S3_Mono8,
    PolarizedStokes_S0_S1_S2_S3_BayerRG8,
    PolarizedStokes_S0_S1_S2_S3_Mono12p,
    PolarizedStokes_S0_S1_S2_S3_BayerRG12p,
    PolarizedStokes_S0_S1_S2_S3_Mono16,
    PolarizedAngles_0d_45d_90d_135d_Mono8,
    PolarizedAngles_0d_45d_90d_135d_BayerRG8,
    PolarizedAngles_0d_45d_90d_135d_Mono12p,
    PolarizedAngles_0d_45d_90d_135d_BayerRG12p,
    PolarizedAngles_0d_45d_90d_135d_Mono16,
};

// Picks one of three texts: not yet implemented for Coord3D_C16s, not supported with the ambiguity
// reason for a listed code such as Coord3D_CY16, and plain not supported for any other code.
[[noreturn]] void ThrowUndecodable(uint32_t source)
{
    const std::string name = GetPixelFormatName(static_cast<PfncFormat_>(source));
    std::string text = "Pixel format conversion from " + name + " not supported";
    if (source == Coord3D_C16s)
        text = "Pixel format conversion from " + name + " not yet implemented";
    else if (std::find(std::begin(kMultiChannelSources), std::end(kMultiChannelSources), source) !=
             std::end(kMultiChannelSources))
        text += " due to multiple-channel ambiguity";
    // The error names fromPixelFormat, the function that was asked for the conversion, in place of
    // this helper.
    ThrowError(ExceptionClass::LogicalError, text, kSourceFile, "fromPixelFormat", __LINE__);
}

} // namespace

// Looks the source up before anything is written, so an undecodable format leaves bgra as it was.
// Rows are taken and written without padding, and bgra must hold 4 x width x height bytes: 1228800
// for 640 x 480. The algorithm affects Bayer sources only.
void fromPixelFormat(uint32_t source, const uint8_t* src, uint8_t* bgra, int width, int height,
                     _EBayerAlgorithm algorithm)
{
    const auto& decoders = Decoders();
    const auto it = decoders.find(source);
    if (it == decoders.end())
        ThrowUndecodable(source);
    it->second.decoder(src, bgra, width, height, algorithm, it->second.pattern);
}

} // namespace Quarn::conversion
