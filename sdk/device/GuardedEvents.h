#pragma once
// A device's event wrappers in slots (one per stream for the new-buffer and
// the trigger events, one for the camera's events), and the readers that wait
// on them.
//
// A reader counts itself in (Enter) before it calls into the producer and
// keeps the slot's event registered until it leaves. Taking an event out
// (Withdraw) refuses new readers at once, ends the waits still running with
// the event's kill and returns when no reader uses the event any more, so
// that the caller may unregister and delete it. A kill that no wait took is
// taken before the event is handed back, so that it cannot end a wait of the
// producer's next event. Every operation is thread-safe; the lock is a leaf,
// and no reader holds it while it uses the event.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/runtime/TLEvent.h"

namespace Quarn {

class GuardedEvents {
public:
    // A reader counted in on one slot's event while it lives; empty when the
    // slot held no event.
    class Reader {
    public:
        Reader() = default;
        Reader(Reader&& other) noexcept;
        Reader& operator=(Reader&&) = delete;
        ~Reader();

        explicit operator bool() const { return m_event != nullptr; }
        TLEvent& Event() const { return *m_event; }

    private:
        friend class GuardedEvents;
        Reader(GuardedEvents* owner, size_t index, TLEvent* event);

        GuardedEvents* m_owner = nullptr;
        size_t m_index = 0;
        TLEvent* m_event = nullptr;
    };

    explicit GuardedEvents(size_t slotCount = 0) : m_slots(slotCount) {}
    ~GuardedEvents();
    GuardedEvents(const GuardedEvents&) = delete;
    GuardedEvents& operator=(const GuardedEvents&) = delete;

    // Empty slots; events there before are withdrawn and deleted.
    void Assign(size_t slotCount);
    // Puts the event into the slot, withdrawing and deleting one that was there.
    void Set(size_t index, std::unique_ptr<TLEvent> event);
    bool IsSet(size_t index) const;
    // Counts the caller in on the slot's event; an empty reader when the slot
    // is empty or names none.
    Reader Enter(size_t index);
    // Empties the slot and returns its event once no reader uses it.
    std::unique_ptr<TLEvent> Withdraw(size_t index);
    // Withdraws the slot's event and has unregister() remove it in the
    // producer. On success the event is deleted; a refusal puts it back into
    // the slot. Returns unregister's code (it runs also when the slot was empty).
    template <class Unregister>
    int32_t Remove(size_t index, Unregister&& unregister)
    {
        std::unique_ptr<TLEvent> event = Withdraw(index);
        const int32_t code = unregister();
        if (code != 0 && event != nullptr)
            Set(index, std::move(event));
        return code;
    }
    // Withdraws and deletes every event and removes the slots.
    void Clear();

private:
    struct Slot {
        std::unique_ptr<TLEvent> event;
        int readers = 0;
    };

    void Leave(size_t index);

    mutable std::mutex m_mutex;
    std::condition_variable m_readerLeft;
    std::vector<Slot> m_slots;
};

} // namespace Quarn
