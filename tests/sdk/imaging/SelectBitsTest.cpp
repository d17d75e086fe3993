// Bit selection through the image factory: the 8-bit window of every sample,
// the result's format and geometry, the Shallow and Len variants, and every
// refusal with its exact text.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Quarn/PixelFormat.h"
#include "sdk/imaging/ImageOperationsTestSupport.h"

namespace {

using namespace Quarn;
using namespace quarn::test;

// Checks that selecting bits cuts the same 8-bit window out of each sample, whatever the memory
// layout, and that bad arguments are refused with a fixed text. The accepted cases ask
// SelectBitsLen for the output size first and then compare the bytes SelectBits returns. The
// Shallow variant gets a buffer owned by the test, so the test can look at it after the result
// image is gone. The refusal table also shows in which order the arguments are checked. The last
// test stays outside the fixture because it needs the factory closed.
class SelectBitsTest : public FactoryTest {};

// One row of the window table. Its expected size serves twice: as the length SelectBitsLen must
// report and as the bytes SelectBits must produce.
struct SelectCase {
    const char* what;
    uint64_t format;
    size_t width;
    size_t height;
    std::vector<uint8_t> source;
    // Position of the window, counted down from the top of the sample: a deeper sample is shifted
    // right by depth - 8 - offset and its low byte kept. Mono10 0x155 at offset 1 is shifted by 1
    // and gives 0xAA. Mono8 has no bits below the top window, so there the offset itself is the
    // right shift: 0x80 at 3 gives 0x10.
    int offset;
    // Not always the name one would expect from the source: YCbCr422_16_CbYCrY comes back as
    // YUV422_8_UYVY.
    uint64_t result;
    std::vector<uint8_t> expected;
};

TEST_F(SelectBitsTest, EachSampleBecomesItsWindowInTheFamilysEightBitFormat)
{
    // Mono12 0x0123 gives 0x12 at offset 0 (shift 4) and 0x23 at offset 4 (shift 0). Bits above
    // the depth must be masked off, so 0xF123 also gives 0x12. The packed rows use sample counts
    // that end inside a packing group, which exercises the code for the last few bytes. In the
    // Mono10Packed row the bytes 81 CE 42 hold 0x206 and 0x108, whose low bytes are 06 and 08.
    const std::vector<SelectCase> cases = {
        {"Mono12 top bits", Mono12, 4, 1, Words({0x0FFF, 0x0123, 0x0800, 0x00FF}), 0, Mono8, {0xFF, 0x12, 0x80, 0x0F}},
        {"Mono12 low bits", Mono12, 4, 1, Words({0x0FFF, 0x0123, 0x0800, 0x00FF}), 4, Mono8, {0xFF, 0x23, 0x00, 0xFF}},
        {"Mono12 bits above the depth are not part of the sample", Mono12, 2, 1, Words({0xF123, 0x8FFF}), 0, Mono8,
         {0x12, 0xFF}},
        {"Mono10 middle window", Mono10, 2, 1, Words({0x3FF, 0x155}), 1, Mono8, {0xFF, 0xAA}},
        {"Mono8 copied", Mono8, 3, 1, {0, 0x80, 0xFF}, 0, Mono8, {0, 0x80, 0xFF}},
        {"Mono8 shifted right", Mono8, 3, 1, {0x08, 0x80, 0xFF}, 3, Mono8, {0x01, 0x10, 0x1F}},
        {"RGB8 copied and labelled RGB8", RGB8, 2, 1, {1, 2, 3, 4, 5, 6}, 0, RGB8, {1, 2, 3, 4, 5, 6}},
        {"BayerGB12 gives W x H bytes", BayerGB12, 2, 2, Words({0x100, 0x200, 0x300, 0xFF0}), 0, BayerGB8,
         {0x10, 0x20, 0x30, 0xFF}},
        {"YCbCr422_16_CbYCrY keeps the sample order", YCbCr422_16_CbYCrY, 2, 1, Words({0x1100, 0x2200, 0x3300, 0x4400}),
         0, YUV422_8_UYVY, {0x11, 0x22, 0x33, 0x44}},
        {"YCbCr411_8 of 4 x 1 pixels", YCbCr411_8, 4, 1, {1, 2, 3, 4, 5, 6}, 0, YCbCr411_8, {1, 2, 3, 4, 5, 6}},
        {"YCbCr411_8 of 2 x 2 pixels", YCbCr411_8, 2, 2, {1, 2, 3, 4, 5, 6}, 0, YCbCr411_8, {1, 2, 3, 4, 5, 6}},
        {"Mono24 top byte", Mono24, 2, 1, {0x01, 0x02, 0x03, 0xAA, 0xBB, 0xCC}, 0, Mono8, {0x03, 0xCC}},
        {"Mono24 low byte", Mono24, 2, 1, {0x01, 0x02, 0x03, 0xAA, 0xBB, 0xCC}, 16, Mono8, {0x01, 0xAA}},
        {"RGB16 three samples a pixel", RGB16, 1, 1, Words({0x0100, 0x0200, 0xFFFF}), 0, RGB8, {0x01, 0x02, 0xFF}},
        {"PolarizedDolpAolp_Mono12 two words a pixel", PolarizedDolpAolp_Mono12, 1, 1, Words({0x0FFF, 0x0010}), 0,
         PolarizedDolpAolp_Mono8, {0xFF, 0x01}},
        {"QuadBayerRG16 to its 8-bit member", QuadBayerRG16, 2, 1, Words({0x1234, 0xABCD}), 8, QuadBayerRG8,
         {0x34, 0xCD}},
        {"Mono10p partial group of three samples", Mono10p, 3, 1, Encode(Layout::P10p, {0x3FF, 0x001, 0x2AA}), 2, Mono8,
         {0xFF, 0x01, 0xAA}},
        {"Mono12Packed partial group", Mono12Packed, 3, 1, Encode(Layout::P12Packed, {0xABC, 0x123, 0xFED}), 0, Mono8,
         {0xAB, 0x12, 0xFE}},
        {"RGB12p one pixel in a partial group", RGB12p, 1, 1, Encode(Layout::P12p, {0xABC, 0x123, 0xFED}), 4, RGB8,
         {0xBC, 0x23, 0xED}},
        // The unused bits of a 10Packed middle byte are not part of either sample.
        {"Mono10Packed ignores the unused bits", Mono10Packed, 2, 1, {0x81, 0xCE, 0x42}, 2, Mono8, {0x06, 0x08}},
    };
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.what);
        ImagePtr source = MakeImage(c.format, c.width, c.height, c.source);
        // An ASSERT rather than an EXPECT: a wrong length ends the whole test here, before
        // SelectBits runs for this row.
        ASSERT_EQ(ImageFactory::SelectBitsLen(source.get(), 8, c.offset), c.expected.size());
        ImagePtr result(ImageFactory::SelectBits(source.get(), 8, c.offset));
        EXPECT_EQ(result->GetPixelFormat(), c.result);
        EXPECT_EQ(result->GetWidth(), c.width);
        EXPECT_EQ(result->GetHeight(), c.height);
        EXPECT_EQ(Bytes(result.get()), c.expected);
    }
}

