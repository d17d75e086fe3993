// The GEV message channel and its HAL over the GVCP layer against the camera
// simulator in the test network: channel set-up, firewall traversal, event
// packets in order, acknowledges, resends, foreign senders and stopping.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "../gvcp/GvcpNetworkFixture.h"
#include "EventsTestSupport.h"
#include "producer/api/GenTLHandle.h"
#include "producer/events/HALGvmc.h"
#include "producer/events/MessageChannelGev.h"
#include "sim/GvcpProtocol.h"
#include "sim/MessageChannel.h"

namespace EventsTest {
namespace {

using namespace GenTL;
using namespace std::chrono_literals;
namespace reg = quarn::sim::reg;
using quarn::sim::EventItem;
using quarn::sim::EventMessage;

// Fixture for a message channel built directly on the GVCP layer, below the exported functions.
// SetUp starts one simulated camera and opens it; Listen builds a channel, gives it buffers and
// starts it; the simulator then sends packets and Next reads what the channel delivers. Tests
// check the other side through the simulator's registers and its records of traversals,
// transmissions and acknowledges. The HAL test skips the channel and drives HALGvmc itself.
class ChannelNetwork : public gvcptest::GvcpNetwork {
protected:
    void SetUp() override
    {
        GvcpNetwork::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the
        // set-up would carry on without its network.
        if (IsSkipped())
            return;
        BuildNetwork(1);
        quarn::sim::SimulatorConfig config;
        config.serial = "SIMMC001";
        config.writesNeedControl = false;
        m_sim = &StartSimulator(0, config);
        EnterHost();
        m_camera = OpenCamera(0, "SIMMC001");
        ASSERT_NE(m_camera, nullptr);
    }

    void TearDown() override
    {
        // Destroying a listening channel still writes to the camera through the layer, so it has
        // to happen before the base class takes the network down.
        m_channel.reset();
        GvcpNetwork::TearDown();
    }

    // Opens a channel with `buffers` announced buffers, `queued` of them queued,
    // registers its event and starts listening.
    IEvent* Listen(size_t buffers, size_t queued, int32_t access = DEVICE_ACCESS_CONTROL, bool multicast = false)
    {
        // The new channel is constructed before the assignment destroys an old one. A test that
        // calls Listen repeatedly resets m_channel first, so that two channels never overlap.
        m_channel = std::make_unique<MessageChannelGev>(m_layer.get(), m_camera, 0, access);
        EXPECT_EQ(m_channel->Open(nullptr, multicast), GC_ERR_SUCCESS);
        for (size_t i = 0; i < buffers; ++i) {
            void* buffer = nullptr;
            EXPECT_EQ(m_channel->AllocAndAnnounceBuffer(576, nullptr, &buffer), GC_ERR_SUCCESS);
            // Buffers beyond `queued` are announced but cannot receive. Listen(1, 0) therefore
            // gives a channel that listens yet takes no packet until a test queues the buffer.
            if (i < queued) {
                EXPECT_EQ(m_channel->QueueBuffer(buffer), GC_ERR_SUCCESS);
            }
        }
        void* handle = nullptr;
        EXPECT_EQ(m_channel->RegisterEvent(EVENT_REMOTE_DEVICE, &handle), GC_ERR_SUCCESS);
        EXPECT_EQ(m_channel->StartListening(), GC_ERR_SUCCESS);
        return CastHandleTo<IEvent>(handle);
    }

    // An empty result stands for any failure, a timeout included, so tests use it to show that
    // nothing was delivered.
    static Bytes Next(IEvent* event, uint64_t timeoutMs = 2000)
    {
        Bytes packet(576);
        size_t size = packet.size();
        if (event->GetData(packet.data(), &size, timeoutMs) != GC_ERR_SUCCESS)
            return {};
        packet.resize(size);
        return packet;
    }

    uint32_t Register(uint32_t address) const { return m_sim->Registers().Peek(address); }
    quarn::sim::MessageChannel& Camera() { return m_sim->Messages(); }

