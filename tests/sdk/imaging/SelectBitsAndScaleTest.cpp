// Select bits and scale through the image factory and the pixel-format
// objects: the power-of-two gain with saturation and truncation, the result's
// format and description, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Quarn/IImplementation.h"
#include "Quarn/PixelFormat.h"
#include "sdk/imaging/ImageOperationsTestSupport.h"

namespace {

using namespace Quarn;
using namespace quarn::test;

// Drives 8-bit select and scale end to end and compares pixel bytes, result format, geometry and
// exception text. The tests build a source with MakeImage, or with ForeignImage where the declared
// size must disagree with the data, call the factory and read the result back with Bytes.
// Successful fixture results are held in an ImagePtr, which releases them at the end of its scope.
// The closed-factory test at the end stands outside this fixture, because it opens and closes the
// factory itself at a chosen point and so has to handle its result as a raw pointer.
class SelectBitsAndScaleTest : public FactoryTest {};

// One row of the scaling table. The source holds raw bytes in the format's own memory layout, so
// samples wider than a byte go through Words or Encode first. The result image must keep width and
// height, which is why a row has no separate output size.
struct ScaleCase {
    const char* what;
    uint64_t format;
    size_t width;
    size_t height;
    std::vector<uint8_t> source;
    // Exponent of the gain, which may be fractional or negative. A sample of depth d becomes
    // sample / 2^(d - 8) * 2^offset, cut to 255 and truncated. Mono16 46000 at 0.5 gives 179.69 *
    // 1.414 = 254.1, so 254.
    double offset;
    uint64_t result;
    std::vector<uint8_t> expected;
};

TEST_F(SelectBitsAndScaleTest, SamplesAreScaledByAPowerOfTwoSaturatedAndTruncated)
{
    // The rows sit on the edges of the arithmetic. Mono12 4095 / 16 is 255.94 and must truncate to
    // 255, not round to 256. The Mono10 word 0x0400 lies above ten bits yet still counts: 1024 / 4
    // = 256 saturates to 255, where masking would give 0. The Mono10Packed bytes FF 31 80 hold
    // 0x3FD and 0x203, giving 255 and 128. An offset of 2000 overflows a double to infinity, and
    // zero times infinity is NaN, so zero needs its own row.
    const std::vector<ScaleCase> cases = {
        {"Mono12 top bits", Mono12, 4, 1, Words({4095, 4080, 15, 16}), 0, Mono8, {255, 255, 0, 1}},
        {"Mono12 doubled gain", Mono12, 3, 1, Words({2048, 2047, 1000}), 1, Mono8, {255, 255, 125}},
        {"Mono8 copied", Mono8, 3, 1, {0, 128, 255}, 0, Mono8, {0, 128, 255}},
        {"Mono8 doubled", Mono8, 3, 1, {127, 128, 200}, 1, Mono8, {254, 255, 255}},
        {"Mono8 halved", Mono8, 3, 1, {1, 3, 255}, -1, Mono8, {0, 1, 127}},
        {"Mono16 fractional gain", Mono16, 3, 1, Words({1000, 46000, 65535}), 0.5, Mono8, {5, 254, 255}},
        {"Mono10 words are scaled whole", Mono10, 3, 1, Words({0x0400, 0x03FF, 0x0100}), 0, Mono8, {255, 255, 64}},
        {"Mono10Packed samples", Mono10Packed, 2, 1, {0xFF, 0x31, 0x80}, 0, Mono8, {255, 128}},
        {"Mono24", Mono24, 2, 1, {0xFF, 0xFF, 0xFF, 0x56, 0x34, 0x12}, 0, Mono8, {255, 18}},
        {"YCbCr411_8 of 4 x 1 pixels", YCbCr411_8, 4, 1, {1, 2, 3, 4, 5, 6}, 0, YCbCr411_8, {1, 2, 3, 4, 5, 6}},
        {"BGR12 carries BGR8", BGR12, 1, 1, Words({0x100, 0x200, 0xFFF}), 0, BGR8, {0x10, 0x20, 0xFF}},
        {"RGB12 carries RGB8", RGB12, 1, 1, Words({0x100, 0x200, 0xFFF}), 0, RGB8, {0x10, 0x20, 0xFF}},
        {"PolarizedDolpAolp_Mono8 keeps two bytes a pixel", PolarizedDolpAolp_Mono8, 2, 1, {1, 2, 3, 4}, 0,
         PolarizedDolpAolp_Mono8, {1, 2, 3, 4}},
        {"QOI_BayerGB8 is treated as BayerGB8", QOI_BayerGB8, 2, 1, {7, 9}, 0, BayerGB8, {7, 9}},
        {"RGB12p partial group", RGB12p, 1, 1, Encode(Layout::P12p, {0x100, 0x800, 0xFFF}), 0, RGB8, {0x10, 0x80, 0xFF}},
        {"YCbCr422_24_CbYCrY", YCbCr422_24_CbYCrY, 2, 1, Encode(Layout::Triple, {0x10000, 0x20000, 0x30000, 0xFFFFFF}),
         0, YCbCr422_8_CbYCrY, {1, 2, 3, 255}},
        {"An infinite gain keeps zero at zero", Mono8, 2, 1, {0, 1}, 2000, Mono8, {0, 255}},
        {"A vanishing gain gives zero", Mono16, 1, 1, Words({65535}), -2000, Mono8, {0}},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.what);
        ImagePtr source = MakeImage(c.format, c.width, c.height, c.source);
        ImagePtr result(ImageFactory::SelectBitsAndScale(source.get(), 8, c.offset));
        EXPECT_EQ(result->GetPixelFormat(), c.result);
        EXPECT_EQ(result->GetWidth(), c.width);
        EXPECT_EQ(result->GetHeight(), c.height);
        EXPECT_EQ(Bytes(result.get()), c.expected);
    }
}

