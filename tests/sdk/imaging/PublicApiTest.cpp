// What an application reaches through the installed headers and libquarn alone:
// the pixel-format codes and queries, the CRC function, packing and the image
// factory's refusal before a system is open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quarn/Quarn.h"

namespace {

TEST(PublicImagingApi, PixelFormatQueriesAndCRCAreExported)
{
    EXPECT_EQ(Quarn::GetBitsPerPixel(Quarn::RGB8), 24u);
    EXPECT_EQ(Quarn::GetNumChannels(Quarn::RGBa8), 4u);
    EXPECT_EQ(Quarn::GetBitsPerChannel(Quarn::Mono12Packed), 12u);
    EXPECT_EQ(Quarn::GetBytesPerStep(Quarn::Mono10p), 5u);
    EXPECT_EQ(Quarn::GetPixelsPerStep(Quarn::Mono12p), 2u);
    try {
        Quarn::GetNumChannels(Quarn::QOI_RGB8);
        ADD_FAILURE() << "no exception";
    } catch (const Quarn::InvalidArgumentException& e) {
        EXPECT_STREQ(e.GetDescription(), "GetNumChannels not implemented for QOI_RGB8");
    }
    const std::string check = "123456789";
    EXPECT_EQ(Quarn::CalculateCRC32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
}

TEST(PublicImagingApi, TheImageFactoryRefusesBeforeASystemIsOpen)
{
    const uint8_t pixel = 0;
    EXPECT_THROW(Quarn::ImageFactory::Create(&pixel, 1, 1, 1, Quarn::Mono8), Quarn::RuntimeException);
    EXPECT_THROW(Quarn::ImageFactory::Destroy(nullptr), Quarn::RuntimeException);
    EXPECT_THROW(Quarn::ImageFactory::CreateCompressedImage(&pixel, 1, Quarn::QOI_Mono8), Quarn::RuntimeException);
    EXPECT_THROW(Quarn::ImageFactory::DecompressImage(nullptr), Quarn::RuntimeException);
}

TEST(PublicImagingApi, PackingAndUnpackingAreExported)
{
    const uint8_t samples[] = {0xBC, 0x0A, 0x23, 0x01};
    uint8_t packed[3] = {};
    Quarn::Packing::To12Packed(samples, packed, 2, 1, 1);
    EXPECT_EQ(packed[0], 0xAB);
    EXPECT_EQ(packed[1], 0x3C);
    EXPECT_EQ(packed[2], 0x12);
    uint8_t unpacked[4] = {};
    Quarn::Unpacking::From12Packed(packed, unpacked, 1, 2, 1);
    EXPECT_EQ(std::vector<uint8_t>(unpacked, unpacked + 4), std::vector<uint8_t>(samples, samples + 4));
}

} // namespace
