// Every conversion road against the scalar model: each source decoded to
// BGRa8, BGRa8 encoded to each target, every source-target pair of the
// generic road equal to its two halves, and every monochrome shortcut at
// 16-bit precision.
#include <gtest/gtest.h>

#include <set>

#include "ConvertOracle.h"
#include "ConvertTestSupport.h"
#include "sdk/convert/ConvertShortcuts.h"

namespace {

using namespace QuarnTest;
using namespace Quarn;
using oracle::Bgr;
using oracle::Cfa;
using oracle::Layout;

// How the samples of an image make up its pixels. The order counts: IsYCbCr takes the kinds from
// Uyv422 onwards as YCbCr, so a new grey, mosaic or RGB kind has to go before Uyv422 and a new
// YCbCr kind after it.
enum class Kind { Grey, Bayer, Rgb, Bgr, Bgra, Uyv422, Yuv422, Uyv411, Yuv411, Uyv444, Yuv444 };

// One row of the tables below. The kind picks the branch in Decode or Encoded and the layout tells
// the model how to read and write a sample. The pattern is read for Bayer kinds alone, so other
// rows leave it at its default.
struct Format {
    uint32_t code;
    Kind kind;
    Layout layout = Layout::U8; // sample layout; for YCbCr kinds U8, W16 or S24 by sample size
    Cfa cfa = Cfa::RGGB;
};

bool IsYCbCr(Kind kind)
{
    return kind >= Kind::Uyv422;
}

// Meant for the three layouts that YCbCr rows use. Any other layout falls through to 1, which
// would be wrong for W10 or W12, so callers ask for it after the kind is known to be YCbCr.
int SampleBytes(Layout layout)
{
    return layout == Layout::S24 ? 3 : layout == Layout::W16 ? 2 : 1;
}

// The fixed rows come first, then 36 plain Bayer rows (four patterns by nine layouts) are
// appended. The polarized Bayer rows name no pattern and so take the default RGGB.
std::vector<Format> Sources()
{
    std::vector<Format> sources = {
        {Mono8, Kind::Grey, Layout::U8}, {PolarizeMono8, Kind::Grey, Layout::U8},
        {PolarizedDolp_Mono8, Kind::Grey, Layout::U8}, {PolarizedAolp_Mono8, Kind::Grey, Layout::U8},
        {Mono10, Kind::Grey, Layout::W10}, {Mono10p, Kind::Grey, Layout::P10},
        {Mono10Packed, Kind::Grey, Layout::Pk10}, {Mono12, Kind::Grey, Layout::W12},
        {PolarizeMono12, Kind::Grey, Layout::W12}, {PolarizedDolp_Mono12, Kind::Grey, Layout::W12},
        {PolarizedAolp_Mono12, Kind::Grey, Layout::W12}, {Mono12p, Kind::Grey, Layout::P12},
        {PolarizeMono12p, Kind::Grey, Layout::P12}, {PolarizedDolp_Mono12p, Kind::Grey, Layout::P12},
        {PolarizedAolp_Mono12p, Kind::Grey, Layout::P12}, {Mono12Packed, Kind::Grey, Layout::Pk12},
        {PolarizeMono12Packed, Kind::Grey, Layout::Pk12}, {Mono16, Kind::Grey, Layout::W16},
        {PolarizeMono16, Kind::Grey, Layout::W16}, {Coord3D_C16, Kind::Grey, Layout::W16},
        {Confidence16, Kind::Grey, Layout::W16}, {Mono24, Kind::Grey, Layout::S24},
        {PolarizedDolp_BayerRG8, Kind::Bayer, Layout::U8}, {PolarizedAolp_BayerRG8, Kind::Bayer, Layout::U8},
        {PolarizedDolp_BayerRG12, Kind::Bayer, Layout::W12}, {PolarizedAolp_BayerRG12, Kind::Bayer, Layout::W12},
        {PolarizedDolp_BayerRG12p, Kind::Bayer, Layout::P12}, {PolarizedAolp_BayerRG12p, Kind::Bayer, Layout::P12},
        {RGB8, Kind::Rgb, Layout::U8}, {RGB12, Kind::Rgb, Layout::W12}, {RGB12p, Kind::Rgb, Layout::P12},
        {RGB16, Kind::Rgb, Layout::W16}, {RGB24, Kind::Rgb, Layout::S24},
        {BGR8, Kind::Bgr, Layout::U8}, {BGR12, Kind::Bgr, Layout::W12}, {BGR12p, Kind::Bgr, Layout::P12},
        {BGR16, Kind::Bgr, Layout::W16}, {BGR24, Kind::Bgr, Layout::S24},
        {BGRa8, Kind::Bgra},
        {YUV411_8_UYYVYY, Kind::Uyv411}, {YCbCr411_8_CbYYCrYY, Kind::Uyv411}, {YCbCr411_8, Kind::Yuv411},
        {YUV422_8_UYVY, Kind::Uyv422}, {YCbCr422_8_CbYCrY, Kind::Uyv422}, {YUV422_8, Kind::Yuv422},
        {YCbCr8_CbYCr, Kind::Uyv444}, {YCbCr8, Kind::Yuv444},
        {YCbCr411_16_CbYYCrYY, Kind::Uyv411, Layout::W16}, {YCbCr411_24_CbYYCrYY, Kind::Uyv411, Layout::S24},
        {YCbCr422_16_CbYCrY, Kind::Uyv422, Layout::W16}, {YCbCr422_24_CbYCrY, Kind::Uyv422, Layout::S24},
        {YCbCr16_CbYCr, Kind::Uyv444, Layout::W16}, {YCbCr24_CbYCr, Kind::Uyv444, Layout::S24},
    };
    // The codes of a pattern are matched to bayerLayouts by position, so code k must be stored in
    // layout k.
    const struct {
        Cfa cfa;
        std::array<uint32_t, 9> codes;
    } bayer[] = {
        {Cfa::RGGB, {BayerRG8, BayerRG10, BayerRG10p, BayerRG10Packed, BayerRG12, BayerRG12p, BayerRG12Packed,
                     BayerRG16, BayerRG24}},
        {Cfa::GRBG, {BayerGR8, BayerGR10, BayerGR10p, BayerGR10Packed, BayerGR12, BayerGR12p, BayerGR12Packed,
                     BayerGR16, BayerGR24}},
        {Cfa::GBRG, {BayerGB8, BayerGB10, BayerGB10p, BayerGB10Packed, BayerGB12, BayerGB12p, BayerGB12Packed,
                     BayerGB16, BayerGB24}},
        {Cfa::BGGR, {BayerBG8, BayerBG10, BayerBG10p, BayerBG10Packed, BayerBG12, BayerBG12p, BayerBG12Packed,
                     BayerBG16, BayerBG24}},
    };
    // Same order as the nine codes of each pattern above. Reordering one list without the other
    // would make the model read samples at the wrong depth.
    const Layout bayerLayouts[] = {Layout::U8,  Layout::W10, Layout::P10,  Layout::Pk10, Layout::W12,
                                   Layout::P12, Layout::Pk12, Layout::W16, Layout::S24};
    for (const auto& pattern : bayer)
        for (size_t k = 0; k < pattern.codes.size(); ++k)
            sources.push_back({pattern.codes[k], Kind::Bayer, bayerLayouts[k], pattern.cfa});
    return sources;
}

// Targets of the generic road with the layout their 8-bit values are widened into.
std::vector<Format> Targets()
{
    // No BGRa or Bayer rows belong here: Encoded treats whatever is not Grey, Rgb or Bgr as YCbCr,
    // and would predict the wrong values for them.
    return {
        {Mono8, Kind::Grey, Layout::U8}, {PolarizedDolp_Mono8, Kind::Grey, Layout::U8},
        {PolarizedAolp_Mono8, Kind::Grey, Layout::U8}, {Mono10, Kind::Grey, Layout::W10},
        {Mono10p, Kind::Grey, Layout::P10}, {Mono10Packed, Kind::Grey, Layout::Pk10},
        {Mono12, Kind::Grey, Layout::W12}, {Mono12p, Kind::Grey, Layout::P12},
        {PolarizedDolp_Mono12p, Kind::Grey, Layout::P12}, {PolarizedAolp_Mono12p, Kind::Grey, Layout::P12},
        {Mono12Packed, Kind::Grey, Layout::Pk12}, {Mono16, Kind::Grey, Layout::W16},
        {Coord3D_C16, Kind::Grey, Layout::W16}, {Confidence16, Kind::Grey, Layout::W16},
        {Coord3D_Y16, Kind::Grey, Layout::W16}, {Mono24, Kind::Grey, Layout::S24},
        {RGB8, Kind::Rgb, Layout::U8}, {RGB12, Kind::Rgb, Layout::W12}, {RGB12p, Kind::Rgb, Layout::P12},
        {RGB16, Kind::Rgb, Layout::W16}, {RGB24, Kind::Rgb, Layout::S24},
        {BGR8, Kind::Bgr, Layout::U8}, {BGR12, Kind::Bgr, Layout::W12}, {BGR12p, Kind::Bgr, Layout::P12},
        {BGR16, Kind::Bgr, Layout::W16}, {BGR24, Kind::Bgr, Layout::S24},
        {YUV411_8_UYYVYY, Kind::Uyv411}, {YCbCr411_8_CbYYCrYY, Kind::Uyv411}, {YCbCr411_8, Kind::Yuv411},
        {YUV422_8_UYVY, Kind::Uyv422}, {YCbCr422_8_CbYCrY, Kind::Uyv422}, {YUV422_8, Kind::Yuv422},
        {YCbCr422_8, Kind::Yuv422}, {YUV8_UYV, Kind::Uyv444}, {YCbCr8_CbYCr, Kind::Uyv444},
        {YCbCr8, Kind::Yuv444},
        {YCbCr411_16_CbYYCrYY, Kind::Uyv411, Layout::W16}, {YCbCr411_24_CbYYCrYY, Kind::Uyv411, Layout::S24},
        {YCbCr422_16_CbYCrY, Kind::Uyv422, Layout::W16}, {YCbCr422_24_CbYCrY, Kind::Uyv422, Layout::S24},
        {YCbCr16_CbYCr, Kind::Uyv444, Layout::W16}, {YCbCr24_CbYCr, Kind::Uyv444, Layout::S24},
    };
}

// Positions of Y, Cb and Cr of pixel i in the 8-bit bytes of a YCbCr layout.
struct YCbCrPositions {
    size_t y;
    size_t cb;
    size_t cr;
};

// Positions count samples, not bytes, so they hold for 16- and 24-bit YCbCr too once TopBytesOf
// has reduced each sample to one byte. Pixels are numbered through the whole image, not per row.
// Pixel 5 in Uyv422 has pair = 8, giving Y at 11, Cb at 8 and Cr at 10; pixel 6 in Uyv411 has
// group = 6 and k = 2, giving Y at 10, Cb at 6 and Cr at 9.
YCbCrPositions PositionsOf(Kind kind, size_t i)
{
    const size_t pair = i / 2 * 4;
    const size_t group = i / 4 * 6;
    const size_t k = i % 4;
    switch (kind) {
    case Kind::Uyv422:
        return {pair + 1 + 2 * (i % 2), pair, pair + 2};
    case Kind::Yuv422:
        return {pair + 2 * (i % 2), pair + 1, pair + 3};
    case Kind::Uyv411:
        // The four Y samples of a group are not evenly spaced, because a chroma sample sits after
        // the second one; hence a table in place of a formula.
        return {group + std::array<size_t, 4>{1, 2, 4, 5}[k], group, group + 3};
    case Kind::Yuv411:
        return {group + std::array<size_t, 4>{0, 1, 3, 4}[k], group + 2, group + 5};
    case Kind::Uyv444:
        return {3 * i + 1, 3 * i, 3 * i + 2};
    // Yuv444, and also any kind without a case of its own, so callers must rule out the kinds that
    // are not YCbCr first.
    default:
        return {3 * i, 3 * i + 1, 3 * i + 2};
    }
}

// Whether the model fixes every value of a YCbCr layout at this size: whole
// pixel pairs per row for 4:2:2, whole groups of four as well for 4:1:1.
bool ValuesFixed(Kind kind, size_t width, size_t height)
{
    // With an odd width the running pixel number would pair the last pixel of one row with the
    // first of the next.
    if (kind == Kind::Uyv422 || kind == Kind::Yuv422)
        return width % 2 == 0;
    // Groups of four may run over a row's end, as long as the image holds whole groups: 6 × 4
    // gives 24 pixels and passes, 6 × 3 gives 18 and does not, and 5 × 4 fails on its odd width
    // although 20 divides by 4.
    if (kind == Kind::Uyv411 || kind == Kind::Yuv411)
        return width % 2 == 0 && width * height % 4 == 0;
    return true;
}

// The 8-bit values of a YCbCr image: each sample's top byte.
Bytes TopBytesOf(const Bytes& bytes, int sampleBytes)
{
    // Samples are little-endian, so the top byte is the last one: byte 2i + 1 for 16 bits, 3i + 2
    // for 24. With one-byte samples this is a plain copy.
    Bytes values(bytes.size() / sampleBytes);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = bytes[i * sampleBytes + sampleBytes - 1];
    return values;
}

// The tolerance is the largest difference allowed in any one channel, in 8-bit steps, and it
// applies to alpha as well.
struct Decoded {
    std::vector<std::array<int, 4>> pixels; // B, G, R, alpha
    int tolerance = 0;
};

// What decoding to BGRa8 gives; nothing where the model fixes no values.
std::optional<Decoded> Decode(const Format& source, const Bytes& bytes, size_t width, size_t height)
{
    const size_t n = width * height;
    Decoded out;
    out.pixels.resize(n);
    // Alpha is expected to be 0 for each source that has no alpha of its own.
    const auto toPixels = [&](const std::vector<Bgr>& colours) {
        for (size_t i = 0; i < n; ++i)
            out.pixels[i] = {colours[i].b, colours[i].g, colours[i].r, 0};
    };
    std::vector<Bgr> colours(n);
    switch (source.kind) {
    case Kind::Bgra:
        // Returns before toPixels, which would overwrite the source's alpha with 0. Nothing is
        // computed, so the tolerance stays 0.
        for (size_t i = 0; i < n; ++i)
            out.pixels[i] = {bytes[4 * i], bytes[4 * i + 1], bytes[4 * i + 2], bytes[4 * i + 3]};
        return out;
    case Kind::Grey:
    case Kind::Bayer: {
        std::vector<int> values(n);
        // The image is read as one run of samples with no padding between rows. In a 5-pixel-wide
        // P10 image the second row therefore starts at bit 50, which is bit 2 of byte 6.
        for (size_t i = 0; i < n; ++i)
            values[i] = oracle::To8(source.layout, oracle::ReadSample(source.layout, bytes, i));
        // Narrowing by a shift is exact, while 16-bit samples are scaled by 255 / 65535 and
        // rounded, where the engine may land one step away.
        out.tolerance = source.layout == Layout::W16 ? 1 : 0;
        if (source.kind == Kind::Bayer) {
            colours = oracle::Demosaic(values, static_cast<int>(width), static_cast<int>(height), source.cfa);
            // Replaces the value set above: the demosaic rounds means of neighbours, so one step
            // is allowed whatever the layout.
            out.tolerance = 1;
        } else {
            for (size_t i = 0; i < n; ++i)
                colours[i] = {values[i], values[i], values[i]};
        }
        break;
    }
    case Kind::Rgb:
    case Kind::Bgr:
        for (size_t i = 0; i < n; ++i) {
            int c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = oracle::To8(source.layout, oracle::ReadSample(source.layout, bytes, 3 * i + k));
            // c holds the channels in the order they are stored, while Bgr is filled blue first,
            // so RGB sources are reversed here.
            colours[i] = source.kind == Kind::Rgb ? Bgr{c[2], c[1], c[0]} : Bgr{c[0], c[1], c[2]};
        }
        out.tolerance = source.layout == Layout::W16 ? 1 : 0;
        break;
    default: {
        // Must come before the loop below, since an incomplete last pair or group has no position
        // for some of its samples. The caller then skips the comparison.
        if (!ValuesFixed(source.kind, width, height))
            return std::nullopt;
        const Bytes values = TopBytesOf(bytes, SampleBytes(source.layout));
        for (size_t i = 0; i < n; ++i) {
            const YCbCrPositions at = PositionsOf(source.kind, i);
            colours[i] = oracle::FromYCbCr(values[at.y], values[at.cb], values[at.cr]);
        }
        // The model uses floating-point coefficients and rounds at the end, so a result one step
        // off still counts as equal.
        out.tolerance = 1;
    }
    }
    toPixels(colours);
    return out;
}

// An 8-bit value widened into the target's sample: lower bits 0, except
// 16-bit colour, which scales the full range (v × 257).
uint32_t Widen8(const Format& target, uint32_t value)
{
    // Colour and grey differ at 16 bits: 200 becomes 200 × 257 = 51400 in RGB16 but 200 << 8 =
    // 51200 in Mono16. YCbCr targets do not come through here, because EncodedValues handles them
    // byte by byte.
    if (target.layout == Layout::W16 && (target.kind == Kind::Rgb || target.kind == Kind::Bgr))
        return value * 257;
    return value << (oracle::DepthOf(target.layout) - 8);
}

// The 8-bit values an encoded image holds, after checking that it is exactly
// those values widened (every lower bit and unused bit 0).
std::vector<int> EncodedValues(const Format& target, const Bytes& bytes, size_t n)
{
    // YCbCr samples are whole bytes, so the widening can be checked directly: all bytes below the
    // top one must be 0. The checks use EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    if (IsYCbCr(target.kind)) {
        const int sampleBytes = SampleBytes(target.layout);
        const Bytes values = TopBytesOf(bytes, sampleBytes);
        for (size_t i = 0; i < bytes.size(); ++i) {
            // For one-byte samples both sides are 0, so nothing is checked and each byte is a
            // value.
            if (i % sampleBytes != static_cast<size_t>(sampleBytes - 1)) {
                EXPECT_EQ(bytes[i], 0) << "low byte " << i;
            }
        }
        return {values.begin(), values.end()};
    }
    // Targets left at this point are grey with one sample per pixel, or RGB and BGR with three.
    const size_t samples = target.kind == Kind::Grey ? n : 3 * n;
    std::vector<uint32_t> read = oracle::ReadSamples(target.layout, bytes, samples);
    std::vector<int> values(samples);
    for (size_t i = 0; i < samples; ++i) {
        // Takes the top 8 bits, then puts the widened value back in read, so that writing the
        // samples out again gives the only bytes a correct widening could have. A stray low bit, a
        // set padding bit or a wrong length all show up as a mismatch below. For RGB16, 51400 >> 8
        // = 200 and 200 × 257 = 51400 again.
        values[i] = static_cast<int>(read[i] >> (oracle::DepthOf(target.layout) - 8));
        read[i] = Widen8(target, static_cast<uint32_t>(values[i]));
    }
    EXPECT_EQ(oracle::WriteSamples(target.layout, read), bytes) << "samples are not 8-bit values widened";
    return values;
}