TEST_F(SelectBitsTest, ResultKeepsTheSourceDescriptionAndAnEmptySourceGivesAnEmptyResult)
{
    std::vector<uint8_t> data = Words({0x0FFF, 0x0010});
    auto source = ForeignImage(Mono12, 2, 1, data);
    ImagePtr result(ImageFactory::SelectBits(source.get(), 8, 0));
    ExpectSourceDescription(result.get(), source.get());
    EXPECT_EQ(Bytes(result.get()), (std::vector<uint8_t>{0xFF, 0x01}));

    // Zero width with a height of 5 shows that an empty result keeps its geometry and isn't
    // collapsed to 0 x 0. The spare byte gives the source a real data pointer.
    std::vector<uint8_t> spare(1);
    auto empty = ForeignImage(Mono16, 0, 5, spare);
    ImagePtr nothing(ImageFactory::SelectBits(empty.get(), 8, 0));
    EXPECT_EQ(nothing->GetSizeFilled(), 0u);
    EXPECT_EQ(nothing->GetHeight(), 5u);
}

TEST_F(SelectBitsTest, ShallowWritesIntoTheCallersBufferOfExactlyTheLength)
{
    ImagePtr source = MakeImage(Mono16, 2, 1, Words({0xAB00, 0x1200}));
    // Filled with 0xEE, a value the result doesn't contain, so a byte that was left unwritten
    // would show up in the comparison.
    std::vector<uint8_t> buffer(2, 0xEE);
    ImagePtr result(ImageFactory::SelectBitsShallow(buffer.data(), buffer.size(), source.get(), 8, 0));
    EXPECT_EQ(result->GetData(), buffer.data());
    EXPECT_EQ(result->GetPixelFormat(), Mono8);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0xAB, 0x12}));
    // Releasing the result must leave the caller's memory alone, since the image only refers to
    // the buffer and doesn't own it. The second comparison reads the buffer after the image is
    // gone.
    result.reset();
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0xAB, 0x12}));
}

