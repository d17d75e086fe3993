// One set of random samples stored as unpacked words and in both packed
// layouts of their depth goes through every operation that reads samples:
// each layout must give the same values, equal to the reference coder's,
// including the partial group of an odd sample count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Quarn/PixelFormat.h"
#include "sdk/imaging/ImageOperationsTestSupport.h"
#include "sdk/imaging/ProcessSoftwareLUTImpl.h"

namespace {

using namespace Quarn;
using namespace quarn::test;

// One way of storing samples: the one- and two-channel format codes that share it, and the layout
// Encode and Decode need to write and read its bytes.
struct Stored {
    uint64_t mono;
    uint64_t dual;
    Layout layout;
};

struct Depth {
    unsigned bits;
    Stored word;
    Stored p;
    Stored packed;
    // Order matters: the test picks lookup[i] by the same index as its word, p, packed list, so
    // entry 0 must read words, entry 1 the p layout and entry 2 the Packed layout.
    IImage* (ProcessSoftwareLUTImpl::*lookup[3])(IImage*, uint8_t*, size_t);
};

const Depth kDepths[] = {
    {10,
     {Mono10, DualMono10, Layout::Word},
     {Mono10p, DualMono10p, Layout::P10p},
     {Mono10Packed, DualMono10Packed, Layout::P10Packed},
     {&ProcessSoftwareLUTImpl::ProcessSoftwareLUT_10Bits, &ProcessSoftwareLUTImpl::ProcessSoftwareLUT_10pBits,
      &ProcessSoftwareLUTImpl::ProcessSoftwareLUT_10PackedBits}},
    {12,
     {Mono12, DualMono12, Layout::Word},
     {Mono12p, DualMono12p, Layout::P12p},
     {Mono12Packed, DualMono12Packed, Layout::P12Packed},
     {&ProcessSoftwareLUTImpl::ProcessSoftwareLUT_12Bits, &ProcessSoftwareLUTImpl::ProcessSoftwareLUT_12pBits,
      &ProcessSoftwareLUTImpl::ProcessSoftwareLUT_12PackedBits}},
};

class PackedLayoutReadersTest : public FactoryTest {
protected:
    // 6 x 5 gives 30 samples: even, so the two-channel image splits into equal planes of 15, but
    // not a multiple of 4, so the 10p data ends in a partial group.
    static constexpr size_t kWidth = 6;
    static constexpr size_t kHeight = 5;
    // Past a packing block of 4096 samples, with a partial group at the end.
    static constexpr size_t kLongWidth = 4099;
};

TEST_F(PackedLayoutReadersTest, EveryLayoutGivesTheSameSamples)
{
    for (const Depth& depth : kDepths) {
        const unsigned bits = depth.bits;
        const std::vector<uint32_t> samples = RandomSamples(kWidth * kHeight, bits, bits);
        const std::vector<uint32_t> longRow = RandomSamples(kLongWidth, bits, bits + 1);
        std::vector<uint8_t> lut(size_t{2} << bits);
        std::vector<uint32_t> mappedSamples;
        for (uint32_t v = 0; v < (1u << bits); ++v) {
            // Since 37 is odd, the map is a permutation of the sample range, so a sample read
            // wrongly always maps to a wrong value. At 10 bits, 100 gives 3711 % 1024 = 639,
            // stored as bytes 0x7F, 0x02.
            const uint32_t e = (v * 37 + 11) % (1u << bits);
            lut[2 * v] = static_cast<uint8_t>(e);
            lut[2 * v + 1] = static_cast<uint8_t>(e >> 8);
        }
        for (uint32_t s : longRow)
            mappedSamples.push_back((s * 37 + 11) % (1u << bits));
        ProcessSoftwareLUTImpl kinds;
        const Stored* stored[] = {&depth.word, &depth.p, &depth.packed};
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(::testing::Message() << bits << " bits, layout " << i);
            const Layout layout = stored[i]->layout;
            ImagePtr image = MakeImage(stored[i]->mono, kWidth, kHeight, Encode(layout, samples));
            // k moves the 8-bit window down from the top of the sample. At 10 bits, 0x2AB gives
            // 0xAA for k = 0, 0x55 for k = 1 and 0xAB for k = 2; higher bits fall away in the
            // cast.
            for (int k = 0; k <= static_cast<int>(bits) - 8; ++k) {
                std::vector<uint8_t> expected;
                for (uint32_t s : samples)
                    expected.push_back(static_cast<uint8_t>(s >> (bits - 8 - k)));
                EXPECT_EQ(Bytes(ImagePtr(ImageFactory::SelectBits(image.get(), 8, k)).get()), expected) << k;
            }
            for (double x : {0.0, 0.75, 2.0}) {
                std::vector<uint8_t> expected;
                for (uint32_t s : samples) {
                    // The factor brings the sample to 8 bits and then multiplies by 2^x. At 10
                    // bits and x = 2 it is 1: 200 stays 200 and 300 saturates to 255. The clamp
                    // must precede the cast, which is undefined for a double out of range.
                    const double v = s * std::pow(2.0, 8.0 - bits + x);
                    expected.push_back(v > 255.0 ? 255 : static_cast<uint8_t>(v));
                }
                EXPECT_EQ(Bytes(ImagePtr(ImageFactory::SelectBitsAndScale(image.get(), 8, x)).get()), expected) << x;
            }
            ImagePtr row = MakeImage(stored[i]->mono, kLongWidth, 1, Encode(layout, longRow));
            ImagePtr mapped((kinds.*depth.lookup[i])(row.get(), lut.data(), lut.size()));
            EXPECT_EQ(Decode(layout, Bytes(mapped.get()), kLongWidth), mappedSamples);

            ImagePtr dual = MakeImage(stored[i]->dual, kWidth, kHeight, Encode(layout, samples));
            ImagePtr planar(ImageFactory::DeinterleaveChannels(dual.get()));
            std::vector<uint32_t> planes;
            // Even positions first, then odd ones. The planes follow each other without padding,
            // so the second starts at sample 15, in the middle of a packed group, and the result
            // decodes as one run of 30 samples.
            for (size_t k = 0; k < 2; ++k)
                for (size_t j = k; j < samples.size(); j += 2)
                    planes.push_back(samples[j]);
            EXPECT_EQ(Decode(layout, Bytes(planar.get()), samples.size()), planes);
        }
    }
}

} // namespace
