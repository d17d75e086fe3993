// The device's guarded event slots against a fake event: reads that never
// outlive the event they use, withdrawals that end them and leave no kill
// behind, removals that keep a refused event; and trigger records decoded as
// the producer lays them out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "quarntl/GenTL.h"
#include "sdk/device/EvsTriggerRecord.h"
#include "sdk/device/GuardedEvents.h"

namespace {

using namespace std::chrono_literals;
using Quarn::EvsTriggerData;
using Quarn::EvsTriggerRecord;
using Quarn::GuardedEvents;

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

// An event whose waits end with a record, their timeout or a kill. As the
// producer's, a kill ends one wait, and one that no wait took ends the next
// (kills in between count once).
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
        if (buffer == nullptr) {
            *size = Quarn::kEvsTriggerRecordSize;
            return GenTL::GC_ERR_SUCCESS;
        }
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        const auto ready = [&] { return m_killPending || !m_records.empty(); };
        const bool done = timeoutMs == GENTL_INFINITE
                              ? (m_changed.wait(lock, ready), true)
                              : m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        --m_waiting;
        if (!done)
            return GenTL::GC_ERR_TIMEOUT;
        if (m_killPending) {
            m_killPending = false;
            return GenTL::GC_ERR_ABORT;
        }
        std::memcpy(buffer, m_records.front().data(), *size);
        m_records.pop_front();
        return GenTL::GC_ERR_SUCCESS;
    }

    int32_t Kill() override
    {
        std::lock_guard lock(m_mutex);
        m_killPending = true;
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

    bool KillPending()
    {
        std::lock_guard lock(m_mutex);
        return m_killPending;
    }

private:
    std::atomic<bool>* m_deleted;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<EvsTriggerRecord> m_records;
    int m_waiting = 0;
    bool m_killPending = false;
};

// A read of the slot's event as the device's waits make it: nothing when the
// slot is empty, else the event's answer.
std::optional<int32_t> Read(GuardedEvents& events, size_t index, EvsTriggerRecord& record, uint64_t timeoutMs)
{
    GuardedEvents::Reader reader = events.Enter(index);
    if (!reader)
        return std::nullopt;
    size_t size = record.size();
    return reader.Event().GetData(record.data(), &size, timeoutMs);
}

// Four slots with a fake event in slot 3.
class GuardedEventsTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_events.Assign(4);
        auto owned = std::make_unique<FakeTriggerEvent>(&m_deleted);
        m_event = owned.get();
        m_events.Set(kSlot, std::move(owned));
    }

    // Readers that wait without a time limit, once all of them wait.
    void StartWaitingReaders(int count)
    {
        m_results.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            m_readers.emplace_back([this, i] {
                EvsTriggerRecord record{};
                m_results[static_cast<size_t>(i)] = Read(m_events, kSlot, record, GENTL_INFINITE);
            });
        m_event->AwaitWaiting(count);
    }

    void JoinReaders()
    {
        for (std::thread& reader : m_readers)
            reader.join();
        m_readers.clear();
    }

    static constexpr size_t kSlot = 3;
    std::atomic<bool> m_deleted{false};
    GuardedEvents m_events;
    FakeTriggerEvent* m_event = nullptr;
    std::vector<std::optional<int32_t>> m_results;
    std::vector<std::thread> m_readers;
};

TEST_F(GuardedEventsTest, ReadsTheSlotsEventAndNothingWhereNoneIs)
{
    m_event->Add(Record(0x01, 0xA2, 5, 6));
    EvsTriggerRecord record{};
    EXPECT_EQ(Read(m_events, kSlot, record, 0), std::optional<int32_t>(GenTL::GC_ERR_SUCCESS));
    EXPECT_EQ(record, Record(0x01, 0xA2, 5, 6));
    EXPECT_EQ(Read(m_events, kSlot, record, 0), std::optional<int32_t>(GenTL::GC_ERR_TIMEOUT));
    for (size_t empty : {size_t{0}, size_t{4}, static_cast<size_t>(-1)})
        EXPECT_EQ(Read(m_events, empty, record, 0), std::nullopt) << empty;

    EXPECT_TRUE(m_events.Withdraw(kSlot) != nullptr);
    EXPECT_TRUE(m_deleted);
    EXPECT_FALSE(m_events.IsSet(kSlot));
    EXPECT_EQ(Read(m_events, kSlot, record, 0), std::nullopt);
}