// The 8-bit values encoding BGRa pixels should give, with their tolerance.
std::optional<std::pair<std::vector<int>, int>> Encoded(const Format& target, const Bytes& bgra, size_t width,
                                                          size_t height)
{
    const size_t n = width * height;
    std::vector<Bgr> pixels(n);
    // Alpha is dropped here, so the expected values do not depend on it.
    for (size_t i = 0; i < n; ++i)
        pixels[i] = {bgra[4 * i], bgra[4 * i + 1], bgra[4 * i + 2]};
    std::vector<int> values;
    switch (target.kind) {
    case Kind::Grey:
        for (const Bgr& p : pixels)
            values.push_back(oracle::Clamp8(oracle::LumaOf(p)));
        // Luma is a rounded weighted sum, so one step is allowed; the RGB and BGR cases merely
        // reorder channels and must match exactly.
        return std::pair{values, 1};
    case Kind::Rgb:
    case Kind::Bgr:
        for (const Bgr& p : pixels) {
            const int first = target.kind == Kind::Rgb ? p.r : p.b;
            const int last = target.kind == Kind::Rgb ? p.b : p.r;
            values.insert(values.end(), {first, p.g, last});
        }
        return std::pair{values, 0};
    default:
        break;
    }
    // Also guards the loop below: it ensures that the pixel count is a multiple of chromaGroup, so
    // a group does not run past the end of pixels.
    if (!ValuesFixed(target.kind, width, height))
        return std::nullopt;
    const bool subsampled = target.kind != Kind::Uyv444 && target.kind != Kind::Yuv444;
    // The number of neighbouring pixels that share one Cb and one Cr: 4 for 4:1:1, 2 for 4:2:2 and
    // 1 for 4:4:4.
    const size_t chromaGroup = target.kind == Kind::Uyv411 || target.kind == Kind::Yuv411 ? 4 : subsampled ? 2 : 1;
    // Two chroma samples are added per group: 24 pixels give 36 values for 4:1:1, 48 for 4:2:2 and
    // 72 for 4:4:4.
    values.assign(target.kind == Kind::Uyv411 || target.kind == Kind::Yuv411 ? n * 3 / 2 : subsampled ? 2 * n : 3 * n,
                  0);
    for (size_t i = 0; i < n; ++i) {
        const YCbCrPositions at = PositionsOf(target.kind, i);
        // First pixel of the group that pixel i belongs to: for i = 6 in groups of four it is 4,
        // and chroma is averaged over pixels 4 to 7.
        const size_t first = i / chromaGroup * chromaGroup;
        double cb = 0;
        double cr = 0;
        for (size_t k = first; k < first + chromaGroup; ++k) {
            // The mean is kept as a double and rounded once at the end; rounding each pixel's
            // chroma first could shift the result. Pixels of one group all compute and store the
            // same Cb and Cr.
            cb += oracle::YCbCrOf(pixels[k])[1] / chromaGroup;
            cr += oracle::YCbCrOf(pixels[k])[2] / chromaGroup;
        }
        values[at.y] = oracle::Clamp8(oracle::YCbCrOf(pixels[i])[0]);
        values[at.cb] = oracle::Clamp8(cb);
        values[at.cr] = oracle::Clamp8(cr);
    }
    return std::pair{values, 1};
}

