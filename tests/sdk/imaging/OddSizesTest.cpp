// Every named pixel format at odd sizes, with random bytes in a buffer of
// exactly the image's length, through every image operation. Under the
// sanitizers any read or write past a buffer fails; here an operation may
// refuse a format only for the format's sake, never the buffer's.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Quarn/IImplementation.h"
#include "sdk/imaging/ImageOperationsTestSupport.h"
#include "sdk/imaging/ImageSize.h"
#include "sdk/imaging/PixelFormatTable.h"

namespace {

using namespace Quarn;
using namespace quarn::test;

class OddSizesTest : public FactoryTest {};

bool RefusesTheFormat(const std::string& message)
{
    for (const char* reason : {"unhandled pixel format", "algorithm not available for pixel format",
                               "is not a multiple of the", "not available (", "LUT requires"})
        if (message.find(reason) != std::string::npos)
            return true;
    return false;
}

// The message of whatever the call throws: a GenICam exception or a logic error.
std::string Failure(const std::function<void()>& call)
{
    try {
        return Thrown(call);
    } catch (const std::logic_error& e) {
        return e.what();
    }
}

TEST_F(OddSizesTest, EveryFormatAtOddSizesStaysInsideItsBuffers)
{
    std::mt19937 random(3);
    // Large enough for every table length but the 24-bit ones, which are refused here.
    std::vector<uint8_t> lut(524288);
    const std::vector<size_t> lutSizes = {256, 512, 768, 1024, 2048, 8192, 16384, 24576, 32768, 131072, 393216, 524288};
    for (const PixelFormatFacts& facts : kPixelFormatFacts) {
        for (const auto& dimensions : {std::pair<size_t, size_t>{1, 1}, {3, 1}, {1, 3}, {5, 3}, {7, 2}, {6, 1}}) {
            // Named copies: the lambdas below capture them, which a structured binding does not allow in every compiler.
            const size_t width = dimensions.first;
            const size_t height = dimensions.second;
            SCOPED_TRACE(::testing::Message() << facts.name << " " << width << " x " << height);
            const size_t length = static_cast<size_t>(*ImageLength(width, height, facts.code));
            if (length == 0)
                continue;
            std::vector<uint8_t> bytes(length);
            for (auto& byte : bytes)
                byte = static_cast<uint8_t>(random());
            ImagePtr image = MakeImage(facts.code, width, height, bytes);

            std::string failure = Failure([&] {
                ImagePtr result(ImageFactory::SelectBits(image.get(), 8, 0));
                EXPECT_EQ(result->GetSizeFilled(), ImageFactory::SelectBitsLen(image.get(), 8, 0));
            });
            EXPECT_TRUE(failure.empty() || RefusesTheFormat(failure)) << failure;

            failure = Failure([&] {
                ImagePtr result(ImageFactory::SelectBitsAndScale(image.get(), 8, 0.5));
                EXPECT_EQ(result->GetWidth(), width);
            });
            EXPECT_TRUE(failure.empty() || RefusesTheFormat(failure) || failure.find("pixel format ") == 0) << failure;

            for (size_t size : lutSizes) {
                failure = Failure([&] {
                    ImagePtr result(ImageFactory::ProcessSoftwareLUT(image.get(), lut.data(), size));
                    EXPECT_EQ(result->GetSizeFilled(), length);
                });
                EXPECT_TRUE(failure.empty() || RefusesTheFormat(failure) || failure.find("pixel format ") == 0)
                    << failure;
            }

            failure = Failure([&] {
                ImagePtr result(ImageFactory::DeinterleaveChannels(image.get()));
                EXPECT_EQ(result->GetSizeFilled(), length);
            });
            EXPECT_TRUE(failure.empty() || RefusesTheFormat(failure)) << failure;
        }
    }
}

} // namespace
