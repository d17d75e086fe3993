#pragma once
// What the image-operation tests share: factory images freed on scope exit,
// source images with exact or contradicting buffers, and a reference coder of
// the sample layouts written bit by bit from the layout tables, independent of
// the library's packing kernels.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "Quarn/ImageFactory.h"
#include "sdk/buffer/BufferTestSupport.h"
#include "sdk/buffer/Image.h"
#include "sdk/convert/ImageFactoryConvert.h"

namespace quarn::test {

struct DestroyImage {
    void operator()(Quarn::IImage* image) const
    {
        if (image != nullptr)
            Quarn::ImageFactory::Destroy(image);
    }
};
using ImagePtr = std::unique_ptr<Quarn::IImage, DestroyImage>;

// Opens the image factory around each test.
class FactoryTest : public ::testing::Test {
protected:
    void SetUp() override { Quarn::OpenImageFactory(); }
    void TearDown() override { Quarn::CloseImageFactory(); }
};

// A factory image holding a copy of the bytes in an array of exactly their
// length, so that the sanitizers see any read past it.
inline ImagePtr MakeImage(uint64_t format, size_t width, size_t height, const std::vector<uint8_t>& bytes)
{
    return ImagePtr(Quarn::ImageFactory::Create(bytes.data(), bytes.size(), width, height, format));
}

// A detached image over the caller's bytes whose geometry need not match
// them, with a description that differs from every default.
inline std::unique_ptr<Quarn::Image> ForeignImage(uint64_t format, size_t width, size_t height,
                                                  std::vector<uint8_t>& bytes)
{
    auto image = std::make_unique<Quarn::Image>();
    Quarn::Buffer::Values values;
    values.sizeFilled = values.payloadSize = values.sizeOfBuffer = bytes.size();
    values.payloadType = 0x4001;
    values.hasChunkData = true;
    values.isIncomplete = true;
    values.frameId = 77;
    values.hasImageData = true;
    values.dataLargerThanBuffer = true;
    image->SetDetached(bytes.data(), values, true);
    image->SetImageValues({width, height, 3, 4, format, 5, 6, 1, 123456789});
    return image;
}

inline std::vector<uint8_t> Bytes(Quarn::IImage* image)
{
    return std::vector<uint8_t>(image->GetData(), image->GetData() + image->GetSizeFilled());
}

// The description a result takes from its source.
inline void ExpectSourceDescription(Quarn::IImage* result, Quarn::IImage* source)
{
    EXPECT_EQ(result->GetOffsetX(), source->GetOffsetX());
    EXPECT_EQ(result->GetOffsetY(), source->GetOffsetY());
    EXPECT_EQ(result->GetPaddingX(), source->GetPaddingX());
    EXPECT_EQ(result->GetPaddingY(), source->GetPaddingY());
    EXPECT_EQ(result->GetPixelEndianness(), source->GetPixelEndianness());
    EXPECT_EQ(result->GetTimestampNs(), source->GetTimestampNs());
    EXPECT_EQ(result->GetFrameId(), source->GetFrameId());
    EXPECT_EQ(result->IsIncomplete(), source->IsIncomplete());
    EXPECT_EQ(result->HasImageData(), source->HasImageData());
    EXPECT_EQ(result->DataLargerThanBuffer(), source->DataLargerThanBuffer());
    EXPECT_FALSE(result->HasChunkData());
    EXPECT_EQ(result->GetPayloadType(), 1u);
}

inline std::vector<uint32_t> RandomSamples(size_t count, unsigned bits, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint32_t> samples(count);
    for (auto& sample : samples)
        sample = random() & ((1u << bits) - 1);
    return samples;
}

// Sample layouts of the reference coder.
enum class Layout { Byte, Word, Triple, P10p, P10Packed, P12p, P12Packed };

// Bytes of n samples, a partial last group cut after its samples' bits.
inline size_t LayoutBytes(Layout layout, size_t n)
{
    switch (layout) {
    case Layout::Byte:
        return n;
    case Layout::Word:
        return 2 * n;
    case Layout::Triple:
        return 3 * n;
    case Layout::P10p:
        return (10 * n + 7) / 8;
    default:
        return (12 * n + 7) / 8;
    }
}

// 10p and 12p: an LSB-first bit stream. 10Packed and 12Packed: pairs of
// three bytes, each sample's top 8 bits in an outer byte, its low bits at
// bit 0 (first sample) or bit 4 (second sample) of the middle byte.
inline std::vector<uint8_t> Encode(Layout layout, const std::vector<uint32_t>& samples)
{
    std::vector<uint8_t> bytes(LayoutBytes(layout, samples.size()), 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint32_t s = samples[i];
        switch (layout) {
        case Layout::Byte:
        case Layout::Word:
        case Layout::Triple:
            for (size_t b = 0; b < LayoutBytes(layout, 1); ++b)
                bytes[i * LayoutBytes(layout, 1) + b] = static_cast<uint8_t>(s >> (8 * b));
            break;
        case Layout::P10p:
        case Layout::P12p: {
            const unsigned width = layout == Layout::P10p ? 10 : 12;
            for (unsigned bit = 0; bit < width; ++bit)
                if ((s >> bit & 1) != 0) {
                    const size_t at = i * width + bit;
                    bytes[at / 8] |= static_cast<uint8_t>(1u << (at % 8));
                }
            break;
        }
        case Layout::P10Packed:
        case Layout::P12Packed: {
            const unsigned low = layout == Layout::P10Packed ? 2 : 4;
            const size_t group = i / 2 * 3;
            bytes[group + (i % 2 == 0 ? 0 : 2)] = static_cast<uint8_t>(s >> low);
            bytes[group + 1] |= static_cast<uint8_t>((s & ((1u << low) - 1)) << (i % 2 == 0 ? 0 : 4));
            break;
        }
        }
    }
    return bytes;
}

// Little-endian 16-bit samples, as Mono10/Mono12/Mono16 hold them.
inline std::vector<uint8_t> Words(const std::vector<uint32_t>& words)
{
    return Encode(Layout::Word, words);
}

inline std::vector<uint32_t> Decode(Layout layout, const std::vector<uint8_t>& bytes, size_t n)
{
    if (bytes.size() < LayoutBytes(layout, n))
        throw std::length_error("too few bytes to decode");
    std::vector<uint32_t> samples(n, 0);
    for (size_t i = 0; i < n; ++i) {
        switch (layout) {
        case Layout::Byte:
            samples[i] = bytes[i];
            break;
        case Layout::Word:
            samples[i] = bytes[2 * i] | bytes[2 * i + 1] << 8;
            break;
        case Layout::Triple:
            samples[i] = bytes[3 * i] | bytes[3 * i + 1] << 8 | bytes[3 * i + 2] << 16;
            break;
        case Layout::P10p:
        case Layout::P12p: {
            const unsigned width = layout == Layout::P10p ? 10 : 12;
            for (unsigned bit = 0; bit < width; ++bit) {
                const size_t at = i * width + bit;
                samples[i] |= static_cast<uint32_t>(bytes[at / 8] >> (at % 8) & 1) << bit;
            }
            break;
        }
        case Layout::P10Packed:
        case Layout::P12Packed: {
            const unsigned low = layout == Layout::P10Packed ? 2 : 4;
            const size_t group = i / 2 * 3;
            const uint32_t middle = (bytes[group + 1] >> (i % 2 == 0 ? 0 : 4)) & ((1u << low) - 1);
            samples[i] = static_cast<uint32_t>(bytes[group + (i % 2 == 0 ? 0 : 2)]) << low | middle;
            break;
        }
        }
    }
    return samples;
}

} // namespace quarn::test
