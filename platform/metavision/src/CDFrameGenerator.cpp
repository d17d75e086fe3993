#include "metavision/CDFrameGenerator.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace Metavision {
namespace {

// add_events waits while this many events are waiting to be rendered.
constexpr size_t kMaxPendingEvents = size_t{4} << 20;
// The rendering thread looks whether it is being stopped after this many events.
constexpr size_t kStopCheckEvents = 4096;
// The mark of a pixel without an event: below every frame's threshold (see
// PixelValue).
constexpr int64_t kUnmarked = std::numeric_limits<int64_t>::min() / 2;

cv::Vec3b ToColor(const cv::Scalar& scalar)
{
    return cv::Vec3b(cv::saturate_cast<uint8_t>(scalar[0]), cv::saturate_cast<uint8_t>(scalar[1]),
                     cv::saturate_cast<uint8_t>(scalar[2]));
}

// t / divisor rounded down, for a positive divisor.
int64_t FloorDivide(int64_t t, int64_t divisor)
{
    const int64_t quotient = t / divisor;
    return t % divisor < 0 ? quotient - 1 : quotient;
}

// The colour of a pixel with the given mark in a frame that shows the marks
// from shownMark on: background, OFF or ON. Without branches, as neighbouring
// pixels are alike only in quiet scenes, and so that the compiler can paint
// several pixels at once. The marks and shownMark lie within +-2^62, so that
// the sign of their difference is the comparison.
template <class Pixel>
Pixel PixelValue(int64_t mark, int64_t shownMark, Pixel background, Pixel off, Pixel on)
{
    const auto difference = static_cast<uint64_t>(mark) - static_cast<uint64_t>(shownMark);
    const auto shown = static_cast<Pixel>(static_cast<Pixel>(difference >> 63) - 1);
    const auto isOn = static_cast<Pixel>(-static_cast<Pixel>(static_cast<uint64_t>(mark) & 1));
    const auto event = static_cast<Pixel>(off ^ (isOn & (on ^ off)));
    return static_cast<Pixel>(background ^ (shown & (event ^ background)));
}

static_assert(std::endian::native == std::endian::little, "pixels are packed as little-endian words");

// B, G, R and a zero byte, in memory order.
uint32_t FourBytes(const cv::Vec3b& color)
{
    return uint32_t{color[0]} | uint32_t{color[1]} << 8 | uint32_t{color[2]} << 16;
}

// Stores pixels of four bytes as three bytes each: four pixels a time in two stores.
void PackThreeBytes(const uint32_t* pixels, size_t count, uint8_t* out)
{
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const uint64_t low = uint64_t{pixels[i]} | uint64_t{pixels[i + 1]} << 24 | uint64_t{pixels[i + 2]} << 48;
        const uint32_t high = pixels[i + 2] >> 16 | pixels[i + 3] << 8;
        std::memcpy(out + 3 * i, &low, sizeof low);
        std::memcpy(out + 3 * i + 8, &high, sizeof high);
    }
    for (; i < count; ++i)
        std::memcpy(out + 3 * i, &pixels[i], 3);
}

} // namespace

// Frames fall on multiples of the frame period, so a frame is known by its
// index n (its time is n periods). An event at time t shows in frame n when
// t >= n * period - accumulation, that is up to frame L = floor((t +
// accumulation) / period). Each pixel keeps the mark 2 * L + polarity of its
// newest event, so that marking an event is one store and a pixel shows its
// event in frame n exactly when its mark is at least 2 * n. The period is at
// least 15 microseconds, so that frame indexes and L lie within +-2^61 and
// the marks within +-2^62.
class CDFrameGenerator::Impl {
public:
    Impl(long width, long height, bool processAllFrames)
        : m_width(std::max(width, 0L)), m_height(std::max(height, 0L)), m_processAllFrames(processAllFrames)
    {
    }

    ~Impl() { Stop(); }