// Finds the largest difference and reports that one value, so a bad image gives one failure
// instead of thousands. A size mismatch leaves just this function, and the calling test goes on to
// its next case.
template <class A, class B>
void ExpectNear(const A& actual, const B& expected, int tolerance, const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    int worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        const int difference = std::abs(static_cast<int>(actual[i]) - static_cast<int>(expected[i]));
        // Strictly greater, so the first of several equally bad values is reported.
        if (difference > worst) {
            worst = difference;
            at = i;
        }
    }
    // The message is built only on failure, which needs a difference above 0, so empty inputs are
    // not indexed.
    EXPECT_LE(worst, tolerance) << what << ": value " << at << " is " << int(actual[at]) << ", expected "
                                << int(expected[at]);
}

std::string Describe(const Format& format, const Size2& size)
{
    return NameOf(format.code) + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
}

class ConvertPaths : public ConvertTest {};

// Feeds random bytes of the right length to the engine and to Decode, and compares the two channel
// by channel. Random bytes also set bits the layout does not use, such as the top six of a W10
// word, which the engine has to ignore as the model does.
TEST_F(ConvertPaths, EverySourceDecodesToBgra8AsTheModelSays)
{
    uint32_t seed = 1;
    for (const Format& source : Sources()) {
        for (const Size2& size : TestSizes()) {
            const Bytes bytes = RandomBytes(LengthOf(source.code, size.width, size.height), ++seed);
            ImagePtr image = MakeImage(source.code, size.width, size.height, bytes);
            // Runs before the model is asked, so sizes whose values the model leaves open still go
            // through the conversion.
            const Bytes bgra = RunConvert(image.get(), BGRa8);
            const std::optional<Decoded> expected = Decode(source, bytes, size.width, size.height);
            if (!expected)
                continue;
            std::vector<int> expectedValues;
            // Flattens the pixels to B, G, R, alpha, the order of the bytes in bgra.
            for (const auto& pixel : expected->pixels)
                expectedValues.insert(expectedValues.end(), pixel.begin(), pixel.end());
            ExpectNear(bgra, expectedValues, expected->tolerance, Describe(source, size));
        }
    }
}

