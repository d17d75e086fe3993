/*
 * Passes trigger records from a producer to blocking consumers through a ring guarded by one mutex
 * and one condition variable. Adding a record moves the write index and wakes the waiters; a wait
 * sleeps until there is a record, a kill or an abort, then takes the record at the read index.
 * Kills and aborts are kept as state under the same mutex, so a wait rechecks them on each
 * wake-up.
 */
#include "producer/evs/EvsTriggerEventQueue.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "producer/api/Error.h"
#include "quarntl/GenTL.h"

namespace GenTL {
namespace {

constexpr uint16_t kTriggerType = 0xA000;
// Waits are made of slices no longer than this, so that a deadline never overflows the clock.
constexpr uint64_t kLongestSliceMs = 0xFFFFFFFFu;

} // namespace

void EvsTriggerEventQueue::Reset(uint64_t capacity)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.assign(capacity, RawEventExtTrigger{});
    m_writeIndex = 0;
    m_readIndex = 0;
    m_killFlag = false;
}

uint64_t EvsTriggerEventQueue::Capacity() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records.size();
}

bool EvsTriggerEventQueue::AddTriggerEvent(uint8_t value, uint8_t id, uint64_t time, uint64_t blockId)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint64_t capacity = m_records.size();
        if (capacity < 2)
            return false;
        // One slot stays free so that equal indexes can only mean empty. With 4 slots, write index
        // 3 and read index 0, next wraps to 0 and the record is refused, with 3 held.
        const uint64_t next = m_writeIndex + 1 == capacity ? 0 : m_writeIndex + 1;
        if (next == m_readIndex)
            return false;
        RawEventExtTrigger& record = m_records[m_writeIndex];
        record = RawEventExtTrigger{};
        // Value 1 with id 2 gives 0xA201; higher bits of either argument are masked off so they
        // can't spill into the type.
        record.m_word = static_cast<uint16_t>(kTriggerType | ((id & 0xFu) << 8) | (value & 1u));
        record.m_time = time;
        record.m_blockId = blockId;
        m_writeIndex = next;
    }
    m_condition.notify_all();
    return true;
}

int32_t EvsTriggerEventQueue::WaitOnNewTriggerEvent(void* out, uint64_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Taken under the lock on entry, so only an abort that comes after this point ends this wait.
    const uint64_t generation = m_abortGeneration;
    const auto ready = [&] { return !Empty() || m_killFlag || m_abortGeneration != generation; };
    if (!ready()) {
        if (timeoutMs == GENTL_INFINITE) {
            m_condition.wait(lock, ready);
        } else if ((timeoutMs >> 63) != 0) {
            return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
        } else {
            uint64_t left = timeoutMs;
            bool done = false;
            while (!done) {
                // A timeout of 0x100000004 ms waits 0xFFFFFFFF ms and then 5 ms; a timeout of 0
                // makes one pass and reports a timeout.
                const uint64_t slice = std::min(left, kLongestSliceMs);
                done = m_condition.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(slice),
                                              ready);
                left -= slice;
                if (!done && left == 0)
                    return RecordReplaceDefault(GC_ERR_TIMEOUT);
            }
        }
    }
    if (m_abortGeneration != generation)
        return RecordReplaceDefault(GC_ERR_ABORT);
    // Tested after the abort, so an aborted wait leaves a pending kill for another wait, and
    // before the copy, so a kill wins over records still queued.
    if (m_killFlag) {
        m_killFlag = false;
        return RecordReplaceDefault(GC_ERR_ABORT);
    }
    std::memcpy(out, &m_records[m_readIndex], kRecordSize);
    m_readIndex = m_readIndex + 1 == m_records.size() ? 0 : m_readIndex + 1;
    return GC_ERR_SUCCESS;
}

void EvsTriggerEventQueue::Kill()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_killFlag = true;
    }
    m_condition.notify_one();
}

void EvsTriggerEventQueue::AbortAllWaits()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_abortGeneration;
    }
    m_condition.notify_all();
}

} // namespace GenTL