    void SetColors(const cv::Scalar& background, const cv::Scalar& on, const cv::Scalar& off, bool colored)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_colors[0] = ToColor(background);
        m_colors[1] = ToColor(off);
        m_colors[2] = ToColor(on);
        m_colored = colored;
    }

    void SetAccumulation(timestamp accumulation)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accumulation = std::max<timestamp>(accumulation, 0);
    }

    bool Start(uint16_t fps, FrameCallback callback)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_thread.joinable())
            return false;
        m_period = std::max<timestamp>(1000000 / std::max<uint16_t>(fps, 1), 1);
        m_callback = std::move(callback);
        m_stopping = false;
        m_pending.clear();
        m_clockStarted = false;
        // The rendering thread works on its own copy of the colours and the frame
        // shape, so that later set_colors calls cannot change them under it.
        m_renderColors[0] = m_colors[0];
        m_renderColors[1] = m_colors[1];
        m_renderColors[2] = m_colors[2];
        m_accumulationPeriods = m_accumulation / m_period;
        m_accumulationRest = m_accumulation % m_period;
        m_frame = cv::Mat(static_cast<int>(m_height), static_cast<int>(m_width), m_colored ? CV_8UC3 : CV_8UC1);
        m_thread = std::thread([this] { Run(); });
        return true;
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_roomFree.notify_all();
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
            m_thread.join();
    }

    void AddEvents(const EventCD* begin, const EventCD* end)
    {
        if (begin == nullptr || end <= begin)
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_roomFree.wait(lock, [this] { return m_stopping || m_pending.size() < kMaxPendingEvents; });
        if (m_stopping || !m_thread.joinable())
            return;
        m_pending.insert(m_pending.end(), begin, end);
        m_wake.notify_one();
    }

