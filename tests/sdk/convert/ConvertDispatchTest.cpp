// The conversion entry points and the dispatcher: lengths, the same-format
// copy, the refusals and their texts, source checks, algorithm handling, the
// locks after a failure, and conversions from several threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Quarn/Exceptions.h"

#include <functional>
#include <string>
#include <thread>

#include "ConvertTestSupport.h"
#include "sdk/buffer/Image.h"

namespace {

using namespace QuarnTest;
using namespace Quarn;
using ::testing::HasSubstr;

class ConvertDispatch : public ConvertTest {};

// The message of what the conversion throws, or "" when it succeeds.
std::string FailureOf(IImage* image, uint64_t target, _EBayerAlgorithm algorithm = BayerAlgorithmCfa)
{
    try {
        ImagePtr converted(ImageFactory::Convert(image, target, algorithm));
    } catch (const Quarn::GenericException& error) {
        return error.GetDescription();
    }
    return "";
}

TEST_F(ConvertDispatch, LengthsRoundUpToWholeBytes)
{
    ImagePtr three = MakeImage(Mono8, 3, 1, {1, 2, 3});
    EXPECT_EQ(ImageFactory::ConvertLen(three.get(), Mono10p), 4u);
    EXPECT_EQ(ImageFactory::ConvertLen(three.get(), Mono12Packed), 5u);
    ImagePtr five = MakeImage(Mono8, 5, 1, {1, 2, 3, 4, 5});
    EXPECT_EQ(ImageFactory::ConvertLen(five.get(), Mono12p), 8u);
    EXPECT_EQ(ImageFactory::ConvertLen(five.get(), RGB16), 30u);
    // No support test: a target without any conversion still has a length.
    EXPECT_EQ(ImageFactory::ConvertLen(five.get(), BayerRG8), 5u);
}

TEST_F(ConvertDispatch, EqualFormatsCopyTheBytes)
{
    const Bytes packed{0x12, 0x34, 0x56, 0x07};
    ImagePtr image = MakeImage(Mono10p, 3, 1, packed);
    EXPECT_EQ(RunConvert(image.get(), Mono10p), packed);
    // Mono16 keeps every bit where a trip through 8 bits would not.
    ImagePtr deep = MakeImage(Mono16, 2, 1, {0x01, 0x80, 0xFF, 0x00});
    EXPECT_EQ(RunConvert(deep.get(), Mono16), (Bytes{0x01, 0x80, 0xFF, 0x00}));
}

TEST_F(ConvertDispatch, ValuesTheEngineFixesExactly)
{
    // Mono10 0x03FF -> 255; 0x1003 has stray bits above bit 9 -> 0. Mono12 0x0800 -> 128.
    ImagePtr mono10 = MakeImage(Mono10, 2, 1, {0xFF, 0x03, 0x03, 0x10});
    EXPECT_EQ(RunConvert(mono10.get(), BGRa8), (Bytes{255, 255, 255, 0, 0, 0, 0, 0}));
    ImagePtr mono12 = MakeImage(Mono12, 1, 1, {0x00, 0x08});
    EXPECT_EQ(RunConvert(mono12.get(), Mono8), (Bytes{128}));
    // 12Packed: the outer bytes of each group; an odd last pixel is byte 0 of its group.
    ImagePtr packed = MakeImage(Mono12Packed, 3, 1, {0x12, 0x00, 0x34, 0x56, 0x00});
    EXPECT_EQ(RunConvert(packed.get(), Mono8), (Bytes{0x12, 0x34, 0x56}));
    ImagePtr mono24 = MakeImage(Mono24, 1, 1, {0x11, 0x22, 0x33});
    EXPECT_EQ(RunConvert(mono24.get(), Mono8), (Bytes{0x33}));
    // A BGRa8 source keeps its alpha; every decoder writes 0.
    ImagePtr bgra = MakeImage(BGRa8, 1, 1, {10, 20, 30, 200});
    EXPECT_EQ(RunConvert(bgra.get(), BGRa8), (Bytes{10, 20, 30, 200}));
    ImagePtr rgb = MakeImage(RGB8, 1, 1, {10, 20, 30});
    EXPECT_EQ(RunConvert(rgb.get(), BGRa8), (Bytes{30, 20, 10, 0}));
    // Encoders: 16-bit colour scales the full range, deep grey and colour shift.
    ImagePtr pixel = MakeImage(BGRa8, 1, 1, {10, 20, 30, 99});
    EXPECT_EQ(RunConvert(pixel.get(), RGB16), (Bytes{0x1E, 0x1E, 0x14, 0x14, 0x0A, 0x0A}));
    EXPECT_EQ(RunConvert(pixel.get(), RGB12), (Bytes{0xE0, 0x01, 0x40, 0x01, 0xA0, 0x00}));
    EXPECT_EQ(RunConvert(pixel.get(), BGR24), (Bytes{0, 0, 10, 0, 0, 20, 0, 0, 30}));
    ImagePtr grey = MakeImage(Mono8, 3, 1, {0x11, 0x22, 0x33});
    EXPECT_EQ(RunConvert(grey.get(), Mono12Packed), (Bytes{0x11, 0x00, 0x22, 0x33, 0x00}));
    EXPECT_EQ(RunConvert(grey.get(), Mono10Packed), (Bytes{0x11, 0x00, 0x22, 0x33, 0x00}));
    EXPECT_EQ(RunConvert(grey.get(), YCbCr16_CbYCr).size(), 18u);
    // Shortcuts: 10 to 12 bits multiplies by 4, 12 to 10 drops two bits, grey fills colour top-aligned.
    ImagePtr ten = MakeImage(Mono10, 1, 1, {0xFF, 0x03});
    EXPECT_EQ(RunConvert(ten.get(), Mono12), (Bytes{0xFC, 0x0F}));
    ImagePtr twelve = MakeImage(Mono12, 1, 1, {0xFF, 0x0F});
    EXPECT_EQ(RunConvert(twelve.get(), Mono10), (Bytes{0xFF, 0x03}));
    EXPECT_EQ(RunConvert(twelve.get(), BGR16), (Bytes{0xF0, 0xFF, 0xF0, 0xFF, 0xF0, 0xFF}));
}

// A 4:1:1 image whose pixel count is no multiple of four ends in a group cut
// short after its bytes: it decodes like the 4:2:2 pixels it holds, a missing
// chroma value counting as neutral 128, and encodes as the bytes of the pairs
// it has.
TEST_F(ConvertDispatch, FourOneOneGroupsCutShortKeepTheirBytes)
{
    // Two pixels: U, Y0, Y1 and no V.
    ImagePtr cut = MakeImage(YUV411_8_UYYVYY, 2, 1, {90, 60, 200});
    ImagePtr pair = MakeImage(YUV422_8_UYVY, 2, 1, {90, 60, 128, 200});
    EXPECT_EQ(RunConvert(cut.get(), BGRa8), RunConvert(pair.get(), BGRa8));
    // Six pixels: one whole group, then U, Y4, Y5.
    ImagePtr longer = MakeImage(YCbCr411_8_CbYYCrYY, 2, 3, {100, 1, 2, 50, 3, 4, 90, 60, 200});
    ImagePtr longerPairs =
        MakeImage(YCbCr422_8_CbYCrY, 2, 3, {100, 1, 50, 2, 100, 3, 50, 4, 90, 60, 128, 200});
    EXPECT_EQ(RunConvert(longer.get(), BGRa8), RunConvert(longerPairs.get(), BGRa8));
    // The luma-first layout: Y0, Y1, U of the cut group.
    ImagePtr lumaFirst = MakeImage(YCbCr411_8, 2, 1, {60, 200, 90});
    ImagePtr lumaFirstPair = MakeImage(YUV422_8, 2, 1, {60, 90, 200, 128});
    EXPECT_EQ(RunConvert(lumaFirst.get(), BGRa8), RunConvert(lumaFirstPair.get(), BGRa8));

    // Encoding two pixels keeps the pair's Cb and both Y.
    ImagePtr colours = MakeImage(BGRa8, 2, 1, {10, 200, 30, 0, 40, 50, 220, 0});
    const Bytes chroma422 = RunConvert(colours.get(), YUV422_8_UYVY);
    EXPECT_EQ(RunConvert(colours.get(), YUV411_8_UYYVYY), (Bytes{chroma422[0], chroma422[1], chroma422[3]}));
    const Bytes luma422 = RunConvert(colours.get(), YUV422_8);
    EXPECT_EQ(RunConvert(colours.get(), YCbCr411_8), (Bytes{luma422[0], luma422[2], luma422[1]}));
}

TEST_F(ConvertDispatch, GreyFromABgrPixelWeighsRedAndBlueByColour)
{
    ImagePtr pixels = MakeImage(BGRa8, 2, 1, {255, 0, 0, 0, 0, 0, 255, 77});
    const Bytes grey = RunConvert(pixels.get(), Mono8);
    EXPECT_NEAR(grey[0], 29, 1);
    EXPECT_NEAR(grey[1], 76, 1);
    // RGB16 with red at full scale and BGR16 with its third channel at full scale are one colour.
    ImagePtr rgb = MakeImage(RGB16, 1, 1, {0xFF, 0xFF, 0, 0, 0, 0});
    ImagePtr bgr = MakeImage(BGR16, 1, 1, {0, 0, 0, 0, 0xFF, 0xFF});
    EXPECT_EQ(RunConvert(rgb.get(), Mono16), RunConvert(bgr.get(), Mono16));
}

TEST_F(ConvertDispatch, RefusedTargetsAndSourcesSayWhy)
{
    ImagePtr mono8 = MakeImage(Mono8, 2, 2, {1, 2, 3, 4});
    ImagePtr mono16 = MakeImage(Mono16, 2, 1, {1, 2, 3, 4});
    ImagePtr rgba = MakeImage(RGBa8, 1, 1, {1, 2, 3, 4});
    ImagePtr abc = MakeImage(Coord3D_ABC16, 1, 1, Bytes(6, 1));
    ImagePtr stokes = MakeImage(PolarizedStokes_S0_S1_S2_S3_Mono8, 1, 1, Bytes(4, 1));
    const struct {
        IImage* image;
        uint64_t target;
        const char* text;
    } cases[] = {
        {mono16.get(), BayerRG8,
         "LogicalErrorException: Pixel format conversion to BayerRG8 not available, reverse bayer interpolation not "
         "supported (ImageFactoryConvert, toPixelFormat)"},
        {mono8.get(), PolarizedAolp_BayerRG12, "conversion to PolarizedAolp_BayerRG12 not available, reverse bayer"},
        {mono8.get(), RGBa8, "LogicalErrorException: To pixel format RGBa8 not supported (ImageFactoryConvert, "
                             "toPixelFormat)"},
        {mono8.get(), 0x01234567, "To pixel format UnknownPixelFormat not supported"},
        {mono8.get(), PolarizedDolpAolp_Mono8,
         "Pixel format conversion from Mono8 not supported due to multiple-channel ambiguity"},
        {mono8.get(), Coord3D_C16s, "Pixel format conversion to Coord3D_C16s not yet implemented"},
        {rgba.get(), Mono8, "LogicalErrorException: Pixel format conversion from RGBa8 not supported "
                            "(ImageFactoryConvert, fromPixelFormat)"},
        {abc.get(), Mono8, "Pixel format conversion from Coord3D_ABC16 not supported due to multiple-channel "
                           "ambiguity"},
        {stokes.get(), RGBa8, "Pixel format conversion from PolarizedStokes_S0_S1_S2_S3_Mono8 not supported due to "
                              "multiple-channel ambiguity"},
    };
    for (const auto& c : cases)
        EXPECT_THAT(FailureOf(c.image, c.target), HasSubstr(c.text)) << NameOf(c.target);
    // A target the generic road serves under another name.
    EXPECT_EQ(RunConvert(mono8.get(), Coord3D_C16), RunConvert(mono8.get(), Mono16));
}

TEST_F(ConvertDispatch, BayerAlgorithmsChooseTheDemosaic)
{
    // A flat colour survives both demosaics exactly in every pattern; the
    // cell is the pattern's top-left 2 x 2 block, row by row.
    const struct {
        uint64_t format;
        const char* cell;
    } patterns[] = {{BayerRG8, "RGGB"}, {BayerGR8, "GRBG"}, {BayerGB8, "GBRG"}, {BayerBG8, "BGGR"}};
    for (const auto& [format, cell] : patterns) {
        const std::string name = NameOf(format);
        Bytes mosaic(6 * 6);
        for (size_t y = 0; y < 6; ++y)
            for (size_t x = 0; x < 6; ++x) {
                const char site = cell[(y % 2) * 2 + x % 2];
                mosaic[y * 6 + x] = site == 'R' ? 200 : site == 'G' ? 120 : 40;
            }
        ImagePtr image = MakeImage(format, 6, 6, mosaic);
        for (_EBayerAlgorithm algorithm : {BayerAlgorithmCfa, BayerAlgorithmAhd}) {
            const Bytes rgb = RunConvert(image.get(), RGB8, algorithm);
            for (size_t i = 0; i < 36; ++i)
                ASSERT_EQ((Bytes{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]}), (Bytes{200, 120, 40}))
                    << name << " algorithm " << algorithm << " pixel " << i;
        }
    }
    // 8-bit Bayer refuses an unknown algorithm; deep Bayer takes it as CFA.
    ImagePtr bayer8 = MakeImage(BayerRG8, 4, 4, RandomBytes(16, 3));
    EXPECT_THAT(FailureOf(bayer8.get(), RGB8, static_cast<_EBayerAlgorithm>(2)),
                HasSubstr("RuntimeException: Conversion error, unknown algorithm (ImageFactoryConvert, fromBayer8)"));
    ImagePtr bayer12 = MakeImage(BayerRG12, 4, 4, RandomBytes(32, 4));
    EXPECT_EQ(RunConvert(bayer12.get(), RGB8, static_cast<_EBayerAlgorithm>(2)),
              RunConvert(bayer12.get(), RGB8, BayerAlgorithmCfa));
}

