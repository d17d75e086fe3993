#pragma once
// The external-trigger events of a device's streams (EVENT_NEW_EVS_TRIGGER),
// one slot per stream, and the reads that wait on them.
//
// A read keeps its event registered until it returns. Taking an event out
// (Withdraw) refuses new reads at once, ends the waits still running with the
// event's kill and returns when no read uses the event any more, so that the
// caller may unregister and delete it. Every operation is thread-safe; the
// lock is a leaf and no read holds it while it waits in the producer.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Quarn/IDevice.h"
#include "sdk/runtime/TLEvent.h"

namespace Quarn {

// A trigger record as the producer hands it out.
constexpr size_t kEvsTriggerRecordSize = 24;
using EvsTriggerRecord = std::array<uint8_t, kEvsTriggerRecordSize>;

// The record's trigger id (low 4 bits of byte 1), value (bit 0 of byte 0),
// event time (little-endian at 8) and block id (little-endian at 16).
EvsTriggerData DecodeEvsTriggerRecord(const EvsTriggerRecord& record);

class EvsTriggerEvents {
public:
    EvsTriggerEvents() = default;
    ~EvsTriggerEvents();
    EvsTriggerEvents(const EvsTriggerEvents&) = delete;
    EvsTriggerEvents& operator=(const EvsTriggerEvents&) = delete;

    // One empty slot per stream; existing events are withdrawn and deleted.
    void Assign(size_t streamCount);
    // Puts the event into the slot, deleting one that was there.
    void Set(size_t index, std::unique_ptr<TLEvent> event);
    bool IsSet(size_t index) const;
    // GetData of the slot's event into `record` with the timeout; nothing
    // when the slot is empty or names no stream.
    std::optional<int32_t> Read(size_t index, EvsTriggerRecord& record, uint64_t timeoutMs);
    // Empties the slot and returns its event once no read uses it.
    std::unique_ptr<TLEvent> Withdraw(size_t index);
    // Withdraws and deletes every event and removes the slots.
    void Clear();

private:
    struct Slot {
        std::unique_ptr<TLEvent> event;
        int readers = 0;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_readerLeft;
    std::vector<Slot> m_slots;
};

} // namespace Quarn
