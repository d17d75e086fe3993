// Waits, kills, time-outs and deliveries running at the same time, buffer
// queries against the revoke of their buffer, and the end of events and
// streams while threads still use them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "producer/api/GenTLHandle.h"
#include "producer/stream/Buffer.h"
#include "producer/stream/Event.h"
#include "producer/stream/StreamTestSupport.h"

using namespace GenTL;
using StreamTest::FakeHal;
using StreamTest::TakeError;
using StreamTest::TestStream;

namespace {

// Gives each test an open stream with eight announced buffers of 32 bytes. None of them is queued
// yet, so a test queues the ones it wants filled.
class ConcurrentStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        stream = std::make_unique<TestStream>(&hal);
        for (int i = 0; i < 8; ++i) {
            void* handle = nullptr;
            // A failure here ends SetUp and GoogleTest skips the test body, but TearDown still
            // runs; handles then lists just the buffers that were announced.
            ASSERT_EQ(GC_ERR_SUCCESS, stream->AllocAndAnnounceBuffer(32, nullptr, &handle));
            handles.push_back(handle);
        }
    }

    void TearDown() override
    {
        // Null when the test has destroyed the stream itself.
        if (stream) {
            // Discarding comes first so that no buffer is still in a queue when it is revoked.
            stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD);
            for (void* handle : handles) {
                stream->RevokeBuffer(handle, nullptr, nullptr);
            }
        }
        // Drops what the test left on this thread's error stack, so the next test starts with
        // none.
        TakeError();
    }

    // What a receiver does with one frame: take an input buffer, deliver it.
    bool DeliverOne()
    {
        // Required by PopNextBuffer but not looked at here. The result is false when no handle
        // came back or when the output queue refused it.
        bool usingDummy = false;
        GenTLHandle* handle = stream->Machine().PopNextBuffer(nullptr, usingDummy);
        return handle != nullptr && stream->Machine().QueueBufferToOutput(handle) == GC_ERR_SUCCESS;
    }

    // Declared before the stream, so it is destroyed after it and the stream never outlives its
    // control channel.
    FakeHal hal;
    std::unique_ptr<TestStream> stream;
    std::vector<void*> handles;
};

// The waiter reports its code together with its error texts, because the errors belong to the
// thread that called GetData and could not be read from the test's thread.
TEST_F(ConcurrentStream, KillEndsAnEndlessWaitOfTheEvent)
{
    void* eventHandle = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, stream->RegisterEvent(EVENT_NEW_BUFFER, &eventHandle));
    IEvent* event = CastHandleTo<IEvent>(eventHandle);
    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [&] {
        uint8_t record[16];
        size_t size = sizeof record;
        started.set_value();
        const int32_t code = event->GetData(record, &size, GENTL_INFINITE);
        return std::make_pair(code, TakeError().texts);
    });
    started.get_future().wait();
    // The promise shows only that the waiter is about to call GetData; the pause gives it time to
    // block inside.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(GC_ERR_SUCCESS, event->Kill());
    const auto [code, texts] = waiter.get();
    EXPECT_EQ(GC_ERR_ABORT, code);
    // Two layers report, oldest first: the stream's wait, then the event's GetData that called it.
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ("WaitOnNewBuffer interrupted by kill.", texts[0]);
    EXPECT_NE(std::string::npos, texts[1].find("GetData():"));
    EXPECT_EQ(GC_ERR_SUCCESS, stream->UnregisterEvent(EVENT_NEW_BUFFER));
}

TEST_F(ConcurrentStream, PendingKillEndsTheNextWaitBeforeAWaitingBuffer)
{
    ASSERT_EQ(GC_ERR_SUCCESS, stream->QueueBuffer(handles[0]));
    ASSERT_TRUE(DeliverOne());
    // Nobody is waiting yet, so this kill has to be remembered. It ends the next wait although a
    // buffer is ready, and it is used up by that: the second wait, with no time to spare, gets the
    // same buffer.
    stream->KillWaitForNewBuffer();
    void* out = nullptr;
    EXPECT_EQ(GC_ERR_ABORT, stream->WaitOnNewBuffer(&out, 1000));
    EXPECT_EQ(GC_ERR_SUCCESS, stream->WaitOnNewBuffer(&out, 0));
    EXPECT_EQ(handles[0], out);
    // This is 2 to the power 63, one above the largest signed 64-bit value. It is refused as a
    // parameter, not treated as a very long wait.
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, stream->WaitOnNewBuffer(&out, 0x8000000000000000ull));
}

