#pragma once
// Discovery of a simulated camera that a test needs to find. On an idle
// machine the camera answers within milliseconds, but on a loaded one its
// answer may come after a short discovery has ended; a test that then fails
// to open the camera fails for the load, not for what it tests. So the
// discovery is tried again, each time for twice as long, within a bounded
// overall time.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace quarn::test {

// The first try's discovery time, and the most that all tries take together.
inline constexpr std::chrono::milliseconds kFirstDiscovery{100};
inline constexpr std::chrono::milliseconds kDiscoveryLimit{10000};

// Calls discover(discovery time in ms) until its result converts to true or
// kDiscoveryLimit has passed; returns the last result.
template <class Discover>
auto RetryDiscovery(Discover discover)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kDiscoveryLimit;
    std::chrono::milliseconds time = kFirstDiscovery;
    for (;;) {
        auto found = discover(static_cast<uint64_t>(time.count()));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (found || left <= std::chrono::milliseconds::zero())
            return found;
        time = std::min(2 * time, left);
    }
}

}  // namespace quarn::test