// An image whose cells say one thing and whose data holds less.
std::unique_ptr<Image> ImageOver(uint8_t* data, size_t bytes, size_t width, size_t height, uint64_t format)
{
    auto image = std::make_unique<Image>();
    Image::Values values;
    values.width = width;
    values.height = height;
    values.pixelFormat = format;
    image->SetImageValues(values);
    Buffer::Values buffer;
    buffer.sizeFilled = buffer.payloadSize = buffer.sizeOfBuffer = bytes;
    buffer.payloadType = 1;
    buffer.hasImageData = true;
    image->SetDetached(data, buffer, true);
    return image;
}

TEST_F(ConvertDispatch, ASourceShorterThanItsPixelsIsRefusedBeforeAnyRead)
{
    Bytes data(4 * 4 * 2 - 1, 7);
    auto image = ImageOver(data.data(), data.size(), 4, 4, Mono16);
    for (uint64_t target : {Mono16, Mono8, BGRa8, Mono12p, RGB16})
        EXPECT_THAT(FailureOf(image.get(), target),
                    HasSubstr("InvalidArgumentException: Image data of 31 bytes is shorter than the 32 bytes of 4 x 4 "
                              "Mono16 pixels (ImageFactoryConvert, convert)"));
    // A row too long for the primitives' row steps (the result array is only reserved, never touched).
    auto huge = ImageOver(data.data(), data.size(), kMaxConvertWidth + 1, 1, Mono8);
    EXPECT_THAT(FailureOf(huge.get(), Mono8), HasSubstr("too large to convert"));
    auto hugeLen = ImageOver(data.data(), data.size(), size_t{1} << 62, 8, Mono8);
    EXPECT_THROW(ImageFactory::ConvertLen(hugeLen.get(), RGB16), Quarn::InvalidArgumentException);
}