TEST_F(ConcurrentStream, FiniteWaitTimesOutAfterItsTime)
{
    void* out = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GC_ERR_TIMEOUT, stream->WaitOnNewBuffer(&out, 50));
    // Only the lower bound is checked, since a loaded machine may wake the thread late. The steady
    // clock cannot be set back in between.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(std::vector<std::string>{Error::DefaultMessageOf(GC_ERR_TIMEOUT)}, TakeError().texts);
}

// Consumers wait with short time-outs while a receiver delivers, the consumers
// requeue what they get, and a third thread kills waits: every wait ends with
// a delivery, a time-out or an abort, and the delivered count adds up.
TEST_F(ConcurrentStream, WaitsKillsAndDeliveriesRaceCleanly)
{
    for (void* handle : handles) {
        ASSERT_EQ(GC_ERR_SUCCESS, stream->QueueBuffer(handle));
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> aborted{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < 3; ++c) {
        consumers.emplace_back([&] {
            while (!stop) {
                void* out = nullptr;
                // The short time-out lets each consumer look at stop again soon, even when no
                // buffer arrives.
                const int32_t code = stream->WaitOnNewBuffer(&out, 5);
                if (code == GC_ERR_SUCCESS) {
                    ++received;
                    // Requeueing closes the circle: eight buffers are enough for any number of
                    // deliveries.
                    if (stream->QueueBuffer(out) != GC_ERR_SUCCESS) {
                        ++unexpected;
                    }
                } else if (code == GC_ERR_ABORT) {
                    ++aborted;
                } else if (code != GC_ERR_TIMEOUT) {
                    ++unexpected;
                }
                // Time-outs and aborts leave errors on this consumer's own stack, so it is cleared
                // on each pass.
                TakeError();
            }
        });
    }
    std::thread receiver([&] {
        while (!stop) {
            // The result is ignored because finding no input buffer is normal while the consumers
            // hold them.
            DeliverOne();
            std::this_thread::yield();
        }
    });
    std::thread killer([&] {
        for (int i = 0; i < 50; ++i) {
            stream->KillWaitForNewBuffer();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The killer ends by itself after 50 kills, at least 100 ms. Deliveries then go on for 50 ms
    // without kills before the other threads are told to stop.
    killer.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    receiver.join();
    for (std::thread& consumer : consumers) {
        consumer.join();
    }
    EXPECT_EQ(0, unexpected.load());
    EXPECT_GT(received.load(), 0u);
    EXPECT_GT(aborted.load(), 0u);
    // Read after all threads are joined, so neither the count nor the queues can still move. The
    // stream's number must equal the successful waits.
    uint64_t delivered = 0;
    size_t size = sizeof delivered;
    int32_t type = 0;
    ASSERT_EQ(GC_ERR_SUCCESS, stream->GetInfo(STREAM_INFO_NUM_DELIVERED, &type, &delivered, &size));
    EXPECT_EQ(received.load(), delivered);
    // Every buffer is somewhere: queued, being filled or awaiting delivery.
    EXPECT_EQ(handles.size(), stream->Machine().GetQueuedBufferCount() + stream->Machine().GetFillBufferQueueSize());
}

TEST_F(ConcurrentStream, ABufferIsQueuedOnceWhenTwoThreadsQueueIt)
{
    for (int round = 0; round < 50; ++round) {
        // Goes round the eight buffers: round 9 uses handles[9 % 8], which is handles[1].
        void* handle = handles[round % handles.size()];
        std::atomic<int> successes{0};
        auto queue = [&] {
            if (stream->QueueBuffer(handle) == GC_ERR_SUCCESS) {
                ++successes;
            }
            TakeError();
        };
        std::thread first(queue);
        std::thread second(queue);
        first.join();
        second.join();
        // Which thread wins is open, but exactly one may.
        EXPECT_EQ(1, successes.load());
        EXPECT_EQ(1u, stream->Machine().GetInputBufferQueueSize());
        // Empties the input queue, so the next round counts from zero and this buffer can be
        // queued again later.
        stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD);
    }
}

// Buffer-information queries on one thread while another revokes the
// buffer: each query answers from the live buffer or refuses the handle,
// none reads the buffer that the revoke frees.
TEST_F(ConcurrentStream, BufferInfoQueriesRacingTheRevokeAnswerOrRefuse)
{
    for (int round = 0; round < 200; ++round) {
        void* handle = nullptr;
        // A fresh buffer for each round, since the revoke ends it. It is not added to handles, so
        // TearDown leaves it alone.
        ASSERT_EQ(GC_ERR_SUCCESS, stream->AllocAndAnnounceBuffer(32, nullptr, &handle));
        std::atomic<int> answers{0};
        auto querying = std::async(std::launch::async, [&] {
            for (;;) {
                // Starts at 1 so that the 0 expected below must have been written by the query.
                uint64_t frameId = 1;
                size_t size = sizeof frameId;
                int32_t type = 0;
                const int32_t code = stream->GetBufferInfo(handle, BUFFER_INFO_FRAMEID, &type, &frameId, &size);
                if (code != GC_ERR_SUCCESS) {
                    TakeError();
                    return code;
                }
                EXPECT_EQ(frameId, 0u);
                ++answers;
            }
        });
        // Waits for one good answer, so the revoke meets a query loop that is already running.
        while (answers.load() == 0)
            std::this_thread::yield();
        ASSERT_EQ(GC_ERR_SUCCESS, stream->RevokeBuffer(handle, nullptr, nullptr));
        EXPECT_EQ(GC_ERR_INVALID_HANDLE, querying.get());
    }
}

TEST_F(ConcurrentStream, UnregisteringWakesAndWaitsOutTheWaiters)
{
    void* eventHandle = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, stream->RegisterEvent(EVENT_NEW_BUFFER, &eventHandle));
    IEvent* event = CastHandleTo<IEvent>(eventHandle);
    std::vector<std::future<int32_t>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::async(std::launch::async, [event] {
            uint8_t record[16];
            size_t size = sizeof record;
            const int32_t code = event->GetData(record, &size, GENTL_INFINITE);
            TakeError();
            return code;
        }));
    }
    // Every waiter must be inside GetData before the event goes away.
    auto* base = dynamic_cast<GenTL::Event*>(event);
    // ActiveWaits belongs to Event, not to the IEvent interface that the handle leads to.
    ASSERT_NE(nullptr, base);
    while (base->ActiveWaits() < 3)
        std::this_thread::yield();
    // One call has to end all three endless waits, each with an abort.
    EXPECT_EQ(GC_ERR_SUCCESS, stream->UnregisterEvent(EVENT_NEW_BUFFER));
    for (auto& waiter : waiters) {
        EXPECT_EQ(GC_ERR_ABORT, waiter.get());
    }
    // No kill is left behind for the next consumer.
    ASSERT_EQ(GC_ERR_SUCCESS, stream->QueueBuffer(handles[0]));
    // A kill left over would abort the wait below, as a pending kill does even when a buffer is
    // ready.
    ASSERT_TRUE(DeliverOne());
    void* out = nullptr;
    EXPECT_EQ(GC_ERR_SUCCESS, stream->WaitOnNewBuffer(&out, 0));
}

TEST_F(ConcurrentStream, DestroyingTheStreamEndsItsEventsAndItsGrabThread)
{
    void* eventHandle = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, stream->RegisterEvent(EVENT_NEW_BUFFER, &eventHandle));
    IEvent* event = CastHandleTo<IEvent>(eventHandle);
    auto waiter = std::async(std::launch::async, [event] {
        uint8_t record[16];
        size_t size = sizeof record;
        const int32_t code = event->GetData(record, &size, GENTL_INFINITE);
        TakeError();
        return code;
    });
    std::atomic<bool> grabExited{false};
    // The flag is a local declared before the thread starts and stays alive past the reset that
    // ends the thread.
    stream->StartGrabLoop(grabExited);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Done here because TearDown does nothing for the buffers once the stream is gone.
    stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD);
    for (void* handle : handles) {
        stream->RevokeBuffer(handle, nullptr, nullptr);
    }
    // Must end both the blocked waiter and the grab loop; neither would stop by itself.
    stream.reset();
    EXPECT_TRUE(grabExited);  // joined, not left running
    EXPECT_EQ(GC_ERR_ABORT, waiter.get());
    EXPECT_EQ(nullptr, CastHandle(eventHandle));  // the handle no longer leads to an event
}

} // namespace
