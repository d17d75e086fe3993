#pragma once
// Estimates an event rate from (time, count) samples on the sensor clock.
// Every step_time microseconds of sensor time it calls back with the end of
// the step, the mean rate over that step and the peak rate of the step (the
// busiest window of window_time microseconds inside it; the mean rate when
// peaks are not estimated or the window is not shorter than the step), both
// in events per second. Not thread-safe: one feeding thread; the callback
// runs on it.
#include <cstddef>
#include <functional>

#include "metavision/EventCD.h"

namespace Metavision {

class RateEstimator {
public:
    using Callback = std::function<void(timestamp time, double rate, double peakRate)>;

    RateEstimator(Callback callback, timestamp stepTime = 100000, timestamp windowTime = 10000,
                  bool estimatePeak = false);

    // count events up to time; times go forward (an earlier time counts as the current one).
    void add_data(timestamp time, std::size_t count);
    void reset_data();

private:
    void CloseWindow();
    void CloseStep();

    Callback m_callback;
    timestamp m_step;
    timestamp m_window;
    bool m_estimatePeak;
    bool m_started = false;
    timestamp m_stepStart = 0;
    timestamp m_windowStart = 0;
    double m_stepCount = 0;
    double m_windowCount = 0;
    double m_peakCount = 0;  // most events in one window of the current step
};

} // namespace Metavision
