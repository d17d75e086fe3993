// The plan of a scattered read: which packets are read straight into a
// block's memory, never an area past its end, and how an entry is made one
// datagram again.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "producer/gvsp/ScatterPlan.h"

namespace {

using GenTL::ScatterPlan;

constexpr int32_t kSlot = 200;
constexpr int32_t kHeader = 8;
constexpr uint64_t kPerPacket = 100;

TEST(ScatterPlanTest, PlansInPlaceOnlyWhatFitsTheMemoryAndTheSlots)
{
    struct Case {
        const char* name;
        uint64_t size;
        uint32_t first;
        uint32_t last;
        uint64_t perPacket;
        int32_t inPlace;
    };
    const Case cases[] = {
        {"the whole block", 1000, 1, 100, kPerPacket, 10},
        {"up to the last id", 1000, 3, 5, kPerPacket, 3},
        {"a partial last packet is read whole", 950, 1, 100, kPerPacket, 9},
        {"the rest of the block", 1000, 9, 100, kPerPacket, 2},
        {"past the end", 1000, 11, 100, kPerPacket, 0},
        {"the leader's id", 1000, 0, 100, kPerPacket, 0},
        {"no ids left", 1000, 6, 5, kPerPacket, 0},
        {"memory smaller than a packet", 99, 1, 100, kPerPacket, 0},
        {"no payload per packet", 1000, 1, 100, 0, 0},
        {"a datagram larger than a slot", 100000, 1, 100, kSlot - kHeader + 1, 0},
        {"at most a batch", 1000000, 1, 100000, kPerPacket, ScatterPlan::kMaxEntries},
        {"ids near the top", 1ull << 40, 0xFFFFFFF0u, 0xFFFFFFFFu, kPerPacket, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScatterPlan plan(kSlot);
        uint8_t* memory = reinterpret_cast<uint8_t*>(0x10000);  // never written: only the plan is looked at
        EXPECT_EQ(plan.Plan(memory, c.size, c.first, c.last, c.perPacket, kHeader, 2), c.inPlace);
        EXPECT_EQ(plan.InPlace(), c.inPlace);
        EXPECT_EQ(plan.Entries(), std::min(c.inPlace + 2, ScatterPlan::kMaxEntries));
        for (int32_t i = 0; i < plan.Entries(); ++i) {
            const GenTL::ScatterRead& read = plan.Reads()[i];
            if (i < c.inPlace) {
                EXPECT_EQ(plan.PlannedId(i), c.first + static_cast<uint32_t>(i));
                EXPECT_EQ(read.headerSize, kHeader);
                EXPECT_EQ(read.payloadSize, static_cast<int32_t>(c.perPacket));
                const uint64_t offset = static_cast<uint64_t>(read.payload - memory);
                EXPECT_EQ(offset, (uint64_t{plan.PlannedId(i)} - 1) * c.perPacket) << i;
                EXPECT_LE(offset + c.perPacket, c.size) << i;
            } else {
                EXPECT_EQ(read.headerSize, kSlot) << i;
                EXPECT_EQ(read.payload, nullptr) << i;
            }
        }
    }
}

TEST(ScatterPlanTest, AnEntryReadInPlaceIsMadeOneDatagramOnce)
{
    std::vector<uint8_t> memory(1000, 0);
    ScatterPlan plan(kSlot);
    ASSERT_EQ(plan.Plan(memory.data(), memory.size(), 4, 10, kPerPacket, kHeader, 2), 7);
    // What a read would leave: a header in the slot, 60 payload bytes in the memory.
    GenTL::ScatterRead& read = plan.Reads()[1];
    std::memset(read.header, 0x11, kHeader);
    std::memset(read.payload, 0x22, 60);
    read.headerReceived = kHeader;
    read.payloadReceived = 60;
    const GenTL::GvspDatagram whole = plan.Whole(1);
    ASSERT_EQ(whole.length, kHeader + 60);
    EXPECT_FALSE(whole.truncated);
    EXPECT_EQ(std::vector<uint8_t>(whole.data, whole.data + kHeader), std::vector<uint8_t>(kHeader, 0x11));
    EXPECT_EQ(std::vector<uint8_t>(whole.data + kHeader, whole.data + whole.length), std::vector<uint8_t>(60, 0x22));
    // Once copied out, the memory may be written over.
    std::memset(read.payload, 0x33, 60);
    EXPECT_EQ(plan.Whole(1).data[kHeader], 0x22);
    // A whole entry is its slot.
    GenTL::ScatterRead& last = plan.Reads()[plan.Entries() - 1];
    last.headerReceived = 30;
    EXPECT_EQ(plan.Whole(plan.Entries() - 1).length, 30);
    // Planning again starts the entries afresh.
    plan.PlanWhole(3);
    EXPECT_EQ(plan.Entries(), 3);
    EXPECT_EQ(plan.InPlace(), 0);
    EXPECT_EQ(plan.Reads()[1].headerReceived, 0);
}

} // namespace
