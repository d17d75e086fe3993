/*
 * Implements a flag under a mutex that Raise sets and a successful Wait clears, so several raises
 * before a wait count as one. Abort sets a second flag that nothing clears, which makes it final.
 */
#include "producer/gvsp/LeaderSignal.h"

#include <chrono>

#include "producer/api/Error.h"
#include "quarntl/GenTL.h"

namespace GenTL {

void LeaderSignal::Raise()
{
    {
        std::lock_guard<std::mutex> lock(m_leaderMutex);
        m_nextLeaderArrived = true;
    }
    m_leaderCondition.notify_all();
}

void LeaderSignal::Reset()
{
    std::lock_guard<std::mutex> lock(m_leaderMutex);
    m_nextLeaderArrived = false;
}

void LeaderSignal::Abort()
{
    {
        std::lock_guard<std::mutex> lock(m_leaderMutex);
        m_aborted = true;
    }
    m_leaderCondition.notify_all();
}

int32_t LeaderSignal::Wait(uint64_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_leaderMutex);
    // With two waiters and one raise, both wake, the first to get the mutex takes the flag, and
    // the other sleeps on.
    const auto ended = [this] { return m_nextLeaderArrived || m_aborted; };
    if (timeoutMs == GENTL_INFINITE) {
        m_leaderCondition.wait(lock, ended);
    } else {
        if (timeoutMs >= (uint64_t{1} << 32))
            return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!m_leaderCondition.wait_until(lock, deadline, ended))
            return RecordReplaceDefault(GC_ERR_TIMEOUT);
    }
    // Checked before the flag is consumed, so an abort wins over a pending raise.
    if (m_aborted)
        return RecordReplace(GC_ERR_ABORT, "WaitForNextLeader interrupted by close.");
    m_nextLeaderArrived = false;
    return GC_ERR_SUCCESS;
}

} // namespace GenTL
