#include "PortTable.h"

#include "LogObject.h"

namespace TavixLog {

PortTable& PortTable::instance()
{
    // Never destroyed: receive threads of objects that the application did not
    // release may still look ports up while the process exits.
    static PortTable* table = new PortTable;
    return *table;
}

bool PortTable::claim(uint16_t port, LogObject* owner)
{
    std::lock_guard lock(m_mtx);
    return m_listeners.emplace(port, owner).second;
}

void PortTable::release(uint16_t port, LogObject* owner)
{
    std::lock_guard lock(m_mtx);
    auto it = m_listeners.find(port);
    if (it != m_listeners.end() && it->second == owner)
        m_listeners.erase(it);
}

void PortTable::releaseAll(LogObject* owner)
{
    std::lock_guard lock(m_mtx);
    std::erase_if(m_listeners, [owner](const auto& entry) { return entry.second == owner; });
}

bool PortTable::deliver(uint16_t port, const char* text)
{
    LogObject* receiver = nullptr;
    {
        std::lock_guard lock(m_mtx);
        auto it = m_listeners.find(port);
        if (it == m_listeners.end())
            return false;
        receiver = it->second;
        // Entered under the table lock: an object leaves the table before it
        // closes its gate, so it cannot be released between lookup and entry.
        if (!receiver->gate().tryEnter())
            return true;
    }
    receiver->receive(text);
    receiver->gate().leave();
    return true;
}

} // namespace TavixLog
