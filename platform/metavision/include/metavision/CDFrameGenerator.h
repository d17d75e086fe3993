#pragma once
// Renders contrast-detection events into frames at a fixed rate on the event
// clock. Frame k shows, for every pixel, the colour of the polarity of its
// newest event when that event lies within the accumulation time before the
// frame's time, and the background colour otherwise.
//
// Events are handed over with add_events (copied before it returns) and
// rendered on the generator's own thread, which calls the frame callback.
// Events outside the sensor are dropped. After stop() returns, the callback
// is not called again. add_events, start and stop may be called from any
// thread; the colours and the accumulation time are taken at start (later
// calls apply from the next start).
#include <cstdint>
#include <functional>
#include <memory>

#include <opencv2/core.hpp>

#include "metavision/EventCD.h"

namespace Metavision {

class CDFrameGenerator {
public:
    // The frame time (microseconds, event clock) and the frame: height rows of
    // width pixels, 8 bits per component, one component for grey colours and
    // three (BGR) for coloured ones, stored without gaps.
    using FrameCallback = std::function<void(const timestamp& frameTime, cv::Mat& frame)>;

    // With processAllFrames, every frame period gets a frame, also periods
    // without events; otherwise a silent stretch gives one frame.
    CDFrameGenerator(long width, long height, bool processAllFrames = false);
    ~CDFrameGenerator();
    CDFrameGenerator(const CDFrameGenerator&) = delete;
    CDFrameGenerator& operator=(const CDFrameGenerator&) = delete;

    // Colours of the background, ON and OFF events. colored: three components
    // from each scalar's first three values; otherwise one, the first value.
    void set_colors(const cv::Scalar& background, const cv::Scalar& on, const cv::Scalar& off, bool colored = false);
    void set_display_accumulation_time_us(timestamp accumulationTime);

    // Starts the rendering thread: fps frames per second of event time (at
    // least 1). False when already started.
    bool start(std::uint16_t fps, const FrameCallback& callback);
    // Ends the rendering thread; events not yet rendered are dropped.
    void stop();

    void add_events(const EventCD* begin, const EventCD* end);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Metavision
