// The trigger queue and the trigger event of the event-camera stream, the
// stream's module rules that differ from the image streams, and its GVSP
// frame-rate and throughput counter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "producer/api/GenTLHandle.h"
#include "producer/evs/DataStreamGevUDPEvs.h"
#include "producer/evs/EvsCounterHelper.h"
#include "producer/evs/EvsTriggerEventQueue.h"
#include "producer/evs/HALGvspUDPEvs.h"
#include "producer/stream/DataStreamGev.h"
#include "stream/StreamTestSupport.h"

namespace {

using namespace GenTL;
using StreamTest::TakeError;

// The record is filled with 0xEE first, so a byte the queue leaves unwritten shows up in a
// comparison. The wait is given no size, so the buffer must hold the full 24 bytes. With the
// default timeout of 0 the helper does not block on an empty queue.
std::vector<uint8_t> Take(EvsTriggerEventQueue& queue, int32_t expected = GC_ERR_SUCCESS, uint64_t timeoutMs = 0)
{
    std::vector<uint8_t> record(24, 0xEE);
    EXPECT_EQ(queue.WaitOnNewTriggerEvent(record.data(), timeoutMs), expected);
    return record;
}

TEST(EvsTriggerQueue, RecordBytesAreTheTriggerWordTimeAndBlockId)
{
    EvsTriggerEventQueue queue;
    queue.Reset(4);
    // The first two bytes are the word 0xA301 with its low byte first: type 0xA in the top four
    // bits, id 3 in bits 8 to 11, value 1 in bit 0. Time 1000 is 0x03E8, so E8 03 starts at offset
    // 8, and block id 7 starts at offset 16.
    ASSERT_TRUE(queue.AddTriggerEvent(1, 3, 1000, 7));
    const std::vector<uint8_t> expected = {0x01, 0xA3, 0, 0, 0, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0,
                                           7,    0,    0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Take(queue), expected);
}

TEST(EvsTriggerQueue, ARingOfNSlotsHoldsNMinusOneOldestFirstAcrossTheWrap)
{
    EvsTriggerEventQueue queue;
    // One slot stays free to tell a full ring from an empty one, so rings of 0 and 1 slots have no
    // room for a record.
    for (uint64_t capacity : {0u, 1u})
    {
        queue.Reset(capacity);
        EXPECT_FALSE(queue.AddTriggerEvent(0, 0, 1, 1)) << capacity;
    }
    queue.Reset(3);
    uint64_t next = 0;
    // Each round moves two places through a ring of three slots, so the rounds begin at slots 0,
    // 2, 1 and 0, and the wrap falls at a different point of the add and take sequence.
    for (int round = 0; round < 4; ++round) {
        EXPECT_TRUE(queue.AddTriggerEvent(0, 1, next, 0));
        EXPECT_TRUE(queue.AddTriggerEvent(1, 1, next + 1, 0));
        // The refused record carries time 999, so if it overwrote a waiting record, the time
        // checks of this round would fail.
        EXPECT_FALSE(queue.AddTriggerEvent(1, 1, 999, 0)) << "full";
        for (uint64_t t = next; t < next + 2; ++t) {
            const std::vector<uint8_t> record = Take(queue);
            uint64_t time = 0;
            // The time sits at offset 8 of a plain byte buffer, and copying it out avoids an
            // unaligned or wrongly typed read.
            std::memcpy(&time, record.data() + 8, 8);
            EXPECT_EQ(time, t);
        }
        next += 2;
    }
}

TEST(EvsTriggerQueue, TimeoutsKillsAndAborts)
{
    EvsTriggerEventQueue queue;
    queue.Reset(8);
    Take(queue, GC_ERR_TIMEOUT, 0);
    EXPECT_EQ(TakeError().code, GC_ERR_TIMEOUT);
    // A finite timeout of 2^63 ms is refused at once instead of being waited for, while
    // GENTL_INFINITE further down is accepted.
    Take(queue, GC_ERR_INVALID_PARAMETER, uint64_t{1} << 63);
    EXPECT_EQ(TakeError().code, GC_ERR_INVALID_PARAMETER);

    // A kill nobody waited for ends the next wait, even with a record waiting.
    ASSERT_TRUE(queue.AddTriggerEvent(1, 0, 5, 1));
    queue.Kill();
    Take(queue, GC_ERR_ABORT, GENTL_INFINITE);
    TakeError();
    // The kill used up one wait, not the record: the trigger added before it is still delivered
    // here.
    Take(queue);

    // GenTL result codes are zero or negative, so 1 can only mean that the wait has not returned
    // yet.
    std::atomic<int32_t> endless{1};
    std::thread waiter([&] {
        uint8_t record[24];
        endless = queue.WaitOnNewTriggerEvent(record, GENTL_INFINITE);
    });
    // An abort reaches only a wait that has begun, and a slow thread start
    // can come after the first one: abort until the waiter has returned.
    while (endless.load() == 1) {
        queue.AbortAllWaits();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waiter.join();
    EXPECT_EQ(endless.load(), GC_ERR_ABORT);
    // An abort touches only the waits that ran.
    ASSERT_TRUE(queue.AddTriggerEvent(0, 0, 6, 1));
    Take(queue);
}

TEST(EvsTriggerQueue, AWaitEndsWhenARecordArrives)
{
    EvsTriggerEventQueue queue;
    queue.Reset(8);
    std::atomic<int32_t> result{1};
    std::thread waiter([&] {
        uint8_t record[24];
        // The wait is bounded to 5 seconds, so a lost wake-up fails the test with a timeout
        // instead of hanging it.
        result = queue.WaitOnNewTriggerEvent(record, 5000);
    });
    // The pause lets the waiter block first, so that the add has to wake it. If the thread starts
    // late, it finds the record already queued and the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(queue.AddTriggerEvent(1, 1, 2, 3));
    waiter.join();
    EXPECT_EQ(result.load(), GC_ERR_SUCCESS);
}

// An event-camera stream over a control channel that answers nothing.
class EvsStreamModule : public ::testing::Test {
protected:
    StreamTest::FakeHal hal;
    int device = 0;
    int parent = 0;
    // Declared after the members whose addresses it takes, so it is constructed last and destroyed
    // first. The 3 is the stream's ID, read back as text in the first test.
    DataStreamGevUDPEvs stream{&hal, &device, &parent, 3, DEVICE_ACCESS_CONTROL};

    // The refused calls leave errors pending, and taking them here keeps them out of the next
    // test.
    void TearDown() override { TakeError(); }
};

TEST_F(EvsStreamModule, OpenCloseAndItsOwnDefaults)
{
    // Closing a stream that is not open gives the same code as opening it twice, so the second
    // case is also checked by its text.
    EXPECT_EQ(stream.Close(), GC_ERR_RESOURCE_IN_USE);
    ASSERT_EQ(stream.Open(nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(stream.Open(nullptr), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(StreamTest::NewestTextHas(TakeError(), "DataStreamGevUDPEvs is already open"));
    int64_t value = -1;
    size_t size = sizeof value;
    int32_t type = 0;
    ASSERT_EQ(stream.GetInfo(STREAM_INFO_EVS_BIT_DEPTH, &type, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(stream.GetInfo(STREAM_INFO_EVS_COLOR_THEME, &type, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 3);
    char id[8] = {};
    // The size goes in as the room available and comes back as the room used, so it is set again
    // before the text query.
    size = sizeof id;
    ASSERT_EQ(stream.GetInfo(STREAM_INFO_ID, &type, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "3");

    void* buffer = nullptr;
    ASSERT_EQ(stream.AllocAndAnnounceBuffer(64, nullptr, &buffer), GC_ERR_SUCCESS);
    EXPECT_EQ(stream.Close(), GC_ERR_SUCCESS);
    // The closed state is reported as an invalid handle, whatever the other arguments are.
    EXPECT_EQ(stream.SetupResendRetryParams(0, 0, "", "", 640, 480), GC_ERR_INVALID_HANDLE);
    ASSERT_EQ(stream.Open(nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(stream.GetBufferStateMachine()->GetAnnouncedBufferQueueSize(), 1u) << "buffers survive a close";
}

TEST_F(EvsStreamModule, QueueEvsBufferChecksAndChainsTheEnginesRefusal)
{
    // The open check comes before the argument check: the same null buffer gives an invalid handle
    // while the stream is closed and an invalid parameter once it is open.
    EXPECT_EQ(stream.QueueEvsBuffer(nullptr), GC_ERR_INVALID_HANDLE);
    ASSERT_EQ(stream.Open(nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(stream.QueueEvsBuffer(nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(StreamTest::NewestTextHas(TakeError(), "hBuffer==nullptr"));
    uint8_t memory[32];
    void* handle = nullptr;
    // The buffer is announced to the event buffer pool, since QueueEvsBuffer looks its handle up
    // there. The first queue call succeeds, and the second is refused because the buffer is
    // already queued.
    ASSERT_EQ(stream.EventBufferPool()->AnnounceBuffer(memory, sizeof memory, nullptr, &handle), GC_ERR_SUCCESS);
    ASSERT_EQ(stream.QueueEvsBuffer(handle), GC_ERR_SUCCESS);
    EXPECT_EQ(stream.QueueEvsBuffer(handle), GC_ERR_INVALID_BUFFER);
    const StreamTest::PendingError error = TakeError();
    // Texts are ordered oldest first: entry 0 is the reason from the layer below, entry 1 the
    // stream's own text naming the function.
    ASSERT_EQ(error.texts.size(), 2u);
    EXPECT_NE(error.texts[0].find("buffer is not in the announced, fill or user state"), std::string::npos);
    EXPECT_NE(error.texts[1].find("QueueEvsBuffer"), std::string::npos);
}

TEST_F(EvsStreamModule, TriggerEventChecksSizesAndEndsWaits)
{
    ASSERT_EQ(stream.Open(nullptr), GC_ERR_SUCCESS);
    void* handle = nullptr;
    ASSERT_EQ(stream.RegisterEvent(EVENT_NEW_EVS_TRIGGER, &handle), GC_ERR_SUCCESS);
    IEvent* event = CastHandleTo<IEvent>(handle);
    ASSERT_NE(event, nullptr);
    // The buffer is eight bytes longer than a record, so a write past byte 23 would change the
    // 0x5A at index 24.
    uint8_t record[32];
    std::memset(record, 0x5A, sizeof record);
    size_t size = 0;
    // A null buffer asks only for the size needed and does not wait, so it succeeds with no
    // trigger queued.
    EXPECT_EQ(event->GetData(nullptr, &size, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 24u);
    size = 23;
    EXPECT_EQ(event->GetData(record, &size, 0), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(event->GetData(record, nullptr, 0), GC_ERR_INVALID_PARAMETER);
    TakeError();

    size = sizeof record;
    EXPECT_EQ(event->GetData(record, &size, 0), GC_ERR_TIMEOUT);
    const StreamTest::PendingError timedOut = TakeError();
    ASSERT_EQ(timedOut.texts.size(), 2u);
    EXPECT_NE(timedOut.texts[1].find("GetData():"), std::string::npos);
    EXPECT_NE(timedOut.texts[1].find("Operation Timed Out"), std::string::npos);
    // A timeout leaves the caller's size at 32 instead of setting it to 24 or 0, and the next call
    // relies on that value.
    EXPECT_EQ(size, sizeof record);
    EXPECT_EQ(record[24], 0x5A);

    // No wait is running, so the kill is kept for the next GetData, which therefore returns
    // although its timeout is infinite.
    EXPECT_EQ(event->Kill(), GC_ERR_SUCCESS);
    EXPECT_EQ(event->GetData(record, &size, GENTL_INFINITE), GC_ERR_ABORT);
    TakeError();

    // Unregistering ends a wait that is still running.
    std::atomic<int32_t> endless{1};
    std::atomic<bool> calling{false};
    std::thread waiter([&] {
        uint8_t out[24];
        size_t outSize = sizeof out;
        calling = true;
        endless = event->GetData(out, &outSize, GENTL_INFINITE);
    });
    // The waiter must be inside GetData before the event goes away.
    while (!calling)
        std::this_thread::yield();
    // The flag is set just before the call, so it does not prove that the thread is already
    // waiting. The pause covers that gap.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stream.UnregisterEvent(EVENT_NEW_EVS_TRIGGER), GC_ERR_SUCCESS);
    waiter.join();
    EXPECT_EQ(endless.load(), GC_ERR_ABORT);
}

TEST(EvsCounterHelper, FrameRateAndThroughputOverThirtyFrames)
{
    StreamInfo info;
    EvsCounterHelper counter;
    // Times are in nanoseconds, so kMs is one millisecond.
    constexpr uint64_t kMs = 1'000'000;
    counter.Update(1 * kMs, 1000, info);
    counter.Update(2 * kMs, 1000, info);
    EXPECT_EQ(info.m_evsGvspFrameRate.load(), 0.0);
    // The rate stays 0 until the third frame. Then two intervals over 2 ms give 1000 frames per
    // second, and the expected throughput equals 30 times 1000 bytes over 0.002 s.
    counter.Update(3 * kMs, 1000, info);
    EXPECT_DOUBLE_EQ(info.m_evsGvspFrameRate.load(), 1000.0);
    EXPECT_DOUBLE_EQ(info.m_evsLinkThroughput.load(), 15'000'000.0);
    for (uint64_t t = 4; t <= 40; ++t)
        counter.Update(t * kMs, 1000, info);
    EXPECT_DOUBLE_EQ(info.m_evsGvspFrameRate.load(), 1000.0);
    // After frame 40 the window holds frames 11 to 40: 29 intervals over 29 ms keep the rate at
    // 1000, and 30 frames of 1000 bytes over 0.029 s give about 1,034,483 bytes per second.
    EXPECT_NEAR(info.m_evsLinkThroughput.load(), 30000.0 / 0.029, 1.0);

    // Equal timestamps make the span zero, and the floating-point division gives infinity. The 33
    // updates go beyond the window of thirty, so old entries have been replaced as well.
    EvsCounterHelper still;
    for (int i = 0; i < 33; ++i)
        still.Update(5, 10, info);
    EXPECT_TRUE(std::isinf(info.m_evsGvspFrameRate.load()));
}

// The event-camera channel records its own text for a failed start step: on
// top of the error the failing call left (or in its place, for a read-only
// unicast start, which nothing else recorded).
class StartReportProbe : public HALGvspUDPEvs {
public:
    using HALGvspUDPEvs::StartFailed;
    using HALGvspUDPEvs::StartStep;
};

// The code goes into StartFailed and has to come back unchanged, both as its return value and as
// the pending error's code.
struct StartReportCase {
    StartReportProbe::StartStep step;
    int32_t code;
    size_t entries;  // with one error pending before
    const char* newest;
};

TEST(EvsStreamChannel, AFailedStartStepRecordsItsOwnTextOverTheCalleesError)
{
    using Step = StartReportProbe::StartStep;
    // The texts are matched literally, down to the double space in the first one. The packet size
    // text also carries the code as a number, -1010 for GC_ERR_IO.
    const StartReportCase cases[] = {
        {Step::kCapabilityRead, GC_ERR_TIMEOUT, 2, "unable to read  \"GVSP Capability\" register"},
        {Step::kPortWrite, GC_ERR_ACCESS_DENIED, 2, "unable to write to \"First Stream Channel Port\" register"},
        {Step::kSocketOpen, GC_ERR_TIMEOUT, 2, "Operation Timed Out"},
        {Step::kFirewall, GC_ERR_NOT_AVAILABLE, 2, "non critical \"Firewall Traveres\" didn't work"},
        {Step::kPacketSizeTest, GC_ERR_IO, 2, "TestPacketSize Failed with err: -1010"},
        {Step::kReadOnlyUnicast, GC_ERR_RESOURCE_IN_USE, 1, "unicast read-only not implimented"},
    };
    StartReportProbe probe;
    for (const StartReportCase& c : cases) {
        SCOPED_TRACE(c.newest);
        // Each case begins with exactly one pending error, so two entries afterwards mean the text
        // was added on top and one means it took the error's place.
        RecordReplace(GC_ERR_ERROR, "the callee's own error");
        EXPECT_EQ(probe.StartFailed(c.step, c.code), c.code);
        const StreamTest::PendingError error = TakeError();
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.texts.size(), c.entries);
        EXPECT_TRUE(StreamTest::NewestTextHas(error, c.newest)) << (error.texts.empty() ? "" : error.texts.back());
        EXPECT_TRUE(StreamTest::NewestTextHas(error, "Start")) << "recorded under the start";
    }
}

} // namespace
