// The choice of a device's stream channel from the camera's and the producer's
// features, over node maps in memory.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "Quarn/GenApiCustom.h"
#include "platform/genapi/GenApiTestSupport.h"
#include "sdk/device/StreamControl.h"
#include "sdk/nodes/NodeTestSupport.h"

namespace {

using nodetest::Outcome;

// How a camera or producer feature appears in its node map.
enum class Feature { kAbsent, kNotImplemented, kNotAvailable, kPresent };

// Register addresses in the memory port, four bytes apart because each register is read and
// written as four bytes. The first four belong to the camera's map, the last to the producer's,
// which has a port of its own.
constexpr int kTcpEnableAt = 0x0;
constexpr int kProtocolAt = 0x4;
constexpr int kEventFormatAt = 0x8;
constexpr int kLockedAt = 0xC;
constexpr int kMultipartAt = 0x10;

// Gives the XML that makes a node unimplemented or unavailable by pointing that property at the
// constant node Zero. An absent feature yields the same empty string as a present one, so the
// caller has to leave the node out itself.
std::string Availability(Feature feature)
{
    switch (feature) {
    case Feature::kNotImplemented:
        return "<pIsImplemented>Zero</pIsImplemented>";
    case Feature::kNotAvailable:
        return "<pIsAvailable>Zero</pIsAvailable>";
    default:
        return "";
    }
}

// Describes a Boolean backed by its own register, so a test changes the feature by poking memory:
// TCPEnable reads TCPEnableReg, where 1 is true and 0 is false. An absent feature gets neither
// node nor register.
std::string BooleanXml(const std::string& name, Feature feature, int address)
{
    if (feature == Feature::kAbsent)
        return "";
    return "<Boolean Name=\"" + name + "\">" + Availability(feature) + "<pValue>" + name +
           "Reg</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>\n" +
           nodetest::IntReg(name + "Reg", address, "RW");
}

// Unlike BooleanXml this takes no Feature: the enumeration it describes is implemented and
// available, and a caller that wants it absent adds an empty string instead.
std::string EnumerationXml(const std::string& name, const std::string& entries, int address)
{
    return "<Enumeration Name=\"" + name + "\">" + entries + "<pValue>" + name + "Reg</pValue></Enumeration>\n" +
           nodetest::IntReg(name + "Reg", address, "RW");
}

const std::string kProtocolEntries = "<EnumEntry Name=\"UDP\"><Value>0</Value></EnumEntry>"
                                     "<EnumEntry Name=\"TCP\"><Value>1</Value></EnumEntry>"
                                     "<EnumEntry Name=\"RDMA\"><Value>2</Value></EnumEntry>";
const std::string kEventEntries = "<EnumEntry Name=\"EVT3_0\"><Value>0</Value></EnumEntry>"
                                  "<EnumEntry Name=\"EVT2_1\"><Value>1</Value></EnumEntry>";

// A node map in memory with the registers set as given.
struct MemoryMap {
    // The Zero node goes into each map, since the fragments from Availability refer to it by name.
    // It also keeps the description from being empty when no feature is asked for.
    explicit MemoryMap(const std::string& nodes)
        : map(genapi_test::MapFromXml(
              genapi_test::Description("<Integer Name=\"Zero\"><Value>0</Value></Integer>\n" + nodes)))
    {
        map->Connect(&port);
    }
    // Stores the value in the last of four bytes, most significant byte first, so 2 becomes 0, 0,
    // 0, 2. Values must lie within 0 to 255, because the cast drops higher bits and Get reads back
    // that one byte.
    void Set(int address, int value) { port.Poke(address, {0, 0, 0, static_cast<uint8_t>(value)}); }
    int Get(int address) const { return port.Peek(address, 4)[3]; }