    quarn::sim::CameraSimulator* m_sim = nullptr;
    void* m_camera = nullptr;
    std::unique_ptr<MessageChannelGev> m_channel;
};

// The data bytes repeat the low byte of the event ID, for example 48 bytes of 0x02 for 0x9002, so
// payloads of different events can be told apart.
EventMessage Message(bool withData, bool extended, bool ack, uint16_t eventId)
{
    EventMessage message;
    message.withData = withData;
    message.extendedIds = extended;
    message.ackRequired = ack;
    message.events = {EventItem{eventId, 0, 0x1234567890ULL, 0xABCDEF}};
    if (withData)
        message.data = Bytes(48, static_cast<uint8_t>(eventId));
    return message;
}

TEST_F(ChannelNetwork, ProgramsTheCameraAndDeliversItsPacketsInOrder)
{
    IEvent* event = Listen(8, 8);
    ASSERT_NE(event, nullptr);
    const uint32_t port = Register(reg::kMessageChannelPort);
    EXPECT_NE(port, 0u);
    EXPECT_EQ(Register(reg::kMessageChannelAddress), m_network->Link(0).hostAddressValue);
    // The traversal datagram arrives on its own after StartListening has returned, so poll for it,
    // for at most 100 times 5 ms.
    for (int i = 0; i < 100 && Camera().Traversals().empty(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(Camera().Traversals().size(), 1u);
    EXPECT_EQ(Camera().Traversals()[0].address, m_network->Link(0).hostAddressValue);
    EXPECT_EQ(Camera().Traversals()[0].port, port) << "the traversal leaves from the receive port";

    // Covers the four combinations of data and extended IDs. Only the last message asks for an
    // acknowledge, which is why exactly one is expected below.
    const EventMessage messages[] = {Message(false, false, false, 0x9001), Message(true, false, false, 0x9002),
                                     Message(false, true, false, 0x9003), Message(true, true, true, 0x9004)};
    std::vector<uint16_t> ids;
    for (const EventMessage& message : messages) {
        const auto id = Camera().Send(message);
        ASSERT_TRUE(id.has_value());
        ids.push_back(*id);
    }
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(Next(event), quarn::sim::MessageChannel::Encode(messages[i], ids[i])) << i;
    EXPECT_TRUE(Camera().WaitForOutcome(ids.back(), 1s));
    // One transmission means that the acknowledge arrived before the camera had to resend.
    EXPECT_EQ(Camera().Transmissions(ids.back()), 1u);
    ASSERT_EQ(Camera().Acks().size(), 1u);
    EXPECT_EQ(Camera().Acks()[0].ackCode, quarn::sim::eventcmd::kEventDataAck);
    EXPECT_EQ(Camera().Acks()[0].ackId, ids.back());

    EXPECT_EQ(m_channel->StopListening(), GC_ERR_SUCCESS);
    EXPECT_EQ(Register(reg::kMessageChannelPort), 0u) << "stopping switches the camera's channel off";
}

// Multicast: with control the camera is pointed at the group; a read-only
// listener joins the group at the port another host programmed and writes
// nothing, not even when it stops.
TEST_F(ChannelNetwork, MulticastWithControlAndAsAListenerReceivesThroughTheGroup)
{
    constexpr uint32_t kGroup = 0xEF0B0B0B;  // 239.11.11.11
    constexpr uint32_t kOtherHostsPort = 50321;
    // The camera side needs a route for multicast addresses, or its packets to the group would not
    // leave by the link to the host.
    ASSERT_EQ(m_network->RunInCamera(0, {"ip", "route", "add", "224.0.0.0/4", "dev", m_network->Link(0).cameraInterface})
                  .exitCode,
              0);
    const struct {
        const char* name;
        int32_t access;
    } cases[] = {{"with control", DEVICE_ACCESS_CONTROL}, {"listener", DEVICE_ACCESS_READONLY}};
    // Runs on through both cases, giving 0x5101 to 0x5104, so a packet left over from the first
    // case cannot match one of the second.
    uint16_t eventId = 0x5100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool control = c.access == DEVICE_ACCESS_CONTROL;
        // Plays the part of the other host. The values must be in place before Listen, because the
        // listener joins at the port it finds there.
        if (!control) {
            m_sim->Registers().Poke(reg::kMessageChannelAddress, kGroup);
            m_sim->Registers().Poke(reg::kMessageChannelPort, kOtherHostsPort);
        }
        // Taken right before Listen, so that any difference afterwards comes from starting the
        // channel.
        const size_t writesBefore = m_sim->Server().RequestCount(quarn::sim::command::kWriteReg);
        IEvent* event = Listen(4, 4, c.access, true);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(Register(reg::kMessageChannelAddress), kGroup);
        if (control) {
            EXPECT_NE(Register(reg::kMessageChannelPort), 0u);
        } else {
            EXPECT_EQ(Register(reg::kMessageChannelPort), kOtherHostsPort);
            EXPECT_EQ(m_sim->Server().RequestCount(quarn::sim::command::kWriteReg), writesBefore)
                << "a listener writes no register";
        }
        for (int i = 0; i < 2; ++i) {
            const EventMessage message = Message(i == 1, false, false, ++eventId);
            const auto id = Camera().Send(message);
            ASSERT_TRUE(id.has_value());
            EXPECT_EQ(Next(event), quarn::sim::MessageChannel::Encode(message, *id)) << i;
        }
        EXPECT_EQ(m_channel->StopListening(), GC_ERR_SUCCESS);
        // Compares two truths: with control the port must now be 0, while for the listener it must
        // still be set.
        EXPECT_EQ(Register(reg::kMessageChannelPort) == 0, control) << "only the controller switches the channel off";
        m_channel.reset();
    }
}

TEST_F(ChannelNetwork, DropsDatagramsFromOtherSendersAndNonEventCommands)
{
    IEvent* event = Listen(4, 4);
    const uint16_t port = static_cast<uint16_t>(Register(reg::kMessageChannelPort));
    // Well formed and with a valid event command, so its sender is the only reason to drop it.
    const Bytes forged = quarn::sim::MessageChannel::Encode(Message(false, false, false, 0x6666), 500);
    // From the host's own address, which is not the camera's.
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(m_network->Link(0).hostAddressValue);
    EXPECT_EQ(sendto(sender, forged.data(), forged.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(forged.size()));
    close(sender);
    ASSERT_TRUE(Camera().SendRaw(Bytes{0x42, 0, 0, 0x80, 0, 4, 0, 9, 0, 0, 0, 0}));  // a READREG command
    ASSERT_TRUE(Camera().SendRaw(Bytes{0x42, 0, 0, 0xC0, 0}));                      // a cut header
    // Sent after the unwanted datagrams: had one of them been accepted, it would be read first and
    // the comparison would fail.
    const EventMessage genuine = Message(false, false, false, 0x7777);
    const auto id = Camera().Send(genuine);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(Next(event), quarn::sim::MessageChannel::Encode(genuine, *id));
    EXPECT_TRUE(Next(event, 100).empty());
}

TEST_F(ChannelNetwork, ResentPacketsAreAcknowledgedEachTimeAndDeliveredOnce)
{
    // With 3 retries the camera sends a packet 1 + 3 = 4 times, and a timeout of 20 ms keeps the
    // wait for it to give up short.
    m_sim->Registers().Poke(reg::kMessageChannelTimeout, 20);
    m_sim->Registers().Poke(reg::kMessageChannelRetries, 3);
    // No queued buffer: nothing is received, so the camera hears no acknowledge.
    IEvent* event = Listen(1, 0);
    const EventMessage message = Message(false, false, true, 0x4242);
    const auto id = Camera().Send(message);
    ASSERT_TRUE(id.has_value());
    EXPECT_FALSE(Camera().WaitForOutcome(*id, 2s));
    EXPECT_EQ(Camera().Transmissions(*id), 4u);

    void* buffer = nullptr;
    ASSERT_EQ(m_channel->GetBufferID(0, &buffer), GC_ERR_SUCCESS);
    // From here the receiver can fetch the four copies that piled up while no buffer was queued.
    ASSERT_EQ(m_channel->QueueBuffer(buffer), GC_ERR_SUCCESS);
    EXPECT_EQ(Next(event), quarn::sim::MessageChannel::Encode(message, *id));
    // The 300 ms also leave time for the remaining copies to be handled before the acknowledges
    // are counted.
    EXPECT_TRUE(Next(event, 300).empty()) << "a resent copy was delivered again";
    // One acknowledge per copy: a duplicate is kept from the consumer but still answered, since
    // the camera may be resending because an earlier acknowledge was lost.
    EXPECT_EQ(Camera().Acks().size(), 4u);
}

TEST_F(ChannelNetwork, ReadOnlyUnicastListeningIsRefusedWithoutTouchingTheCamera)
{
    // Without control the channel may not program the camera, and unicast has no group to join.
    // Open still succeeds; the refusal comes from StartListening, before either register is
    // written.
    m_channel = std::make_unique<MessageChannelGev>(m_layer.get(), m_camera, 0, DEVICE_ACCESS_READONLY);
    ASSERT_EQ(m_channel->Open(nullptr, false), GC_ERR_SUCCESS);
    void* buffer = nullptr;
    ASSERT_EQ(m_channel->AllocAndAnnounceBuffer(576, nullptr, &buffer), GC_ERR_SUCCESS);
    EXPECT_EQ(m_channel->StartListening(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(Register(reg::kMessageChannelPort), 0u);
    EXPECT_EQ(Register(reg::kMessageChannelAddress), 0u);
}

// True when a UDP socket of the host's own cannot bind the address because
// another socket holds it.
bool UdpPortTaken(uint32_t hostAddress, uint16_t port)
{
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_GE(probe, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(hostAddress);
    // errno is looked at only after bind has failed, and before close can change it. A bind that
    // fails for another reason counts as not taken.
    const bool taken = bind(probe, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 && errno == EADDRINUSE;
    close(probe);
    return taken;
}

TEST_F(ChannelNetwork, DestroyingAListeningChannelSwitchesTheCameraChannelOffAndClosesItsSocket)
{
    namespace cmd = quarn::sim::command;
    namespace status = quarn::sim::status;
    // The second case shows that closing the socket must not depend on the camera accepting the
    // write.
    const struct {
        const char* name;
        bool refuseMcpWrite;
    } cases[] = {{"camera accepts MCP = 0", false}, {"camera refuses MCP = 0", true}};
    const uint32_t host = m_network->Link(0).hostAddressValue;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listen(100, 100);
        const uint32_t port = Register(reg::kMessageChannelPort);
        ASSERT_NE(port, 0u);
        EXPECT_TRUE(UdpPortTaken(host, static_cast<uint16_t>(port)));
        // Armed after Listen, so that the single refusal hits the write made on destruction and
        // not one of those that start the channel.
        if (c.refuseMcpWrite)
            m_sim->Faults().RespondWithStatus(status::kAccessDenied, 1, cmd::kWriteReg);
        // StopListening is left out on purpose: the destructor alone has to stop the channel and
        // close the socket.
        m_channel.reset();
        EXPECT_EQ(Register(reg::kMessageChannelPort) == 0, !c.refuseMcpWrite);
        EXPECT_FALSE(UdpPortTaken(host, static_cast<uint16_t>(port))) << "the receive socket outlived its channel";
        // Clears the port that a refused write leaves behind, so that each case starts with the
        // camera's channel off.
        m_sim->Registers().Poke(reg::kMessageChannelPort, 0);
    }
}

// Each block uses its own HAL but the same camera, so registers and recorded traversals carry over
// from one to the next. Faults are armed for one request each, directly before the call meant to
// meet them.
TEST_F(ChannelNetwork, HalStartAndStopFailuresLeaveTheCameraAndSocketConsistent)
{
    namespace cmd = quarn::sim::command;
    namespace status = quarn::sim::status;
    auto& faults = m_sim->Faults();
    {
        SCOPED_TRACE("capability register unreadable");
        HALGvmc hal;
        // The capability is read before anything is written, so a failure here must leave both
        // channel registers at 0.
        faults.RespondWithStatus(status::kAccessDenied, 1, cmd::kReadReg);
        EXPECT_NE(hal.Start(m_layer.get(), m_camera, false, DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
        EXPECT_EQ(Register(reg::kMessageChannelAddress), 0u);
        EXPECT_EQ(Register(reg::kMessageChannelPort), 0u);
    }
    {
        SCOPED_TRACE("MCDA write refused, then a second start");
        HALGvmc hal;
        // The address is written before the port, so the one refusal hits the address, and Start
        // has to give up without switching the channel on.
        faults.RespondWithStatus(status::kWriteProtect, 1, cmd::kWriteReg);
        EXPECT_NE(hal.Start(m_layer.get(), m_camera, false, DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
        EXPECT_EQ(Register(reg::kMessageChannelPort), 0u) << "MCP written after a failed MCDA write";
        // The same object is used again: a failed Start must not leave it in a state that blocks
        // the next one.
        ASSERT_EQ(hal.Start(m_layer.get(), m_camera, false, DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
        EXPECT_NE(Register(reg::kMessageChannelPort), 0u);
        // This start's traversal datagram reaches the camera in its own time (late
        // on a loaded machine): wait for it, so that the next block counts only its own.
        for (int i = 0; i < 400 && Camera().Traversals().empty(); ++i)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(Camera().Traversals().size(), 1u) << "only the successful start traverses the firewall";

        // The refused write makes Stop fail with the port still set. The HAL must stay able to
        // stop, so that the second call can repeat the write and clear the port.
        faults.RespondWithStatus(status::kAccessDenied, 1, cmd::kWriteReg);
        EXPECT_NE(hal.Stop(m_layer.get(), m_camera, DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
        EXPECT_NE(Register(reg::kMessageChannelPort), 0u);
        EXPECT_EQ(hal.Stop(m_layer.get(), m_camera, DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS) << "stopped again";
        EXPECT_EQ(Register(reg::kMessageChannelPort), 0u);
    }
    {
        SCOPED_TRACE("camera without MCSP");
        m_sim->Registers().Poke(reg::kMessageChannelCapability, 0);
        // Earlier traversals stay on record, so compare with this count rather than with zero.
        const size_t traversals = Camera().Traversals().size();
        HALGvmc hal;
        // The failures provoked above may have left errors on this thread's stack; without
        // clearing them the search for -1014 could find an old entry.
        ClearError();
        EXPECT_EQ(hal.Start(m_layer.get(), m_camera, false, DEVICE_ACCESS_CONTROL), GC_ERR_SUCCESS);
        // Start succeeds and still leaves an error entry, which tells the caller that the firewall
        // traversal was not possible.
        EXPECT_NE(TakeErrorText().find("-1014"), std::string::npos);
        // An absent datagram cannot be waited for, so allow 50 ms in which a wrongly sent one
        // would arrive.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(Camera().Traversals().size(), traversals);
        // Access is passed to Stop separately from Start: read-only makes it succeed without a
        // register write, so the port set by this Start remains.
        EXPECT_EQ(hal.Stop(m_layer.get(), m_camera, DEVICE_ACCESS_READONLY), GC_ERR_SUCCESS);
        EXPECT_NE(Register(reg::kMessageChannelPort), 0u) << "a read-only stop wrote MCP";
    }
    // No armed fault is left over, so each one was used up by a request in its block.
    EXPECT_EQ(faults.Pending(), 0u);
}

} // namespace
} // namespace EventsTest
