// The frame generator renders on its own thread: frames fall on the event
// clock, show the theme's colours in one or three channels, ignore events
// outside the sensor and stop calling back once stop() has returned; on a
// varied event stream its frames are those of a straightforward renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <metavision/CDFrameGenerator.h>
#include <metavision/ColorPalette.h>

namespace {

using Metavision::CDFrameGenerator;
using Metavision::ColorPalette;
using Metavision::ColorType;
using Metavision::EventCD;
using Metavision::timestamp;

constexpr long kWidth = 4;
constexpr long kHeight = 2;
constexpr uint16_t kFps = 100;  // a frame every 10 ms of event time
constexpr auto kPatience = std::chrono::seconds(10);

struct Frame {
    timestamp time;
    cv::Mat pixels;
};

// Collects the frames the generator calls back with.
class FrameLog {
public:
    CDFrameGenerator::FrameCallback Callback()
    {
        return [this](const timestamp& time, cv::Mat& frame) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_frames.push_back(Frame{time, frame.clone()});
            m_arrived.notify_all();
        };
    }

    // The first count frames, once they have come (fails the test after a long wait).
    std::vector<Frame> WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool came = m_arrived.wait_for(lock, kPatience, [&] { return m_frames.size() >= count; });
        EXPECT_TRUE(came) << "only " << m_frames.size() << " of " << count << " frames came";
        return m_frames;
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Frame> m_frames;
};

cv::Scalar Grey(uint8_t level)
{
    return cv::Scalar(level, level, level, level);
}

void Add(CDFrameGenerator& generator, const std::vector<EventCD>& events)
{
    generator.add_events(events.data(), events.data() + events.size());
}

TEST(CDFrameGenerator, FramesFallOnTheEventClockAndShowOnlyEventsWithinTheAccumulationTime)
{
    FrameLog log;
    CDFrameGenerator generator(kWidth, kHeight, true);
    generator.set_colors(Grey(128), Grey(255), Grey(0), false);
    generator.set_display_accumulation_time_us(3000);
    ASSERT_TRUE(generator.start(kFps, log.Callback()));
    // ON at (1,0) 2 ms before the first frame, OFF at (2,1) 5 ms before it
    // (older than the accumulation time), ON at (3,1) just before the second
    // frame; the last event only moves the clock past the third frame.
    Add(generator, {{1, 0, 1, 8000}, {2, 1, 0, 5000}, {3, 1, 1, 19999}, {0, 0, 1, 30000}});
    const std::vector<Frame> frames = log.WaitFor(3);
    generator.stop();

    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].time, 10000);
    EXPECT_EQ(frames[1].time, 20000);
    EXPECT_EQ(frames[2].time, 30000);
    const cv::Mat& first = frames[0].pixels;
    ASSERT_EQ(first.type(), CV_8UC1);
    ASSERT_EQ(first.cols, kWidth);
    ASSERT_EQ(first.rows, kHeight);
    EXPECT_EQ(first.at<uint8_t>(0, 1), 255);  // recent ON event
    EXPECT_EQ(first.at<uint8_t>(1, 2), 128);  // OFF event older than the accumulation time
    EXPECT_EQ(first.at<uint8_t>(1, 3), 128);  // event after the frame time
    const cv::Mat& second = frames[1].pixels;
    EXPECT_EQ(second.at<uint8_t>(0, 1), 128);  // 12 ms old by now
    EXPECT_EQ(second.at<uint8_t>(1, 3), 255);
    // A silent period still gets its frame when every frame is processed.
    EXPECT_EQ(frames[2].pixels.at<uint8_t>(1, 3), 128);
}

struct ThemeCase {
    ColorPalette palette;
    bool colored;
};

void PrintTo(const ThemeCase& c, std::ostream* os)
{
    *os << "palette " << static_cast<int>(c.palette) << (c.colored ? ", coloured" : ", grey");
}

class CDFrameGeneratorTheme : public testing::TestWithParam<ThemeCase> {};