TEST_F(SelectBitsTest, RefusalsNameTheirCheck)
{
    ImagePtr mono12 = MakeImage(Mono12, 2, 1, Words({1, 2}));
    ImagePtr rgb12 = MakeImage(RGB12, 1, 1, Words({1, 2, 3}));
    ImagePtr coord = MakeImage(Coord3D_C16, 1, 1, Words({1}));
    ImagePtr rgb8 = MakeImage(RGB8, 1, 1, {1, 2, 3});
    ImagePtr mono8 = MakeImage(Mono8, 1, 1, {1});
    // Mono12 takes two bytes a pixel, so 4 x 2 pixels need 16 bytes and this source is one byte
    // short.
    std::vector<uint8_t> shortData(15);
    auto shortSource = ForeignImage(Mono12, 4, 2, shortData);
    std::vector<uint8_t> tiny(16);
    // 2^20 x 2^20 Mono8 pixels need 2^40 bytes. That fits a size_t, so it must be refused as too
    // little data and not as an overflow.
    auto huge = ForeignImage(Mono8, size_t{1} << 20, size_t{1} << 20, tiny);
    // 2^33 x 2^33 is 2^66 pixels, which would wrap to 0 in 64 bits. A wrapped size of 0 would make
    // the 16-byte source look long enough, so the overflow has to be caught before the length
    // comparison.
    auto overflowing = ForeignImage(Mono16, size_t{1} << 33, size_t{1} << 33, tiny);
    std::vector<uint8_t> buffer(8);
    uint8_t* noBuffer = nullptr;

    // The bracketed names show the path of a call. SelectBitsShallow asks SelectBitsLen first, so
    // a null image, a wrong bit count or an oversized source is reported from there, before its
    // own buffer is looked at. A buffer length of 0 is reported as a zero parameter, not as a
    // mismatch with the expected 2. The highest offset depends on the format: 4 for Mono12, 7 for
    // Mono8 and 0 for RGB8.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { ImageFactory::SelectBits(mono12.get(), 12, 0); },
         "InvalidArgumentException: not implemented for 12 number of bits (ImageFactory, SelectBits)"},
        {[&] { ImageFactory::SelectBitsLen(mono12.get(), 16, 0); },
         "InvalidArgumentException: not implemented for 16 number of bits (ImageFactory, SelectBitsLen)"},
        {[&] { ImageFactory::SelectBits(nullptr, 8, 0); },
         "InvalidArgumentException: Image is null (SelectBits) (ImageFactory, CheckParam)"},
        {[&] { ImageFactory::SelectBitsShallow(buffer.data(), 2, nullptr, 8, 0); },
         "InvalidArgumentException: Image is null (SelectBitsLen) (ImageFactory, CheckParam)"},
        {[&] { ImageFactory::SelectBitsShallow(buffer.data(), 2, mono12.get(), 16, 0); },
         "InvalidArgumentException: not implemented for 16 number of bits (ImageFactory, SelectBitsLen)"},
        {[&] { ImageFactory::SelectBitsShallow(buffer.data(), 3, mono12.get(), 8, 0); },
         "InvalidArgumentException: Buffer length 3 does not match expected 2 (SelectBitsShallow) (ImageFactory, "
         "CheckLen)"},
        {[&] { ImageFactory::SelectBitsShallow(noBuffer, 2, mono12.get(), 8, 0); },
         "InvalidArgumentException: Ddata is null (SelectBitsShallow) (ImageFactory, CheckParam)"},
        {[&] { ImageFactory::SelectBitsShallow(buffer.data(), 0, mono12.get(), 8, 0); },
         "InvalidArgumentException: Param is 0 (SelectBitsShallow) (ImageFactory, CheckParam)"},
        {[&] { ImageFactory::SelectBits(rgb12.get(), 8, 0); },
         "OutOfRangeException: unhandled pixel format (ImageFactorySelectBits, Len)"},
        {[&] { ImageFactory::SelectBitsLen(coord.get(), 8, 0); },
         "OutOfRangeException: unhandled pixel format (ImageFactorySelectBits, Len)"},
        {[&] { ImageFactory::SelectBits(mono12.get(), 8, 5); },
         "InvalidArgumentException: bit offset 5 is outside 0 to 4 for Mono12 (ImageFactorySelectBits, Len)"},
        {[&] { ImageFactory::SelectBits(mono12.get(), 8, -1); },
         "InvalidArgumentException: bit offset -1 is outside 0 to 4 for Mono12 (ImageFactorySelectBits, Len)"},
        {[&] { ImageFactory::SelectBits(mono8.get(), 8, 8); },
         "InvalidArgumentException: bit offset 8 is outside 0 to 7 for Mono8 (ImageFactorySelectBits, Len)"},
        {[&] { ImageFactory::SelectBitsLen(rgb8.get(), 8, 1); },
         "InvalidArgumentException: bit offset 1 is outside 0 to 0 for RGB8 (ImageFactorySelectBits, Len)"},
        {[&] { ImageFactory::SelectBits(shortSource.get(), 8, 0); },
         "OutOfRangeException: image data of 15 bytes is shorter than the 16 bytes that 4 x 2 pixels of Mono12 need "
         "(ImageFactorySelectBits, Len)"},
        {[&] { ImageFactory::SelectBits(huge.get(), 8, 0); },
         "OutOfRangeException: image data of 16 bytes is shorter than the 1099511627776 bytes that 1048576 x 1048576 "
         "pixels of Mono8 need (ImageFactorySelectBits, Len)"},
        {[&] { ImageFactory::SelectBitsShallow(buffer.data(), 8, overflowing.get(), 8, 0); },
         "OutOfRangeException: 8589934592 x 8589934592 pixels of Mono16 do not fit in memory (ImageFactorySelectBits, "
         "Len)"},
    };
    for (const auto& [call, message] : cases)
        EXPECT_EQ(Thrown(call), message);
    // The Shallow calls above were handed this buffer and refused. It must still hold its initial
    // zeros, so a refusal happens before the first write.
    EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0));
}

TEST(SelectBitsClosedFactoryTest, RefusesWhileNoSystemIsOpen)
{
    std::vector<uint8_t> data{1};
    auto source = ForeignImage(Mono8, 1, 1, data);
    // The source is valid and the arguments are in range, so the missing system is the one reason
    // left to refuse. This test relies on no earlier test leaving a system open.
    EXPECT_EQ(Thrown([&] { ImageFactory::SelectBits(source.get(), 8, 0); }),
              "RuntimeException: Quarn SDK never initialized, open system (Quarn::OpenSystem) to initialize "
              "(SelectBits) (ImageFactory, CheckInit)");
}

} // namespace
