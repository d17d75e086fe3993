#pragma once
// One-shot "a frame began" signal of the stream channels: the
// receive side raises it, consumers wait for it with a time-out. Each wait
// consumes one raise; a raise nobody waited for stays until the next wait or
// reset. Thread-safe.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace GenTL {

class LeaderSignal {
public:
    // Sets the flag and wakes every waiter.
    void Raise();
    void Reset();
    // GENTL_INFINITE waits without limit; 2^32 ms or more otherwise records
    // GC_ERR_INVALID_PARAMETER; a passed deadline records GC_ERR_TIMEOUT.
    int32_t Wait(uint64_t timeoutMs);

private:
    std::mutex m_leaderMutex;
    std::condition_variable m_leaderCondition;
    bool m_nextLeaderArrived = false;
};

} // namespace GenTL