TEST_F(ConvertPaths, Bgra8EncodesToEveryTargetAsTheModelSays)
{
    uint32_t seed = 100;
    for (const Format& target : Targets()) {
        for (const Size2& size : TestSizes()) {
            const Bytes bgra = RandomBytes(4 * size.width * size.height, ++seed);
            ImagePtr image = MakeImage(BGRa8, size.width, size.height, bgra);
            const Bytes encoded = RunConvert(image.get(), target.code);
            // The check that samples are widened 8-bit values happens inside this call, so it
            // applies even at sizes where Encoded gives nothing to compare.
            const std::vector<int> values = EncodedValues(target, encoded, size.width * size.height);
            const auto expected = Encoded(target, bgra, size.width, size.height);
            if (expected)
                ExpectNear(values, expected->first, expected->second, Describe(target, size));
        }
    }
}

// The generic road is decoding followed by encoding: a conversion equals
// encoding the source's BGRa8 decoding, byte for byte.
TEST_F(ConvertPaths, EveryGenericPairIsTheDecodingEncoded)
{
    // Pairs in either table have a direct kernel that may keep more than 8 bits, so they need not
    // equal the road through BGRa8 and are left out below.
    const auto& shortcuts = conversion::ShortcutMap();
    const auto& bayerShortcuts = conversion::ShortcutBayerMap();
    uint32_t seed = 1000;
    for (const Format& source : Sources()) {
        // One size per source, picked by the parity of its code, keeps the source-by-target
        // product small. Sizes the model cannot predict, such as 5 × 3 for 4:2:2, are fine here
        // because the engine is compared with itself.
        const Size2 size = source.code % 2 == 0 ? Size2{6, 4} : Size2{5, 3};
        const Bytes bytes = RandomBytes(LengthOf(source.code, size.width, size.height), ++seed);
        ImagePtr image = MakeImage(source.code, size.width, size.height, bytes);
        // Decoded once and reused for all targets of this source. The algorithm is named in both
        // steps so that Bayer sources take the bilinear road here.
        ImagePtr decoded(ImageFactory::Convert(image.get(), BGRa8, BayerAlgorithmCfa));
        for (const Format& target : Targets()) {
            const conversion::ShortcutKey key{source.code, target.code};
            if (source.code == target.code || shortcuts.count(key) != 0 || bayerShortcuts.count(key) != 0)
                continue;
            ImagePtr expected(ImageFactory::Convert(decoded.get(), target.code, BayerAlgorithmCfa));
            EXPECT_EQ(RunConvert(image.get(), target.code), DataOf(expected.get()))
                << NameOf(source.code) << " to " << NameOf(target.code);
        }
    }
}

