// The UDP stream channel's set-up against the camera simulator: the packet-size
// test, automatic and manual, over links of several sizes; multicast with
// control and as a listener on a channel another host set up.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "UdpStreamTestSupport.h"
#include "sim/GvcpProtocol.h"

namespace {

using namespace udpstreamtest;

// Two parameterised tests run real stream starts over a test network and judge them by what
// reached the camera. The simulator records the requests it receives, and the helpers below turn
// that record into lists of register writes. A test prepares the link and registers, applies the
// stream settings and announces buffers, and only then notes the request count, so writes made
// during preparation stay out of the comparison. After a successful start, frames must arrive
// whole before the stream is stopped; a refused start ends the test early, with no stop.
constexpr uint32_t kScp = 0x0D00;
constexpr uint32_t kScps = 0x0D04;
constexpr uint32_t kScda = 0x0D18;
constexpr uint32_t kFireAndDoNotFragment = 0xC0000000;
constexpr uint32_t kDoNotFragment = 0x40000000;
constexpr uint32_t kStreamGroup = 0xEF0A0A0A;  // 239.10.10.10

// The caller must leave four bytes from `at` on, as nothing is checked here. The first three bytes
// are widened before the shift, because a uint8_t would be promoted to int and a high byte shifted
// by 24 could reach its sign bit. Bytes EF 0A 0A 0A give 0xEF0A0A0A.
uint32_t BigEndian(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// The values the camera was sent for registers in [first, last] by its
// requests from index `since` on, in order, as (address, value).
std::vector<std::pair<uint32_t, uint32_t>> RegisterWrites(const quarn::sim::CameraSimulator& camera, size_t since,
                                                          uint32_t first, uint32_t last)
{
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    const std::vector<quarn::sim::RequestRecord> requests = camera.Server().Requests();
    for (size_t i = since; i < requests.size(); ++i) {
        const quarn::sim::RequestRecord& request = requests[i];
        if (request.command != quarn::sim::command::kWriteReg)
            continue;
        // The pairs follow the 8-byte GVCP header, four bytes of address and four of value, and
        // one request may carry several: a 24-byte datagram is read at 8 and 16. The bound drops
        // an incomplete last pair and keeps BigEndian inside the datagram.
        for (size_t at = 8; at + 8 <= request.datagram.size(); at += 8) {
            const uint32_t address = BigEndian(request.datagram, at);
            // Both ends count, so 0 to UINT32_MAX lets every address through and equal ends select
            // a single register.
            if (address >= first && address <= last)
                writes.emplace_back(address, BigEndian(request.datagram, at + 4));
        }
    }
    return writes;
}

// Repeated values are kept, so a size that is tried twice shows up as two entries.
std::vector<uint32_t> ValuesWritten(const quarn::sim::CameraSimulator& camera, size_t since, uint32_t address)
{
    std::vector<uint32_t> values;
    for (const auto& [written, value] : RegisterWrites(camera, since, address, address))
        values.push_back(value);
    return values;
}

std::string LastErrorText()
{
    GC_ERROR code = 0;
    std::string text(2048, '\0');
    // Goes in as the room available in the buffer.
    size_t size = text.size();
    if (GCGetLastError(&code, text.data(), &size) != GC_ERR_SUCCESS)
        return {};
    // Going through c_str() cuts the string at its first zero byte; returning `text` itself would
    // carry the padding up to 2048 characters.
    return text.c_str();
}

struct PacketSizeCase {
    const char* name;
    uint32_t mtu;               // of both ends of the link
    bool automatic;
    uint32_t cameraPacketSize;  // the camera's SCPS before the start
    int32_t started;
    // Compared whole, flag bits included. A case that starts successfully needs at least one
    // entry, because the test reads the last one.
    std::vector<uint32_t> scpsWrites;
    std::vector<const char*> errorTexts;  // parts of the error of a failed start
};

// GoogleTest finds this by argument-dependent lookup and shows the name when a case fails, rather
// than the raw bytes of the struct.
void PrintTo(const PacketSizeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Builds the expected SCPS writes: each size with both flags, then the chosen size once more
// without the fire bit. Tested({3000, 1500}, 1500) gives 0xC0000BB8, 0xC00005DC, 0x400005DC.
std::vector<uint32_t> Tested(std::vector<uint32_t> sizes, uint32_t kept)
{
    for (uint32_t& size : sizes)
        size |= kFireAndDoNotFragment;
    // Zero means no closing write, as in the manual cases and when no size gets through.
    if (kept != 0)
        sizes.push_back(kept | kDoNotFragment);
    return sizes;
}

class UdpPacketSizeTest : public UdpStreamNetworkTest, public ::testing::WithParamInterface<PacketSizeCase> {};

TEST_P(UdpPacketSizeTest, TheTestFindsTheLargestSizeTheLinkCarriesOrFailsTheStart)
{
    const PacketSizeCase& c = GetParam();
    const auto& link = m_session.Network().Link(0);
    const std::string mtu = std::to_string(c.mtu);
    ASSERT_EQ(m_session.Network().RunInHost({"ip", "link", "set", "dev", link.hostInterface, "mtu", mtu}).exitCode, 0);
    ASSERT_EQ(m_session.Network().RunInCamera(0, {"ip", "link", "set", "dev", link.cameraInterface, "mtu", mtu})
                  .exitCode,
              0);
    // In the manual cases this is the one size tried. It is set before the request count is taken.
    m_session.Simulator().Registers().Poke(kScps, c.cameraPacketSize);
    const bool8_t automatic = c.automatic ? 1 : 0;
    ASSERT_EQ(Stream().SetInfo(STREAM_INFO_AUTO_PACKET_SIZE_ENABLE, INFO_DATATYPE_BOOL8, &automatic, sizeof automatic),
              GC_ERR_SUCCESS);
    Configure(false, 0);
    // Buffers have to come before the start, which otherwise fails with GC_ERR_INVALID_BUFFER
    // whatever the link carries.
    ASSERT_NO_FATAL_FAILURE(Announce(2, kImageBytes));
    const size_t since = m_session.Simulator().Server().Requests().size();
    EXPECT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), c.started);
    // The search goes downwards and ends at the first size that arrives: over 4000, the sizes 9000
    // to 4500 fail and 3000 passes, so 1500 must not appear.
    EXPECT_EQ(ValuesWritten(m_session.Simulator(), since, kScps), c.scpsWrites);
    if (c.started != GC_ERR_SUCCESS) {
        const std::string error = LastErrorText();
        for (const char* text : c.errorTexts)
            EXPECT_NE(error.find(text), std::string::npos) << text << " in\n" << error;
        EXPECT_EQ(m_session.Simulator().Registers().Peek(kScp), 0u) << "the channel is closed again";
        return;
    }
    // The fire bit does not stay in the register. After the manual 1400 case the last write is
    // 0xC0000578 and the register reads 0x40000578.
    EXPECT_EQ(m_session.Simulator().Registers().Peek(kScps), c.scpsWrites.back() & ~0x80000000u);
    // Frames come in packets of the size found.
    ASSERT_NO_FATAL_FAILURE(ExpectWholeFrames(1, 2));
    Stop();
}

INSTANTIATE_TEST_SUITE_P(
    LinksAndModes, UdpPacketSizeTest,
    ::testing::Values(
        PacketSizeCase{"automaticOver1500", 1500, true, 576, GC_ERR_SUCCESS,
                       Tested({9000, 7500, 6000, 4500, 3000, 1500}, 1500), {}},
        PacketSizeCase{"automaticOver4000", 4000, true, 1500, GC_ERR_SUCCESS, Tested({9000, 7500, 6000, 4500, 3000}, 3000),
                       {}},
        PacketSizeCase{"automaticOverALinkBelowEverySize", 560, true, 576, GC_ERR_ERROR,
                       Tested({9000, 7500, 6000, 4500, 3000, 1500, 576}, 0),
                       {"failed to find a working packet size",
                        "GenTL::HALGvspUDP::Start TestPacketSize Failed with err: -1001"}},
        PacketSizeCase{"manualThatTheLinkCarries", 1500, false, 1400, GC_ERR_SUCCESS, Tested({1400}, 0), {}},
        PacketSizeCase{"manualTooLargeForTheLink", 1500, false, 9000, GC_ERR_TIMEOUT, Tested({9000}, 0),
                       {"test packet failed. Could be because mtu is < than that of the device",
                        "GenTL::HALGvspUDP::Start TestPacketSize Failed with err: -1011"}}));

// Multicast: with control the camera is pointed at the group; a read-only
// listener joins the group at the port the controlling host programmed and
// writes nothing; read-only without multicast is refused.
struct MulticastCase {
    const char* name;
    DEVICE_ACCESS_FLAGS access;
    bool multicast;
    int32_t started;
};

void PrintTo(const MulticastCase& c, std::ostream* os)
{
    *os << c.name;
}

class UdpMulticastTest : public UdpStreamNetworkTest, public ::testing::WithParamInterface<MulticastCase> {};

TEST_P(UdpMulticastTest, TheChannelIsSetUpAsTheAccessAllowsAndFramesArriveThroughTheGroup)
{
    const MulticastCase& c = GetParam();
    const auto& link = m_session.Network().Link(0);
    ASSERT_EQ(m_session.Network().RunInCamera(0, {"ip", "route", "add", "224.0.0.0/4", "dev", link.cameraInterface})
                  .exitCode,
              0);
    constexpr uint32_t kOtherHostsPort = 50123;
    const bool control = c.access == DEVICE_ACCESS_CONTROL;
    // The registers are filled before the device is reopened, so the listener finds a channel that
    // is already running.
    if (!control) {
        // Another host controls the channel and streams to the group.
        m_session.Simulator().Registers().Poke(kScda, kStreamGroup);
        m_session.Simulator().Registers().Poke(kScp, kOtherHostsPort);
        m_session.Simulator().Registers().Poke(kScps, 1500);
        ASSERT_NO_FATAL_FAILURE(Reopen(c.access));
    }
    const bool8_t multicast = c.multicast ? 1 : 0;
    ASSERT_EQ(Stream().SetInfo(STREAM_INFO_MULTICAST_ENABLE, INFO_DATATYPE_BOOL8, &multicast, sizeof multicast),
              GC_ERR_SUCCESS);
    Configure(false, 0);
    ASSERT_NO_FATAL_FAILURE(Announce(3, kImageBytes));
    const size_t since = m_session.Simulator().Server().Requests().size();
    ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), c.started);
    const auto channelWrites = RegisterWrites(m_session.Simulator(), since, kScp, 0x0D1C);
    // The whole address space is searched as well, since a write outside the channel's registers,
    // such as 0x0960, would escape the narrower range.
    const auto anyWrites = RegisterWrites(m_session.Simulator(), since, 0, UINT32_MAX);
    if (c.started != GC_ERR_SUCCESS) {
        EXPECT_TRUE(anyWrites.empty());
        return;
    }
    EXPECT_EQ(m_session.Simulator().Registers().Peek(kScda), kStreamGroup);
    if (control) {
        // The unicast test packet first, then the group at the port of the group's socket.
        ASSERT_FALSE(channelWrites.empty());
        // The port has to come last because a non-zero value opens the channel, and by then
        // destination and packet size must be in place. The port is picked during the start, so
        // only its being non-zero can be checked.
        EXPECT_EQ(channelWrites.back().first, kScp);
        EXPECT_NE(channelWrites.back().second, 0u);
    } else {
        // Not even the block-id width (0x0960): the controlling host owns the camera.
        EXPECT_TRUE(anyWrites.empty()) << "a listener writes no register";
        EXPECT_EQ(m_session.Simulator().Registers().Peek(kScp), kOtherHostsPort);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectWholeFrames(1, 3));
    // Frames that come through the group must still be recognised as the camera's own.
    EXPECT_EQ(CastHandleTo<DataStreamGevUDP>(m_stream)->ForeignPackets(), 0u);
    Stop();
    // With control the port must now be 0; for the listener it must still be the other host's
    // 50123, so the comparison has to yield false.
    EXPECT_EQ(m_session.Simulator().Registers().Peek(kScp) == 0, control) << "only the controller closes the channel";
}

INSTANTIATE_TEST_SUITE_P(
    Access, UdpMulticastTest,
    ::testing::Values(MulticastCase{"multicastWithControl", DEVICE_ACCESS_CONTROL, true, GC_ERR_SUCCESS},
                      MulticastCase{"multicastListener", DEVICE_ACCESS_READONLY, true, GC_ERR_SUCCESS},
                      MulticastCase{"readOnlyUnicast", DEVICE_ACCESS_READONLY, false, GC_ERR_RESOURCE_IN_USE}));

} // namespace
