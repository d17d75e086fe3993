// The trigger-event table against a fake event: records decoded as the
// producer lays them out, and reads that never outlive the event they wait on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "quarntl/GenTL.h"
#include "sdk/device/EvsTriggerEvents.h"

namespace {

using Quarn::EvsTriggerData;
using Quarn::EvsTriggerEvents;
using Quarn::EvsTriggerRecord;

EvsTriggerRecord Record(uint8_t byte0, uint8_t byte1, uint64_t time, uint64_t blockId)
{
    EvsTriggerRecord record{};
    record[0] = byte0;
    record[1] = byte1;
    for (int i = 0; i < 8; ++i) {
        record[8 + i] = static_cast<uint8_t>(time >> (8 * i));
        record[16 + i] = static_cast<uint8_t>(blockId >> (8 * i));
    }
    return record;
}

TEST(EvsTriggerRecord, KeepsIdValueTimeAndBlockAndDropsTheRest)
{
    const struct {
        EvsTriggerRecord record;
        EvsTriggerData expected;
    } cases[] = {
        {Record(0x01, 0xA3, 1000, 7), {3, 1, 1000, 7}},
        // The word type, the other bits of byte 0 and the reserved bytes are not passed on.
        {[] {
             EvsTriggerRecord r = Record(0xFE, 0xAF, 0x0102030405060708, 0xFFFFFFFFFFFFFFFF);
             for (int i = 2; i < 8; ++i)
                 r[i] = 0x55;
             return r;
         }(),
         {15, 0, 0x0102030405060708, 0xFFFFFFFFFFFFFFFF}},
    };
    for (const auto& c : cases) {
        const EvsTriggerData data = Quarn::DecodeEvsTriggerRecord(c.record);
        EXPECT_EQ(data.id, c.expected.id);
        EXPECT_EQ(data.value, c.expected.value);
        EXPECT_EQ(data.timestamp, c.expected.timestamp);
        EXPECT_EQ(data.blockId, c.expected.blockId);
    }
}

// An event whose waits end with a record, their timeout or a kill; a kill
// with no wait running ends the next wait, as the producer's does.
class FakeTriggerEvent : public Quarn::TLEvent {
public:
    explicit FakeTriggerEvent(std::atomic<bool>* deleted) : m_deleted(deleted) {}
    ~FakeTriggerEvent() override
    {
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(m_waiting, 0) << "the event was deleted while a read waited on it";
        *m_deleted = true;
    }

    int32_t GetData(void* buffer, size_t* size, uint64_t timeoutMs) override
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        const auto ready = [&] { return m_kills > 0 || !m_records.empty(); };
        const bool done = timeoutMs == GENTL_INFINITE
                              ? (m_changed.wait(lock, ready), true)
                              : m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        --m_waiting;
        if (!done)
            return GenTL::GC_ERR_TIMEOUT;
        if (m_kills > 0) {
            --m_kills;
            return GenTL::GC_ERR_ABORT;
        }
        std::memcpy(buffer, m_records.front().data(), *size);
        m_records.pop_front();
        return GenTL::GC_ERR_SUCCESS;
    }

    int32_t Kill() override
    {
        std::lock_guard lock(m_mutex);
        ++m_kills;
        m_changed.notify_all();
        return GenTL::GC_ERR_SUCCESS;
    }

    void Add(const EvsTriggerRecord& record)
    {
        std::lock_guard lock(m_mutex);
        m_records.push_back(record);
        m_changed.notify_all();
    }

    void AwaitWaiting(int count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_waiting == count; });
    }

    int PendingKills()
    {
        std::lock_guard lock(m_mutex);
        return m_kills;
    }

private:
    std::atomic<bool>* m_deleted;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<EvsTriggerRecord> m_records;
    int m_waiting = 0;
    int m_kills = 0;
};

// A table of four streams with a fake event on stream 3.
class EvsTriggerEventsTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_events.Assign(4);
        auto owned = std::make_unique<FakeTriggerEvent>(&m_deleted);
        m_event = owned.get();
        m_events.Set(kStream, std::move(owned));
    }

    // Readers that wait without a time limit, once all of them wait.
    void StartWaitingReaders(int count)
    {
        m_results.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            m_readers.emplace_back([this, i] {
                EvsTriggerRecord record{};
                m_results[static_cast<size_t>(i)] = m_events.Read(kStream, record, GENTL_INFINITE);
            });
        m_event->AwaitWaiting(count);
    }

    void JoinReaders()
    {
        for (std::thread& reader : m_readers)
            reader.join();
        m_readers.clear();
    }

    static constexpr size_t kStream = 3;
    std::atomic<bool> m_deleted{false};
    EvsTriggerEvents m_events;
    FakeTriggerEvent* m_event = nullptr;
    std::vector<std::optional<int32_t>> m_results;
    std::vector<std::thread> m_readers;
};

TEST_F(EvsTriggerEventsTest, ReadsTheSlotsEventAndNothingWhereNoneIs)
{
    m_event->Add(Record(0x01, 0xA2, 5, 6));
    EvsTriggerRecord record{};
    EXPECT_EQ(m_events.Read(kStream, record, 0), std::optional<int32_t>(GenTL::GC_ERR_SUCCESS));
    EXPECT_EQ(record, Record(0x01, 0xA2, 5, 6));
    EXPECT_EQ(m_events.Read(kStream, record, 0), std::optional<int32_t>(GenTL::GC_ERR_TIMEOUT));
    for (size_t empty : {size_t{0}, size_t{4}, static_cast<size_t>(-1)})
        EXPECT_EQ(m_events.Read(empty, record, 0), std::nullopt) << empty;

    EXPECT_TRUE(m_events.Withdraw(kStream) != nullptr);
    EXPECT_TRUE(m_deleted);
    EXPECT_FALSE(m_events.IsSet(kStream));
    EXPECT_EQ(m_events.Read(kStream, record, 0), std::nullopt);
}

// Reads waiting without a time limit end when their event is withdrawn, and
// the event is handed back only once the last of them has left it.
TEST_F(EvsTriggerEventsTest, WithdrawalEndsEveryWaitingReadBeforeItReturns)
{
    StartWaitingReaders(3);
    std::unique_ptr<Quarn::TLEvent> withdrawn = m_events.Withdraw(kStream);
    ASSERT_EQ(withdrawn.get(), m_event);
    EXPECT_EQ(m_event->PendingKills(), 0) << "a kill was left for a later read";
    withdrawn.reset(); // the fake checks that no read still waits
    JoinReaders();
    for (const std::optional<int32_t>& result : m_results)
        EXPECT_EQ(result, std::optional<int32_t>(GenTL::GC_ERR_ABORT));
}

// The device's destruction withdraws its events the same way.
TEST_F(EvsTriggerEventsTest, ClearingEndsWaitingReads)
{
    StartWaitingReaders(1);
    m_events.Clear();
    JoinReaders();
    EXPECT_TRUE(m_deleted);
    EXPECT_EQ(m_results.front(), std::optional<int32_t>(GenTL::GC_ERR_ABORT));
}

} // namespace
