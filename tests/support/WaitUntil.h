#pragma once
// Polling for a state that another thread brings about, for tests that have
// nothing to wait on but the state itself.
#include <chrono>
#include <functional>
#include <thread>

namespace quarn::test {

// Polls until the condition holds (true) or the limit passes (false).
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace quarn::test
