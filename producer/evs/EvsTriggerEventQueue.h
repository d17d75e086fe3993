#pragma once
// The external-trigger records of an event-camera stream: a fixed ring that
// the decoder thread fills and consumer threads take from, oldest first, each
// record by one waiter. A ring of N slots holds at most N - 1 records; a full
// ring drops new records.
//
// The stream keeps one queue for its whole life: each decoding acquisition
// sizes it afresh (Reset), and a stop empties it and ends the waits running.
// Every operation is thread-safe; the lock is a leaf.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace GenTL {

// A trigger record as the consumer receives it, little-endian: the trigger
// word (bit 0 the value, bits 8-11 the trigger id, bits 12-15 the type 0xA),
// 6 zero bytes, the event time in microseconds and the GVSP block id.
struct RawEventExtTrigger {
    uint16_t m_word = 0;
    uint8_t m_reserved[6] = {};
    uint64_t m_time = 0;
    uint64_t m_blockId = 0;
};
static_assert(sizeof(RawEventExtTrigger) == 24, "a trigger record is 24 bytes");

class EvsTriggerEventQueue {
public:
    static constexpr size_t kRecordSize = sizeof(RawEventExtTrigger);

    // Empties the ring, gives it capacity slots and forgets a pending kill.
    void Reset(uint64_t capacity);
    // False when the ring is full (or has fewer than two slots).
    bool AddTriggerEvent(uint8_t value, uint8_t id, uint64_t time, uint64_t blockId);
    // Waits for the oldest record and copies its 24 bytes to out: GC_ERR_TIMEOUT,
    // GC_ERR_ABORT after a kill or an abort, GC_ERR_INVALID_PARAMETER for a
    // timeout with the top bit set other than GENTL_INFINITE (each recorded).
    int32_t WaitOnNewTriggerEvent(void* out, uint64_t timeoutMs);
    // Ends one wait, now or the next one to come.
    void Kill();
    // Ends every wait running now; later waits are not affected.
    void AbortAllWaits();
    uint64_t Capacity() const;

private:
    bool Empty() const { return m_readIndex == m_writeIndex; }

    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    std::vector<RawEventExtTrigger> m_records;
    uint64_t m_writeIndex = 0;
    uint64_t m_readIndex = 0;
    bool m_killFlag = false;
    uint64_t m_abortGeneration = 0;
};

} // namespace GenTL