TEST_F(ConvertDispatch, ShallowResultsUseTheCallersBuffer)
{
    ImagePtr image = MakeImage(Mono8, 3, 1, {1, 2, 3});
    Bytes buffer(16, 0xEE);
    ImagePtr longer(ImageFactory::ConvertShallow(buffer.data(), buffer.size(), image.get(), Mono16, BayerAlgorithmCfa));
    EXPECT_EQ(longer->GetData(), buffer.data());
    EXPECT_EQ(longer->GetSizeFilled(), 16u);
    EXPECT_EQ(Bytes(buffer.begin() + 6, buffer.end()), Bytes(10, 0xEE));
    EXPECT_THROW(ImageFactory::ConvertShallow(buffer.data(), 5, image.get(), Mono16, BayerAlgorithmCfa),
                 Quarn::AccessException);
    EXPECT_THAT(
        [&] {
            try {
                ImageFactory::ConvertShallow(nullptr, 6, image.get(), Mono16, BayerAlgorithmCfa);
            } catch (const Quarn::GenericException& e) {
                return std::string(e.GetDescription());
            }
            return std::string();
        }(),
        HasSubstr("Ddata is null (ConvertShallow)"));
    EXPECT_THROW(ImageFactory::ConvertShallow(buffer.data(), 0, image.get(), Mono16, BayerAlgorithmCfa),
                 Quarn::InvalidArgumentException);
}

