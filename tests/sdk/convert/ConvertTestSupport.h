#pragma once
// Helpers of the conversion tests: an open image factory, images over given
// bytes, and a conversion run that catches unwritten and overwritten bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Quarn/ImageFactory.h"
#include "Quarn/PixelFormat.h"
#include "sdk/convert/ImageFactoryConvert.h"
#include "sdk/imaging/ImageSize.h"
#include "sdk/imaging/PFNCCustom.h"

namespace QuarnTest {

using Bytes = std::vector<uint8_t>;

class ConvertTest : public ::testing::Test {
protected:
    void SetUp() override { Quarn::OpenImageFactory(); }
    void TearDown() override { Quarn::CloseImageFactory(); }
};

struct DestroyImage {
    void operator()(Quarn::IImage* image) const { Quarn::ImageFactory::Destroy(image); }
};
using ImagePtr = std::unique_ptr<Quarn::IImage, DestroyImage>;

inline size_t LengthOf(uint64_t format, size_t width, size_t height)
{
    return static_cast<size_t>(*Quarn::ImageLength(width, height, format));
}

inline ImagePtr MakeImage(uint64_t format, size_t width, size_t height, const Bytes& bytes)
{
    return ImagePtr(Quarn::ImageFactory::Create(bytes.data(), bytes.size(), width, height, format));
}

inline Bytes RandomBytes(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

inline std::string NameOf(uint64_t format)
{
    return Quarn::GetPixelFormatName(static_cast<Quarn::PfncFormat_>(static_cast<uint32_t>(format)));
}

inline Bytes DataOf(Quarn::IImage* image)
{
    return Bytes(image->GetData(), image->GetData() + image->GetSizeFilled());
}

// Converts three times: into a new image, and into caller buffers of exactly
// the needed length pre-filled with 0x00 and with 0xFF, each followed by
// guard bytes. All three results must agree (so every byte was written) and
// the guards must stay (so nothing was written past the end).
inline Bytes RunConvert(Quarn::IImage* source, uint64_t target,
                        Quarn::_EBayerAlgorithm algorithm = Quarn::BayerAlgorithmCfa)
{
    constexpr size_t kGuard = 16;
    constexpr uint8_t kGuardByte = 0xA5;
    const size_t length = Quarn::ImageFactory::ConvertLen(source, target);
    ImagePtr deep(Quarn::ImageFactory::Convert(source, target, algorithm));
    const Bytes result = DataOf(deep.get());
    EXPECT_EQ(result.size(), length);
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        Bytes buffer(length + kGuard, fill);
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.end(), kGuardByte);
        ImagePtr shallow(Quarn::ImageFactory::ConvertShallow(buffer.data(), length, source, target, algorithm));
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)), result)
            << "bytes left unwritten with fill " << int{fill};
        EXPECT_EQ(Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.end()), Bytes(kGuard, kGuardByte))
            << "written past the end";
    }
    return result;
}

struct Size2 {
    size_t width;
    size_t height;
};

// Even, odd and tiny sizes; every side at least 2 so that Bayer sources demosaic.
inline const std::vector<Size2>& TestSizes()
{
    static const std::vector<Size2> sizes{{8, 4}, {6, 2}, {5, 3}, {3, 3}, {2, 2}, {7, 2}};
    return sizes;
}

} // namespace QuarnTest
