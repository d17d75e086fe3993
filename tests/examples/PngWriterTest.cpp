// The examples' PNG encoder, checked by decoding its files with libpng.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "PngReader.h"
#include "support/PngWriter.h"

namespace {

using examples::PngColour;
using examples::PngPixels;

// One image shape for the round trip below: random pixels of this size are encoded from memory
// whose rows end in padding, decoded by libpng and compared row by row.
struct ImageCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    PngColour colour;
    size_t padding; // bytes after each row that are not pixels
};

// IDAT chunks in a PNG file, counted by walking its chunk lengths.
int CountDataChunks(const std::vector<uint8_t>& png)
{
    int count = 0;
    // The walk starts behind the 8-byte PNG signature. It goes on only while a chunk's length and
    // type, 4 bytes each, still lie inside the file.
    for (size_t at = 8; at + 8 <= png.size();) {
        const uint32_t length = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 |
                                png[at + 3];
        count += std::memcmp(&png[at + 4], "IDAT", 4) == 0 ? 1 : 0;
        // Besides its data, a chunk has 12 bytes: length, type and CRC. An empty chunk thus moves
        // the walk by 12.
        at += 12 + length;
    }
    return count;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ImageCase.
void PrintTo(const ImageCase& c, std::ostream* out)
{
    *out << c.name;
}

class PngWriterImages : public testing::TestWithParam<ImageCase> {};

TEST_P(PngWriterImages, LibpngReadsBackEveryPixelAndNoPadding)
{
    const ImageCase& c = GetParam();
    const size_t channels = c.colour == PngColour::Grey ? 1 : 3;
    // Bytes from one row to the next: the 5-pixel RGB case has 5 * 3 + 7 = 22.
    const size_t stride = c.width * channels + c.padding;
    // Random pixels compress badly, so that large images need several data chunks.
    std::vector<uint8_t> memory(stride * c.height, 0xEE);
    // Seeded from the size, so a failing case repeats with the same pixels.
    std::mt19937 random(c.width * 31 + c.height);
    // Fills only the pixel bytes. Padding keeps 0xEE, so an encoder that took it for pixels would
    // shift the rows compared below.
    for (uint32_t y = 0; y < c.height; ++y)
        for (size_t i = 0; i < c.width * channels; ++i)
            memory[y * stride + i] = static_cast<uint8_t>(random());

    const std::vector<uint8_t> png = examples::EncodePng({memory.data(), c.width, c.height, stride, c.colour});
    std::string error;
    const auto decoded = examples_test::DecodePng(png, &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->storedFormat, c.colour == PngColour::Grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB);
    // Size and channels must match before the row loop, which uses the expected values to index
    // the decoded pixels.
    ASSERT_EQ(decoded->width, c.width);
    ASSERT_EQ(decoded->height, c.height);
    ASSERT_EQ(decoded->channels, channels);
    for (uint32_t y = 0; y < c.height; ++y) {
        // Decoded rows are packed while source rows are a stride apart: row 1 of the 5-pixel RGB
        // case starts at byte 15 and byte 22.
        ASSERT_EQ(0, std::memcmp(&decoded->pixels[y * c.width * channels], &memory[y * stride], c.width * channels))
            << "row " << y;
    }
    // Only the 700 by 600 case has enough pixel data, 1,260,000 bytes against 1,048,576.
    if (png.size() > (1 << 20)) {
        EXPECT_GE(CountDataChunks(png), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, PngWriterImages,
                         testing::Values(ImageCase{"OnePixelGrey", 1, 1, PngColour::Grey, 0},
                                         ImageCase{"OddRgbWithPadding", 5, 3, PngColour::Rgb, 7},
                                         ImageCase{"WideGreyWithOneBytePadding", 257, 2, PngColour::Grey, 1},
                                         ImageCase{"RgbInSeveralDataChunks", 700, 600, PngColour::Rgb, 2}),
                         [](const testing::TestParamInfo<ImageCase>& info) { return info.param.name; });

TEST(PngWriter, RefusesImagesItCannotDescribe)
{
    // Exactly two rows of two RGB pixels at stride 6, so each small case below has a single fault.
    const uint8_t pixels[12] = {};
    const struct {
        const char* what;
        PngPixels image;
    } cases[] = {
        {"no data", {nullptr, 2, 2, 6, PngColour::Rgb}},
        {"no width", {pixels, 0, 2, 6, PngColour::Rgb}},
        {"no height", {pixels, 2, 0, 6, PngColour::Rgb}},
        {"stride shorter than a row", {pixels, 2, 2, 5, PngColour::Rgb}},
        {"wider than PNG allows", {pixels, 0x80000000u, 1, 0x180000000ull, PngColour::Grey}},
        {"unknown colour type", {pixels, 2, 2, 6, static_cast<PngColour>(6)}},
    };
    // The oversized width has a stride to match but only these 12 bytes behind it, so it must be
    // refused before pixels are read.
    for (const auto& c : cases)
        EXPECT_THROW(examples::EncodePng(c.image), std::invalid_argument) << c.what;
}

TEST(PngWriter, NamesTheFileItCannotWrite)
{
    const uint8_t pixel = 0;
    const std::string path = "/nonexistent-quarn-folder/image.png";
    try {
        examples::WritePng(path, {&pixel, 1, 1, 1, PngColour::Grey});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

} // namespace
