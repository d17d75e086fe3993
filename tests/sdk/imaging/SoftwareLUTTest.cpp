// Software lookup tables through the image factory and the lookup kinds:
// one table or one per channel, the luma and chroma order of the YUV
// layouts, identity round trips over every layout, accepted table lengths
// with the exact refusal texts, and the result's description.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Quarn/PixelFormat.h"
#include "sdk/imaging/ImageOperationsTestSupport.h"
#include "sdk/imaging/ImageSize.h"
#include "sdk/imaging/ProcessSoftwareLUTImpl.h"

namespace {

using namespace Quarn;
using namespace quarn::test;

// Sends images through lookup tables and checks that each sample is replaced by the entry it
// indexes, in the table that belongs to its channel. Tables builds the table bytes from a
// function, Identity is its simplest use, and Mapped runs the factory call and owns the result.
// Most tests then compare Bytes of the mapped image with samples encoded in the same layout. The
// table length alone tells the code whether one table is shared or each channel has its own, so
// lengths are tested as closely as contents. Two packed kinds are called directly on
// ProcessSoftwareLUTImpl, because the factory doesn't route a format to them.
class SoftwareLUTTest : public FactoryTest {};

// channels tables of 2^bits entries of entryBytes each; entry v of table c is f(c, v).
std::vector<uint8_t> Tables(unsigned bits, size_t entryBytes, size_t channels,
                            const std::function<uint32_t(size_t, uint32_t)>& f)
{
    // The tables lie one after another, each holding 2^bits entries with the low byte first. Entry
    // v of table c starts at (c * entries + v) * entryBytes: with 8 bits and one-byte entries,
    // entry 5 of table 2 is at byte 517. Bits of f's value above the entry size are dropped by the
    // cast to a byte, so v + 100 wraps past 255 in a one-byte table.
    const size_t entries = size_t{1} << bits;
    std::vector<uint8_t> lut(channels * entries * entryBytes);
    for (size_t c = 0; c < channels; ++c)
        for (uint32_t v = 0; v < entries; ++v)
            for (size_t b = 0; b < entryBytes; ++b)
                lut[(c * entries + v) * entryBytes + b] = static_cast<uint8_t>(f(c, v) >> (8 * b));
    return lut;
}

std::vector<uint8_t> Identity(unsigned bits, size_t entryBytes)
{
    // Deeper samples use two-byte entries, so a 12-bit identity table takes 8192 bytes.
    return Tables(bits, entryBytes, 1, [](size_t, uint32_t v) { return v; });
}

ImagePtr Mapped(IImage* source, std::vector<uint8_t>& lut)
{
    // The returned ImagePtr owns the new image. When Mapped is called inside a larger expression,
    // the temporary lives until the end of that full expression, which is long enough for Bytes to
    // read from it.
    return ImagePtr(ImageFactory::ProcessSoftwareLUT(source, lut.data(), lut.size()));
}

TEST_F(SoftwareLUTTest, OneTableServesEveryChannelAndOnePerChannelMapsEachApart)
{
    ImagePtr rgb = MakeImage(BGR8, 2, 1, {1, 2, 3, 4, 5, 6});
    std::vector<uint8_t> one = Tables(8, 1, 1, [](size_t, uint32_t v) { return v + 100; });
    // Table c adds 10 * (c + 1), so the result shows which table each sample went through. Tables
    // follow the order of the samples in memory: the first byte of each BGR8 pixel uses table 0,
    // so 1, 2, 3 become 11, 22, 33 and 4, 5, 6 become 14, 25, 36.
    std::vector<uint8_t> three = Tables(8, 1, 3, [](size_t c, uint32_t v) { return v + 10 * (c + 1); });
    EXPECT_EQ(Bytes(Mapped(rgb.get(), one).get()), (std::vector<uint8_t>{101, 102, 103, 104, 105, 106}));
    EXPECT_EQ(Bytes(Mapped(rgb.get(), three).get()), (std::vector<uint8_t>{11, 22, 33, 14, 25, 36}));

    // 16-bit entries: the whole entry is written back.
    ImagePtr rgba16 = MakeImage(RGBa16, 1, 1, Encode(Layout::Word, {1, 2, 3, 4}));
    // Adding 0x1000 * (c + 1) changes the high byte of the entry, so writing back only the low
    // byte would fail. The fourth channel maps 4 to 0x4004.
    std::vector<uint8_t> four = Tables(16, 2, 4, [](size_t c, uint32_t v) { return (v + 0x1000 * (c + 1)) & 0xFFFF; });
    EXPECT_EQ(Bytes(Mapped(rgba16.get(), four).get()), Encode(Layout::Word, {0x1001, 0x2002, 0x3003, 0x4004}));

    // Two values a pixel through one 12-bit table: every value is mapped.
    ImagePtr dolpAolp = MakeImage(PolarizedDolpAolp_Mono12, 2, 1, Encode(Layout::Word, {1, 2, 3, 4095}));
    std::vector<uint8_t> inverse = Tables(12, 2, 1, [](size_t, uint32_t v) { return 4095 - v; });
    EXPECT_EQ(Bytes(Mapped(dolpAolp.get(), inverse).get()), Encode(Layout::Word, {4094, 4093, 4092, 0}));
}

// Long runs of 8-bit samples may go through a wide path; every byte value in
// every position, and a tail shorter than its step, must still find its entry.
TEST_F(SoftwareLUTTest, LongEightBitRunsMapEveryByteThroughItsEntry)
{
    // A fixed seed gives the same table and image on each run, so a failure can be repeated.
    std::mt19937 random(4);
    std::vector<uint8_t> lut(256);
    for (auto& entry : lut)
        entry = static_cast<uint8_t>(random());
    for (uint64_t format : {Mono8, RGB8}) {
        const size_t width = 1000;
        // 3000 bytes for Mono8 and 9000 for RGB8. Neither is a multiple of 16, nor is a single
        // row, so a path that steps 16 bytes or more at a time is left with a tail.
        std::vector<uint8_t> bytes(*ImageLength(width, 3, format));
        // Every third byte holds the low byte of its own index. Since 3 and 256 share no factor,
        // these bytes run through all 256 values within 768 positions, and coverage doesn't depend
        // on the random bytes between them.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i % 3 == 0 ? i : random());
        ImagePtr source = MakeImage(format, width, 3, bytes);
        std::vector<uint8_t> expected;
        for (uint8_t byte : bytes)
            expected.push_back(lut[byte]);
        EXPECT_EQ(Bytes(Mapped(source.get(), lut).get()), expected);
    }
}

TEST_F(SoftwareLUTTest, YuvLayoutsMapLumaAndChromaThroughTheirOwnTables)
{
    // Table 0 leaves luma alone, table 1 adds 100, table 2 adds 200.
    std::vector<uint8_t> lut8 = Tables(8, 1, 3, [](size_t c, uint32_t v) { return (v + 100 * c) & 0xFF; });
    // The 16-bit layouts need their own set, because entry size and table length follow the sample
    // depth: three tables of 65,536 two-byte entries make 393,216 bytes.
    std::vector<uint8_t> lut16 = Tables(16, 2, 3, [](size_t c, uint32_t v) { return (v + 100 * c) & 0xFFFF; });
    // Samples and expected values are listed as plain numbers and encoded later, so byte and word
    // layouts can share one table of cases.
    struct YuvCase {
        uint64_t format;
        Layout layout;
        size_t width;
        std::vector<uint32_t> samples;
        std::vector<uint32_t> expected;
    };
    // Table 0 is for luma, table 1 for the first chroma component and table 2 for the second,
    // wherever they sit in the group. YCbCr411_8 stores Y Y Cb Y Y Cr, so 1 to 6 become 1, 2, 103,
    // 4, 5, 206. In the UYYVYY order the chroma samples come first and fourth, giving 101 and 204.
    // Mapping by position modulo three would get these wrong.
    const std::vector<YuvCase> cases = {
        {YCbCr411_8, Layout::Byte, 4, {1, 2, 3, 4, 5, 6}, {1, 2, 103, 4, 5, 206}},
        {YUV411_8_UYYVYY, Layout::Byte, 4, {1, 2, 3, 4, 5, 6}, {101, 2, 3, 204, 5, 6}},
        {YCbCr411_8_CbYYCrYY, Layout::Byte, 4, {1, 2, 3, 4, 5, 6}, {101, 2, 3, 204, 5, 6}},
        {YUV422_8, Layout::Byte, 2, {1, 2, 3, 4}, {1, 102, 3, 204}},
        {YCbCr422_8, Layout::Byte, 2, {1, 2, 3, 4}, {1, 102, 3, 204}},
        {YUV422_8_UYVY, Layout::Byte, 2, {1, 2, 3, 4}, {101, 2, 203, 4}},
        {YCbCr422_16_CbYCrY, Layout::Word, 2, {1, 2, 3, 4}, {101, 2, 203, 4}},
        {YCbCr411_16_CbYYCrYY, Layout::Word, 4, {1, 2, 3, 4, 5, 6}, {101, 2, 3, 204, 5, 6}},
    };
    for (const YuvCase& c : cases) {
        SCOPED_TRACE(c.format);
        ImagePtr source = MakeImage(c.format, c.width, 1, Encode(c.layout, c.samples));
        // Bound by reference, so the large 16-bit table isn't copied for each case.
        std::vector<uint8_t>& lut = c.layout == Layout::Word ? lut16 : lut8;
        EXPECT_EQ(Bytes(Mapped(source.get(), lut).get()), Encode(c.layout, c.expected));
    }
}

// An identity table gives the source back for every layout, including
// partial packing groups and the layouts no pixel format takes.
TEST_F(SoftwareLUTTest, IdentityTablesGiveEveryLayoutBackUnchanged)
{
    // The bits value is used twice: it limits the random samples and sets the depth of the table.
    // It must match the format, or the table length would be refused.
    struct IdentityCase {
        uint64_t format;
        Layout layout;
        unsigned bits;
        size_t samplesPerPixel;
    };
    const std::vector<IdentityCase> cases = {
        {Mono8, Layout::Byte, 8, 1},
        {Mono10, Layout::Word, 10, 1},
        {BayerRG12, Layout::Word, 12, 1},
        {Coord3D_C16s, Layout::Word, 16, 1},
        {Mono10p, Layout::P10p, 10, 1},
        {PolarizeMono12p, Layout::P12p, 12, 1},
        {PolarizedDolpAolp_BayerRG8, Layout::Byte, 8, 2},
        {PolarizedDolpAolp_BayerRG12p, Layout::P12p, 12, 2},
        {RGB8, Layout::Byte, 8, 3},
        {PolarizedStokes_S0_S1_S2_Mono12p, Layout::P12p, 12, 3},
        {Coord3D_ABC16, Layout::Word, 16, 3},
        {PolarizedAngles_0d_45d_90d_135d_BayerRG12p, Layout::P12p, 12, 4},
        {Coord3D_ABCY16s, Layout::Word, 16, 4},
        {BGRa8, Layout::Byte, 8, 4},
    };
    for (const IdentityCase& c : cases) {
        // The sizes give 1, 3 and 15 pixels. With one 10p sample a pixel, none of these fills
        // whole groups of four, and with one or three 12p samples a pixel the count is odd. Both
        // leave a partial group at the end.
        for (const auto& [width, height] : {std::pair<size_t, size_t>{1, 1}, {3, 1}, {5, 3}}) {
            SCOPED_TRACE(::testing::Message() << c.format << " " << width << " x " << height);
            const std::vector<uint8_t> bytes =
                Encode(c.layout, RandomSamples(width * height * c.samplesPerPixel, c.bits, 5));
            ImagePtr source = MakeImage(c.format, width, height, bytes);
            // 8-bit tables have one-byte entries; the 10, 12 and 16-bit ones have two-byte
            // entries.
            std::vector<uint8_t> lut = Identity(c.bits, c.bits == 8 ? 1 : 2);
            EXPECT_EQ(Bytes(Mapped(source.get(), lut).get()), bytes);
        }
    }
    // No pixel format maps a table through the 10Packed and 12Packed kinds.
    ProcessSoftwareLUTImpl kinds;
    // These two kinds are called on the implementation object itself, as the factory refuses
    // Mono10Packed with ProcessSoftwareLUT_NoImpl.
    for (const auto& [layout, bits] : {std::pair{Layout::P10Packed, 10u}, std::pair{Layout::P12Packed, 12u}}) {
        // Both layouts pack two samples into three bytes, so seven samples make three whole groups
        // and one half-filled group.
        const std::vector<uint8_t> bytes = Encode(layout, RandomSamples(7, bits, 9));
        ImagePtr source = MakeImage(layout == Layout::P10Packed ? Mono10Packed : Mono12Packed, 7, 1, bytes);
        std::vector<uint8_t> lut = Identity(bits, 2);
        ImagePtr result(layout == Layout::P10Packed
                            ? kinds.ProcessSoftwareLUT_10PackedBits(source.get(), lut.data(), lut.size())
                            : kinds.ProcessSoftwareLUT_12PackedBits(source.get(), lut.data(), lut.size()));
        EXPECT_EQ(Bytes(result.get()), bytes);
    }
}

TEST_F(SoftwareLUTTest, TwentyFourBitTablesAreOneOrThreeTablesOfThreeByteEntries)
{
    // 2^24 entries of three bytes each.
    constexpr size_t kOneTable = 50331648;
    // Only the entries the image indexes are written; the rest are never read.
    std::unique_ptr<uint8_t[]> lut(new uint8_t[3 * kOneTable]);
    const std::vector<uint32_t> samples{0x000001, 0xABCDEF, 0xFFFFFF};
    // Table c holds s XOR 0x111111 * (c + 1) for the three samples used, nine entries in all. An
    // image with other sample values would read uninitialised memory, so new samples must be added
    // to the list above.
    for (size_t c = 0; c < 3; ++c)
        for (uint32_t s : samples)
            for (size_t b = 0; b < 3; ++b)
                lut[c * kOneTable + 3 * s + b] = static_cast<uint8_t>((s ^ (0x111111 * (c + 1))) >> (8 * b));
    ImagePtr rgb = MakeImage(RGB24, 1, 1, Encode(Layout::Triple, samples));
    // With the length of one table, each channel uses table 0: 0xABCDEF XOR 0x111111 is 0xBADCFE.
    ImagePtr same(ImageFactory::ProcessSoftwareLUT(rgb.get(), lut.get(), kOneTable));
    EXPECT_EQ(Bytes(same.get()), Encode(Layout::Triple, {0x111110, 0xBADCFE, 0xEEEEEE}));
    // The buffer is the same and only the length differs. Now the second sample goes through table
    // 1 (0xABCDEF XOR 0x222222 = 0x89EFCD) and the third through table 2 (0xFFFFFF XOR 0x333333 =
    // 0xCCCCCC).
    ImagePtr apart(ImageFactory::ProcessSoftwareLUT(rgb.get(), lut.get(), 3 * kOneTable));
    EXPECT_EQ(Bytes(apart.get()), Encode(Layout::Triple, {0x111110, 0x89EFCD, 0xCCCCCC}));
    EXPECT_EQ(Thrown([&] { ImageFactory::ProcessSoftwareLUT(rgb.get(), lut.get(), 2 * kOneTable); }),
              "InvalidArgumentException: 24-bit 3-channel LUT requires 50,331,648-byte (16,777,216 values, 3 bytes "
              "per value, channels same) or 150,994,944-byte (channels differ) length (100663296 input) "
              "(ProcessSoftwareLUTImpl, ProcessSoftwareLUT_24Bits3Ch)");
}

// Sample bits above a 12-bit depth do not index past the table; entry bits
// above a packed depth do not reach the neighbouring sample.
TEST_F(SoftwareLUTTest, SamplesAndEntriesKeepToTheirDepth)
{
    // Each entry adds one within 12 bits and also sets the top four bits, which lie outside the
    // sample depth. That makes stray bits visible in the output.
    std::vector<uint8_t> lut = Tables(12, 2, 1, [](size_t, uint32_t v) { return 0xF000 | (v + 1) % 4096; });
    ImagePtr words = MakeImage(Mono12, 2, 1, Encode(Layout::Word, {0xF00A, 0x0FFF}));
    // The index keeps 12 bits, so 0xF00A reads entry 0x00A and not one far past the end of the
    // table. The output word is the whole entry, 0xF00B, with its top bits still set. 0x0FFF wraps
    // to 0 and gives 0xF000.
    EXPECT_EQ(Bytes(Mapped(words.get(), lut).get()), Encode(Layout::Word, {0xF00B, 0xF000}));
    ImagePtr packed = MakeImage(Mono12p, 3, 1, Encode(Layout::P12p, {1, 2, 4095}));
    // The same table on packed samples: the top four entry bits must be cut off before packing.
    // Otherwise they would spill into the next sample, and 1, 2, 4095 wouldn't come out as 2, 3,
    // 0.
    EXPECT_EQ(Bytes(Mapped(packed.get(), lut).get()), Encode(Layout::P12p, {2, 3, 0}));

    // Four samples of 1023 fill one whole five-byte group. The inverse table turns each into 0, so
    // a sample unpacked or packed at the wrong bit position leaves a set bit behind.
    ImagePtr group = MakeImage(Mono10p, 4, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    std::vector<uint8_t> inverse = Tables(10, 2, 1, [](size_t, uint32_t v) { return 1023 - v; });
    EXPECT_EQ(Bytes(Mapped(group.get(), inverse).get()), std::vector<uint8_t>(5, 0));
}

TEST_F(SoftwareLUTTest, ResultKeepsTheSourceFormatAndDescription)
{
    std::vector<uint8_t> data{1, 2, 3, 4};
    auto source = ForeignImage(Mono8, 2, 2, data);
    std::vector<uint8_t> lut = Identity(8, 1);
    ImagePtr result = Mapped(source.get(), lut);
    ExpectSourceDescription(result.get(), source.get());
    EXPECT_EQ(result->GetPixelFormat(), Mono8);
    EXPECT_EQ(result->GetWidth(), 2u);
    EXPECT_EQ(result->GetHeight(), 2u);
    EXPECT_EQ(Bytes(result.get()), data);
    // Even an identity mapping must return new storage, so the result never shares the source's
    // pixel memory.
    EXPECT_NE(result->GetData(), source->GetData());

    // The table must still have an accepted length although there are no pixels to map. The result
    // then has no filled bytes but a non-null data pointer.
    auto empty = ForeignImage(RGB8, 0, 0, data);
    ImagePtr nothing = Mapped(empty.get(), lut);
    EXPECT_EQ(nothing->GetSizeFilled(), 0u);
    EXPECT_NE(nothing->GetData(), nullptr);
}

TEST_F(SoftwareLUTTest, RefusalsNameTheirCheck)
{
    ImagePtr mono8 = MakeImage(Mono8, 1, 1, {1});
    ImagePtr mono10 = MakeImage(Mono10, 1, 1, {1, 0});
    ImagePtr rgb8 = MakeImage(RGB8, 1, 1, {1, 2, 3});
    ImagePtr dolpAolp = MakeImage(PolarizedDolpAolp_BayerRG8, 1, 1, {1, 2});
    ImagePtr rgba16 = MakeImage(RGBa16, 1, 1, std::vector<uint8_t>(8));
    ImagePtr packed = MakeImage(Mono10Packed, 2, 1, {1, 2, 3});
    std::vector<uint8_t> shortData(5);
    auto shortSource = ForeignImage(RGB16, 1, 1, shortData);
    // SIZE_MAX x 2 overflows as a pixel count already, before the size of a pixel comes in.
    auto overflowing = ForeignImage(Mono8, SIZE_MAX, 2, shortData);
    // Zero-filled and as long as the largest length passed below, four tables of 131,072 bytes.
    // Each length given with this pointer therefore stays inside the buffer, even if a call
    // accepts it and reads the table.
    std::vector<uint8_t> big(524288);
    uint8_t* none = nullptr;

    // Lengths must match exactly. 2047 is one byte short for 10 bits, and two tables (512 bytes)
    // are refused for three channels, as are three tables (768 bytes) for two. The null table
    // comes with the correct length of 256, so the length check can't be what refuses it. The
    // short and overflowing sources come with valid tables for the same reason.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { ImageFactory::ProcessSoftwareLUT(mono8.get(), big.data(), 100); },
         "InvalidArgumentException: 8-bit LUT requires 256-byte length (100 input) (ProcessSoftwareLUTImpl, "
         "ProcessSoftwareLUT_8Bits)"},
        {[&] { ImageFactory::ProcessSoftwareLUT(mono10.get(), big.data(), 2047); },
         "InvalidArgumentException: 10-bit LUT requires 2048 (1024 values, 2 bytes per value) length (2047 input) "
         "(ProcessSoftwareLUTImpl, ProcessSoftwareLUT_10Bits)"},
        {[&] { ImageFactory::ProcessSoftwareLUT(rgb8.get(), big.data(), 512); },
         "InvalidArgumentException: 8-bit 3-channel LUT requires 256-byte (channels same) or 768-byte (channels "
         "differ) length (512 input) (ProcessSoftwareLUTImpl, ProcessSoftwareLUT_8Bits3Ch)"},
        {[&] { ImageFactory::ProcessSoftwareLUT(dolpAolp.get(), big.data(), 768); },
         "InvalidArgumentException: 8-bit 2-channel LUT requires 256-byte (channels same) or 512-byte (channels "
         "differ) length (768 input) (ProcessSoftwareLUTImpl, ProcessSoftwareLUT_8Bits2Ch)"},
        {[&] { ImageFactory::ProcessSoftwareLUT(rgba16.get(), big.data(), 262144); },
         "InvalidArgumentException: 16-bit 4-channel LUT requires 131,072-byte (65,536 values, 2 bytes per value, "
         "channels same) or 524,288-byte (channels differ) length (262144 input) (ProcessSoftwareLUTImpl, "
         "ProcessSoftwareLUT_16Bits4Ch)"},
        {[&] { ImageFactory::ProcessSoftwareLUT(mono8.get(), none, 256); },
         "InvalidArgumentException: LUT is null (ProcessSoftwareLUTImpl, ProcessSoftwareLUT_8Bits)"},
        {[&] { ImageFactory::ProcessSoftwareLUT(nullptr, big.data(), 256); },
         "InvalidArgumentException: Image is null when processing software LUT (ImageFactory, ProcessSoftwareLUT)"},
        {[&] { ImageFactory::ProcessSoftwareLUT(packed.get(), big.data(), 2048); },
         "InvalidArgumentException: Process software LUT not available (ProcessSoftwareLUTImpl, "
         "ProcessSoftwareLUT_NoImpl)"},
        {[&] { ImageFactory::ProcessSoftwareLUT(shortSource.get(), big.data(), 131072); },
         "InvalidArgumentException: image data of 5 bytes is shorter than the 6 bytes that 1 x 1 pixels of RGB16 need "
         "(ProcessSoftwareLUTImpl, ProcessSoftwareLUT_16Bits3Ch)"},
        {[&] { ImageFactory::ProcessSoftwareLUT(overflowing.get(), big.data(), 256); },
         "InvalidArgumentException: 18446744073709551615 x 2 pixels of Mono8 do not fit in memory "
         "(ProcessSoftwareLUTImpl, ProcessSoftwareLUT_8Bits)"},
    };
    // The lambdas run here for the first time and refer to the locals above by reference.
    for (const auto& [call, message] : cases)
        EXPECT_EQ(Thrown(call), message);
    // The two-channel and four-channel kinds take their per-channel lengths.
    EXPECT_EQ(Bytes(ImagePtr(ImageFactory::ProcessSoftwareLUT(dolpAolp.get(), big.data(), 512)).get()),
              (std::vector<uint8_t>{0, 0}));
    // Four tables of 65,536 two-byte entries make 524,288 bytes, the per-channel length for
    // RGBa16. With zeros in each entry, the eight output bytes are zero.
    EXPECT_EQ(Bytes(ImagePtr(ImageFactory::ProcessSoftwareLUT(rgba16.get(), big.data(), 524288)).get()),
              std::vector<uint8_t>(8, 0));
}

} // namespace
