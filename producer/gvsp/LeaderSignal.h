#pragma once
// One-shot "a frame began" signal of the stream channels: the
// receive side raises it, consumers wait for it with a time-out. Each wait
// consumes one raise; a raise nobody waited for stays until the next wait or
// reset. Before its channel goes away the signal is aborted: every wait then
// ends with GC_ERR_ABORT. Thread-safe.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace GenTL {

class LeaderSignal {
public:
    // Sets the flag and wakes every waiter.
    void Raise();
    void Reset();
    // Ends every wait, and each later one at once, with GC_ERR_ABORT.
    void Abort();
    // GENTL_INFINITE waits without limit; 2^32 ms or more otherwise records
    // GC_ERR_INVALID_PARAMETER; a passed deadline records GC_ERR_TIMEOUT.
    int32_t Wait(uint64_t timeoutMs);

private:
    std::mutex m_leaderMutex;
    std::condition_variable m_leaderCondition;
    bool m_nextLeaderArrived = false;
    bool m_aborted = false;
};

} // namespace GenTL