// The generic road's Bayer decoders narrow every layout to its top 8 bits and
// demosaic those with the source's pattern by the algorithm asked for: the
// primitive layer's demosaic of the 8-bit mosaic, channels in B, G, R order.
TEST_F(ConvertPaths, BayerSourcesDecodeTheirTopEightBitsByEitherAlgorithm)
{
    // The odd width makes rows 1, 3 and 5 start at samples 7, 21 and 35, which in the Pk layouts
    // share their middle byte with the last sample of the row before.
    constexpr int kWidth = 7;
    constexpr int kHeight = 6;
    constexpr size_t n = size_t{kWidth} * kHeight;
    uint32_t seed = 3000;
    for (const Format& source : Sources()) {
        if (source.kind != Kind::Bayer)
            continue;
        const Bytes mosaic = RandomBytes(n, ++seed);
        // The mosaic in the source's layout, random bits below the top 8;
        // 16-bit samples as v × 257, which range scaling takes back to v.
        const int low = oracle::DepthOf(source.layout) - 8;
        // A seed other than the mosaic's, so the low bits do not follow the values above them. In
        // W10, a mosaic value of 200 with noise 7 gives 200 << 2 | 3 = 803, and the decoder must
        // get back 803 >> 2 = 200.
        const Bytes noise = RandomBytes(n, seed + 7);
        std::vector<uint32_t> samples(n);
        for (size_t i = 0; i < n; ++i)
            samples[i] = source.layout == Layout::W16 ? mosaic[i] * 257u
                                                      : uint32_t{mosaic[i]} << low | (noise[i] & ((1u << low) - 1));
        ImagePtr image = MakeImage(source.code, kWidth, kHeight, oracle::WriteSamples(source.layout, samples));
        for (_EBayerAlgorithm algorithm : {BayerAlgorithmCfa, BayerAlgorithmAhd}) {
            Bytes rgb(3 * n);
            const imgprim::Size size{kWidth, kHeight};
            const imgprim::BayerGrid grid = oracle::GridOf(source.cfa);
            // The reference is computed from the 8-bit mosaic, not from the widened samples, so an
            // exact match shows that the noise had no influence. The strides are the bare row
            // lengths, as the buffers have no padding.
            ASSERT_EQ(algorithm == BayerAlgorithmAhd
                          ? imgprim::DemosaicAhd(mosaic.data(), kWidth, rgb.data(), 3 * kWidth, size, grid)
                          : imgprim::DemosaicBilinear(mosaic.data(), kWidth, rgb.data(), 3 * kWidth, size, grid),
                      imgprim::Status::Ok);
            // Filled with 0 so that alpha is already right; the loop writes the three colour bytes
            // only, in reverse: c = 0 takes rgb[3i + 2], which is blue.
            Bytes expected(4 * n, 0);
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < 3; ++c)
                    expected[4 * i + c] = rgb[3 * i + 2 - c];
            EXPECT_EQ(RunConvert(image.get(), BGRa8, algorithm), expected)
                << NameOf(source.code) << (algorithm == BayerAlgorithmAhd ? " AHD" : " CFA");
        }
    }
}

