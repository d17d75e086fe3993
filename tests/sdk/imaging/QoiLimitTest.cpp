#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/imaging/QoiStream.h"

namespace {

// Images must hold fewer than 400 million pixels (height < 400,000,000 /
// width); streams of that size are
// too large to build in a test, so the limit is checked on its own.
TEST(QoiLimit, PicturesBelow400MillionPixelsPass)
{
    struct Case {
        uint32_t width;
        uint32_t height;
        bool within;
    };
    const Case cases[] = {
        {1, 1, true},
        {20'000, 19'999, true},
        {20'000, 20'000, false},
        {1, 399'999'999, true},
        {1, 400'000'000, false},
        {400'000'000, 1, false},
        {200'000'000, 1, true},
        // The rule divides the limit by the width, so a width above half the
        // limit leaves no height.
        {200'000'001, 1, false},
        {0, 1, false},
        {1, 0, false},
        {0xFFFFFFFF, 0xFFFFFFFF, false},
        {65'536, 65'536, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Quarn::Qoi::WithinPixelLimit(c.width, c.height), c.within) << c.width << " x " << c.height;
}

} // namespace
