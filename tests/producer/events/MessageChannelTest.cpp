// The message channel over a scripted HAL: refusals, buffer pool and
// information, waits and kills, event registration, the datagrams the grab
// thread accepts, acknowledges, flush and release.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EventsTestSupport.h"
#include "producer/api/GenTLHandle.h"
#include "producer/events/EventPacket.h"
#include "producer/events/MCBuffer.h"
#include "producer/events/MessageChannelGev.h"
#include "producer/events/RemoteDeviceEvent.h"

namespace EventsTest {
namespace {

using namespace GenTL;
using namespace std::chrono_literals;

constexpr uint16_t kEvent = eventpacket::kEventCmd;
constexpr uint16_t kEventData = eventpacket::kEventDataCmd;

// Tests reach the channel through m_channel and steer or inspect its HAL through m_script. A test
// that needs several channels in turn must replace m_script before calling Open() again, or the
// new HAL would share the old queue and counters.
class ChannelTest : public ::testing::Test {
protected:
    // Error text left by an earlier test could satisfy a find() in this one, so each test starts
    // with none.
    void SetUp() override { ClearError(); }

    // Opens the channel over a scripted HAL with `buffers` announced and queued.
    void Open(size_t buffers, int32_t access = DEVICE_ACCESS_CONTROL)
    {
        // Assigning here destroys any channel from an earlier call before the new one is opened.
        m_channel = std::make_unique<MessageChannelGev>(nullptr, nullptr, 0, access);
        // The HAL is passed as a raw pointer and nothing in the tests deletes it: the channel owns
        // it, and tests check m_script->deleted to see it released. The ASSERT_ macros need a void
        // function, and a failure leaves only this helper, not the calling test.
        ASSERT_EQ(m_channel->Open(new ScriptedHal(m_script), false), GC_ERR_SUCCESS);
        for (size_t i = 0; i < buffers; ++i) {
            void* buffer = nullptr;
            ASSERT_EQ(m_channel->AllocAndAnnounceBuffer(eventpacket::kMaxPacketSize, nullptr, &buffer), 0);
            ASSERT_EQ(m_channel->QueueBuffer(buffer), 0);
        }
    }

    // Uses EXPECT_ because a function that returns a value cannot contain ASSERT_. The tests never
    // delete the returned event, and they stop using it once it is unregistered.
    IEvent* Register()
    {
        void* handle = nullptr;
        EXPECT_EQ(m_channel->RegisterEvent(EVENT_REMOTE_DEVICE, &handle), GC_ERR_SUCCESS);
        return CastHandleTo<IEvent>(handle);
    }

    // Suits only commands answered as 8-byte unsigned numbers. MC_INFO_IS_GRABBING answers with a
    // bool8_t and the ID and type commands with strings, so tests read those directly.
    uint64_t Info(int32_t command)
    {
        int32_t type = 0;
        uint64_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(m_channel->GetInfo(command, &type, &value, &size), GC_ERR_SUCCESS) << command;
        return value;
    }

    // The next delivered packet through the event, or an empty one after the timeout.
    Bytes Next(IEvent* event, uint64_t timeoutMs = 2000)
    {
        // GetData() refuses a size below the largest packet even when the waiting packet is
        // shorter, so the buffer starts at full size.
        Bytes packet(eventpacket::kMaxPacketSize);
        size_t size = packet.size();
        if (event->GetData(packet.data(), &size, timeoutMs) != GC_ERR_SUCCESS) {
            return {};
        }
        // GetData() has put the packet's real length into size. Trimming to it lets callers
        // compare whole packets with ==, length included.
        packet.resize(size);
        return packet;
    }

    // The grab thread works on its own schedule, so this polls instead of assuming that a pushed
    // datagram has arrived. It gives up after 400 sleeps of 5 ms, about 2 seconds, and the last
    // read then fails the assertion with the actual count.
    void WaitAwaitingDelivery(uint64_t count)
    {
        for (int i = 0; i < 400 && Info(MC_INFO_NUM_AWAIT_DELIVERY) != count; ++i) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_EQ(Info(MC_INFO_NUM_AWAIT_DELIVERY), count);
    }