// ---- Shortcuts between deep monochrome layouts and RGB16/BGR16 ----

struct DeepFormat {
    // The rgb flag tells red-first from blue-first and is read for colour formats alone.
    uint32_t code;
    Layout layout; // W16 for RGB16 and BGR16
    bool colour;
    bool rgb;
};

// Built on the first call and shared by both shortcut tests. Adding a format changes the number of
// pairs, so the count of 70 in the table test has to change with it.
const std::vector<DeepFormat>& DeepFormats()
{
    static const std::vector<DeepFormat> formats{
        {Mono10, Layout::W10, false, false},       {Mono10p, Layout::P10, false, false},
        {Mono10Packed, Layout::Pk10, false, false}, {Mono12, Layout::W12, false, false},
        {Mono12p, Layout::P12, false, false},       {Mono12Packed, Layout::Pk12, false, false},
        {Mono16, Layout::W16, false, false},        {RGB16, Layout::W16, true, true},
        {BGR16, Layout::W16, true, false},
    };
    return formats;
}

// Nine formats give 81 ordered pairs; taking away the 9 from a format to itself and the 2 between
// RGB16 and BGR16 leaves 70.
TEST_F(ConvertPaths, TheMonochromeShortcutTableHoldsEveryDeepPairButTheColourSwaps)
{
    std::set<conversion::ShortcutKey> expected;
    for (const DeepFormat& source : DeepFormats())
        for (const DeepFormat& target : DeepFormats())
            if (source.code != target.code && !(source.colour && target.colour))
                expected.insert({source.code, target.code});
    std::set<conversion::ShortcutKey> actual;
    for (const auto& [key, kernel] : conversion::ShortcutMap()) {
        actual.insert(key);
        EXPECT_NE(kernel, nullptr);
        EXPECT_FALSE(conversion::IsBayerShortcutSource(key.first));
    }
    EXPECT_EQ(actual.size(), 70u);
    EXPECT_EQ(actual, expected);
    // 8-bit grey has no entry in this table, so Mono8 to Mono10 is left to the generic road.
    EXPECT_EQ(conversion::ShortcutMap().count({Mono8, Mono10}), 0u);
}