TEST_F(ConvertDispatch, NothingConvertsWhileTheFactoryIsClosed)
{
    ImagePtr image = MakeImage(Mono8, 1, 1, {1});
    CloseImageFactory();
    EXPECT_THROW(ImageFactory::Convert(image.get(), Mono16, BayerAlgorithmCfa), Quarn::RuntimeException);
    EXPECT_THROW(ImageFactory::ConvertLen(image.get(), Mono16), Quarn::RuntimeException);
    OpenImageFactory();
    EXPECT_THROW(ImageFactory::Convert(nullptr, Mono16, BayerAlgorithmCfa), Quarn::InvalidArgumentException);
}

// Images too small to demosaic fail in the kernel or decoder that holds the
// pools (CFA needs 2 pixels each way, AHD 5), which names itself; both locks
// are free afterwards.
TEST_F(ConvertDispatch, AFailedKernelLeavesBothLocksFree)
{
    const struct {
        uint64_t source;
        Size2 size;
        uint64_t target;
        _EBayerAlgorithm algorithm;
        const char* function;
    } failures[] = {
        {BayerRG10, {1, 4}, BGR16, BayerAlgorithmCfa, "bayerrg10_bgr16"},
        {BayerGB12p, {4, 4}, Mono12Packed, BayerAlgorithmAhd, "bayergb12p_mono12Packed"},
        {BayerBG8, {6, 1}, Mono12, BayerAlgorithmCfa, "bayerbg8_mono12"},
        {BayerRG8, {1, 4}, RGB8, BayerAlgorithmCfa, "fromBayer8"},
        {BayerGR12, {4, 6}, BGRa8, BayerAlgorithmAhd, "fromBayer12"},
        {BayerBG24, {3, 1}, Mono8, BayerAlgorithmCfa, "fromBayer24"},
        {PolarizedAolp_BayerRG12p, {4, 4}, YCbCr422_8, BayerAlgorithmAhd, "fromBayer12p"},
    };
    for (const auto& f : failures) {
        ImagePtr image = MakeImage(f.source, f.size.width, f.size.height,
                                   RandomBytes(LengthOf(f.source, f.size.width, f.size.height), 11));
        EXPECT_THAT(FailureOf(image.get(), f.target, f.algorithm),
                    HasSubstr(std::string("RuntimeException: Conversion error (ImageFactoryConvert, ") + f.function +
                              ")"));
        EXPECT_TRUE(g_poolMutex.try_lock()) << f.function;
        g_poolMutex.unlock();
        EXPECT_TRUE(g_ippMutex.try_lock()) << f.function;
        g_ippMutex.unlock();
    }
    ImagePtr fine = MakeImage(Mono8, 1, 1, {9});
    EXPECT_EQ(RunConvert(fine.get(), Mono16), (Bytes{0, 9}));
}