TEST_P(CDFrameGeneratorTheme, PaintsBackgroundOnAndOffInTheThemeColoursAndChannelCount)
{
    const ThemeCase c = GetParam();
    const auto color = [&](ColorType type) {
        const Metavision::PaletteColor rgb = Metavision::get_color(c.palette, type);
        return c.colored ? cv::Scalar(rgb[0], rgb[1], rgb[2], 0) : Grey(rgb[0]);
    };
    FrameLog log;
    CDFrameGenerator generator(kWidth, kHeight);
    generator.set_colors(color(ColorType::Background), color(ColorType::Positive), color(ColorType::Negative),
                         c.colored);
    generator.set_display_accumulation_time_us(10000);
    ASSERT_TRUE(generator.start(kFps, log.Callback()));
    Add(generator, {{0, 0, 1, 9000}, {1, 0, 0, 9500}, {0, 0, 1, 10000}});
    const std::vector<Frame> frames = log.WaitFor(1);
    generator.stop();

    ASSERT_FALSE(frames.empty());
    const cv::Mat& frame = frames[0].pixels;
    ASSERT_EQ(frame.channels(), c.colored ? 3 : 1);
    ASSERT_EQ(frame.depth(), CV_8U);
    ASSERT_TRUE(frame.isContinuous());
    const auto pixel = [&](int x, int y) {
        const uint8_t* p = frame.ptr<uint8_t>(y) + x * frame.channels();
        return c.colored ? cv::Scalar(p[0], p[1], p[2], 0) : Grey(p[0]);
    };
    EXPECT_EQ(pixel(0, 0), color(ColorType::Positive));
    EXPECT_EQ(pixel(1, 0), color(ColorType::Negative));
    EXPECT_EQ(pixel(2, 0), color(ColorType::Background));
    EXPECT_EQ(pixel(3, 1), color(ColorType::Background));
}

INSTANTIATE_TEST_SUITE_P(Palettes, CDFrameGeneratorTheme,
                         testing::Values(ThemeCase{ColorPalette::Light, false}, ThemeCase{ColorPalette::Light, true},
                                         ThemeCase{ColorPalette::Dark, false}, ThemeCase{ColorPalette::Dark, true},
                                         ThemeCase{ColorPalette::CoolWarm, false},
                                         ThemeCase{ColorPalette::CoolWarm, true},
                                         ThemeCase{ColorPalette::Gray, false}, ThemeCase{ColorPalette::Gray, true}),
                         [](const testing::TestParamInfo<ThemeCase>& info) {
                             return std::to_string(static_cast<int>(info.param.palette)) +
                                    (info.param.colored ? "Colored" : "Grey");
                         });

TEST(ColorPalette, HoldsTheThemeColoursOfTheRenderedFrames)
{
    using P = Metavision::PaletteColor;
    EXPECT_EQ(Metavision::get_color(ColorPalette::Light, ColorType::Positive), (P{200, 126, 64}));
    EXPECT_EQ(Metavision::get_color(ColorPalette::Dark, ColorType::Negative), (P{200, 143, 255}));
    EXPECT_EQ(Metavision::get_color(ColorPalette::CoolWarm, ColorType::Background), (P{237, 224, 217}));
    EXPECT_EQ(Metavision::get_color(ColorPalette::Gray, ColorType::Negative), (P{0, 0, 0}));
    EXPECT_EQ(Metavision::get_color(static_cast<ColorPalette>(9), ColorType::Background), (P{0, 0, 0}));
}

TEST(CDFrameGenerator, DropsEventsOutsideTheSensor)
{
    FrameLog log;
    CDFrameGenerator generator(kWidth, kHeight);
    generator.set_colors(Grey(128), Grey(255), Grey(0), false);
    generator.set_display_accumulation_time_us(10000);
    ASSERT_TRUE(generator.start(kFps, log.Callback()));
    Add(generator, {{kWidth, 0, 1, 9000}, {0, kHeight, 1, 9000}, {0xFFFF, 0xFFFF, 1, 9000}, {0, 0, 1, 10000}});
    const std::vector<Frame> frames = log.WaitFor(1);
    generator.stop();

    ASSERT_FALSE(frames.empty());
    const cv::Mat& frame = frames[0].pixels;
    EXPECT_EQ(cv::countNonZero(frame != 128), 0) << "an event outside the sensor reached the frame";
}

