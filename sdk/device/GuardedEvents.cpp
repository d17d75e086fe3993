#include "sdk/device/GuardedEvents.h"

#include <chrono>

namespace Quarn {
namespace {

// How long a withdrawal gives a killed wait to leave before it kills again:
// each kill ends one wait, so a wait that is slow to leave must not draw a
// second kill that would end the next read as well.
constexpr std::chrono::milliseconds kKillInterval{200};

// Takes a kill that no wait took: the producer keeps it for the next wait on
// its stream or channel. Whatever the read takes instead (a record that
// nobody will ask for any more) goes with the event.
void TakeLeftoverKill(TLEvent& event)
{
    size_t size = 0;
    if (event.GetData(nullptr, &size, 0) != 0 || size == 0)
        return;
    std::vector<uint8_t> record(size);
    event.GetData(record.data(), &size, 0);
}

} // namespace

GuardedEvents::Reader::Reader(GuardedEvents* owner, size_t index, TLEvent* event)
    : m_owner(owner), m_index(index), m_event(event)
{
}

GuardedEvents::Reader::Reader(Reader&& other) noexcept
    : m_owner(other.m_owner), m_index(other.m_index), m_event(other.m_event)
{
    other.m_owner = nullptr;
    other.m_event = nullptr;
}

GuardedEvents::Reader::~Reader()
{
    if (m_event != nullptr)
        m_owner->Leave(m_index);
}

GuardedEvents::~GuardedEvents()
{
    Clear();
}

void GuardedEvents::Assign(size_t slotCount)
{
    Clear();
    std::lock_guard lock(m_mutex);
    m_slots = std::vector<Slot>(slotCount);
}

void GuardedEvents::Set(size_t index, std::unique_ptr<TLEvent> event)
{
    std::unique_ptr<TLEvent> previous = Withdraw(index);
    std::lock_guard lock(m_mutex);
    m_slots.at(index).event = std::move(event);
}

bool GuardedEvents::IsSet(size_t index) const
{
    std::lock_guard lock(m_mutex);
    return index < m_slots.size() && m_slots[index].event != nullptr;
}

GuardedEvents::Reader GuardedEvents::Enter(size_t index)
{
    std::lock_guard lock(m_mutex);
    if (index >= m_slots.size() || m_slots[index].event == nullptr)
        return {};
    ++m_slots[index].readers;
    return Reader(this, index, m_slots[index].event.get());
}

void GuardedEvents::Leave(size_t index)
{
    {
        std::lock_guard lock(m_mutex);
        --m_slots[index].readers;
    }
    m_readerLeft.notify_all();
}

std::unique_ptr<TLEvent> GuardedEvents::Withdraw(size_t index)
{
    std::unique_lock lock(m_mutex);
    if (index >= m_slots.size())
        return nullptr;
    Slot& slot = m_slots[index];
    std::unique_ptr<TLEvent> event = std::move(slot.event);
    bool killed = false;
    while (slot.readers > 0) {
        const int waiting = slot.readers;
        if (event != nullptr) { // else another withdrawal of the slot kills
            event->Kill();
            killed = true;
        }
        m_readerLeft.wait_for(lock, kKillInterval, [&] { return slot.readers < waiting; });
    }
    lock.unlock();
    if (killed)
        TakeLeftoverKill(*event);
    return event;
}

void GuardedEvents::Clear()
{
    size_t count = 0;
    {
        std::lock_guard lock(m_mutex);
        count = m_slots.size();
    }
    for (size_t index = 0; index < count; ++index)
        Withdraw(index);
    std::lock_guard lock(m_mutex);
    m_slots.clear();
}

} // namespace Quarn
