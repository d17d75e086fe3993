#pragma once
// The GVSP frame rate and the link throughput of the event-camera stream,
// measured over a sliding window of the last 30 frames handed on. The first
// update only records, the second fills the interval window with its one
// spacing, rates are written from the third on. Timestamps in nanoseconds
// give frames and bytes per second. Not thread-safe: the stream calls it
// under its in-flight lock; the rates are atomics read by any thread.
#include <array>
#include <cstdint>
#include <utility>

namespace GenTL {

struct StreamInfo;

class EvsCounterHelper {
public:
    static constexpr uint32_t kWindowSize = 30;

    void Update(uint64_t timestamp, uint64_t byteCount, StreamInfo& info);

private:
    std::array<uint64_t, kWindowSize> m_intervals{};
    uint64_t m_currentTimestamp = 0;
    uint64_t m_previousTimestamp = 0;
    uint64_t m_intervalIndex = 0;
    bool m_started = false;
    std::array<std::pair<uint64_t, uint64_t>, kWindowSize> m_samples{};  // (timestamp, bytes)
    uint64_t m_sampleIndex = 0;
};

} // namespace GenTL