    // Shared with the ScriptedHal, so the recorded calls and the deleted flag can still be read
    // after the channel has released its HAL.
    std::shared_ptr<HalScript> m_script = std::make_shared<HalScript>();
    // Declared after m_script, so it is destroyed first and its shutdown still finds the fixture's
    // script in place.
    std::unique_ptr<MessageChannelGev> m_channel;
};

// Uses its own channel that is never opened, instead of the fixture's. ReadPort() shows that the
// closed state is checked first: it gives GC_ERR_INVALID_HANDLE here but GC_ERR_NOT_IMPLEMENTED on
// an open channel.
TEST_F(ChannelTest, ClosedChannelRefusesEveryOperationWithInvalidHandle)
{
    MessageChannelGev channel(nullptr, nullptr, 0, DEVICE_ACCESS_CONTROL);
    void* handle = nullptr;
    int32_t type = 0;
    char text[64] = {};
    size_t size = sizeof text;
    uint32_t count = 0;
    // Each name must equal the method's name exactly, because the loop also looks for it in the
    // error text, as in "QueueBuffer():". That ties the entry to the operation the caller used.
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
        {"AllocAndAnnounceBuffer", [&] { return channel.AllocAndAnnounceBuffer(576, nullptr, &handle); }},
        {"QueueBuffer", [&] { return channel.QueueBuffer(handle); }},
        {"RevokeBuffer", [&] { return channel.RevokeBuffer(handle, nullptr); }},
        {"GetBufferID", [&] { return channel.GetBufferID(0, &handle); }},
        {"GetBufferInfo", [&] { return channel.GetBufferInfo(handle, 0, &type, text, &size); }},
        {"Flush", [&] { return channel.Flush(); }},
        {"GetInfo", [&] { return channel.GetInfo(MC_INFO_ID, &type, text, &size); }},
        {"StartListening", [&] { return channel.StartListening(); }},
        {"StopListening", [&] { return channel.StopListening(); }},
        {"RegisterEvent", [&] { return channel.RegisterEvent(EVENT_REMOTE_DEVICE, &handle); }},
        {"UnregisterEvent", [&] { return channel.UnregisterEvent(EVENT_REMOTE_DEVICE); }},
        {"ReadPort", [&] { return channel.ReadPort(0, text, &size); }},
        {"GetNumPortURLs", [&] { return channel.GetNumPortURLs(&count); }},
        {"WritePortStacked", [&] { return channel.WritePortStacked(nullptr, nullptr); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), GC_ERR_INVALID_HANDLE) << name;
        const std::string error = TakeErrorText();
        EXPECT_NE(error.find(std::string(name) + "():"), std::string::npos) << error;
        EXPECT_NE(error.find("GenTL::GC_ERR_INVALID_HANDLE(-1006)"), std::string::npos) << error;
    }
    EXPECT_FALSE(channel.IsOpen());
    // Close() differs from the calls in the table: on a channel that is not open it answers
    // GC_ERR_RESOURCE_IN_USE, with its own message.
    EXPECT_EQ(channel.Close(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_NE(TakeErrorText().find("GEV message channel is not open"), std::string::npos);
}

TEST_F(ChannelTest, OpenChannelHasNoPortAndRefusesASecondOpen)
{
    Open(0);
    char text[64] = {};
    size_t size = sizeof text;
    int32_t type = 0;
    uint32_t count = 0;
    // All seven calls run, in the order written, while the list is built and before the first
    // comparison.
    for (int32_t code : {m_channel->ReadPort(0, text, &size), m_channel->WritePort(0, text, &size),
                         m_channel->GetPortURL(text, &size), m_channel->GetPortInfo(0, &type, text, &size),
                         m_channel->GetNumPortURLs(&count), m_channel->GetPortURLInfo(0, 0, &type, text, &size),
                         m_channel->ReadPortStacked(nullptr, nullptr)}) {
        EXPECT_EQ(code, GC_ERR_NOT_IMPLEMENTED);
    }
    // The open state decides before the HAL pointer matters, so a null HAL still gives
    // GC_ERR_RESOURCE_IN_USE. Passing null also leaves no second HAL whose ownership would need
    // settling after the refusal.
    EXPECT_EQ(m_channel->Open(nullptr, false), GC_ERR_RESOURCE_IN_USE);
    EXPECT_NE(TakeErrorText().find("GEV message channel is already open"), std::string::npos);
    EXPECT_EQ(m_channel->Close(), GC_ERR_SUCCESS);
    EXPECT_TRUE(m_script->deleted);
}

// The unregister fields describe a call made before anything of that type is registered. That is
// why the remote device row expects registration to succeed but unregistration to fail with
// GC_ERR_RESOURCE_IN_USE.
struct RegistrationCase {
    int32_t eventType;
    int32_t registerCode;
    int32_t unregisterCode;
    const char* unregisterText;
};

TEST_F(ChannelTest, RegistersOnlyTheRemoteDeviceEvent)
{
    Open(0);
    // Registration answers GC_ERR_NOT_IMPLEMENTED for all five other known types, while
    // unregistration separates them: EVENT_ERROR and EVENT_MODULE are not implemented, the other
    // three not available. Values outside the known types, 6 and -1, give GC_ERR_INVALID_INDEX
    // both ways.
    const RegistrationCase cases[] = {
        {EVENT_ERROR, GC_ERR_NOT_IMPLEMENTED, GC_ERR_NOT_IMPLEMENTED, "the EVENT_TYPE EVENT_ERROR is not implemented"},
        {EVENT_NEW_BUFFER, GC_ERR_NOT_IMPLEMENTED, GC_ERR_NOT_AVAILABLE,
         "the EVENT_TYPE EVENT_NEW_BUFFER is not available"},
        {EVENT_FEATURE_INVALIDATE, GC_ERR_NOT_IMPLEMENTED, GC_ERR_NOT_AVAILABLE,
         "the EVENT_TYPE EVENT_FEATURE_INVALIDATE is not available"},
        {EVENT_FEATURE_CHANGE, GC_ERR_NOT_IMPLEMENTED, GC_ERR_NOT_AVAILABLE,
         "the EVENT_TYPE EVENT_FEATURE_CHANGE is not available"},
        {EVENT_MODULE, GC_ERR_NOT_IMPLEMENTED, GC_ERR_NOT_IMPLEMENTED, "the EVENT_TYPE EVENT_MODULE is not implemented"},
        {6, GC_ERR_INVALID_INDEX, GC_ERR_INVALID_INDEX, "EVENT_TYPE must be one of :\nGenTL::EVENT_REMOTE_DEVICE"},
        {-1, GC_ERR_INVALID_INDEX, GC_ERR_INVALID_INDEX, "EVENT_TYPE must be one of :"},
        {EVENT_REMOTE_DEVICE, GC_ERR_SUCCESS, GC_ERR_RESOURCE_IN_USE, "m_pRemoteDeviceEvent != nullptr"},
    };
    for (const RegistrationCase& c : cases) {
        SCOPED_TRACE(c.eventType);
        void* handle = nullptr;
        // The null output pointer is refused before the type is looked at: even 6 and -1 give
        // GC_ERR_INVALID_PARAMETER here, not GC_ERR_INVALID_INDEX.
        EXPECT_EQ(m_channel->RegisterEvent(c.eventType, nullptr), GC_ERR_INVALID_PARAMETER);
        EXPECT_NE(TakeErrorText().find("phEvent == nullptr"), std::string::npos);
        // Must come before the registration below. After it, the remote device row would
        // unregister successfully instead of reporting that there is nothing to remove.
        EXPECT_EQ(m_channel->UnregisterEvent(c.eventType), c.unregisterCode);
        EXPECT_NE(TakeErrorText().find(c.unregisterText), std::string::npos);
        EXPECT_EQ(m_channel->RegisterEvent(c.eventType, &handle), c.registerCode);
        EXPECT_EQ(handle != nullptr, c.registerCode == GC_ERR_SUCCESS);
    }
    void* second = nullptr;
    // The remote device row left its event registered, and a channel holds one at a time. The
    // refusal must also leave the output handle untouched at null.
    EXPECT_EQ(m_channel->RegisterEvent(EVENT_REMOTE_DEVICE, &second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(m_channel->UnregisterEvent(EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    EXPECT_NE(Register(), nullptr) << "a registration after an unregistration";
}

TEST_F(ChannelTest, AnswersItsInformation)
{
    Open(2);
    void* extra = nullptr;
    // Announced but not queued, so the two counts differ: three buffers announced, two queued. Its
    // 16 bytes also show that MC_INFO_PAYLOAD_SIZE stays 576 whatever size was announced.
    ASSERT_EQ(m_channel->AllocAndAnnounceBuffer(16, nullptr, &extra), 0);
    const std::pair<int32_t, uint64_t> numbers[] = {
        {MC_INFO_NUM_DELIVERED, 0}, {MC_INFO_NUM_UNDERRUN, 0},   {MC_INFO_NUM_ANNOUNCED, 3},
        {MC_INFO_NUM_QUEUED, 2},    {MC_INFO_NUM_AWAIT_DELIVERY, 0}, {MC_INFO_NUM_STARTED, 0},
        {MC_INFO_PAYLOAD_SIZE, 576}, {MC_INFO_BUF_ANNOUNCE_MIN, 1}, {MC_INFO_BUF_ALIGNMENT, 1},
    };
    for (const auto& [command, expected] : numbers) {
        int32_t type = 0;
        size_t size = 0;
        // A null output buffer asks only for the type and the size needed, here 8 bytes. Info()
        // then reads the value itself.
        EXPECT_EQ(m_channel->GetInfo(command, &type, nullptr, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_UINT64) << command;
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(Info(command), expected) << command;
    }
    for (const auto& [command, expected] : {std::pair{MC_INFO_ID, "0"}, std::pair{MC_INFO_TLTYPE, "GEV"}}) {
        int32_t type = 0;
        char text[16] = {};
        size_t size = sizeof text;
        EXPECT_EQ(m_channel->GetInfo(command, &type, text, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        EXPECT_STREQ(text, expected);
    }
    int32_t type = 0;
    // Starts at 1 so that the expected 0 can only come from GetInfo() writing it.
    bool8_t grabbing = 1;
    size_t size = sizeof grabbing;
    EXPECT_EQ(m_channel->GetInfo(MC_INFO_IS_GRABBING, &type, &grabbing, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
    EXPECT_EQ(grabbing, 0);
    for (int32_t command : {12, -1}) {
        EXPECT_EQ(m_channel->GetInfo(command, &type, nullptr, &size), GC_ERR_INVALID_INDEX);
        EXPECT_NE(TakeErrorText().find("MC_INFO_CMD must be one of :\nGenTL::MC_INFO_ID ,"), std::string::npos);
    }
}

TEST_F(ChannelTest, AnnouncesQueuesFlushesAndRevokesBuffers)
{
    Open(0);
    int user[2] = {};
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(m_channel->AllocAndAnnounceBuffer(576, &user[0], &first), 0);
    // A size of 0 is accepted and still gives a buffer that counts as announced.
    ASSERT_EQ(m_channel->AllocAndAnnounceBuffer(0, &user[1], &second), 0);

    const std::pair<int32_t, uint64_t> answers[] = {
        {BUFFER_INFO_SIZE, 576}, {BUFFER_INFO_TIMESTAMP, 0}, {BUFFER_INFO_NEW_DATA, 0}};
    for (const auto& [command, expected] : answers) {
        int32_t type = 0;
        // Starts at 1 because two of the expected answers are 0, which an unwritten variable must
        // not imitate.
        uint64_t value = 1;
        size_t size = sizeof value;
        EXPECT_EQ(m_channel->GetBufferInfo(first, command, &type, &value, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_UINT64);
        EXPECT_EQ(value, expected) << command;
    }
    int32_t type = 0;
    void* pointer = nullptr;
    size_t size = sizeof pointer;
    EXPECT_EQ(m_channel->GetBufferInfo(first, BUFFER_INFO_USER_PTR, &type, &pointer, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_PTR);
    EXPECT_EQ(pointer, &user[0]);
    EXPECT_EQ(m_channel->GetBufferInfo(first, BUFFER_INFO_BASE, &type, &pointer, &size), GC_ERR_SUCCESS);
    EXPECT_NE(pointer, nullptr);
    EXPECT_EQ(m_channel->GetBufferInfo(first, 5, &type, &pointer, &size), GC_ERR_INVALID_INDEX);

    ASSERT_EQ(m_channel->QueueBuffer(first), 0);
    // A queued buffer cannot be revoked. Flush() takes it out of the queue but leaves it
    // announced, and only then does the revocation succeed and hand back the user pointer given at
    // announcement.
    EXPECT_EQ(m_channel->RevokeBuffer(first, nullptr), GC_ERR_BUSY);
    EXPECT_EQ(Info(MC_INFO_NUM_QUEUED), 1u);
    EXPECT_EQ(m_channel->Flush(), 0);
    EXPECT_EQ(Info(MC_INFO_NUM_QUEUED), 0u);
    void* returned = nullptr;
    EXPECT_EQ(m_channel->RevokeBuffer(first, &returned), GC_ERR_SUCCESS);
    EXPECT_EQ(returned, &user[0]);
    EXPECT_EQ(m_channel->RevokeBuffer(first, nullptr), GC_ERR_INVALID_HANDLE) << "revoked twice";

    void* atZero = nullptr;
    // IDs are positions in the list of announced buffers, not fixed numbers. Once the first buffer
    // is revoked, the second moves from index 1 to 0 and index 1 is out of range.
    EXPECT_EQ(m_channel->GetBufferID(0, &atZero), 0);
    EXPECT_EQ(atZero, second);
    EXPECT_EQ(m_channel->GetBufferID(1, &atZero), GC_ERR_INVALID_INDEX);
    EXPECT_NE(TakeErrorText().find("iIndex >= m_announcedBuffers.size()"), std::string::npos);
    EXPECT_EQ(m_channel->GetBufferID(0, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_channel->AllocAndAnnounceBuffer(8, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    // Still one: the announcement refused for its null output handle left no buffer behind.
    EXPECT_EQ(Info(MC_INFO_NUM_ANNOUNCED), 1u);
}

TEST_F(ChannelTest, QueuesOnlyItsOwnBuffersAndEachOnce)
{
    Open(0);
    MessageChannelGev other(nullptr, nullptr, 1, DEVICE_ACCESS_CONTROL);
    ASSERT_EQ(other.Open(new ScriptedHal(std::make_shared<HalScript>()), false), 0);
    void* foreign = nullptr;
    ASSERT_EQ(other.AllocAndAnnounceBuffer(576, nullptr, &foreign), 0);
    void* own = nullptr;
    ASSERT_EQ(m_channel->AllocAndAnnounceBuffer(576, nullptr, &own), 0);
    // Register() returns only the cast event, while the table needs the raw handle. A second
    // registration supplies it, and the first event must be unregistered before that because the
    // channel accepts only one.
    IEvent* event = Register();
    void* eventHandle = nullptr;
    ASSERT_EQ(m_channel->UnregisterEvent(EVENT_REMOTE_DEVICE), 0);
    ASSERT_EQ(m_channel->RegisterEvent(EVENT_REMOTE_DEVICE, &eventHandle), 0);
    static_cast<void>(event);

    const struct {
        void* handle;
        int32_t code;
        const char* text;
    } cases[] = {
        {foreign, GC_ERR_INVALID_HANDLE, "hBuffer is not announced on this message channel"},
        {eventHandle, GC_ERR_INVALID_HANDLE, "hBuffer is not a valid buffer type"},
        {nullptr, GC_ERR_INVALID_HANDLE, "GenTL::GC_ERR_INVALID_HANDLE(-1006)"},
        {own, GC_ERR_SUCCESS, ""},
        {own, GC_ERR_BUSY, "hBuffer is already queued on this message channel"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(m_channel->QueueBuffer(c.handle), c.code) << c.text;
        EXPECT_NE(TakeErrorText().find(c.text), std::string::npos) << c.text;
    }
    // The refused repeat added no second entry for the same buffer.
    EXPECT_EQ(Info(MC_INFO_NUM_QUEUED), 1u);
    ASSERT_EQ(m_channel->Flush(), 0);
}

TEST_F(ChannelTest, WaitsTimeOutAndKillsAbortThemOnce)
{
    Open(0);
    // Any non-null value will do: a wait that times out must reset the output to null, and a null
    // start would hide a missing reset.
    void* buffer = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_channel->WaitOnNewBuffer(&buffer, 0), GC_ERR_TIMEOUT);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_NE(TakeErrorText().find("Operation Timed Out"), std::string::npos);
    // Two huge finite timeouts are refused as parameters. GENTL_INFINITE, just one above the
    // second, is a valid request to wait without limit.
    EXPECT_EQ(m_channel->WaitOnNewBuffer(&buffer, 1ULL << 63), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_channel->WaitOnNewBuffer(&buffer, GENTL_INFINITE - 1), GC_ERR_INVALID_PARAMETER);

    // With nobody waiting, the kill is remembered and ends the next wait at once. If it were lost,
    // the infinite wait below would hang the test. It is used up by that one wait, so the
    // following one times out normally.
    EXPECT_EQ(m_channel->KillWaitForNewBuffer(), 0);
    EXPECT_EQ(m_channel->WaitOnNewBuffer(&buffer, GENTL_INFINITE), GC_ERR_ABORT) << "a pending kill";
    EXPECT_NE(TakeErrorText().find("Operation Aborted"), std::string::npos);
    EXPECT_EQ(m_channel->WaitOnNewBuffer(&buffer, 0), GC_ERR_TIMEOUT) << "the kill was consumed";

    // Holds 1 until the wait returns and stores its code, which lets the check after the sleep
    // tell a running wait from a finished one.
    std::atomic<int32_t> result{1};
    std::thread waiter([&] {
        void* handle = nullptr;
        result = m_channel->WaitOnNewBuffer(&handle, GENTL_INFINITE);
    });
    // Gives the thread time to enter its wait. Should it start later than this, the kill would
    // still be pending and abort it, so the join below does not depend on the timing.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(result, 1) << "an infinite wait returned early";
    m_channel->KillWaitForNewBuffer();
    waiter.join();
    EXPECT_EQ(result, GC_ERR_ABORT);

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(m_channel->WaitOnNewBuffer(&buffer, 60), GC_ERR_TIMEOUT);
    // Checked against 55 ms for a 60 ms wait, which leaves 5 ms of slack for clocks and timers
    // while still catching a wait that returns at once.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 55ms);
}

TEST_F(ChannelTest, StartAndStopListeningCheckTheirState)
{
    Open(0);
    EXPECT_EQ(m_channel->StartListening(), GC_ERR_INVALID_BUFFER);
    EXPECT_NE(TakeErrorText().find("StartListening():"), std::string::npos);
    EXPECT_EQ(m_channel->StartListening(), GC_ERR_INVALID_BUFFER);
    EXPECT_NE(TakeErrorText().find(": the number of announced buffers is 0which is less than 1 --the minimum allowed"),
              std::string::npos);
    EXPECT_EQ(m_channel->StopListening(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_NE(TakeErrorText().find("acquisition engine was not started"), std::string::npos);

    void* buffer = nullptr;
    ASSERT_EQ(m_channel->AllocAndAnnounceBuffer(576, nullptr, &buffer), 0);
    // The HAL's failure code comes back unchanged, and the channel stays stopped so that a later
    // start can succeed. The buffer is announced but not queued here, so the start's minimum
    // counts announced buffers only.
    m_script->startResult = GC_ERR_TIMEOUT;
    EXPECT_EQ(m_channel->StartListening(), GC_ERR_TIMEOUT);
    EXPECT_EQ(Info(MC_INFO_NUM_STARTED), 0u);
    m_script->startResult = GC_ERR_SUCCESS;
    ASSERT_EQ(m_channel->QueueBuffer(buffer), 0);
    EXPECT_EQ(m_channel->StartListening(), GC_ERR_SUCCESS);
    EXPECT_EQ(Info(MC_INFO_NUM_STARTED), 1u);
    EXPECT_EQ(m_channel->StartListening(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_NE(TakeErrorText().find("acquisition engine is already started"), std::string::npos);
    void* more = nullptr;
    // The set of buffers is fixed while listening: announcing another is refused as busy.
    EXPECT_EQ(m_channel->AllocAndAnnounceBuffer(576, nullptr, &more), GC_ERR_BUSY);
    EXPECT_EQ(m_channel->StopListening(), GC_ERR_SUCCESS);
    // Exactly one: neither the StopListening() refused at the start nor the failed starts made the
    // HAL stop.
    EXPECT_EQ(m_script->stops, 1);
    EXPECT_EQ(Info(MC_INFO_NUM_STARTED), 0u);
    EXPECT_EQ(Info(MC_INFO_NUM_QUEUED), 1u) << "the buffer the grab thread held is queued again";
}

// One datagram put on the scripted socket. The sender is in network byte order, and delivered says
// whether the consumer should receive the bytes or never see them.
struct DatagramCase {
    const char* name;
    Bytes bytes;
    uint32_t from;
    bool delivered;
};

// An 8-byte header and 592 payload bytes make 600, more than the 576 a message-channel packet may
// have. The header is otherwise well formed, so size is the reason to drop it.
Bytes Oversized()
{
    Bytes out = Command(kEvent, 40, 0, Bytes(600 - 8, 1));
    return out;
}

TEST_F(ChannelTest, DeliversWholeEventPacketsFromTheCameraAndDropsEverythingElse)
{
    const uint32_t stranger = htonl(0xC0000203);
    const DatagramCase cases[] = {
        {"EVENT", Command(kEvent, 11), CameraAddress(), true},
        {"EVENTDATA", Command(kEventData, 12, 0, Bytes(100, 7)), CameraAddress(), true},
        {"EVENT with extended IDs", Command(kEvent, 13, eventpacket::kFlagExtendedIds, Bytes(24, 3)), CameraAddress(),
         true},
        {"EVENT with padding after the length", [] { Bytes b = Command(kEvent, 14); b.resize(b.size() + 4); return b; }(),
         CameraAddress(), true},
        {"EVENT from another address", Command(kEvent, 20), stranger, false},
        {"header of 7 bytes", Bytes{0x42, 0, 0, 0xC0, 0, 0, 0}, CameraAddress(), false},
        {"empty datagram", Bytes{}, CameraAddress(), false},
        {"wrong key", [] { Bytes b = Command(kEvent, 21); b[0] = 0x43; return b; }(), CameraAddress(), false},
        {"READREG acknowledge", Bytes{0, 0, 0, 0x81, 0, 4, 0, 22, 0, 0, 0, 1}, CameraAddress(), false},
        {"EVENT_ACK", Bytes{0x42, 0, 0, 0xC1, 0, 0, 0, 23}, CameraAddress(), false},
        {"length field beyond the datagram", [] { Bytes b = Command(kEvent, 24); b[5] = 200; return b; }(),
         CameraAddress(), false},
        {"longer than a message-channel packet", Oversized(), CameraAddress(), false},
    };
    for (const DatagramCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new script for each case keeps leftover datagrams and the deleted flag of the previous
        // channel out of this one.
        m_script = std::make_shared<HalScript>();
        Open(2);
        IEvent* event = Register();
        ASSERT_EQ(m_channel->StartListening(), 0);
        // Pushed after each case to prove a drop without waiting for a timeout. If the case's
        // datagram is dropped, the marker is the first packet out; if it is accepted, its own
        // bytes come first. ID 99 is used by no case.
        const Bytes marker = Command(kEvent, 99);
        m_script->Push(c.bytes, c.from);
        m_script->Push(marker);
        const Bytes first = Next(event);
        EXPECT_EQ(first, c.delivered ? c.bytes : marker);
        // The channel is still listening here, so each case also checks that destruction releases
        // the HAL in that state.
        m_channel.reset();
        EXPECT_TRUE(m_script->deleted);
    }
}

TEST_F(ChannelTest, AcknowledgesOnRequestWithControlAndDeliversARepeatOnce)
{
    for (int32_t access : {DEVICE_ACCESS_CONTROL, DEVICE_ACCESS_READONLY}) {
        SCOPED_TRACE(access);
        m_script = std::make_shared<HalScript>();
        // Four buffers match the four packets that should be delivered from the five pushed.
        Open(4, access);
        IEvent* event = Register();
        ASSERT_EQ(m_channel->StartListening(), 0);
        const Bytes first = Command(kEvent, 7, eventpacket::kFlagAckRequired);
        const Bytes data = Command(kEventData, 8, eventpacket::kFlagAckRequired, Bytes(40, 9));
        // Shares ID 8 with the EVENTDATA before it but asks for no acknowledge. Repeats are
        // recognised only among requests that ask for one, so both copies must arrive.
        const Bytes unacknowledged = Command(kEvent, 8);
        m_script->Push(first);
        m_script->Push(first);
        m_script->Push(data);
        m_script->Push(unacknowledged);
        m_script->Push(unacknowledged);
        EXPECT_EQ(Next(event), first);
        EXPECT_EQ(Next(event), data);
        EXPECT_EQ(Next(event), unacknowledged);
        EXPECT_EQ(Next(event), unacknowledged) << "a repeat without acknowledge request stays";
        EXPECT_TRUE(Next(event, 100).empty()) << "the repeated request was delivered twice";
        // An acknowledge is 8 bytes: status 0, the request's command plus one, length 0 and the
        // request's ID. The repeated EVENT is delivered once but answered twice, since the camera
        // may have missed the first answer, so three pushes with the flag give three acknowledges.
        // Read-only access sends none, though its deliveries are the same.
        const std::vector<Bytes> expected =
            access == DEVICE_ACCESS_CONTROL
                ? std::vector<Bytes>{{0, 0, 0, 0xC1, 0, 0, 0, 7}, {0, 0, 0, 0xC1, 0, 0, 0, 7}, {0, 0, 0, 0xC3, 0, 0, 0, 8}}
                : std::vector<Bytes>{};
        EXPECT_EQ(m_script->Sent(), expected);
        for (const sockaddr_in& to : m_script->sentTo) {
            EXPECT_EQ(to.sin_addr.s_addr, CameraAddress());
            EXPECT_EQ(ntohs(to.sin_port), 4000);
        }
        m_channel.reset();
    }
}

TEST_F(ChannelTest, FlushWhileListeningGivesTheBuffersBackForReceiving)
{
    // One buffer makes the test strict: the first packet occupies it, so the second can be
    // received only if the flush puts it back in the input queue.
    Open(1);
    IEvent* event = Register();
    ASSERT_EQ(m_channel->StartListening(), 0);
    m_script->Push(Command(kEvent, 1));
    WaitAwaitingDelivery(1);
    EXPECT_EQ(event->Flush(), GC_ERR_SUCCESS);
    EXPECT_EQ(Info(MC_INFO_NUM_AWAIT_DELIVERY), 0u);
    const Bytes later = Command(kEvent, 2);
    m_script->Push(later);
    EXPECT_EQ(Next(event), later) << "the only buffer did not come back to the input queue";
}

TEST_F(ChannelTest, UnregisteringEndsAWaitingGetDataBeforeTheEventGoes)
{
    Open(2);
    IEvent* event = Register();
    ASSERT_EQ(m_channel->StartListening(), 0);
    std::atomic<int32_t> result{1};
    std::thread waiter([&] {
        char packet[576];
        size_t size = sizeof packet;
        result = event->GetData(packet, &size, GENTL_INFINITE);
    });
    std::this_thread::sleep_for(50ms);
    // Stopping and flushing leave every buffer out of the queues, which is why one is queued again
    // further down before listening restarts.
    ASSERT_EQ(m_channel->StopListening(), 0);
    ASSERT_EQ(m_channel->Flush(), 0);
    // Unregistration must abort the GetData() still waiting in the other thread before the event
    // is destroyed, as that thread is using it.
    EXPECT_EQ(m_channel->UnregisterEvent(EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    waiter.join();
    EXPECT_EQ(result, GC_ERR_ABORT);
    IEvent* again = Register();
    void* buffer = nullptr;
    ASSERT_EQ(m_channel->GetBufferID(0, &buffer), 0);
    ASSERT_EQ(m_channel->QueueBuffer(buffer), 0);
    ASSERT_EQ(m_channel->StartListening(), 0);
    const Bytes packet = Command(kEvent, 3);
    m_script->Push(packet);
    EXPECT_EQ(Next(again), packet) << "a kill left from the old event ended the new event's wait";
}

TEST_F(ChannelTest, DestroyingAListeningChannelStopsItAndReleasesItsWaiters)
{
    Open(3, DEVICE_ACCESS_EXCLUSIVE);
    IEvent* event = Register();
    ASSERT_EQ(m_channel->StartListening(), 0);
    m_script->Push(Command(kEvent, 1));
    WaitAwaitingDelivery(1);
    void* delivered = nullptr;
    // The packet is already awaiting delivery, so a timeout of 0 is enough. The buffer is then
    // neither queued nor awaiting delivery, yet still in use.
    ASSERT_EQ(m_channel->WaitOnNewBuffer(&delivered, 0), 0) << "one buffer stays out of every queue";
    EXPECT_EQ(m_channel->RevokeBuffer(delivered, nullptr), GC_ERR_BUSY) << "its taker may still read it";
    std::atomic<int32_t> result{1};
    std::thread waiter([&] {
        char packet[576];
        size_t size = sizeof packet;
        result = event->GetData(packet, &size, GENTL_INFINITE);
    });
    std::this_thread::sleep_for(50ms);
    // Destroys the channel while one thread waits in GetData() and one buffer is still out. The
    // destructor must abort the wait, stop the HAL once with the access mode the channel was
    // created with, and release the HAL.
    m_channel.reset();
    waiter.join();
    EXPECT_EQ(result, GC_ERR_ABORT);
    EXPECT_EQ(m_script->stops, 1);
    EXPECT_EQ(m_script->stopAccess, DEVICE_ACCESS_EXCLUSIVE);
    EXPECT_TRUE(m_script->deleted);
}

TEST_F(ChannelTest, RemoteDeviceEventHandsOutPacketsWithItsSizeRules)
{
    Open(2);
    void* handle = nullptr;
    ASSERT_EQ(m_channel->RegisterEvent(EVENT_REMOTE_DEVICE, &handle), 0);
    IEvent* event = CastHandleTo<IEvent>(handle);
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(m_channel->StartListening(), 0);
    const Bytes packet = Command(kEventData, 5, 0, Bytes(30, 4));
    m_script->Push(packet);
    WaitAwaitingDelivery(1);

    // Reads the event's 8-byte numbers. EVENT_EVENT_TYPE is a 32-bit value and is queried
    // separately below.
    const auto eventInfo = [&](int32_t command) {
        int32_t type = 0;
        uint64_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(event->GetInfo(command, &type, &value, &size), GC_ERR_SUCCESS);
        return value;
    };
    size_t size = 0;
    // With a null buffer, GetData() reports the size to provide, 576, and not the 38 bytes (8 of
    // header, 30 of payload) of the waiting packet. The packet stays in the queue.
    EXPECT_EQ(event->GetData(nullptr, &size, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 576u);
    EXPECT_EQ(event->GetData(nullptr, nullptr, 0), GC_ERR_INVALID_PARAMETER);
    char out[600] = {};
    // One byte below the maximum is refused although the 38-byte packet would fit: the rule
    // compares with the largest packet, not with the one waiting.
    size = 575;
    EXPECT_EQ(event->GetData(out, &size, 0), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(eventInfo(EVENT_NUM_IN_QUEUE), 1u) << "a refused GetData took the packet";
    // GetData() writes the packet's length into size, so it must be set to the capacity again
    // before each call.
    size = sizeof out;
    ASSERT_EQ(event->GetData(out, &size, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(Bytes(out, out + size), packet);
    EXPECT_EQ(eventInfo(EVENT_NUM_FIRED), 1u);
    EXPECT_EQ(eventInfo(EVENT_NUM_IN_QUEUE), 0u);
    ClearError();
    size = sizeof out;
    EXPECT_EQ(event->GetData(out, &size, 0), GC_ERR_TIMEOUT);
    // The event's own entry, under the operation the consumer called, stands above the channel's.
    const std::string timedOut = TakeErrorText();
    // The heading "Error Stack:" and its line break take 13 characters, so finding the event's
    // entry at position 13 means it is the first in the stack.
    EXPECT_EQ(timedOut.find("  -1011 GenTL::GC_ERR_TIMEOUT(-1011) :\n      GetData():"),
              std::string("Error Stack:\n").size())
        << timedOut;
    EXPECT_NE(timedOut.find(":\n      Operation Timed Out\n"), std::string::npos) << "the channel's entry";
    EXPECT_EQ(eventInfo(EVENT_SIZE_MAX), 576u);
    EXPECT_EQ(eventInfo(EVENT_INFO_DATA_SIZE_MAX), 256u);
    int32_t type = 0;
    int32_t eventType = 0;
    size = sizeof eventType;
    EXPECT_EQ(event->GetInfo(EVENT_EVENT_TYPE, &type, &eventType, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(eventType, EVENT_REMOTE_DEVICE);
    EXPECT_EQ(event->GetInfo(5, &type, &eventType, &size), GC_ERR_INVALID_INDEX);
    EXPECT_NE(TakeErrorText().find("iInfoCmd must be one of :\nGenTL::EVENT_EVENT_TYPE"), std::string::npos);

    size = 0;
    uint32_t urls = 0;
    EXPECT_EQ(event->GetNumPortURLs(&urls), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(event->ReadPort(0, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
    const struct {
        const void* in;
        size_t inSize;
        int32_t command;
        int32_t code;
    } infoCases[] = {
        {nullptr, 8, EVENT_DATA_ID, GC_ERR_INVALID_HANDLE},     {out, 0, EVENT_DATA_ID, GC_ERR_INVALID_PARAMETER},
        {out, 8, EVENT_DATA_NUMID, GC_ERR_NOT_AVAILABLE},       {out, 8, 3, GC_ERR_INVALID_INDEX},
        {out, 8, EVENT_DATA_ID, GC_ERR_SUCCESS},                {out, 8, EVENT_DATA_VALUE, GC_ERR_SUCCESS},
    };
    for (const auto& c : infoCases) {
        size_t outSize = 0;
        EXPECT_EQ(event->GetDataInfo(c.in, c.inSize, c.command, &type, nullptr, &outSize), c.code) << c.command;
    }
    size_t outSize = 0;
    ASSERT_EQ(event->GetDataInfo(out, 8, EVENT_DATA_ID, &type, nullptr, &outSize), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    // 16 characters and the terminating zero make 17, so the reported size of a string includes
    // its terminator.
    EXPECT_EQ(outSize, std::strlen("New Buffer Event") + 1);

    ASSERT_EQ(m_channel->StopListening(), 0);
    ASSERT_EQ(m_channel->Close(), 0);
    // The event object outlives Close() and can still be called, but it reports the channel's
    // closed state.
    EXPECT_EQ(event->Flush(), GC_ERR_INVALID_HANDLE) << "flush on a closed channel";
}

TEST(MCBufferTest, HasNoPortAndCopiesDeeply)
{
    MCBuffer buffer;
    // Starts at 5 so that the 0 must have been written. Unlike the channel, which answers
    // GC_ERR_NOT_IMPLEMENTED, a buffer reports success with no URLs.
    uint32_t urls = 5;
    EXPECT_EQ(buffer.GetNumPortURLs(&urls), GC_ERR_SUCCESS);
    EXPECT_EQ(urls, 0u);
    EXPECT_EQ(buffer.GetNumPortURLs(nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_NE(TakeErrorText().find("piNumURLs==nullptr"), std::string::npos);
    EXPECT_EQ(buffer.ReadPort(0, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_NE(TakeErrorText().find("ReadPort():"), std::string::npos);
    EXPECT_EQ(buffer.WritePortStacked(nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);

    buffer.m_size = 4;
    // The test allocates this block and frees both it and the copy's block itself.
    buffer.m_pMemory = new uint8_t[4]{1, 2, 3, 4};
    buffer.m_sizeFilled = 3;
    MCBuffer copy;
    copy = buffer;
    ASSERT_NE(copy.m_pMemory, buffer.m_pMemory);
    // All 4 bytes are compared although m_sizeFilled is 3: the copy covers the whole m_size, not
    // just the filled part.
    EXPECT_EQ(std::memcmp(copy.m_pMemory, buffer.m_pMemory, 4), 0);
    EXPECT_EQ(copy.m_sizeFilled, 3u);
    // Freed before the copy is read again, so the copy must hold its own memory.
    delete[] buffer.m_pMemory;
    EXPECT_EQ(copy.m_pMemory[3], 4);
    delete[] copy.m_pMemory;
}

} // namespace
} // namespace EventsTest
