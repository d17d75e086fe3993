// The Bayer shortcut kernels through ImageFactory::Convert: every kernel of
// the Bayer table against a scalar model of its stages, exact flat colours,
// BGR16 as RGB16 swapped, the algorithm values, the scratch pools each kind
// of kernel uses, and the refusal of images too small to demosaic.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "ConvertOracle.h"
#include "ConvertTestSupport.h"
#include "Quarn/Exceptions.h"
#include "imageprims/ImagePrims.h"
#include "sdk/convert/ConvertShortcuts.h"

namespace {

using namespace QuarnTest;
using namespace Quarn;
using oracle::Cfa;
using oracle::Layout;
using ::testing::HasSubstr;

// A Bayer source format as the model needs it: the layout says how samples are packed into bytes,
// the cfa which colour each site carries.
struct BayerSource {
    uint32_t code;
    Layout layout;
    Cfa cfa;
};

// The list is built on the first call and kept for the whole run, so references into it, such as
// those SourceOf returns, stay valid.
const std::vector<BayerSource>& BayerSources()
{
    static const std::vector<BayerSource> sources = [] {
        // Entry k here describes entry k of each codes row below, so both must keep the same
        // order: k = 3 pairs Layout::Pk10 with BayerRG10Packed. A swap would make the model unpack
        // the wrong bits.
        const Layout layouts[] = {Layout::U8,  Layout::W10, Layout::P10,  Layout::Pk10,
                                  Layout::W12, Layout::P12, Layout::Pk12, Layout::W16};
        const struct {
            Cfa cfa;
            uint32_t codes[8];
        } patterns[] = {
            {Cfa::RGGB,
             {BayerRG8, BayerRG10, BayerRG10p, BayerRG10Packed, BayerRG12, BayerRG12p, BayerRG12Packed, BayerRG16}},
            {Cfa::GRBG,
             {BayerGR8, BayerGR10, BayerGR10p, BayerGR10Packed, BayerGR12, BayerGR12p, BayerGR12Packed, BayerGR16}},
            {Cfa::GBRG,
             {BayerGB8, BayerGB10, BayerGB10p, BayerGB10Packed, BayerGB12, BayerGB12p, BayerGB12Packed, BayerGB16}},
            {Cfa::BGGR,
             {BayerBG8, BayerBG10, BayerBG10p, BayerBG10Packed, BayerBG12, BayerBG12p, BayerBG12Packed, BayerBG16}},
        };
        std::vector<BayerSource> all;
        // Four patterns times eight layouts give 32 sources.
        for (const auto& pattern : patterns)
            for (size_t k = 0; k < 8; ++k)
                all.push_back({pattern.codes[k], layouts[k], pattern.cfa});
        return all;
    }();
    return sources;
}

// The code must be one of the 32 in BayerSources, because the search result is dereferenced
// directly. A kernel table entry with a new source format therefore needs a row there first.
const BayerSource& SourceOf(uint32_t code)
{
    const auto& sources = BayerSources();
    return *std::find_if(sources.begin(), sources.end(), [&](const BayerSource& s) { return s.code == code; });
}

// The kind decides how many samples Model writes per pixel and in which order: one for Grey, three
// for Rgb and Bgr.
enum class TargetKind { Grey, Rgb, Bgr };

struct Target {
    TargetKind kind;
    Layout layout;
};

// Mono16 has no case of its own and takes the default. Any other unlisted code would be modelled
// as 16-bit grey too, so a new target needs its own case.
Target TargetOf(uint32_t code)
{
    switch (code) {
    case RGB16:
        return {TargetKind::Rgb, Layout::W16};
    case BGR16:
        return {TargetKind::Bgr, Layout::W16};
    case Mono8:
        return {TargetKind::Grey, Layout::U8};
    case Mono10:
        return {TargetKind::Grey, Layout::W10};
    case Mono10p:
        return {TargetKind::Grey, Layout::P10};
    case Mono10Packed:
        return {TargetKind::Grey, Layout::Pk10};
    case Mono12:
        return {TargetKind::Grey, Layout::W12};
    case Mono12p:
        return {TargetKind::Grey, Layout::P12};
    case Mono12Packed:
        return {TargetKind::Grey, Layout::Pk12};
    default:
        return {TargetKind::Grey, Layout::W16};
    }
}

// R, G, B per pixel on the working scale.
using Colours = std::vector<std::array<uint32_t, 3>>;

// The demosaic the algorithm picks: bilinear from its definition, AHD from
// the primitive layer (which has its own tests) on the model's Bayer plane.
template <typename T>
Colours DemosaicModel(const std::vector<uint32_t>& mosaic, int width, int height, Cfa cfa, bool ahd)
{
    const size_t n = mosaic.size();
    Colours colours(n);
    // The bilinear model works on ints whatever T is; the sample type matters only for AHD below.
    if (!ahd) {
        const std::vector<int> plane(mosaic.begin(), mosaic.end());
        const std::vector<oracle::Bgr> bgr = oracle::Demosaic(plane, width, height, cfa);
        for (size_t i = 0; i < n; ++i)
            colours[i] = {uint32_t(bgr[i].r), uint32_t(bgr[i].g), uint32_t(bgr[i].b)};
        return colours;
    }
    // AHD runs on planes of the kernel's own sample width. The steps passed are in bytes, not
    // samples: 7 pixels of uint16_t make 14 for the mosaic and 42 for the interleaved RGB.
    const std::vector<T> plane(mosaic.begin(), mosaic.end());
    std::vector<T> rgb(3 * n);
    // A failed EXPECT lets the function go on to return its value; the ASSERT macros only work in
    // functions returning void.
    EXPECT_EQ(imgprim::DemosaicAhd(plane.data(), width * int(sizeof(T)), rgb.data(), 3 * width * int(sizeof(T)),
                                   {width, height}, oracle::GridOf(cfa)),
              imgprim::Status::Ok);
    for (size_t i = 0; i < n; ++i)
        colours[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    return colours;
}

// BT.601 luma in the primitive layer's fixed point, 8 or 16 bits.
uint32_t Luma(const std::array<uint32_t, 3>& c, bool eightBit)
{
    // The weights add up to 16384, which is 2 to the 14th, and 8192 is half of that, so the shift
    // rounds to nearest and a grey pixel keeps its value: 255 in all three channels gives 255. The
    // 16-bit weights below add up to 65536 and do the same with 32768.
    if (eightBit)
        return (4899 * c[0] + 9617 * c[1] + 1868 * c[2] + 8192) >> 14;
    return static_cast<uint32_t>((19595ull * c[0] + 38470ull * c[1] + 7471ull * c[2] + 32768) >> 16);
}

// What a kernel should write: the source's samples top-aligned to 16 bits
// (8-bit sources stay 8-bit), demosaiced, as colour or as grey, in the
// target's layout keeping the top bits (8-bit grey in the top bits).
Bytes Model(const BayerSource& source, const Bytes& bytes, int width, int height, uint32_t targetCode, bool ahd)
{
    const size_t n = size_t(width) * size_t(height);
    const bool eightBit = source.layout == Layout::U8;
    const int workingDepth = eightBit ? 8 : 16;
    std::vector<uint32_t> mosaic = oracle::ReadSamples(source.layout, bytes, n);
    // Moves each sample to the top of the working scale: a 10-bit 0x3FF shifts by 6 to 0xFFC0. For
    // 8-bit and 16-bit sources the shift is 0.
    for (uint32_t& value : mosaic)
        value <<= workingDepth - oracle::DepthOf(source.layout);
    const Colours colours = eightBit ? DemosaicModel<uint8_t>(mosaic, width, height, source.cfa, ahd)
                                     : DemosaicModel<uint16_t>(mosaic, width, height, source.cfa, ahd);
    const Target target = TargetOf(targetCode);
    std::vector<uint32_t> samples;
    // Colour samples go out unshifted, so they fit a 16-bit target only when the working scale is
    // 16 bits. Only the grey branch adapts to the target's depth.
    for (const auto& c : colours) {
        if (target.kind == TargetKind::Rgb)
            samples.insert(samples.end(), {c[0], c[1], c[2]});
        else if (target.kind == TargetKind::Bgr)
            samples.insert(samples.end(), {c[2], c[1], c[0]});
        else {
            // Luma is taken at full working precision and cut afterwards, since cutting the
            // channels first could change the rounding. 8-bit grey 0x80 becomes 0x800 for a 12-bit
            // target; 16-bit grey 0xFFC0 becomes 0x3FF for a 10-bit one, dropping the low bits
            // without rounding.
            const uint32_t grey = Luma(c, eightBit);
            const int depth = oracle::DepthOf(target.layout);
            samples.push_back(eightBit ? grey << (depth - 8) : grey >> (16 - depth));
        }
    }
    return oracle::WriteSamples(target.layout, samples);
}

// An image size paired with an algorithm that can demosaic it; sizes below the algorithm's minimum
// belong in the refusal test.
struct Case {
    Size2 size;
    _EBayerAlgorithm algorithm;
};

// Odd pixel counts (partial packing groups) and odd sides, for both
// algorithms; AHD needs 5 pixels each way.
const std::vector<Case>& Cases()
{
    // 2x2 and 5x5 are the smallest sizes the two algorithms accept. 5x3 holds 15 pixels, so
    // two-pixel groups end with a single pixel and four-pixel groups with three.
    static const std::vector<Case> cases{
        {{6, 4}, BayerAlgorithmCfa}, {{5, 3}, BayerAlgorithmCfa}, {{3, 3}, BayerAlgorithmCfa},
        {{2, 2}, BayerAlgorithmCfa}, {{7, 2}, BayerAlgorithmCfa}, {{5, 5}, BayerAlgorithmAhd},
        {{7, 6}, BayerAlgorithmAhd}, {{9, 7}, BayerAlgorithmAhd},
    };
    return cases;
}

// Labels a failure with formats, size and algorithm, since one test body runs through the whole
// table.
std::string Describe(uint32_t source, uint32_t target, const Case& c)
{
    return NameOf(source) + " to " + NameOf(target) + " " + std::to_string(c.size.width) + "x" +
           std::to_string(c.size.height) + (c.algorithm == BayerAlgorithmAhd ? " AHD" : " CFA");
}

class BayerKernels : public ConvertTest {};

// RunConvert also catches unwritten bytes (two fills) and writes past the end.
TEST_F(BayerKernels, EveryKernelMatchesTheModelOfItsStages)
{
    const auto& table = conversion::ShortcutBayerMap();
    // With an empty table the loop below would pass without checking a single kernel.
    ASSERT_FALSE(table.empty());
    uint32_t seed = 1;
    // The key holds the source format first and the target second. Walking the real table means a
    // newly added kernel is tested without touching this test, provided SourceOf and TargetOf know
    // its formats.
    for (const auto& [key, kernel] : table) {
        const BayerSource& source = SourceOf(key.first);
        for (const Case& c : Cases()) {
            const int width = int(c.size.width);
            const int height = int(c.size.height);
            const Bytes bytes = RandomBytes(LengthOf(source.code, c.size.width, c.size.height), ++seed);
            ImagePtr image = MakeImage(source.code, c.size.width, c.size.height, bytes);
            EXPECT_EQ(RunConvert(image.get(), key.second, c.algorithm),
                      Model(source, bytes, width, height, key.second, c.algorithm == BayerAlgorithmAhd))
                << Describe(key.first, key.second, c);
        }
    }
}

// A mosaic of one colour gives that colour everywhere, borders included.
TEST_F(BayerKernels, FlatMosaicsGiveExactColours)
{
    // R, G and B on the 16-bit scale. The first colour spans both ends of the range; the second
    // has distinct values in all channels, so exchanged channels show.
    const std::array<uint32_t, 3> colours[] = {{0xFFFF, 0x0000, 0x8000}, {0x1230, 0xFED0, 0x0400}};
    // Every side is at least 5, so both algorithms accept each size.
    const Size2 sizes[] = {{5, 5}, {8, 6}, {7, 9}};
    for (const BayerSource& source : BayerSources()) {
        const int depth = oracle::DepthOf(source.layout);
        for (const auto& colour : colours) {
            // The colour cut to the source's depth, and on the working scale.
            std::array<uint32_t, 3> value;
            std::array<uint32_t, 3> working;
            for (int k = 0; k < 3; ++k) {
                // For 0x1230 and a 10-bit source, value is 0x48 and working is 0x1200: the bits
                // the source cannot hold are gone from the expectation as well. For an 8-bit
                // source both are 0x12.
                value[k] = colour[k] >> (16 - depth);
                working[k] = value[k] << ((depth == 8 ? 8 : 16) - depth);
            }
            for (const Size2& size : sizes) {
                std::vector<uint32_t> sites(size.width * size.height);
                // Site i lies at column i % width and row i / width; SiteColour returns the index
                // of its channel in R, G, B order.
                for (size_t i = 0; i < sites.size(); ++i)
                    sites[i] = value[oracle::SiteColour(source.cfa, int(i % size.width), int(i / size.width))];
                ImagePtr image = MakeImage(source.code, size.width, size.height,
                                           oracle::WriteSamples(source.layout, sites));
                for (_EBayerAlgorithm algorithm : {BayerAlgorithmCfa, BayerAlgorithmAhd}) {
                    const std::string what = NameOf(source.code) + " " + std::to_string(size.width) + "x" +
                                             std::to_string(size.height) + " algorithm " + std::to_string(algorithm);
                    // The grey target is as deep as the working scale, so the luma can be compared
                    // whole, with no bits shifted out.
                    const uint32_t greyTarget = depth == 8 ? Mono8 : Mono16;
                    const std::vector<uint32_t> grey = oracle::ReadSamples(
                        TargetOf(greyTarget).layout, RunConvert(image.get(), greyTarget, algorithm), sites.size());
                    EXPECT_EQ(grey, std::vector<uint32_t>(sites.size(), Luma(working, depth == 8))) << what;
                    // For an 8-bit source, working holds 8-bit values, which are not on the scale
                    // of RGB16 samples.
                    if (depth == 8)
                        continue;
                    const std::vector<uint32_t> rgb =
                        oracle::ReadSamples(Layout::W16, RunConvert(image.get(), RGB16, algorithm), 3 * sites.size());
                    // ASSERT stops at the first wrong pixel, so a broken kernel does not report
                    // every pixel of the image.
                    for (size_t i = 0; i < sites.size(); ++i)
                        ASSERT_EQ((std::array<uint32_t, 3>{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]}), working)
                            << what << " pixel " << i;
                }
            }
        }
    }
}

// Compares two results of the engine with each other, without the model, so it holds whatever the
// demosaic computes.
TEST_F(BayerKernels, Bgr16IsRgb16WithTheOuterChannelsExchanged)
{
    uint32_t seed = 500;
    for (const BayerSource& source : BayerSources()) {
        if (source.layout == Layout::U8)
            continue;
        // 9x7 is odd on both sides and large enough for AHD.
        const Bytes bytes = RandomBytes(LengthOf(source.code, 9, 7), ++seed);
        ImagePtr image = MakeImage(source.code, 9, 7, bytes);
        for (_EBayerAlgorithm algorithm : {BayerAlgorithmCfa, BayerAlgorithmAhd}) {
            Bytes swapped = RunConvert(image.get(), RGB16, algorithm);
            // A pixel is six bytes: red in 0 and 1, green in 2 and 3, blue in 4 and 5. Exchanging
            // 0 with 4 and 1 with 5 moves whole 16-bit samples and keeps their byte order.
            for (size_t pixel = 0; pixel < swapped.size(); pixel += 6) {
                std::swap(swapped[pixel], swapped[pixel + 4]);
                std::swap(swapped[pixel + 1], swapped[pixel + 5]);
            }
            EXPECT_EQ(RunConvert(image.get(), BGR16, algorithm), swapped) << NameOf(source.code);
        }
    }
}

// 1 selects AHD; 0, 2 and any other value select CFA interpolation.
TEST_F(BayerKernels, EveryAlgorithmButAhdIsCfaInterpolation)
{
    // An 8-bit, a packed and a 16-bit source, with an 8-bit grey, a packed grey and a colour
    // target between them.
    const std::pair<uint32_t, uint32_t> pairs[] = {{BayerGR8, Mono8}, {BayerRG10Packed, Mono12p}, {BayerBG16, BGR16}};
    for (const auto& [source, target] : pairs) {
        ImagePtr image = MakeImage(source, 8, 8, RandomBytes(LengthOf(source, 8, 8), source));
        const Bytes cfa = RunConvert(image.get(), target, BayerAlgorithmCfa);
        for (int value : {2, -1, 1000})
            EXPECT_EQ(RunConvert(image.get(), target, static_cast<_EBayerAlgorithm>(value)), cfa)
                << NameOf(source) << " algorithm " << value;
        // Shows that the algorithm value makes a difference on this image; if AHD gave the same
        // bytes, the equalities above would prove nothing.
        EXPECT_NE(RunConvert(image.get(), target, BayerAlgorithmAhd), cfa) << NameOf(source);
    }
}

// Each kernel takes the pools it needs in the order A, B, C: the Bayer plane
// (unless the source is 16-bit), the colour plane (unless it is the RGB16
// target) and the grey plane (unless it is the Mono8 or Mono16 target).
TEST_F(BayerKernels, EachKindOfKernelUsesItsOwnPools)
{
    constexpr size_t kWidth = 6;
    constexpr size_t kHeight = 5;
    constexpr size_t n = kWidth * kHeight;
    // Expected pool sizes in bytes: n is an 8-bit plane, 2n a 16-bit plane, 3n an 8-bit colour
    // image and 6n a 16-bit one. With n = 30, BayerRG12p to Mono12p takes 60, 180 and 60. A stage
    // that is not needed leaves no gap: BayerRG16 to Mono12 has its colours in A and its grey in
    // B. The 8-bit source needs no Bayer plane either.
    const struct {
        uint32_t source;
        uint32_t target;
        size_t a, b, c;
    } kinds[] = {
        {BayerRG12p, Mono12p, 2 * n, 6 * n, 2 * n}, {BayerRG12p, Mono16, 2 * n, 6 * n, 0},
        {BayerRG16, Mono12, 6 * n, 2 * n, 0},       {BayerRG16, Mono16, 6 * n, 0, 0},
        {BayerRG10, RGB16, 2 * n, 0, 0},            {BayerRG10, BGR16, 2 * n, 6 * n, 0},
        {BayerRG16, RGB16, 0, 0, 0},                {BayerRG16, BGR16, 6 * n, 0, 0},
        {BayerRG8, Mono8, 3 * n, 0, 0},             {BayerRG8, Mono10Packed, 3 * n, n, 0},
    };
    for (const auto& kind : kinds) {
        ImagePtr image = MakeImage(kind.source, kWidth, kHeight, RandomBytes(LengthOf(kind.source, kWidth, kHeight), 9));
        // Pools keep their largest array between conversions, so without this a row would see the
        // sizes left by an earlier, larger one.
        OpenImageFactory(); // empties the pools
        ImagePtr converted(ImageFactory::Convert(image.get(), kind.target, BayerAlgorithmCfa));
        // The sizes must match exactly, so a pool that is taken needlessly or too large fails as
        // well as one that is missing.
        EXPECT_EQ((std::array<size_t, 3>{g_poolSizeA, g_poolSizeB, g_poolSizeC}),
                  (std::array<size_t, 3>{kind.a, kind.b, kind.c}))
            << NameOf(kind.source) << " to " << NameOf(kind.target);
    }
}

// The kernel's name as its failure names it: bayerrg10Packed_mono12p, bayerbg16_rgb16.
std::string KernelName(uint32_t source, uint32_t target)
{
    // Lowering stops at the first digit, so the capital in a suffix such as Packed survives.
    const auto lowerPrefix = [](std::string name) {
        for (char& ch : name) {
            // The casts matter because the cctype functions are undefined for negative char
            // values.
            if (std::isdigit(static_cast<unsigned char>(ch)))
                break;
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        return name;
    };
    return lowerPrefix(NameOf(source)) + "_" + lowerPrefix(NameOf(target));
}

// CFA interpolation needs 2 pixels each way and AHD 5: a smaller image fails
// with the conversion error naming the kernel, and the target stays untouched.
TEST_F(BayerKernels, ImagesTooSmallToDemosaicAreRefusedNamingTheKernel)
{
    // Each size falls one pixel short on one side only, 1 instead of 2 or 4 instead of 5, so width
    // and height are tested separately for both algorithms.
    const struct {
        Size2 size;
        _EBayerAlgorithm algorithm;
    } refused[] = {{{1, 4}, BayerAlgorithmCfa}, {{6, 1}, BayerAlgorithmCfa}, {{4, 6}, BayerAlgorithmAhd},
                   {{6, 4}, BayerAlgorithmAhd}};
    for (const auto& [key, kernel] : conversion::ShortcutBayerMap()) {
        for (const auto& small : refused) {
            const size_t width = small.size.width;
            const size_t height = small.size.height;
            ImagePtr image = MakeImage(key.first, width, height, RandomBytes(LengthOf(key.first, width, height), 3));
            const size_t length = ImageFactory::ConvertLen(image.get(), key.second);
            // The fill pattern makes a write before the refusal visible in the comparison after
            // the catch.
            Bytes buffer(length, 0x5A);
            try {
                // The shallow form writes into the caller's buffer, which can still be inspected
                // after the throw.
                ImagePtr converted(ImageFactory::ConvertShallow(buffer.data(), length, image.get(), key.second,
                                                                small.algorithm));
                // Reached only when nothing was thrown; it records the failure and lets the
                // remaining kernels run.
                ADD_FAILURE() << KernelName(key.first, key.second) << " converted " << width << "x" << height;
            } catch (const Quarn::RuntimeException& error) {
                EXPECT_THAT(error.GetDescription(),
                            HasSubstr("RuntimeException: Conversion error (ImageFactoryConvert, " +
                                      KernelName(key.first, key.second) + ")"));
            }
            // Checked on both paths, after a refusal and after a conversion that wrongly
            // succeeded.
            EXPECT_EQ(buffer, Bytes(length, 0x5A)) << KernelName(key.first, key.second);
        }
    }
}

} // namespace
