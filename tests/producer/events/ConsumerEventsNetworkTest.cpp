// A GenTL consumer, calling only the exported functions, registers
// EVENT_REMOTE_DEVICE on a simulated camera and reads its events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quarntl/GenTL.h"
#include "sim/GvcpProtocol.h"
#include "sim/MessageChannel.h"
#include "sim/SimulatorInNetwork.h"
#include "support/ConsumerSession.h"

namespace {

using namespace GenTL;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
namespace reg = quarn::sim::reg;

constexpr const char* kSerial = "SIMEV001";

// Fixture that goes through the whole path a consumer sees: SetUp opens a simulated camera and
// keeps its device handle, a test registers EVENT_REMOTE_DEVICE on that handle, Send makes the
// camera emit a packet, and GetData reads it back through the exported function. Register and
// Fired give two further views, the camera's own registers and the event's counter.
class ConsumerEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        quarn::sim::SimulatorConfig config;
        config.serial = kSerial;
        m_device = m_session.OpenSimulatedCamera("quarn-events-net", config);
        ASSERT_NE(m_device, nullptr);
    }

    // Looks straight into the simulator's registers instead of reading through the device handle,
    // so it also works after DevClose.
    uint32_t Register(uint32_t address) const { return m_session.Simulator().Registers().Peek(address); }

    // Returns the ID the camera gave the packet, which a test needs to encode the expected bytes.
    // A channel that is off records a failure and yields 0; EXPECT is used because ASSERT cannot
    // return from a non-void function.
    uint16_t Send(const quarn::sim::EventMessage& message)
    {
        const auto id = m_session.Simulator().Messages().Send(message);
        EXPECT_TRUE(id.has_value()) << "the camera's channel is off";
        return id.value_or(0);
    }

    // Size goes in as the capacity, 576, and comes out as the packet's length. Trimming to it lets
    // a test compare the whole vector with the encoded message; any error code leaves the packet
    // empty, so zero filling is never taken for data.
    static int32_t GetData(EVENT_HANDLE event, Bytes& packet, uint64_t timeoutMs)
    {
        packet.assign(576, 0);
        size_t size = packet.size();
        const int32_t code = EventGetData(event, packet.data(), &size, timeoutMs);
        packet.resize(code == GC_ERR_SUCCESS ? size : 0);
        return code;
    }

    static uint64_t Fired(EVENT_HANDLE event)
    {
        INFO_DATATYPE type = 0;
        uint64_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(EventGetInfo(event, EVENT_NUM_FIRED, &type, &value, &size), GC_ERR_SUCCESS);
        return value;
    }

    quarn::test::ConsumerSession m_session;
    DEV_HANDLE m_device = nullptr;
};

// Fixes all but the flags and the event ID, so that two messages built with the same arguments
// encode alike apart from the packet ID.
quarn::sim::EventMessage Message(bool withData, bool extended, bool ack, uint16_t eventId)
{
    quarn::sim::EventMessage message;
    message.withData = withData;
    message.extendedIds = extended;
    message.ackRequired = ack;
    message.events = {quarn::sim::EventItem{eventId, 0, 77, 123456789}};
    if (withData)
        message.data = Bytes(64, 0x5A);
    return message;
}

