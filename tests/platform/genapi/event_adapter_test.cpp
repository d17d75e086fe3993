/*
 * Builds event messages byte by byte, hands them to CEventAdapterGEV and checks the values,
 * readability and callbacks of the event nodes. Wire writes big-endian fields, Item and
 * ExtendedItem use it for one event, Join puts events together and Message adds the header.
 * EventDevice ties a node map to an adapter and counts callbacks, so that each table case starts
 * with no event received. The last test uses a camera description from disk and is skipped where
 * that file does not exist.
 */
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GenApi/GenApi.h"
#include "GenApiTestSupport.h"

namespace {

using genapi_test::Description;
using genapi_test::MapFromXml;
using genapi_test::NodeMapPtr;

std::string EventReg(const char* name, const char* port, int address, int length)
{
    return std::string("<IntReg Name=\"") + name + "\"><Address>" + std::to_string(address) + "</Address><Length>" +
           std::to_string(length) + "</Length><AccessMode>RO</AccessMode><pPort>" + port +
           "</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n";
}

// Two events laid out as descriptions address them: block ID at 6, timestamp at 8,
// the data of an EVENTDATA message from 16 on.
std::string EventDescription()
{
    // Register addresses equal the offsets in a 16-byte Item, and the EventID texts are
    // hexadecimal, so 9001 matches the item ID 0x9001.
    return Description(EventReg("ExposureEndFrameID", "ExposureEndPort", 6, 2) +
                       EventReg("ExposureEndTimestamp", "ExposureEndPort", 8, 8) +
                       "<Port Name=\"ExposureEndPort\"><EventID>9001</EventID></Port>\n" +
                       EventReg("ErrorTimestamp", "ErrorPort", 8, 8) + EventReg("ErrorCode", "ErrorPort", 16, 4) +
                       "<Port Name=\"ErrorPort\"><EventID>0004</EventID></Port>\n");
}

struct Wire {
    std::vector<uint8_t> bytes;
    Wire& U16(uint64_t v) { return Big(v, 2); }
    Wire& U32(uint64_t v) { return Big(v, 4); }
    Wire& U64(uint64_t v) { return Big(v, 8); }
    Wire& Bytes(const std::vector<uint8_t>& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    Wire& Big(uint64_t v, int n)
    {
        // High byte first: Big(0x1234, 2) appends 0x12 and then 0x34. Bits of v above n bytes are
        // dropped.
        for (int i = n - 1; i >= 0; --i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
};

constexpr uint16_t kEvent = 0x00C0;
constexpr uint16_t kEventData = 0x00C2;
constexpr uint8_t kExtended = 0x10;

std::vector<uint8_t> Item(uint16_t id, uint16_t block, uint64_t timestamp)
{
    return Wire().U16(0).U16(id).U16(0xFFFF).U16(block).U64(timestamp).bytes;
}

std::vector<uint8_t> ExtendedItem(uint16_t id, uint64_t block, uint64_t timestamp, const std::vector<uint8_t>& data = {})
{
    // The first field holds the size of the whole item, 24 header bytes plus data, so four data
    // bytes give 28; the next item starts that far on. Block ID and timestamp stand at 8 and 16
    // here, not at 6 and 8 as the registers address them, so the adapter has to bring them into
    // the shorter form.
    return Wire().U16(24 + data.size()).U16(id).U16(0xFFFF).U16(0).U64(block).U64(timestamp).Bytes(data).bytes;
}

std::vector<uint8_t> Message(uint8_t flags, uint16_t command, const std::vector<uint8_t>& payload)
{
    // The header takes 8 bytes, with the payload length in bytes 4 and 5, the low one of which a
    // malformed case below patches.
    return Wire().Big(0x42, 1).Big(flags, 1).U16(command).U16(payload.size()).U16(7).Bytes(payload).bytes;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct EventDevice {
    NodeMapPtr map = MapFromXml(EventDescription());
    // Declared after map because it is built from map.get(); members are destroyed in reverse, so
    // the adapter goes first.
    GenApi::CEventAdapterGEV adapter{map.get()};
    int exposureCallbacks = 0;
    int errorCallbacks = 0;

    EventDevice()
    {
        // The callbacks capture this, so an EventDevice has to stay at its address once
        // constructed.
        GenApi::Register(map->GetNode("ExposureEndTimestamp"), [this](GenApi::INode*) { ++exposureCallbacks; });
        GenApi::Register(map->GetNode("ErrorCode"), [this](GenApi::INode*) { ++errorCallbacks; },
                         GenApi::cbPostOutsideLock);
    }
    ~EventDevice() { adapter.DetachNodeMap(); }
    void Deliver(const std::vector<uint8_t>& message)
    {
        adapter.DeliverMessage(message.data(), static_cast<uint32_t>(message.size()));
    }
    bool Readable(const char* name) { return GenApi::IsReadable(map->GetNode(name)); }
    int64_t Value(const char* name) { return GenApi::CIntegerPtr(map->GetNode(name))->GetValue(); }
};

TEST(EventAdapter, MessagesUpdateTheEventNodesAndFireCallbacks)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> message;
        int64_t frameId, exposureTimestamp; // -1: the exposure event did not arrive
        int64_t errorTimestamp, errorCode;  // -1: the error event (or its data) did not arrive
    };
    const std::vector<uint8_t> errorData = {0, 0, 0x10, 0x01};
    // A plain EVENT holds items of 16 bytes each, while EVENTDATA here holds one item whose data
    // runs to the end of the payload; 0, 0, 0x10, 0x01 at offset 16 reads as 0x1001. The first
    // extended case has a 64-bit block ID, and the two-byte frame ID register shows its low 16
    // bits, 0xCDEF.
    const Case cases[] = {
        {"EVENT with one item", Message(0, kEvent, Item(0x9001, 12, 5000)), 12, 5000, -1, -1},
        {"EVENT with two items", Message(0, kEvent, Join(Item(0x9001, 3, 70), Item(0x0004, 0, 80))), 3, 70, 80, -1},
        {"EVENTDATA with data", Message(0, kEventData, Join(Item(0x0004, 0, 90), errorData)), -1, -1, 90, 0x1001},
        {"extended EVENT", Message(kExtended, kEvent, ExtendedItem(0x9001, 0x1234567890ABCDEFull, 1ull << 40)),
         0xCDEF, 1ll << 40, -1, -1},
        {"extended EVENT with two items",
         Message(kExtended, kEvent, Join(ExtendedItem(0x0004, 1, 11), ExtendedItem(0x9001, 2, 22))), 2, 22, 11, -1},
        {"extended EVENTDATA", Message(kExtended, kEventData, ExtendedItem(0x0004, 9, 33, errorData)), -1, -1, 33,
         0x1001},
        {"event ID not in the map", Message(0, kEvent, Item(0x1234, 1, 1)), -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventDevice device;
        device.Deliver(c.message);
        EXPECT_EQ(device.Readable("ExposureEndTimestamp"), c.exposureTimestamp >= 0);
        EXPECT_EQ(device.exposureCallbacks > 0, c.exposureTimestamp >= 0);
        if (c.exposureTimestamp >= 0) {
            EXPECT_EQ(device.Value("ExposureEndFrameID"), c.frameId);
            EXPECT_EQ(device.Value("ExposureEndTimestamp"), c.exposureTimestamp);
        }
        EXPECT_EQ(device.Readable("ErrorTimestamp"), c.errorTimestamp >= 0);
        // ErrorCode's callback is expected with any error event, even one without data, although
        // the node then cannot be read.
        EXPECT_EQ(device.errorCallbacks > 0, c.errorTimestamp >= 0);
        if (c.errorTimestamp >= 0) {
            EXPECT_EQ(device.Value("ErrorTimestamp"), c.errorTimestamp);
        }
        if (c.errorCode >= 0) {
            EXPECT_EQ(device.Value("ErrorCode"), c.errorCode);
        } else if (c.errorTimestamp >= 0) { // an event without data has nothing at offset 16
            EXPECT_THROW(device.Value("ErrorCode"), GenICam::GenericException);
        }
    }
}

TEST(EventAdapter, ShortOrMalformedMessagesAreIgnored)
{
    const std::vector<uint8_t> good = Message(0, kEvent, Item(0x9001, 1, 1));
    std::vector<uint8_t> wrongKey = good;
    wrongKey[0] = 0x43;
    std::vector<uint8_t> lengthPastEnd = good;
    // Byte 5 is the low half of the length: 17 is claimed where 16 bytes follow.
    lengthPastEnd[5] = 17;
    // The header still claims 16 payload bytes, but 15 remain.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
    std::vector<uint8_t> oversized = ExtendedItem(0x9001, 1, 1);
    // The size field becomes 200 although only 24 bytes are present.
    oversized[0] = 0;
    oversized[1] = 200;
    // Two cases start with a complete item for 0x9001 and go wrong only after it: the item and a
    // half with 24 bytes of payload, and the extended one followed by a size of 4. Since no
    // callback may fire, the whole message has to be checked before its first event is delivered.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 7)},
        {"header only", Message(0, kEvent, {})},
        {"wrong key", wrongKey},
        {"length past the end", lengthPastEnd},
        {"truncated item", truncated},
        {"item and a half", Message(0, kEvent, Join(Item(0x9001, 1, 1), std::vector<uint8_t>(8, 0)))},
        {"unknown command", Message(0, 0x0080, Item(0x9001, 1, 1))},
        {"EVENTDATA shorter than an item", Message(0, kEventData, std::vector<uint8_t>(12, 0))},
        {"extended item shorter than its header", Message(kExtended, kEvent, Item(0x9001, 1, 1))},
        {"extended size past the end", Message(kExtended, kEvent, oversized)},
        {"extended size below the header",
         Message(kExtended, kEvent, Join(ExtendedItem(0x9001, 1, 1), Wire().U16(4).U16(0x9001).bytes))},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        EventDevice device;
        device.Deliver(message);
        EXPECT_FALSE(device.Readable("ExposureEndTimestamp"));
        EXPECT_EQ(device.exposureCallbacks, 0);
    }
    EventDevice device;
    // A null pointer has to be ignored even when the size says there are bytes.
    device.adapter.DeliverMessage(nullptr, 100);
    EXPECT_FALSE(device.Readable("ExposureEndTimestamp"));
}

TEST(EventAdapter, LaterEventsReplaceEarlierOnesAndDetachingEndsThem)
{
    EventDevice device;
    device.Deliver(Message(0, kEvent, Item(0x9001, 1, 100)));
    device.Deliver(Message(0, kEvent, Item(0x9001, 2, 200)));
    EXPECT_EQ(device.Value("ExposureEndTimestamp"), 200);
    EXPECT_EQ(device.exposureCallbacks, 2);
    // The destructor of EventDevice detaches once more, so DetachNodeMap has to bear a second
    // call.
    device.adapter.DetachNodeMap();
    EXPECT_FALSE(device.Readable("ExposureEndTimestamp"));
    device.Deliver(Message(0, kEvent, Item(0x9001, 3, 300)));
    EXPECT_FALSE(device.Readable("ExposureEndTimestamp"));
}

TEST(EventAdapter, EventOfARealCameraDescription)
{
    const std::filesystem::path file = "/work/shared/genicam-xml/basler_acA1920-25gm.xml";
    if (!std::filesystem::exists(file))
        GTEST_SKIP() << "camera descriptions are not on this machine";
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    NodeMapPtr map = MapFromXml(xml);
    GenApi::CEventAdapterGEV adapter(map.get());
    const std::vector<uint8_t> message = Message(0, kEvent, Item(0x0004, 77, 123456789));
    adapter.DeliverMessage(message.data(), static_cast<uint32_t>(message.size()));
    EXPECT_EQ(GenApi::CIntegerPtr(map->GetNode("ExposureEndEventTimestamp"))->GetValue(), 123456789);
    EXPECT_EQ(GenApi::CIntegerPtr(map->GetNode("ExposureEndEventFrameID"))->GetValue(), 77);
    adapter.DetachNodeMap();
}

} // namespace
