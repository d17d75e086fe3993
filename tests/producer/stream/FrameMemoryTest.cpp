// Image buffer memory: zeroed, usable to its last byte, and large buffers on
// 2 MB boundaries (where huge pages can back them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "producer/stream/FrameMemory.h"

namespace {

TEST(FrameMemoryTest, BuffersAreZeroedWholeAndLargeOnesStartOnHugePageBoundaries)
{
    constexpr size_t kHugePage = size_t{2} << 20;
    for (const size_t size : {size_t{0}, size_t{1}, size_t{4096}, kHugePage - 1, kHugePage, size_t{2592} * 1944,
                              size_t{9} << 20}) {
        SCOPED_TRACE(size);
        uint8_t* memory = GenTL::AllocateFrameMemory(size);
        ASSERT_NE(memory, nullptr);
        const size_t usable = std::max<size_t>(size, 1);
        EXPECT_TRUE(std::all_of(memory, memory + usable, [](uint8_t b) { return b == 0; }));
        memory[usable - 1] = 0xFF;
        if (size >= kHugePage) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % kHugePage, 0u);
        }
        GenTL::FreeFrameMemory(memory);
    }
    GenTL::FreeFrameMemory(nullptr);
}

} // namespace