// Images and caller buffers at odd addresses convert as aligned ones do,
// including the roads that read or write 16-bit samples in place.
TEST_F(ConvertDispatch, ImagesAtOddAddressesConvertAsAlignedOnes)
{
    const std::pair<uint64_t, uint64_t> pairs[] = {
        {Mono16, Mono8},  {BGR16, Mono10},    {RGB16, BGRa8},  {BayerRG16, RGB16},
        {BayerGB16, Mono12p}, {Mono12, RGB16}, {Mono8, BGR16}, {BayerBG12, BGR16},
    };
    constexpr size_t kWidth = 6;
    constexpr size_t kHeight = 5;
    for (const auto& [source, target] : pairs) {
        const Bytes bytes = RandomBytes(LengthOf(source, kWidth, kHeight), 12);
        ImagePtr aligned = MakeImage(source, kWidth, kHeight, bytes);
        const Bytes expected = RunConvert(aligned.get(), target);
        Bytes odd(1 + bytes.size());
        std::copy(bytes.begin(), bytes.end(), odd.begin() + 1);
        auto image = ImageOver(odd.data() + 1, bytes.size(), kWidth, kHeight, source);
        ImagePtr converted(ImageFactory::Convert(image.get(), target, BayerAlgorithmCfa));
        EXPECT_EQ(DataOf(converted.get()), expected) << NameOf(source) << " to " << NameOf(target);
        Bytes buffer(1 + expected.size(), 0xEE);
        ImagePtr shallow(ImageFactory::ConvertShallow(buffer.data() + 1, expected.size(), aligned.get(), target,
                                                      BayerAlgorithmCfa));
        EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.end()), expected) << NameOf(source) << " to " << NameOf(target);
        EXPECT_EQ(buffer[0], 0xEE);
    }
}