// Computes each result through a 16-bit grey, where a road through 8 bits would lose the low bits.
// Mono10 1001 is 1001 << 6 = 64064, which gives 64064 >> 4 = 4004 in Mono12; by way of 8 bits it
// would be 250 and then 4000.
TEST_F(ConvertPaths, EveryMonochromeShortcutKeepsSixteenBitPrecision)
{
    uint32_t seed = 5000;
    for (const DeepFormat& source : DeepFormats()) {
        for (const DeepFormat& target : DeepFormats()) {
            if (source.code == target.code || (source.colour && target.colour))
                continue;
            for (const Size2& size : TestSizes()) {
                const size_t n = size.width * size.height;
                const Bytes bytes = RandomBytes(LengthOf(source.code, size.width, size.height), ++seed);
                ImagePtr image = MakeImage(source.code, size.width, size.height, bytes);
                const Bytes result = RunConvert(image.get(), target.code);
                // The source as top-aligned 16-bit grey (BT.601 luma of colour).
                std::vector<double> grey(n);
                // Shift that moves the sample's top bit to bit 15; 0 for 16-bit sources.
                const int up = 16 - oracle::DepthOf(source.layout);
                for (size_t i = 0; i < n; ++i) {
                    if (!source.colour) {
                        grey[i] = oracle::ReadSample(source.layout, bytes, i) << up;
                        continue;
                    }
                    // First and last are the stored order: red and blue for RGB16, blue and red
                    // for BGR16. The weights below are swapped to match.
                    const double first = oracle::ReadSample(Layout::W16, bytes, 3 * i);
                    const double last = oracle::ReadSample(Layout::W16, bytes, 3 * i + 2);
                    const double green = oracle::ReadSample(Layout::W16, bytes, 3 * i + 1);
                    grey[i] = source.rgb ? 0.299 * first + 0.587 * green + 0.114 * last
                                         : 0.299 * last + 0.587 * green + 0.114 * first;
                }
                const size_t samples = target.colour ? 3 * n : n;
                const std::vector<uint32_t> actual = oracle::ReadSamples(target.layout, result, samples);
                // ReadSamples drops the bits above the depth and WriteSamples leaves them 0, so
                // the bytes come back equal only if the engine left them 0 too.
                EXPECT_EQ(oracle::WriteSamples(target.layout, actual), result) << "unused bits set";
                std::vector<long> expected(samples);
                const int down = 16 - oracle::DepthOf(target.layout);
                // Luma is rounded to a whole 16-bit value before the shift cuts it down, and the
                // order matters: 63.6 rounds to 64 and gives 1 in 10 bits, while cutting first
                // would give 0. Colour targets repeat one grey in three samples, hence i / 3.
                for (size_t i = 0; i < samples; ++i)
                    expected[i] = std::lround(grey[target.colour ? i / 3 : i]) >> down;
                // Grey sources involve shifts alone and must match exactly; the rounding of luma
                // allows one step of the target's own depth.
                ExpectNear(actual, expected, source.colour ? 1 : 0,
                           NameOf(source.code) + " to " + NameOf(target.code) + " " + std::to_string(size.width) +
                               "x" + std::to_string(size.height));
            }
        }
    }
}