TEST(CDFrameGenerator, CallsNoCallbackAfterStopReturns)
{
    std::atomic<bool> stopped{false};
    std::atomic<int> lateCalls{0};
    std::atomic<int> calls{0};
    CDFrameGenerator generator(kWidth, kHeight, true);
    ASSERT_TRUE(generator.start(kFps, [&](const timestamp&, cv::Mat&) {
        ++calls;
        if (stopped)
            ++lateCalls;
    }));
    // A long stretch of event time, so that the generator is busy rendering while it is stopped.
    std::vector<EventCD> events;
    for (timestamp t = 0; t < 50000000; t += 10000)
        events.push_back(EventCD{1, 1, 1, t});
    std::thread feeder([&] {
        for (int i = 0; i < 4; ++i)
            Add(generator, events);
    });
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (calls == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GT(calls, 0);
    generator.stop();
    stopped = true;
    feeder.join();
    Add(generator, {{0, 0, 1, 60000000}, {0, 0, 1, 70000000}});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(lateCalls, 0);
}

// The frames of an event stream as a straightforward renderer makes them:
// every pixel keeps its newest event; frames fall on multiples of the period,
// the first one after the first event, and are rendered when an event at or
// after their time comes; a frame shows each pixel whose newest event is no
// older than the accumulation time; an event more than two periods before the
// next frame starts the frames afresh.
class ReferenceRenderer {
public:
    ReferenceRenderer(long width, long height, uint16_t fps, timestamp accumulation, bool allFrames,
                      const cv::Mat& colours)
        : m_width(width), m_height(height), m_period(1000000 / fps), m_accumulation(accumulation),
          m_allFrames(allFrames), m_colours(colours), m_newest(static_cast<size_t>(width * height))
    {
    }

    void Add(const EventCD& event)
    {
        if (!m_next || event.t < *m_next - 2 * m_period) {
            std::fill(m_newest.begin(), m_newest.end(), std::nullopt);
            m_next = FrameAfter(event.t);
        }
        while (event.t >= *m_next) {
            m_frames.push_back(Render(*m_next));
            m_next = m_allFrames ? *m_next + m_period : FrameAfter(event.t);
        }
        if (event.x < m_width && event.y < m_height)
            m_newest[static_cast<size_t>(event.y * m_width + event.x)] = event;
    }

    const std::vector<Frame>& Frames() const { return m_frames; }

private:
    timestamp FrameAfter(timestamp t) const
    {
        timestamp frame = t / m_period * m_period;
        while (frame <= t)
            frame += m_period;
        while (frame - m_period > t)
            frame -= m_period;
        return frame;
    }

    Frame Render(timestamp frameTime) const
    {
        cv::Mat pixels(static_cast<int>(m_height), static_cast<int>(m_width), m_colours.type());
        for (int y = 0; y < pixels.rows; ++y) {
            for (int x = 0; x < pixels.cols; ++x) {
                const std::optional<EventCD>& newest = m_newest[static_cast<size_t>(y * m_width + x)];
                int role = 0;
                if (newest && newest->t >= frameTime - m_accumulation)
                    role = newest->p > 0 ? 1 : 2;
                const uint8_t* colour = m_colours.ptr<uint8_t>(role);
                std::copy(colour, colour + pixels.channels(), pixels.ptr<uint8_t>(y) + x * pixels.channels());
            }
        }
        return Frame{frameTime, pixels};
    }

    const long m_width;
    const long m_height;
    const timestamp m_period;
    const timestamp m_accumulation;
    const bool m_allFrames;
    const cv::Mat m_colours;  // rows: background, ON, OFF
    std::vector<std::optional<EventCD>> m_newest;
    std::optional<timestamp> m_next;
    std::vector<Frame> m_frames;
};

// A seeded stream that mostly moves forward in small steps, on a few hot
// pixels and all over the sensor, with events outside it, polarities other
// than 0 and 1, events a little out of order, silent stretches, and the
// clock going back (also below zero).
std::vector<EventCD> VariedStream(long width, long height, timestamp period, size_t count)
{
    std::mt19937 random(20240611);
    const auto below = [&](timestamp n) { return static_cast<timestamp>(random() % static_cast<uint32_t>(n)); };
    const auto coordinate = [&](long size) {
        const timestamp pick = below(100);
        if (pick < 3)
            return static_cast<unsigned short>(pick == 0 ? 0xFFFF : size + below(3));
        if (pick < 30)
            return static_cast<unsigned short>(below(2) + size / 2);
        return static_cast<unsigned short>(below(size));
    };
    std::vector<EventCD> events;
    timestamp t = -period / 3;
    for (size_t i = 0; i < count; ++i) {
        const timestamp step = below(1000);
        if (step < 20)
            t -= below(period * 3 / 2 + 1);
        else if (step < 30)
            t += period * (1 + below(6)) + below(period);
        else if (step < 32)
            t -= period * (4 + below(8));
        else
            t += below(period / 20 + 2);
        const short polarity = below(10) == 0 ? static_cast<short>(below(5) - 2) : static_cast<short>(below(2));
        events.push_back(EventCD{coordinate(width), coordinate(height), polarity, t});
    }
    return events;
}

struct StreamCase {
    const char* name;
    long width;
    long height;
    uint16_t fps;
    timestamp accumulation;
    bool colored;
    bool allFrames;
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class CDFrameGeneratorStream : public testing::TestWithParam<StreamCase> {};

TEST_P(CDFrameGeneratorStream, RendersTheFramesOfAStraightforwardRenderer)
{
    const StreamCase c = GetParam();
    const cv::Scalar background(10, 20, 30), on(200, 150, 100), off(60, 250, 5);
    cv::Mat colours(3, 1, c.colored ? CV_8UC3 : CV_8UC1);
    for (int role = 0; role < 3; ++role) {
        const cv::Scalar& scalar = role == 0 ? background : role == 1 ? on : off;
        for (int channel = 0; channel < colours.channels(); ++channel)
            colours.ptr<uint8_t>(role)[channel] = static_cast<uint8_t>(scalar[channel]);
    }
    const std::vector<EventCD> events = VariedStream(c.width, c.height, 1000000 / c.fps, 12000);
    ReferenceRenderer reference(c.width, c.height, c.fps, c.accumulation, c.allFrames, colours);
    for (const EventCD& event : events)
        reference.Add(event);
    const std::vector<Frame>& expected = reference.Frames();
    ASSERT_GT(expected.size(), 50u);

    FrameLog log;
    CDFrameGenerator generator(c.width, c.height, c.allFrames);
    generator.set_colors(background, on, off, c.colored);
    generator.set_display_accumulation_time_us(c.accumulation);
    ASSERT_TRUE(generator.start(c.fps, log.Callback()));
    // Handed over in pieces of varied size, as the decoder does.
    std::mt19937 random(7);
    for (size_t first = 0; first < events.size();) {
        const size_t size = std::min<size_t>(1 + random() % 700, events.size() - first);
        generator.add_events(events.data() + first, events.data() + first + size);
        first += size;
    }
    const std::vector<Frame> frames = log.WaitFor(expected.size());
    generator.stop();

    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].time, expected[i].time) << "frame " << i;
        const cv::Mat& pixels = frames[i].pixels;
        ASSERT_EQ(pixels.type(), expected[i].pixels.type());
        ASSERT_EQ(pixels.size(), expected[i].pixels.size());
        const cv::Mat differs = pixels != expected[i].pixels;
        const int wrong = cv::countNonZero(differs.reshape(1));
        ASSERT_EQ(wrong, 0) << "frame " << i << " at " << frames[i].time;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CDFrameGeneratorStream,
    testing::Values(StreamCase{"GreyEveryFrame", 61, 37, 100, 3000, false, true},
                    StreamCase{"ColouredSilenceGivesOneFrame", 61, 37, 100, 25000, true, false},
                    StreamCase{"ThirtyFramesAndLongerAccumulation", 61, 37, 30, 50000, true, false},
                    StreamCase{"NoAccumulation", 16, 9, 1000, 0, true, true},
                    StreamCase{"ShortestPeriod", 16, 9, 65535, 7, false, true},
                    StreamCase{"AccumulationOfManySeconds", 33, 5, 10, 10000000, false, true},
                    StreamCase{"AccumulationOfAges", 33, 5, 65535, 4000000000000000000, true, false}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(CDFrameGenerator, StartsOnceUntilStopped)
{
    FrameLog log;
    CDFrameGenerator generator(kWidth, kHeight);
    ASSERT_TRUE(generator.start(kFps, log.Callback()));
    EXPECT_FALSE(generator.start(kFps, log.Callback()));
    generator.stop();
    EXPECT_TRUE(generator.start(kFps, log.Callback()));
    Add(generator, {{0, 0, 1, 5000}, {0, 0, 1, 10000}});
    EXPECT_FALSE(log.WaitFor(1).empty());
}

} // namespace