// An image operation that writes into a caller's buffer, with the length it needs.
struct IntoBuffer {
    std::string name;
    std::function<size_t(IImage*)> length;
    std::function<IImage*(uint8_t*, size_t, IImage*)> run;
};

IntoBuffer ConvertInto(uint64_t target)
{
    return {"convert to " + NameOf(target), [target](IImage* image) { return ImageFactory::ConvertLen(image, target); },
            [target](uint8_t* buffer, size_t size, IImage* image) {
                return ImageFactory::ConvertShallow(buffer, size, image, target, BayerAlgorithmCfa);
            }};
}

IntoBuffer SelectBitsInto(int bitOffset)
{
    return {"select bits at offset " + std::to_string(bitOffset),
            [bitOffset](IImage* image) { return ImageFactory::SelectBitsLen(image, 8, bitOffset); },
            [bitOffset](uint8_t* buffer, size_t size, IImage* image) {
                return ImageFactory::SelectBitsShallow(buffer, size, image, 8, bitOffset);
            }};
}

// A destination that overlaps its source's data gets the bytes a separate
// destination gets: the same memory, and buffers that begin inside the source
// or end inside it. Some of these pairs, run in place, would read pixels after
// writing over them, others would not; conversion, channel deinterleaving and
// bit selection into a caller's buffer are all held to it.
TEST_F(ConvertDispatch, DestinationsOverlappingTheSourceGetTheBytesOfASeparateOne)
{
    const IntoBuffer deinterleave{
        "deinterleave", [](IImage* image) { return ImageFactory::DeinterleaveChannelsLen(image); },
        [](uint8_t* buffer, size_t size, IImage* image) {
            return ImageFactory::DeinterleaveChannelsShallow(buffer, size, image);
        }};
    const struct {
        uint64_t source;
        Size2 size;
        IntoBuffer operation;
        // Where the destination begins, in bytes from the source's first byte.
        std::ptrdiff_t shift;
    } cases[] = {
        {BayerRG8, {7, 3}, ConvertInto(RGB8), 0},
        {BayerRG16, {7, 3}, ConvertInto(RGB16), 0},
        {Mono12p, {7, 3}, ConvertInto(Mono16), 0},
        {RGB8, {7, 3}, ConvertInto(BGR8), 0},
        {Mono12, {7, 3}, ConvertInto(Mono16), 0},
        {BayerGB8, {6, 4}, ConvertInto(YCbCr422_8), 0},
        {BayerRG8, {7, 3}, ConvertInto(RGB8), 8},
        {BayerRG12, {6, 4}, ConvertInto(BGR16), -40},
        {Mono8, {7, 3}, ConvertInto(Mono16), 4},
        {Mono16, {7, 3}, ConvertInto(Mono12p), -6},
        {BayerRG16, {7, 3}, ConvertInto(RGB16), 3}, // an odd destination
        {DualMono8, {8, 2}, deinterleave, 0},
        {QuadMono16, {8, 2}, deinterleave, 6},
        {Mono12, {7, 3}, SelectBitsInto(0), 2},
        // Each byte, shifted, lands on the next one before it is read: run in
        // place, every later byte would be the first one shifted again.
        {Mono8, {16, 4}, SelectBitsInto(1), 1},
        {Mono8, {7, 3}, ConvertInto(Mono8), 5}, // equal formats: a byte copy
    };
    for (const auto& c : cases) {
        const size_t sourceLength = LengthOf(c.source, c.size.width, c.size.height);
        const Bytes pixels = RandomBytes(sourceLength, 13);
        ImagePtr apart = MakeImage(c.source, c.size.width, c.size.height, pixels);
        const size_t length = c.operation.length(apart.get());
        Bytes expected(length);
        ImagePtr reference(c.operation.run(expected.data(), length, apart.get()));
        // The source at an even offset, so that no aligned copy of it hides a fault.
        const size_t sourceAt = (length + 1) & ~size_t{1};
        Bytes memory(sourceAt + sourceLength + length);
        std::copy(pixels.begin(), pixels.end(), memory.begin() + static_cast<std::ptrdiff_t>(sourceAt));
        ImagePtr source(ImageFactory::Shallow(memory.data() + sourceAt, sourceLength, c.size.width, c.size.height,
                                              c.source));
        uint8_t* destination = memory.data() + sourceAt + c.shift;
        ImagePtr result(c.operation.run(destination, length, source.get()));
        const Bytes written(destination, destination + length);
        size_t differing = 0;
        for (size_t i = 0; i < length; ++i)
            differing += written[i] != expected[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u) << c.operation.name << " from " << NameOf(c.source) << " " << c.size.width << "x"
                                 << c.size.height << ", destination at " << c.shift << ": " << differing << " of "
                                 << length << " bytes differ";
        EXPECT_EQ(result->GetData(), destination);
    }
}

