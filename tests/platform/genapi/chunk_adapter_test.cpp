/*
 * Feeds hand-built buffers to CChunkAdapterGEV and checks which chunk features of a node map
 * become available and what they read. ChunkDescription supplies the XML for the map, while Layout
 * appends data and trailers in buffer order. The first test runs each LayoutCase on a new map and
 * adapter, through CheckBufferLayout and then AttachBuffer. The second takes one adapter through
 * attach, update, write, detach and a refused attach, and the third passes a node map class of its
 * own to the constructor.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GenApi/GenApi.h"
#include "GenApiTestSupport.h"

namespace {

using genapi_test::Description;
using genapi_test::MapFromXml;
using genapi_test::NodeMapPtr;

// Each register sits at address 0 of its own port, so it reads the first bytes of the chunk bound
// to that port. With four bytes big-endian, the data 0, 0, 2, 0x80 reads as 2 * 256 + 128 = 640.
std::string ChunkReg(const char* name, const char* port, int length)
{
    return std::string("<IntReg Name=\"") + name + "\"><Address>0</Address><Length>" + std::to_string(length) +
           "</Length><AccessMode>RW</AccessMode><pPort>" + port +
           "</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n";
}

std::string ChunkDescription()
{
    // The IDs are written as bare hex digits, with a 0x prefix and leading zeros, and as one
    // digit; they must parse to kWidth, kCounter and kFlag for the chunks below to bind.
    return Description(ChunkReg("ChunkWidth", "WidthPort", 4) + "<Port Name=\"WidthPort\"><ChunkID>0A0B0C0D</ChunkID></Port>\n" +
                       ChunkReg("ChunkCounter", "CounterPort", 8) +
                       "<Port Name=\"CounterPort\"><ChunkID>0x00000002</ChunkID></Port>\n" +
                       ChunkReg("ChunkFlag", "FlagPort", 4) + "<Port Name=\"FlagPort\"><ChunkID>3</ChunkID></Port>\n");
}

// Appends one chunk: its data, then the big-endian ID and length.
struct Layout {
    std::vector<uint8_t> bytes;

    Layout& Raw(std::vector<uint8_t> data)
    {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    Layout& Trailer(uint32_t id, uint32_t length)
    {
        for (uint32_t word : {id, length})
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes.push_back(static_cast<uint8_t>(word >> shift));
        return *this;
    }
    Layout& Chunk(uint32_t id, std::vector<uint8_t> data)
    {
        // Measured before the move below, which leaves the vector's content unspecified.
        const auto length = static_cast<uint32_t>(data.size());
        return Raw(std::move(data)).Trailer(id, length);
    }
};

constexpr uint32_t kWidth = 0x0A0B0C0D;
constexpr uint32_t kCounter = 2;
constexpr uint32_t kFlag = 3;

struct LayoutCase {
    const char* name;
    Layout layout;
    // When false, the test expects the layout error and does not look at the three fields that
    // follow.
    bool valid;
    std::map<std::string, int64_t> values; // readable features and their values
    std::vector<std::string> readFails;    // features bound to chunks too short for them
    int attached;
};

std::vector<LayoutCase> LayoutCases()
{
    // A trailer follows its data, so chunks can be located only from the end backwards. In the
    // length past the start case, 12 bytes less the 8-byte trailer leave 4, but the trailer claims
    // 8. A length of 0xFFFFFFFC is a multiple of 4, and adding the 8 trailer bytes in 32 bits
    // would wrap to 4 and seem to fit. The truncated trailer case has 4 bytes left over, too few
    // for another trailer.
    return {
        {"one chunk", Layout().Chunk(kWidth, {0, 0, 2, 0x80}), true, {{"ChunkWidth", 640}}, {}, 1},
        {"several chunks with image data first",
         Layout().Chunk(1, std::vector<uint8_t>(16, 0xAA)).Chunk(kWidth, {0, 0, 1, 0}).Chunk(kCounter, {0, 0, 0, 0, 0, 0, 0, 9}),
         true,
         {{"ChunkWidth", 256}, {"ChunkCounter", 9}},
         {},
         2},
        {"zero-length chunk", Layout().Chunk(kWidth, {0, 0, 0, 4}).Chunk(kFlag, {}), true, {{"ChunkWidth", 4}}, {"ChunkFlag"}, 2},
        {"chunk shorter than its register", Layout().Chunk(kCounter, {0, 0, 0, 1}), true, {}, {"ChunkCounter"}, 1},
        {"ID not in the map", Layout().Chunk(0xDEADBEEF, {1, 2, 3, 4}), true, {}, {}, 0},
        {"length past the start", Layout().Raw({0, 0, 0, 1}).Trailer(kWidth, 8), false, {}, {}, 0},
        {"length near 2^32", Layout().Raw({0, 0, 0, 1}).Trailer(kWidth, 0xFFFFFFFC), false, {}, {}, 0},
        {"length not a multiple of 4", Layout().Chunk(kWidth, {1, 2, 3}), false, {}, {}, 0},
        {"truncated trailer before the first chunk", Layout().Raw({0, 0, 0, 0}).Chunk(kWidth, {0, 0, 0, 1}), false, {}, {}, 0},
        {"shorter than one trailer", Layout().Raw({0, 0, 0, 0}), false, {}, {}, 0},
        {"empty buffer", Layout(), false, {}, {}, 0},
    };
}

bool Available(GenApi::INodeMap& map, const char* name)
{
    return GenApi::IsAvailable(map.GetNode(name));
}

int64_t Value(GenApi::INodeMap& map, const std::string& name)
{
    return GenApi::CIntegerPtr(map.GetNode(name.c_str()))->GetValue();
}

TEST(ChunkAdapter, CraftedLayoutsGiveTheirValuesOrTheLayoutError)
{
    for (LayoutCase& c : LayoutCases()) {
        SCOPED_TRACE(c.name);
        NodeMapPtr map = MapFromXml(ChunkDescription());
        GenApi::CChunkAdapterGEV adapter(map.get(), -1);
        // The exact allocation, so that ASan reports any read past either end.
        std::vector<uint8_t> buffer = c.layout.bytes;
        // Passes a definite null for the empty case, since data() of an empty vector may or may
        // not be null.
        uint8_t* data = buffer.empty() ? nullptr : buffer.data();
        const auto length = static_cast<int64_t>(buffer.size());
        EXPECT_EQ(adapter.CheckBufferLayout(data, length), c.valid);
        GenApi::AttachStatistics_t statistics;
        if (!c.valid) {
            try {
                adapter.AttachBuffer(data, length, &statistics);
                ADD_FAILURE() << "layout accepted";
            } catch (const GenICam::RuntimeException& e) {
                EXPECT_NE(std::string(e.what()).find("Invalid layout of buffer attached to chunk parser!"),
                          std::string::npos);
            }
            continue;
        }
        adapter.AttachBuffer(data, length, &statistics);
        // Counts the ports of the map, so it stays 3 even when the buffer holds no chunk for them.
        EXPECT_EQ(statistics.NumChunkPorts, 3);
        EXPECT_EQ(statistics.NumAttachedChunks, c.attached);
        for (const char* name : {"ChunkWidth", "ChunkCounter", "ChunkFlag"}) {
            // A chunk too short for its register still makes the feature available; the shortage
            // shows only when the value is read, as checked below.
            const bool bound = c.values.count(name) || std::count(c.readFails.begin(), c.readFails.end(), name);
            EXPECT_EQ(Available(*map, name), bound) << name;
        }
        for (const auto& [name, value] : c.values)
            EXPECT_EQ(Value(*map, name), value) << name;
        for (const std::string& name : c.readFails)
            EXPECT_THROW(Value(*map, name), GenICam::GenericException) << name;
        // The buffer, declared last, is destroyed before the adapter and the map, so the binding
        // ends here while the bytes still exist.
        adapter.DetachNodeMap();
    }
}

TEST(ChunkAdapter, FeaturesFollowTheAttachedBufferAndWriteIntoIt)
{
    NodeMapPtr map = MapFromXml(ChunkDescription());
    GenApi::CChunkAdapterGEV adapter(map.get());
    std::vector<uint8_t> first = Layout().Chunk(kWidth, {0, 0, 0, 10}).bytes;
    std::vector<uint8_t> second = Layout().Chunk(kWidth, {0, 0, 0, 20}).bytes;
    int fired = 0;
    GenApi::Register(map->GetNode("ChunkWidth"), [&fired](GenApi::INode*) { ++fired; });

    adapter.AttachBuffer(first.data(), static_cast<int64_t>(first.size()));
    EXPECT_EQ(Value(*map, "ChunkWidth"), 10);
    EXPECT_GE(fired, 1);

    // Another buffer of the same layout: the cached value must not survive.
    adapter.UpdateBuffer(second.data());
    EXPECT_EQ(Value(*map, "ChunkWidth"), 20);

    // The write goes through to the attached buffer, high byte first, so 0x01020304 becomes 1, 2,
    // 3, 4 in second, while first keeps its 10.
    GenApi::CIntegerPtr(map->GetNode("ChunkWidth"))->SetValue(0x01020304);
    EXPECT_EQ(std::vector<uint8_t>(second.begin(), second.begin() + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(first[3], 10);

    adapter.DetachBuffer();
    EXPECT_FALSE(Available(*map, "ChunkWidth"));
    // Swapping the buffer relies on the layout of an attached one, and after DetachBuffer there is
    // none to reuse.
    EXPECT_THROW(adapter.UpdateBuffer(second.data()), GenICam::LogicalErrorException);

    // A refused layout must not leave the features on the previous buffer.
    adapter.AttachBuffer(first.data(), static_cast<int64_t>(first.size()));
    std::vector<uint8_t> broken = Layout().Trailer(kWidth, 64).bytes;
    EXPECT_THROW(adapter.AttachBuffer(broken.data(), static_cast<int64_t>(broken.size())), GenICam::RuntimeException);
    EXPECT_FALSE(Available(*map, "ChunkWidth"));

    adapter.AttachBuffer(first.data(), static_cast<int64_t>(first.size()));
    adapter.DetachNodeMap();
    EXPECT_FALSE(Available(*map, "ChunkWidth"));
}

TEST(ChunkAdapter, RefusesANodeMapOfAnotherLibrary)
{
    // The virtual functions are stubbed only so that an object can exist; the refusal is expected
    // from the constructor, before there is an adapter.
    struct ForeignMap : GenApi::INodeMap {
        void GetNodes(GenApi::NodeList_t&) const override {}
        GenApi::INode* GetNode(const GenICam::gcstring&) const override { return nullptr; }
        void InvalidateNodes() const override {}
        bool Connect(GenApi::IPort*, const GenICam::gcstring&) const override { return false; }
        bool Connect(GenApi::IPort*) const override { return false; }
        GenICam::gcstring GetDeviceName() override { return ""; }
        void Poll(int64_t) override {}
        uint64_t GetNumNodes() const override { return 0; }
    } foreign;
    EXPECT_THROW(GenApi::CChunkAdapterGEV adapter(&foreign), GenICam::InvalidArgumentException);
}

} // namespace