TEST_F(ConsumerEvents, RegisteringSetsUpTheChannelAndEventsArriveInOrder)
{
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(m_device, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS);
    ASSERT_NE(event, nullptr);
    EXPECT_NE(Register(reg::kMessageChannelPort), 0u);
    EXPECT_EQ(Register(reg::kMessageChannelAddress), m_session.Network().Link(0).hostAddressValue);
    // The event can be registered once at a time per device; the first handle stays usable after
    // the refusal, as the reads below show.
    EVENT_HANDLE second = nullptr;
    EXPECT_EQ(GCRegisterEvent(m_device, EVENT_REMOTE_DEVICE, &second), GC_ERR_RESOURCE_IN_USE);

    const quarn::sim::EventMessage messages[] = {Message(false, false, false, 0x9001),
                                                 Message(true, true, true, 0x9002),
                                                 Message(false, true, true, 0x9003)};
    std::vector<uint16_t> ids;
    // All three go out before the first read, so they have to queue up and the comparison by index
    // proves their order.
    for (const auto& message : messages)
        ids.push_back(Send(message));
    for (size_t i = 0; i < ids.size(); ++i) {
        Bytes packet;
        ASSERT_EQ(GetData(event, packet, 2000), GC_ERR_SUCCESS) << i;
        EXPECT_EQ(packet, quarn::sim::MessageChannel::Encode(messages[i], ids[i])) << i;
    }
    EXPECT_EQ(Fired(event), 3u);
    // Only messages 1 and 2 ask for an acknowledge, so ids[0] has no outcome to wait for.
    EXPECT_TRUE(m_session.Simulator().Messages().WaitForOutcome(ids[1], 1s));
    EXPECT_TRUE(m_session.Simulator().Messages().WaitForOutcome(ids[2], 1s));

    Bytes packet;
    EXPECT_EQ(GetData(event, packet, 0), GC_ERR_TIMEOUT);
    // Nobody is waiting at this point, so the kill has to be remembered: it ends the next read,
    // which would otherwise block for ever.
    EXPECT_EQ(EventKill(event), GC_ERR_SUCCESS);
    EXPECT_EQ(GetData(event, packet, GENTL_INFINITE), GC_ERR_ABORT);
    // 1 is no code that GetData returns here, so a result that was never stored cannot pass for an
    // abort.
    std::atomic<int32_t> waited{1};
    std::thread waiter([&] {
        Bytes mine;
        waited = GetData(event, mine, GENTL_INFINITE);
    });
    // Gives the reader time to block, so that the kill meets a waiting call. Should the kill still
    // come first, it stays pending and the reader aborts all the same.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(EventKill(event), GC_ERR_SUCCESS);
    waiter.join();
    EXPECT_EQ(waited, GC_ERR_ABORT);

    EXPECT_EQ(GCUnregisterEvent(m_device, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    EXPECT_EQ(Register(reg::kMessageChannelPort), 0u);
    // The null size pointer would be an invalid parameter on a live event, so this code also shows
    // that the handle is checked first.
    EXPECT_EQ(EventGetData(event, packet.data(), nullptr, 0), GC_ERR_INVALID_HANDLE) << "the old handle is freed";
}

TEST_F(ConsumerEvents, UnregisteringEndsAWaitingReaderAndRegisteringAgainWorks)
{
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(m_device, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS);
    std::atomic<int32_t> waited{1};
    std::thread waiter([&] {
        Bytes mine;
        waited = GetData(event, mine, GENTL_INFINITE);
    });
    // The reader must be inside the wait before the event is unregistered; a later call would meet
    // a freed handle and return GC_ERR_INVALID_HANDLE instead of GC_ERR_ABORT.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(GCUnregisterEvent(m_device, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    waiter.join();
    EXPECT_EQ(waited, GC_ERR_ABORT);

    ASSERT_EQ(GCRegisterEvent(m_device, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS);
    const quarn::sim::EventMessage message = Message(true, false, false, 0x1111);
    const uint16_t id = Send(message);
    Bytes packet;
    ASSERT_EQ(GetData(event, packet, 2000), GC_ERR_SUCCESS);
    EXPECT_EQ(packet, quarn::sim::MessageChannel::Encode(message, id));
    // Closed with the event still registered: the channel is switched off and released.
    EXPECT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
    EXPECT_EQ(Register(reg::kMessageChannelPort), 0u);
}

TEST_F(ConsumerEvents, EventRefusesUnusableArguments)
{
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(m_device, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS);
    Send(Message(false, false, false, 0x2222));
    char buffer[600] = {};
    size_t size = 0;
    // A null buffer asks for the needed size only. The packet stays queued, which the polling loop
    // below relies on.
    EXPECT_EQ(EventGetData(event, nullptr, &size, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 576u);
    // The order matters: the two refused calls must leave the single packet in the queue for the
    // last one to take. 575 is one byte short of the 576 reported above.
    const struct {
        void* buffer;
        size_t* size;
        size_t sizeValue;
        uint64_t timeout;
        int32_t code;
    } cases[] = {
        {buffer, nullptr, 0, 1000, GC_ERR_INVALID_PARAMETER},
        {buffer, &size, 575, 1000, GC_ERR_BUFFER_TOO_SMALL},
        {buffer, &size, 576, 1ULL << 63, GC_ERR_SUCCESS},
    };
    // Wait until the packet is there, so that the timeout case meets a waiting packet.
    for (int i = 0; i < 200; ++i) {
        INFO_DATATYPE type = 0;
        uint64_t queued = 0;
        size_t queuedSize = sizeof queued;
        ASSERT_EQ(EventGetInfo(event, EVENT_NUM_IN_QUEUE, &type, &queued, &queuedSize), GC_ERR_SUCCESS);
        if (queued == 1)
            break;
        std::this_thread::sleep_for(5ms);
    }
    for (const auto& c : cases) {
        // Set anew for each case, because a call may overwrite size through the pointer.
        size = c.sizeValue;
        EXPECT_EQ(EventGetData(event, c.buffer, c.size, c.timeout), c.code);
    }
    // Three reads were made in the loop but only the successful one counts as fired.
    EXPECT_EQ(Fired(event), 1u) << "an invalid timeout does not stop a waiting packet";
    // A live event handle is not a port, so the port function reports that it is not implemented
    // rather than that the handle is invalid.
    EXPECT_EQ(GCGetNumPortURLs(event, nullptr), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(EventFlush(event), GC_ERR_SUCCESS);
}

} // namespace