TEST_F(ConvertDispatch, PoolsGrowOnceAndKeepTheirLargestArray)
{
    ImagePtr small = MakeImage(Mono12, 4, 4, RandomBytes(32, 5));
    ImagePtr large = MakeImage(Mono12, 8, 8, RandomBytes(128, 6));
    RunConvert(small.get(), Mono10p);
    const size_t first = g_poolSizeA;
    RunConvert(large.get(), Mono10p);
    EXPECT_GT(g_poolSizeA, first);
    const size_t grown = g_poolSizeA;
    const uint8_t* array = g_pPoolA;
    RunConvert(small.get(), Mono10p);
    EXPECT_EQ(g_poolSizeA, grown);
    EXPECT_EQ(g_pPoolA, array);
    // The generic road's BGRa image is kept the same way, and closing frees it.
    RunConvert(large.get(), RGB8);
    EXPECT_EQ(g_bgraScratchSize, 4u * 64);
    RunConvert(small.get(), BGR8);
    EXPECT_EQ(g_bgraScratchSize, 4u * 64);
    CloseImageFactory();
    EXPECT_EQ(g_pBgraScratch, nullptr);
    EXPECT_EQ(g_pPoolA, nullptr);
    OpenImageFactory();
}

TEST_F(ConvertDispatch, ConversionsFromSeveralThreadsAgree)
{
    const Bytes mosaic = RandomBytes(32 * 24, 7);
    ImagePtr image = MakeImage(BayerGB8, 32, 24, mosaic);
    const Bytes expected = RunConvert(image.get(), YCbCr411_8);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                ImagePtr converted(ImageFactory::Convert(image.get(), YCbCr411_8, BayerAlgorithmCfa));
                if (DataOf(converted.get()) != expected)
                    ++mismatches;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
