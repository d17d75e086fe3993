/*
 * Checks that HandleArena hands out new addresses even after Free, and that a page loses its
 * memory once its records are all free, as seen by the kernel through mincore.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "producer/api/HandleArena.h"

namespace {

using GenTL::HandleArena;

constexpr size_t kRecord = 16;

size_t PageBytes()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Whether the page holding address has memory behind it now.
bool Resident(const void* address)
{
    // mincore wants a page-aligned address: with 4096-byte pages, 0x5010 becomes 0x5000. The page
    // must still be mapped after its memory is gone, or the call fails.
    const auto page = reinterpret_cast<uintptr_t>(address) & ~(uintptr_t{PageBytes()} - 1);
    unsigned char state = 0;
    EXPECT_EQ(mincore(reinterpret_cast<void*>(page), PageBytes(), &state), 0);
    return (state & 1) != 0;
}

TEST(HandleArenaTest, NoAddressComesTwiceAcrossRegions)
{
    // Small regions, so that the records run through several of them.
    HandleArena arena(kRecord, 4 * PageBytes());
    std::set<void*> seen;
    for (int i = 0; i < 2000; ++i) {
        void* record = arena.Allocate();
        ASSERT_TRUE(seen.insert(record).second) << i;
        std::memset(record, 0xA5, kRecord);
        arena.Free(record);
    }
}

TEST(HandleArenaTest, APageGivesItsMemoryBackOnceAllItsRecordsAreFree)
{
    HandleArena arena(kRecord, 4 * PageBytes());
    // With 4096-byte pages this is 256 records. The test relies on the arena's first record
    // starting a page.
    const size_t perPage = PageBytes() / kRecord;
    std::vector<void*> page;
    for (size_t i = 0; i < perPage; ++i)
        page.push_back(arena.Allocate());
    void* next = arena.Allocate(); // the next page, kept
    for (void* record : page)
        std::memset(record, 0xA5, kRecord);
    std::memset(next, 0xA5, kRecord);

    // Stops one short, so the last record alone keeps the page resident.
    for (size_t i = 0; i + 1 < perPage; ++i)
        arena.Free(page[i]);
    EXPECT_TRUE(Resident(page.front())) << "one record of the page still lives";
    arena.Free(page.back());
    EXPECT_FALSE(Resident(page.front()));
    EXPECT_TRUE(Resident(next));
    arena.Free(next);
}

} // namespace