// Reads waiting without a time limit end when their event is withdrawn, and
// the event is handed back only once the last of them has left it.
TEST_F(GuardedEventsTest, WithdrawalEndsEveryWaitingReadBeforeItReturns)
{
    StartWaitingReaders(3);
    std::unique_ptr<Quarn::TLEvent> withdrawn = m_events.Withdraw(kSlot);
    ASSERT_EQ(withdrawn.get(), m_event);
    EXPECT_FALSE(m_event->KillPending()) << "a kill was left for a later read";
    withdrawn.reset(); // the fake checks that no read still waits
    JoinReaders();
    for (const std::optional<int32_t>& result : m_results)
        EXPECT_EQ(result, std::optional<int32_t>(GenTL::GC_ERR_ABORT));
}

// A reader counted in that does not wait when the kill comes (it is still
// busy with what its last wait gave it): the withdrawal waits until it has
// left, and the kill that no wait took is not left for the producer's next
// wait.
TEST_F(GuardedEventsTest, WithdrawalWaitsForReadersThatDoNotWaitAndLeavesNoKill)
{
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
    std::thread busy([&] {
        GuardedEvents::Reader reader = m_events.Enter(kSlot);
        entered = true;
        std::this_thread::sleep_for(300ms); // longer than a withdrawal waits between kills
        left = true;
    });
    while (!entered)
        std::this_thread::yield();
    std::unique_ptr<Quarn::TLEvent> withdrawn = m_events.Withdraw(kSlot);
    EXPECT_TRUE(left);
    EXPECT_FALSE(m_event->KillPending());
    busy.join();
}

// A removal runs the unregistration once the waits are gone; a refused one
// puts the event back, where reads find it again.
TEST_F(GuardedEventsTest, RemovalKeepsARefusedEventAndDeletesAnUnregisteredOne)
{
    StartWaitingReaders(1);
    EXPECT_EQ(m_events.Remove(kSlot, [] { return GenTL::GC_ERR_BUSY; }), GenTL::GC_ERR_BUSY);
    JoinReaders();
    EXPECT_EQ(m_results.front(), std::optional<int32_t>(GenTL::GC_ERR_ABORT));
    EXPECT_FALSE(m_deleted);
    m_event->Add(Record(0x00, 0xA1, 1, 2));
    EvsTriggerRecord record{};
    EXPECT_EQ(Read(m_events, kSlot, record, 0), std::optional<int32_t>(GenTL::GC_ERR_SUCCESS));

    bool unregistered = false;
    EXPECT_EQ(m_events.Remove(kSlot, [&] {
        unregistered = true;
        return GenTL::GC_ERR_SUCCESS;
    }),
              GenTL::GC_ERR_SUCCESS);
    EXPECT_TRUE(unregistered);
    EXPECT_TRUE(m_deleted);
    EXPECT_EQ(Read(m_events, kSlot, record, 0), std::nullopt);
    // An empty slot: the unregistration still runs, and its refusal is passed on.
    EXPECT_EQ(m_events.Remove(kSlot, [] { return GenTL::GC_ERR_NOT_INITIALIZED; }), GenTL::GC_ERR_NOT_INITIALIZED);
}

// The device's destruction withdraws its events the same way.
TEST_F(GuardedEventsTest, ClearingEndsWaitingReads)
{
    StartWaitingReaders(1);
    m_events.Clear();
    JoinReaders();
    EXPECT_TRUE(m_deleted);
    EXPECT_EQ(m_results.front(), std::optional<int32_t>(GenTL::GC_ERR_ABORT));
}

} // namespace
