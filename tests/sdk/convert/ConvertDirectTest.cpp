// The direct kernels against the generic road they stand in for: the same
// bytes for every pair they serve, in every Bayer grid and both channel
// orders, over minimum, odd and vector-sized images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConvertTestSupport.h"
#include "sdk/convert/ConvertDirect.h"
#include "sdk/convert/ConvertStages.h"

namespace {

using namespace QuarnTest;
using namespace Quarn;

class ConvertDirect : public ConvertTest {};

// The generic road run by hand: decode into BGRa, then encode the target.
Bytes GenericRoad(uint64_t source, const Bytes& in, uint64_t target, Size2 size, _EBayerAlgorithm algorithm)
{
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);
    Bytes bgra(4 * size.width * size.height);
    conversion::fromPixelFormat(static_cast<uint32_t>(source), in.data(), bgra.data(), width, height, algorithm);
    Bytes out(LengthOf(target, size.width, size.height));
    conversion::FindEncoder(static_cast<uint32_t>(target))(bgra.data(), out.data(), width, height);
    return out;
}

struct DirectPair {
    uint64_t source;
    uint64_t target;
    _EBayerAlgorithm algorithm;
    size_t minimumSide;
};

std::vector<DirectPair> DirectPairs()
{
    std::vector<DirectPair> pairs;
    for (uint64_t source : {BayerBG8, BayerRG8, BayerGB8, BayerGR8, PolarizedDolp_BayerRG8, PolarizedAolp_BayerRG8})
        for (uint64_t target : {RGB8, BGR8}) {
            pairs.push_back({source, target, BayerAlgorithmCfa, 2});
            pairs.push_back({source, target, BayerAlgorithmAhd, 5});
        }
    for (uint64_t source : {RGB8, BGR8, BGRa8})
        pairs.push_back({source, Mono8, BayerAlgorithmCfa, 1});
    return pairs;
}

// Each pair on its smallest image, odd sides, and rows long enough for the
// vector steps with a remainder; the kernel called alone into two fills and
// through the engine (which checks unwritten and overwritten bytes itself).
TEST_F(ConvertDirect, GivesTheGenericRoadsBytes)
{
    uint32_t seed = 1;
    for (const DirectPair& pair : DirectPairs()) {
        const size_t m = pair.minimumSide;
        for (const Size2 size : {Size2{m, m}, Size2{m + 1, m}, Size2{m, m + 3}, Size2{m + 2, m + 1}, Size2{67, 5}}) {
            const std::string where = NameOf(pair.source) + " to " + NameOf(pair.target) + " algorithm " +
                                      std::to_string(pair.algorithm) + ", " + std::to_string(size.width) + " x " +
                                      std::to_string(size.height);
            const Bytes in = RandomBytes(LengthOf(pair.source, size.width, size.height), seed++);
            const Bytes expected = GenericRoad(pair.source, in, pair.target, size, pair.algorithm);
            for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
                Bytes out(expected.size(), fill);
                ASSERT_TRUE(conversion::convertDirect(static_cast<uint32_t>(pair.source), in.data(), out.data(),
                                                      static_cast<uint32_t>(pair.target), static_cast<int>(size.width),
                                                      static_cast<int>(size.height), pair.algorithm))
                    << where;
                ASSERT_EQ(out, expected) << where << ", fill " << int{fill};
            }
            ImagePtr image = MakeImage(pair.source, size.width, size.height, in);
            ASSERT_EQ(RunConvert(image.get(), pair.target, pair.algorithm), expected) << where;
        }
    }
}

// Images the demosaic refuses, an algorithm the 8-bit decoder refuses and
// pairs without a direct kernel are declined untouched, so that the generic
// road runs and reports them as before.
TEST_F(ConvertDirect, DeclinesWhatItDoesNotServeWithoutWriting)
{
    const struct {
        uint64_t source;
        uint64_t target;
        _EBayerAlgorithm algorithm;
        Size2 size;
    } declined[] = {
        {BayerRG8, RGB8, BayerAlgorithmCfa, {1, 4}},
        {BayerGR8, BGR8, BayerAlgorithmCfa, {4, 1}},
        {BayerGB8, BGR8, BayerAlgorithmAhd, {4, 6}},
        {BayerBG8, RGB8, static_cast<_EBayerAlgorithm>(2), {4, 4}},
        {BayerRG10, RGB8, BayerAlgorithmCfa, {4, 4}},
        {BayerRG8, BGRa8, BayerAlgorithmCfa, {4, 4}},
        {RGB8, Mono16, BayerAlgorithmCfa, {4, 4}},
        {Mono8, RGB8, BayerAlgorithmCfa, {4, 4}},
    };
    for (const auto& d : declined) {
        const Bytes in = RandomBytes(LengthOf(d.source, d.size.width, d.size.height), 5);
        const Bytes untouched(LengthOf(d.target, d.size.width, d.size.height), 0x5A);
        Bytes out = untouched;
        EXPECT_FALSE(conversion::convertDirect(static_cast<uint32_t>(d.source), in.data(), out.data(),
                                               static_cast<uint32_t>(d.target), static_cast<int>(d.size.width),
                                               static_cast<int>(d.size.height), d.algorithm))
            << NameOf(d.source) << " to " << NameOf(d.target);
        EXPECT_EQ(out, untouched) << NameOf(d.source) << " to " << NameOf(d.target);
    }
}

} // namespace