// Large images scale through a table of every value's byte; it must agree
// with scaling each sample.
TEST_F(SelectBitsAndScaleTest, LargeImagesGiveTheSameBytesAsSmallOnes)
{
    // The values span the full 16-bit range, so both outcomes are compared: at offset 1.25 the
    // gain is about 2.38, and samples from about 27,550 upwards saturate.
    const std::vector<uint32_t> samples = RandomSamples(300 * 300, 16, 11);
    ImagePtr large = MakeImage(Mono16, 300, 300, Words(samples));
    ImagePtr result(ImageFactory::SelectBitsAndScale(large.get(), 8, 1.25));
    const std::vector<uint8_t> bytes = Bytes(result.get());
    // Each comparison costs a factory call on a 1 x 1 image, so about 930 of the 90,000 samples
    // are taken. The step of 97 shares no factor with the width of 300, so the picks move across
    // the columns.
    for (size_t i = 0; i < samples.size(); i += 97) {
        ImagePtr one = MakeImage(Mono16, 1, 1, Words({samples[i]}));
        ImagePtr scaled(ImageFactory::SelectBitsAndScale(one.get(), 8, 1.25));
        ASSERT_EQ(Bytes(scaled.get())[0], bytes[i]) << "sample " << samples[i];
    }
}

TEST_F(SelectBitsAndScaleTest, ResultKeepsTheSourceDescriptionAndAnEmptySourceGivesAnEmptyArray)
{
    std::vector<uint8_t> data = Words({0x1000, 0x2000});
    auto source = ForeignImage(Mono16, 2, 1, data);
    ImagePtr result(ImageFactory::SelectBitsAndScale(source.get(), 8, 0));
    ExpectSourceDescription(result.get(), source.get());
    EXPECT_EQ(Bytes(result.get()), (std::vector<uint8_t>{0x10, 0x20}));

    // The image has no pixels, but one spare byte gives the source a real data pointer. The empty
    // result must also have a non-null data pointer, so callers can't use null to detect
    // emptiness.
    std::vector<uint8_t> spare(1);
    auto empty = ForeignImage(Mono12, 7, 0, spare);
    ImagePtr nothing(ImageFactory::SelectBitsAndScale(empty.get(), 8, 0));
    EXPECT_EQ(nothing->GetSizeFilled(), 0u);
    EXPECT_NE(nothing->GetData(), nullptr);
}