TEST_F(ConvertPaths, TheBayerShortcutTableHoldsOnlyItsPairs)
{
    const auto& table = conversion::ShortcutBayerMap();
    // An empty table is accepted and the test ends here as skipped; once it holds any entry, the
    // full set below is required.
    if (table.empty())
        GTEST_SKIP() << "no Bayer shortcut kernels are registered: every Bayer pair takes the generic road";
    // Targets by source layout, in the order 8, 10, 10p, 10Packed, 12, 12p, 12Packed, 16.
    const std::vector<std::vector<uint32_t>> targets{
        {Mono8, Mono10, Mono10p, Mono10Packed, Mono12, Mono12p, Mono12Packed, Mono16},
        {Mono10, Mono10p, Mono10Packed, Mono12, Mono12p, Mono12Packed, Mono16, RGB16, BGR16},
        {Mono10p, Mono10Packed, Mono12, Mono12p, Mono12Packed, Mono16, RGB16, BGR16},
        {Mono10Packed, Mono12, Mono12p, Mono12Packed, Mono16, RGB16, BGR16},
        {Mono12, Mono12p, Mono12Packed, Mono16, RGB16, BGR16},
        {Mono12p, Mono12Packed, Mono16, RGB16, BGR16},
        {Mono12Packed, Mono16, RGB16, BGR16},
        {Mono10, Mono10p, Mono10Packed, Mono12, Mono12p, Mono12Packed, Mono16, RGB16, BGR16},
    };
    std::set<conversion::ShortcutKey> expected;
    for (const Format& source : Sources()) {
        // S24 has to be filtered out before the lookup: it is not in order, so find would return
        // the end and row would be 8, past the last row of targets.
        if (source.kind != Kind::Bayer || source.layout == Layout::S24 || !conversion::IsBayerShortcutSource(source.code))
            continue;
        // Must keep the order of the rows in targets, since the position found here is used as the
        // row number.
        const Layout order[] = {Layout::U8,  Layout::W10, Layout::P10,  Layout::Pk10,
                                Layout::W12, Layout::P12, Layout::Pk12, Layout::W16};
        const size_t row = static_cast<size_t>(std::find(std::begin(order), std::end(order), source.layout) - order);
        for (uint32_t target : targets[row])
            expected.insert({source.code, target});
    }
    std::set<conversion::ShortcutKey> actual;
    for (const auto& entry : table)
        actual.insert(entry.first);
    // The rows of targets hold 8, 9, 8, 7, 6, 5, 4 and 9 codes, 56 in all, and four patterns make
    // 224. The count thus also requires that the polarized Bayer sources have no pairs in the
    // table.
    EXPECT_EQ(actual.size(), 224u);
    EXPECT_EQ(actual, expected);
}

} // namespace
