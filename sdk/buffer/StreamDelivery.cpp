#include "sdk/buffer/StreamDelivery.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Quarn {
namespace {

// A session that the calling thread holds.
struct HeldSession {
    const StreamDelivery* delivery;
    uint64_t session;
};

// The sessions that the calling thread holds, one entry per delivery.
thread_local std::vector<HeldSession> t_heldSessions;

} // namespace

StreamDelivery::Hold::Hold(Hold&& other) noexcept
    : m_delivery(std::exchange(other.m_delivery, nullptr)), m_first(std::exchange(other.m_first, false))
{
}

StreamDelivery::Hold& StreamDelivery::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        Release();
        m_delivery = std::exchange(other.m_delivery, nullptr);
        m_first = std::exchange(other.m_first, false);
    }
    return *this;
}

StreamDelivery::Hold::~Hold()
{
    Release();
}

void StreamDelivery::Hold::Release() noexcept
{
    if (m_delivery != nullptr && m_first) {
        std::erase_if(t_heldSessions, [this](const HeldSession& held) { return held.delivery == m_delivery; });
        m_delivery->m_sessionMutex.unlock_shared();
    }
    m_delivery = nullptr;
    m_first = false;
}

StreamDelivery::Hold StreamDelivery::Enter(uint64_t session)
{
    // The thread's own hold keeps the session's end waiting already.
    const auto held = std::find_if(t_heldSessions.begin(), t_heldSessions.end(),
                                   [this](const HeldSession& entry) { return entry.delivery == this; });
    if (held != t_heldSessions.end())
        return held->session == session ? Hold(this, false) : Hold();
    m_sessionMutex.lock_shared();
    if (HasEnded(session)) {
        m_sessionMutex.unlock_shared();
        return {};
    }
    t_heldSessions.push_back({this, session});
    return Hold(this, true);
}

void StreamDelivery::Enlist(const std::shared_ptr<GenApi_3_3_TAVIX::CChunkAdapter>& adapter)
{
    std::lock_guard lock(m_adaptersMutex);
    m_adapters[adapter.get()] = adapter;
}

void StreamDelivery::Withdraw(const GenApi_3_3_TAVIX::CChunkAdapter* adapter)
{
    std::lock_guard lock(m_adaptersMutex);
    m_adapters.erase(adapter);
}

void StreamDelivery::EndSession()
{
    // Every hold asked for from here on is refused; a hold takes the lock
    // before it looks at the session, so the exclusive lock below waits for
    // each hold that found the session current.
    ++m_session;
    std::vector<std::shared_ptr<GenApi_3_3_TAVIX::CChunkAdapter>> attached;
    {
        std::unique_lock session(m_sessionMutex);
        std::lock_guard lock(m_adaptersMutex);
        for (const auto& [key, adapter] : m_adapters)
            if (auto alive = adapter.lock())
                attached.push_back(std::move(alive));
        m_adapters.clear();
    }
    for (const auto& adapter : attached)
        adapter->DetachBuffer();
}

} // namespace Quarn
