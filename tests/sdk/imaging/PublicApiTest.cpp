// What an application reaches through the installed headers and libquarn alone:
// the pixel-format codes and queries, the CRC function, packing, the image
// factory's refusal before a system is open and the pixel-format objects.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Quarn/Quarn.h"

namespace {

TEST(PublicImagingApi, PixelFormatQueriesAndCRCAreExported)
{
    // The expected figures follow from the layouts: three 8-bit channels make 24 bits. A step is
    // the smallest group of pixels that fills whole bytes, so four Mono10p pixels take 40 bits or
    // 5 bytes, and two Mono12p pixels take 24 bits or 3 bytes.
    EXPECT_EQ(Quarn::GetBitsPerPixel(Quarn::RGB8), 24u);
    EXPECT_EQ(Quarn::GetNumChannels(Quarn::RGBa8), 4u);
    EXPECT_EQ(Quarn::GetBitsPerChannel(Quarn::Mono12Packed), 12u);
    EXPECT_EQ(Quarn::GetBytesPerStep(Quarn::Mono10p), 5u);
    EXPECT_EQ(Quarn::GetPixelsPerStep(Quarn::Mono12p), 2u);
    // A try block stands here instead of EXPECT_THROW because the description text is checked too.
    // ADD_FAILURE reports the case where the call returns normally.
    try {
        Quarn::GetNumChannels(Quarn::QOI_RGB8);
        ADD_FAILURE() << "no exception";
    } catch (const Quarn::InvalidArgumentException& e) {
        EXPECT_STREQ(e.GetDescription(), "GetNumChannels not implemented for QOI_RGB8");
    }
    const std::string check = "123456789";
    // 0xCBF43926 is the customary check value of CRC-32 for these nine digits. size() leaves out
    // the string's terminating zero, which would change the result.
    EXPECT_EQ(Quarn::CalculateCRC32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
}

TEST(PublicImagingApi, TheImageFactoryRefusesBeforeASystemIsOpen)
{
    const uint8_t pixel = 0;
    // Create gets a complete 1 x 1 Mono8 picture, so its arguments give no cause for refusal. The
    // calls below with null images expect the same exception type. The test relies on no system
    // having been opened earlier in the process.
    EXPECT_THROW(Quarn::ImageFactory::Create(&pixel, 1, 1, 1, Quarn::Mono8), Quarn::RuntimeException);
    EXPECT_THROW(Quarn::ImageFactory::Destroy(nullptr), Quarn::RuntimeException);
    EXPECT_THROW(Quarn::ImageFactory::CreateCompressedImage(&pixel, 1, Quarn::QOI_Mono8), Quarn::RuntimeException);
    EXPECT_THROW(Quarn::ImageFactory::DecompressImage(nullptr), Quarn::RuntimeException);
    EXPECT_THROW(Quarn::ImageFactory::Convert(nullptr, Quarn::Mono8, Quarn::BayerAlgorithmCfa),
                 Quarn::RuntimeException);
    EXPECT_THROW(Quarn::ImageFactory::ConvertLen(nullptr, Quarn::Mono8), Quarn::RuntimeException);
}

TEST(PublicImagingApi, PackingAndUnpackingAreExported)
{
    // Two little-endian 12-bit samples, 0xABC and 0x123. Packing puts the upper eight bits of each
    // in the outer bytes, 0xAB and 0x12. The middle byte holds the two low nibbles, the second
    // sample's 3 above the first one's C, giving 0x3C.
    const uint8_t samples[] = {0xBC, 0x0A, 0x23, 0x01};
    uint8_t packed[3] = {};
    Quarn::Packing::To12Packed(samples, packed, 2, 1, 1);
    EXPECT_EQ(packed[0], 0xAB);
    EXPECT_EQ(packed[1], 0x3C);
    EXPECT_EQ(packed[2], 0x12);
    uint8_t unpacked[4] = {};
    Quarn::Unpacking::From12Packed(packed, unpacked, 1, 2, 1);
    // Unpacking must also restore the empty upper nibbles, so all four bytes are compared.
    EXPECT_EQ(std::vector<uint8_t>(unpacked, unpacked + 4), std::vector<uint8_t>(samples, samples + 4));
}

TEST(PublicImagingApi, ImageOperationsAndPixelFormatObjectsAreExported)
{
    uint8_t buffer[4] = {};
    EXPECT_THROW(Quarn::ImageFactory::DeinterleaveChannels(nullptr), Quarn::RuntimeException);
    EXPECT_THROW(Quarn::ImageFactory::DeinterleaveChannelsLen(nullptr), Quarn::RuntimeException);
    EXPECT_THROW(Quarn::ImageFactory::DeinterleaveChannelsShallow(buffer, 4, nullptr), Quarn::RuntimeException);
    EXPECT_THROW(Quarn::ImageFactory::SelectBits(nullptr, 8, 0), Quarn::RuntimeException);
    EXPECT_THROW(Quarn::ImageFactory::SelectBitsLen(nullptr, 8, 0), Quarn::RuntimeException);
    EXPECT_THROW(Quarn::ImageFactory::SelectBitsShallow(buffer, 4, nullptr, 8, 0), Quarn::RuntimeException);
    EXPECT_THROW(Quarn::ImageFactory::SplitChannels(nullptr), Quarn::RuntimeException);
    // These two need no open system.
    EXPECT_THROW(Quarn::ImageFactory::SelectBitsAndScale(nullptr, 8, 0), Quarn::InvalidArgumentException);
    EXPECT_THROW(Quarn::ImageFactory::ProcessSoftwareLUT(nullptr, buffer, 4), Quarn::InvalidArgumentException);

    Quarn::IImplementation* object = Quarn::GetPixelFormat(Quarn::Mono8);
    try {
        // An 8-bit table needs one entry for each of the 256 values, so a length of 4 is refused.
        // The expected text names the length although the image is null as well.
        object->ProcessSoftwareLUT(nullptr, buffer, 4);
        ADD_FAILURE() << "no exception";
    } catch (const Quarn::InvalidArgumentException& e) {
        EXPECT_STREQ(e.GetDescription(), "InvalidArgumentException: 8-bit LUT requires 256-byte length (4 input) "
                                         "(ProcessSoftwareLUTImpl, ProcessSoftwareLUT_8Bits)");
    }
    // The object goes back through the library's own function, after the catch block so that the
    // expected exception does not skip it.
    Quarn::DestroyPixelFormat(object);
    EXPECT_THROW(Quarn::GetPixelFormat(Quarn::Mono1p), std::logic_error);
}

} // namespace
