/*
 * Turns event counts into rates per step of sensor time. add_data first closes the window and the
 * step that the new time has passed, then adds the count to the current ones; both start at
 * multiples of their length. A step is reported only when a later sample reaches its end, so the
 * latest one stays open until then.
 */
#include "metavision/RateEstimator.h"

#include <algorithm>
#include <utility>

namespace Metavision {
namespace {

constexpr double kMicrosecondsPerSecond = 1e6;

// The start of the period of the given length that holds time.
timestamp PeriodStart(timestamp time, timestamp period)
{
    const timestamp remainder = time % period;
    // C++ division truncates toward zero, so negative times need the shift: time -30 with period
    // 100 leaves -30, which becomes 70 and gives -100, not 0.
    return time - (remainder < 0 ? remainder + period : remainder);
}

} // namespace

RateEstimator::RateEstimator(Callback callback, timestamp stepTime, timestamp windowTime, bool estimatePeak)
    : m_callback(std::move(callback)), m_step(std::max<timestamp>(stepTime, 1)),
      m_window(std::max<timestamp>(windowTime, 1)), m_estimatePeak(estimatePeak)
{
}

void RateEstimator::reset_data()
{
    m_started = false;
    m_stepCount = m_windowCount = m_peakCount = 0;
}

void RateEstimator::CloseWindow()
{
    m_peakCount = std::max(m_peakCount, m_windowCount);
    m_windowCount = 0;
}

void RateEstimator::CloseStep()
{
    CloseWindow();
    const double rate = m_stepCount * kMicrosecondsPerSecond / static_cast<double>(m_step);
    const bool peaks = m_estimatePeak && m_window < m_step;
    const double peak = peaks ? m_peakCount * kMicrosecondsPerSecond / static_cast<double>(m_window) : rate;
    m_stepCount = 0;
    m_peakCount = 0;
    if (m_callback)
        m_callback(m_stepStart + m_step, rate, peak);
}

void RateEstimator::add_data(timestamp time, std::size_t count)
{
    if (!m_started) {
        m_started = true;
        m_stepStart = PeriodStart(time, m_step);
        m_windowStart = PeriodStart(time, m_window);
    }
    if (time >= m_windowStart + m_window) {
        CloseWindow();
        m_windowStart = PeriodStart(time, m_window);
    }
    if (time >= m_stepStart + m_step) {
        CloseStep();
        // After a silent stretch the next step starts where the data is again.
        m_stepStart = PeriodStart(time, m_step);
    }
    // Added only after the closing above, so a sample exactly at a step's end counts for the next
    // step.
    m_stepCount += static_cast<double>(count);
    m_windowCount += static_cast<double>(count);
}

} // namespace Metavision
