// The library entry points that need no producer: the version and the buffer
// count that fits into memory.
#include <gtest/gtest.h>

#include <sys/sysinfo.h>

#include "Quarn/Library.h"
#include "sdk/nodes/NodeTestSupport.h"

namespace {

using nodetest::Outcome;

// Four fifths of the installed memory, multiplied before dividing.
uint64_t UsableMemory()
{
    // The struct keyword is needed because a function of the same name hides the type.
    struct sysinfo memory {};
    sysinfo(&memory);
    // totalram counts units of mem_unit bytes. The 128-bit product leaves room for the
    // multiplication by 4 below.
    const unsigned __int128 installed = static_cast<unsigned __int128>(memory.totalram) * memory.mem_unit;
    // Dividing last loses less to truncation: for 9 bytes, 36 / 5 gives 7, while 9 / 5 * 4 would
    // give 4.
    return static_cast<uint64_t>(installed * 4 / 5);
}

TEST(Library, ReportsItsVersion)
{
    EXPECT_EQ(std::string(Quarn::GetVersion().c_str()), "0.1.104.0");
}

TEST(Library, CountsTheBuffersThatFitIntoFourFifthsOfTheMemory)
{
    const uint64_t usable = UsableMemory();
    EXPECT_EQ(Quarn::CalculateMaximumNumberOfBuffers(usable), 1u);
    // An odd total does no harm: with 7 usable bytes the half is 3, and 7 / 3 is still 2.
    EXPECT_EQ(Quarn::CalculateMaximumNumberOfBuffers(usable / 2), 2u);
    EXPECT_EQ(Quarn::CalculateMaximumNumberOfBuffers(1), usable);
    EXPECT_EQ(Outcome([] { Quarn::CalculateMaximumNumberOfBuffers(0); }, false),
              "Cannot calculate maximum number of buffers with a packet size of 0");
    EXPECT_THROW(Quarn::CalculateMaximumNumberOfBuffers(0), GenICam_3_3_TAVIX::RuntimeException);
    // One byte too many brings the quotient down to 0, which is reported as an exception and not
    // returned.
    EXPECT_EQ(Outcome([&] { Quarn::CalculateMaximumNumberOfBuffers(usable + 1); }, false),
              "Insufficient memory found while calculating maximum number of buffers (maximum number of buffers is 0)");
    EXPECT_THROW(Quarn::CalculateMaximumNumberOfBuffers(usable + 1), GenICam_3_3_TAVIX::BadAllocException);
}

} // namespace