TEST_F(SelectBitsAndScaleTest, RefusalsNameTheirCheck)
{
    ImagePtr mono12 = MakeImage(Mono12, 2, 1, Words({1, 2}));
    ImagePtr confidence = MakeImage(Confidence16, 1, 1, Words({1}));
    std::vector<uint8_t> shortData(3);
    auto shortSource = ForeignImage(Mono12, 2, 1, shortData);
    std::vector<uint8_t> tiny(4);
    // The pixel count, SIZE_MAX / 4 * 3, still fits a 64-bit size_t; it is the six bytes per RGB16
    // pixel that overflow. A check on width times height alone would miss this.
    auto overflowing = ForeignImage(RGB16, SIZE_MAX / 4, 3, tiny);

    // Nothing runs until the loop below calls each lambda. They capture by reference, so the
    // images and vectors above must stay alive until then. The text in brackets names the class
    // and method that refused, which pins how far a call got: a null image stops in ImageFactory,
    // a short buffer in the method for the format.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { ImageFactory::SelectBitsAndScale(nullptr, 8, 0); },
         "InvalidArgumentException: Image is null when selecting bits (ImageFactory, SelectBitsAndScale)"},
        {[&] { ImageFactory::SelectBitsAndScale(mono12.get(), 16, 0); },
         "InvalidArgumentException: Bit selection only available for 8-bit transformation (ImageFactory, "
         "SelectBitsAndScale)"},
        {[&] { ImageFactory::SelectBitsAndScale(mono12.get(), 8, std::nan("")); },
         "InvalidArgumentException: bit offset nan is not a finite number (SelectBitsAndScaleImpl, "
         "SelectBitsAndScale_12Bits)"},
        {[&] { ImageFactory::SelectBitsAndScale(mono12.get(), 8, -std::numeric_limits<double>::infinity()); },
         "InvalidArgumentException: bit offset -inf is not a finite number (SelectBitsAndScaleImpl, "
         "SelectBitsAndScale_12Bits)"},
        {[&] { ImageFactory::SelectBitsAndScale(confidence.get(), 8, 0); },
         "InvalidArgumentException: Bit selection not available (SelectBitsAndScaleImpl, SelectBitsAndScale_NoImpl)"},
        {[&] { ImageFactory::SelectBitsAndScale(shortSource.get(), 8, 0); },
         "InvalidArgumentException: image data of 3 bytes is shorter than the 4 bytes that 2 x 1 pixels of Mono12 "
         "need (SelectBitsAndScaleImpl, SelectBitsAndScale_12Bits)"},
        {[&] { ImageFactory::SelectBitsAndScale(overflowing.get(), 8, 0); },
         "InvalidArgumentException: 4611686018427387903 x 3 pixels of RGB16 do not fit in memory "
         "(SelectBitsAndScaleImpl, SelectBitsAndScale_16Bits3Ch)"},
    };
    for (const auto& [call, message] : cases)
        EXPECT_EQ(Thrown(call), message);

    ImagePtr mono1p = MakeImage(Mono1p, 8, 1, {0xFF});
    // This refusal is a std::logic_error whose text has no class and method suffix. ADD_FAILURE is
    // needed because a call that returned normally would otherwise skip the handler and let the
    // test pass.
    try {
        ImageFactory::SelectBitsAndScale(mono1p.get(), 8, 0);
        ADD_FAILURE() << "Mono1p has no select bits and scale";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "pixel format 16842807, Mono1p not implemented");
    }
}

// Unlike the other operations it needs no open system; its images are freed once one is open.
TEST(SelectBitsAndScaleClosedFactoryTest, WorksWhileNoSystemIsOpen)
{
    std::vector<uint8_t> data{10, 20};
    auto source = ForeignImage(Mono8, 2, 1, data);
    // Kept as a raw pointer because the image can be freed only while a system is open. An
    // ImagePtr would release it at the end of the scope, after CloseImageFactory.
    IImage* result = ImageFactory::SelectBitsAndScale(source.get(), 8, 1);
    EXPECT_EQ(Thrown([&] { ImageFactory::SelectBitsAndScale(source.get(), 16, 0); }),
              "InvalidArgumentException: Bit selection only available for 8-bit transformation (ImageFactory, "
              "SelectBitsAndScale)");
    // From here the order matters: open, read, destroy, close. The bytes computed before opening
    // must still be there: 10 and 20 doubled to 20 and 40.
    OpenImageFactory();
    EXPECT_EQ(Bytes(result), (std::vector<uint8_t>{20, 40}));
    ImageFactory::Destroy(result);
    CloseImageFactory();
}

} // namespace
