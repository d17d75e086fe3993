#include "sdk/buffer/StreamDelivery.h"

#include <vector>

namespace Quarn {

StreamDelivery::Hold StreamDelivery::Enter(uint64_t session)
{
    Hold hold(m_sessionMutex);
    if (HasEnded(session))
        hold.unlock();
    return hold;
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
    std::vector<std::shared_ptr<GenApi_3_3_TAVIX::CChunkAdapter>> attached;
    {
        std::unique_lock session(m_sessionMutex);
        ++m_session;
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