private:
    void Run()
    {
        // Set here rather than in start(), so that its caller need not wait for the memory.
        m_marks.assign(static_cast<size_t>(m_width) * static_cast<size_t>(m_height), kUnmarked);
        std::vector<EventCD> batch;
        while (TakePending(batch) && RenderEvents(batch))
            batch.clear();
    }

    // Waits for events; false when stopping.
    bool TakePending(std::vector<EventCD>& batch)
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            if (m_stopping)
                return false;
            batch.swap(m_pending);
        }
        m_roomFree.notify_all();
        return true;
    }

    // Marks the events and renders the frames they complete; false when stopping.
    bool RenderEvents(const std::vector<EventCD>& batch)
    {
        const EventCD* const last = batch.data() + batch.size();
        for (const EventCD* event = batch.data(); event != last;) {
            if (m_stopping)
                return false;
            const EventCD* end = event + std::min<size_t>(kStopCheckEvents, last - event);
            while ((event = MarkBeforeNextFrame(event, end)) != end) {
                MoveClock(event->t);
                MarkBeforeNextFrame(event, event + 1);
                ++event;
            }
        }
        return true;
    }

    // Marks the pixels of the events that come before the next frame and not
    // so long before it that the frames start afresh; returns the first event
    // that does not.
    const EventCD* MarkBeforeNextFrame(const EventCD* event, const EventCD* end)
    {
        if (!m_clockStarted)
            return event;
        // Locals, so that the stores into the marks need not reload them.
        const timestamp period = m_period;
        const timestamp next = m_nextFrameIndex * period;
        const timestamp earliest = next - 2 * period;
        const timestamp rest = m_accumulationRest;
        // The mark of an OFF event in [next - rest, next): it shows up to the
        // frame the accumulation periods after the next one. Events earlier by
        // up to two periods show one or two frames less.
        const int64_t nextMark = 2 * (m_nextFrameIndex + m_accumulationPeriods);
        const size_t width = static_cast<size_t>(m_width);
        const size_t height = static_cast<size_t>(m_height);
        int64_t* const marks = m_marks.data();
        for (; event != end; ++event) {
            const timestamp t = event->t;
            if (t >= next || t < earliest)
                return event;
            if (event->x >= width || event->y >= height)
                continue;
            const timestamp sinceShift = t - next + rest;
            const int64_t framesLess = sinceShift >= 0 ? 0 : sinceShift >= -period ? 1 : 2;
            marks[event->y * width + event->x] = nextMark - 2 * framesLess + (event->p > 0 ? 1 : 0);
        }
        return end;
    }

    // Renders the frames up to time t and moves the next frame past it;
    // starts the frames afresh at the first event and when the event clock
    // went back (a new recording).
    void MoveClock(timestamp t)
    {
        if (m_clockStarted && t < m_nextFrameIndex * m_period - 2 * m_period) {
            std::fill(m_marks.begin(), m_marks.end(), kUnmarked);
            m_clockStarted = false;
        }
        if (!m_clockStarted) {
            m_nextFrameIndex = FloorDivide(t, m_period) + 1;
            m_clockStarted = true;
        }
        while (t >= m_nextFrameIndex * m_period) {
            Render(m_nextFrameIndex);
            m_nextFrameIndex = m_processAllFrames ? m_nextFrameIndex + 1 : FloorDivide(t, m_period) + 1;
        }
    }

    void Render(int64_t frameIndex)
    {
        if (m_frame.empty() || m_stopping)
            return;
        if (m_frame.channels() == 3)
            PaintColored(2 * frameIndex);
        else
            PaintGrey(2 * frameIndex);
        const timestamp frameTime = frameIndex * m_period;
        if (m_callback)
            m_callback(frameTime, m_frame);
    }

    void PaintGrey(int64_t shownMark)
    {
        const uint8_t background = m_renderColors[0][0];
        const uint8_t off = m_renderColors[1][0];
        const uint8_t on = m_renderColors[2][0];
        // Locals, as the stores of bytes could otherwise change the marks' size.
        const int64_t* marks = m_marks.data();
        const size_t pixels = m_marks.size();
        uint8_t* out = m_frame.ptr<uint8_t>(0);
        for (size_t i = 0; i < pixels; ++i)
            out[i] = PixelValue(marks[i], shownMark, background, off, on);
    }

    // Pixels as four bytes (B, G, R, 0), a block at a time, then packed into three.
    void PaintColored(int64_t shownMark)
    {
        const uint32_t background = FourBytes(m_renderColors[0]);
        const uint32_t off = FourBytes(m_renderColors[1]);
        const uint32_t on = FourBytes(m_renderColors[2]);
        const int64_t* marks = m_marks.data();
        const size_t pixels = m_marks.size();
        uint8_t* out = m_frame.ptr<uint8_t>(0);
        constexpr size_t kBlock = 256;
        uint32_t block[kBlock];
        for (size_t first = 0; first < pixels; first += kBlock) {
            const size_t count = std::min(kBlock, pixels - first);
            for (size_t i = 0; i < count; ++i)
                block[i] = PixelValue(marks[first + i], shownMark, background, off, on);
            PackThreeBytes(block, count, out + 3 * first);
        }
    }

    const long m_width;
    const long m_height;
    const bool m_processAllFrames;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_roomFree;
    std::vector<EventCD> m_pending;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    FrameCallback m_callback;
    cv::Vec3b m_colors[3] = {cv::Vec3b(128, 128, 128), cv::Vec3b(0, 0, 0), cv::Vec3b(255, 255, 255)};
    bool m_colored = false;
    timestamp m_accumulation = 10000;
    timestamp m_period = 33333;
    // Rendering state, owned by the rendering thread while it runs.
    cv::Vec3b m_renderColors[3];
    timestamp m_accumulationPeriods = 0;  // whole frame periods in the accumulation time
    timestamp m_accumulationRest = 0;     // and the rest
    bool m_clockStarted = false;
    int64_t m_nextFrameIndex = 0;
    std::vector<int64_t> m_marks;  // per pixel, row by row
    cv::Mat m_frame;
};

CDFrameGenerator::CDFrameGenerator(long width, long height, bool processAllFrames)
    : m_impl(std::make_unique<Impl>(width, height, processAllFrames))
{
}

CDFrameGenerator::~CDFrameGenerator() = default;

void CDFrameGenerator::set_colors(const cv::Scalar& background, const cv::Scalar& on, const cv::Scalar& off,
                                  bool colored)
{
    m_impl->SetColors(background, on, off, colored);
}

void CDFrameGenerator::set_display_accumulation_time_us(timestamp accumulationTime)
{
    m_impl->SetAccumulation(accumulationTime);
}

bool CDFrameGenerator::start(std::uint16_t fps, const FrameCallback& callback)
{
    return m_impl->Start(fps, callback);
}

void CDFrameGenerator::stop()
{
    m_impl->Stop();
}

void CDFrameGenerator::add_events(const EventCD* begin, const EventCD* end)
{
    m_impl->AddEvents(begin, end);
}

} // namespace Metavision
