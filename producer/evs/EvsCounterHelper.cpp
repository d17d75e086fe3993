/*
 * Turns each frame's timestamp and byte count into two smoothed rates written straight into the
 * caller's StreamInfo, using two rings: one of frame spacings and one of frame sizes.
 */
#include "producer/evs/EvsCounterHelper.h"

#include "producer/stream/DataStreamGev.h"

namespace GenTL {

void EvsCounterHelper::Update(uint64_t timestamp, uint64_t byteCount, StreamInfo& info)
{
    m_currentTimestamp = timestamp;
    if (!m_started) {
        if (m_previousTimestamp == 0) {
            m_previousTimestamp = timestamp;
            m_samples.fill({timestamp, byteCount});
        } else {
            // Seeding every slot with a real spacing keeps zeros out of the mean; with spacings of
            // 40,000,000 ns the rate is 25.
            m_intervals.fill(timestamp - m_previousTimestamp);
            m_previousTimestamp = timestamp;
            m_started = true;
        }
        return;
    }
    m_intervals[m_intervalIndex % kWindowSize] = timestamp - m_previousTimestamp;
    double intervalSum = 0.0;
    for (const uint64_t interval : m_intervals)
        intervalSum += static_cast<double>(interval);
    info.m_evsGvspFrameRate = 1e9 / (intervalSum / kWindowSize);
    m_previousTimestamp = timestamp;

    m_samples[m_sampleIndex % kWindowSize] = {timestamp, byteCount};
    double bytes = 0.0;
    for (const auto& sample : m_samples)
        bytes += static_cast<double>(sample.second);
    // The slot after the one just written is the oldest: index 31 writes slot 1, and slot 2 still
    // holds sample 2.
    const uint64_t oldest = m_samples[(m_sampleIndex + 1) % kWindowSize].first;
    info.m_evsLinkThroughput = bytes * 1e9 / static_cast<double>(timestamp - oldest);
    ++m_intervalIndex;
    ++m_sampleIndex;
}

} // namespace GenTL