    // Declared before the map, which is connected to its address: members are destroyed in reverse
    // order, so the port outlives the map.
    genapi_test::MemoryPort port;
    genapi_test::NodeMapPtr map;
};

// An empty optional leaves the node out of the camera's map, whereas 0 puts it there with the
// value 0. The two can lead to different results, as the cases with and without a protocol show.
struct SelectionCase {
    // Becomes the last part of the test's name, so it has to be unique among the cases and free of
    // spaces and punctuation.
    const char* name;
    Feature tcpEnable = Feature::kAbsent;
    int tcpEnabled = 0;
    std::optional<int> protocol = std::nullopt; // entry value of TransportStreamProtocol: 0 UDP, 1 TCP, 2 RDMA
    std::optional<int> eventFormat = std::nullopt; // 0 EVT3_0, 1 EVT2_1
    std::optional<int> locked = std::nullopt; // TLParamsLocked
    Feature multipart = Feature::kAbsent;
    int multipartEnabled = 0;
    // Channels count from 0, so channel 3 needs at least four streams and channel 4 needs five.
    size_t streams = 3;
    std::string expected; // the channel, or the exception's message
};

// GoogleTest calls this to show a case in its messages, in place of the raw bytes of the struct.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

// Fills the registers, then turns either ending of the call into one string, so a case can expect
// a channel or an exception in the same field. Registers whose node was left out are written too,
// which has no effect on the choice as no node reads them.
std::string Selected(const SelectionCase& c, MemoryMap& camera, MemoryMap& tlDevice)
{
    camera.Set(kTcpEnableAt, c.tcpEnabled);
    camera.Set(kProtocolAt, c.protocol.value_or(0));
    camera.Set(kEventFormatAt, c.eventFormat.value_or(0));
    camera.Set(kLockedAt, c.locked.value_or(0));
    tlDevice.Set(kMultipartAt, c.multipartEnabled);
    std::string result;
    // GenApi's own null-pointer message names no class.
    const std::string outcome = Outcome(
        [&] { result = std::to_string(Quarn::GetStreamNumber(camera.map.get(), tlDevice.map.get(), c.streams)); },
        false);
    // The result is set only when the call returned, so it is used only for "ok"; otherwise the
    // outcome carries the exception's text.
    return outcome == "ok" ? result : outcome;
}

class StreamSelection : public testing::TestWithParam<SelectionCase> {};

TEST_P(StreamSelection, PicksTheChannelTheFeaturesAskFor)
{
    const SelectionCase& c = GetParam();
    // The nodes have to be settled here, as the map is built from the XML once; Selected changes
    // only register values afterwards.
    MemoryMap camera(BooleanXml("TCPEnable", c.tcpEnable, kTcpEnableAt) +
                     (c.protocol ? EnumerationXml("TransportStreamProtocol", kProtocolEntries, kProtocolAt) : "") +
                     (c.eventFormat ? EnumerationXml("EventFormat", kEventEntries, kEventFormatAt) : "") +
                     (c.locked ? nodetest::IntReg("TLParamsLocked", kLockedAt, "RW") : ""));
    MemoryMap tlDevice(BooleanXml("StreamMultipartEnable", c.multipart, kMultipartAt));
    EXPECT_EQ(Selected(c, camera, tlDevice), c.expected);
}

// Joined around the entry's name, as in "RuntimeException: Unsupported Transport Stream Protocol:
// RDMA (Device, GetStreamNumber)".
const std::string kProtocolRefused = "RuntimeException: Unsupported Transport Stream Protocol: ";
const std::string kFrame = " (Device, GetStreamNumber)";

// The cases pin an order of precedence. An event format decides first: EVT3_0 with four streams
// gives 3 although multipart and TCP are both on. Multipart comes next and gives 4, or an
// exception when only four streams exist; it does not fall back to the transport. After that
// TCPEnable counts: absent or unimplemented gives 0 whatever the protocol says, while unavailable
// or false follows the protocol's entry. TCPEnable true needs two streams for channel 1, and with
// one stream the result is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamSelection,
    testing::Values(
        SelectionCase{.name = "NothingDescribedIsUdp", .expected = "0"},
        SelectionCase{.name = "Evt30WithFourStreams", .tcpEnable = Feature::kPresent, .tcpEnabled = 1,
                      .eventFormat = 0, .multipart = Feature::kPresent, .multipartEnabled = 1, .streams = 4,
                      .expected = "3"},
        SelectionCase{.name = "Evt30WithThreeStreams", .eventFormat = 0, .streams = 3,
                      .expected = "RuntimeException: Unsupported Event Format type: EVT3_0" + kFrame},
        SelectionCase{.name = "OtherEventFormat", .eventFormat = 1, .streams = 5,
                      .expected = "RuntimeException: Unsupported Event Format type: EVT2_1" + kFrame},
        SelectionCase{.name = "MultipartWithFiveStreams", .tcpEnable = Feature::kPresent, .tcpEnabled = 1,
                      .multipart = Feature::kPresent, .multipartEnabled = 1, .streams = 5, .expected = "4"},
        SelectionCase{.name = "MultipartWithFourStreams", .multipart = Feature::kPresent, .multipartEnabled = 1,
                      .streams = 4, .expected = "RuntimeException: Unsupported Camera Detected" + kFrame},
        SelectionCase{.name = "MultipartOffLeavesTheTransport", .tcpEnable = Feature::kPresent, .tcpEnabled = 1,
                      .multipart = Feature::kPresent, .streams = 5, .expected = "1"},
        SelectionCase{.name = "MultipartNotAvailableLeavesTheTransport", .tcpEnable = Feature::kPresent,
                      .tcpEnabled = 1, .multipart = Feature::kNotAvailable, .multipartEnabled = 1, .streams = 5,
                      .expected = "1"},
        SelectionCase{.name = "NoTcpEnableIgnoresTheProtocol", .protocol = 1, .streams = 3, .expected = "0"},
        SelectionCase{.name = "TcpEnableNotImplemented", .tcpEnable = Feature::kNotImplemented, .tcpEnabled = 1,
                      .protocol = 1, .expected = "0"},
        SelectionCase{.name = "TcpEnableNotAvailableFollowsTheProtocol", .tcpEnable = Feature::kNotAvailable,
                      .protocol = 2, .streams = 3, .expected = "2"},
        SelectionCase{.name = "TcpEnableNotAvailableWithoutProtocol", .tcpEnable = Feature::kNotAvailable,
                      .streams = 3, .expected = "0"},
        SelectionCase{.name = "TcpEnabledWithoutProtocolAndTwoStreams", .tcpEnable = Feature::kPresent,
                      .tcpEnabled = 1, .streams = 2, .expected = "1"},
        SelectionCase{.name = "TcpEnabledWithoutProtocolAndOneStream", .tcpEnable = Feature::kPresent,
                      .tcpEnabled = 1, .streams = 1, .expected = "0"},
        SelectionCase{.name = "TcpEnabledWithProtocolAndOneStream", .tcpEnable = Feature::kPresent, .tcpEnabled = 1,
                      .protocol = 0, .locked = 0, .streams = 1, .expected = "0"},
        SelectionCase{.name = "TcpEnabledWithoutTLParamsLocked", .tcpEnable = Feature::kPresent, .tcpEnabled = 1,
                      .protocol = 0, .streams = 2, .expected = "NULL pointer dereferenced"},
        SelectionCase{.name = "RdmaWithTwoStreams", .tcpEnable = Feature::kPresent, .protocol = 2, .streams = 2,
                      .expected = kProtocolRefused + "RDMA" + kFrame},
        SelectionCase{.name = "UdpWithoutStreams", .tcpEnable = Feature::kPresent, .protocol = 0, .streams = 0,
                      .expected = kProtocolRefused + "UDP" + kFrame},
        SelectionCase{.name = "TcpEntryWithTwoStreams", .tcpEnable = Feature::kPresent, .protocol = 1, .streams = 2,
                      .expected = "1"}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

TEST(StreamSelectionMaps, WithoutMapsOrWithOnlyTheProducersTheFeaturesThatAreThereDecide)
{
    // Null maps count as maps without features, so the result is channel 0 even though five
    // streams exist.
    EXPECT_EQ(Quarn::GetStreamNumber(nullptr, nullptr, 5), 0);
    MemoryMap tlDevice(BooleanXml("StreamMultipartEnable", Feature::kPresent, kMultipartAt));
    tlDevice.Set(kMultipartAt, 1);
    EXPECT_EQ(Quarn::GetStreamNumber(nullptr, tlDevice.map.get(), 5), 4);
}

// With TCPEnable true the camera is switched to TCP while its transport
// parameters are unlocked; the channel is TCP either way.
TEST(StreamSelectionMaps, TcpEnableSwitchesAnUnlockedCameraToTcp)
{
    for (const int locked : {0, 1}) {
        SCOPED_TRACE(locked);
        // Built anew in each pass, so a protocol written while unlocked cannot carry over into the
        // locked pass. The protocol register is not set here and starts at 0, the UDP entry.
        MemoryMap camera(BooleanXml("TCPEnable", Feature::kPresent, kTcpEnableAt) +
                         EnumerationXml("TransportStreamProtocol", kProtocolEntries, kProtocolAt) +
                         nodetest::IntReg("TLParamsLocked", kLockedAt, "RW"));
        camera.Set(kTcpEnableAt, 1);
        camera.Set(kLockedAt, locked);
        // Two streams are the fewest with which channel 1 exists.
        EXPECT_EQ(Quarn::GetStreamNumber(camera.map.get(), nullptr, 2), 1);
        // Reads the register behind the node map's back, so it shows whether the switch reached
        // the camera's memory: 1 after the unlocked pass, still 0 after the locked one.
        EXPECT_EQ(camera.Get(kProtocolAt), locked == 0 ? 1 : 0);
    }
}

} // namespace
