#include "sdk/device/EvsTriggerEvents.h"

#include <chrono>
#include <cstring>

namespace Quarn {
namespace {

// How long a withdrawal gives a killed wait to leave before it kills again:
// each kill ends one wait, so a wait that is slow to leave must not draw a
// second kill that would end the next read as well.
constexpr std::chrono::milliseconds kKillInterval{200};

uint64_t LittleEndian64(const uint8_t* bytes)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

} // namespace

EvsTriggerData DecodeEvsTriggerRecord(const EvsTriggerRecord& record)
{
    EvsTriggerData data;
    data.id = record[1] & 0x0F;
    data.value = record[0] & 0x01;
    data.timestamp = LittleEndian64(&record[8]);
    data.blockId = LittleEndian64(&record[16]);
    return data;
}

EvsTriggerEvents::~EvsTriggerEvents()
{
    Clear();
}

void EvsTriggerEvents::Assign(size_t streamCount)
{
    Clear();
    std::lock_guard lock(m_mutex);
    m_slots = std::vector<Slot>(streamCount);
}

void EvsTriggerEvents::Set(size_t index, std::unique_ptr<TLEvent> event)
{
    std::unique_ptr<TLEvent> previous = Withdraw(index);
    std::lock_guard lock(m_mutex);
    m_slots.at(index).event = std::move(event);
}

bool EvsTriggerEvents::IsSet(size_t index) const
{
    std::lock_guard lock(m_mutex);
    return index < m_slots.size() && m_slots[index].event != nullptr;
}

std::optional<int32_t> EvsTriggerEvents::Read(size_t index, EvsTriggerRecord& record, uint64_t timeoutMs)
{
    TLEvent* event = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (index >= m_slots.size() || m_slots[index].event == nullptr)
            return std::nullopt;
        event = m_slots[index].event.get();
        ++m_slots[index].readers;
    }
    size_t size = record.size();
    const int32_t code = event->GetData(record.data(), &size, timeoutMs);
    {
        std::lock_guard lock(m_mutex);
        --m_slots[index].readers;
    }
    m_readerLeft.notify_all();
    return code;
}

std::unique_ptr<TLEvent> EvsTriggerEvents::Withdraw(size_t index)
{
    std::unique_lock lock(m_mutex);
    if (index >= m_slots.size())
        return nullptr;
    Slot& slot = m_slots[index];
    std::unique_ptr<TLEvent> event = std::move(slot.event);
    while (slot.readers > 0) {
        const int waiting = slot.readers;
        if (event != nullptr) // else another withdrawal of the slot kills
            event->Kill();
        m_readerLeft.wait_for(lock, kKillInterval, [&] { return slot.readers < waiting; });
    }
    return event;
}

void EvsTriggerEvents::Clear()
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
