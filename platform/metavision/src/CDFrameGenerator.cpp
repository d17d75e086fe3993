#include "metavision/CDFrameGenerator.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace Metavision {
namespace {

// add_events waits while this many events are waiting to be rendered.
constexpr size_t kMaxPendingEvents = size_t{4} << 20;
constexpr timestamp kNever = std::numeric_limits<timestamp>::min();

cv::Vec3b ToColor(const cv::Scalar& scalar)
{
    return cv::Vec3b(cv::saturate_cast<uint8_t>(scalar[0]), cv::saturate_cast<uint8_t>(scalar[1]),
                     cv::saturate_cast<uint8_t>(scalar[2]));
}

} // namespace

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
        m_nextFrame = kNever;
        const size_t pixels = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
        m_lastTime.assign(pixels, kNever);
        m_lastPolarity.assign(pixels, 0);
        // The rendering thread works on its own copy of the colours and the frame
        // shape, so that later set_colors calls cannot change them under it.
        m_renderColors[0] = m_colors[0];
        m_renderColors[1] = m_colors[1];
        m_renderColors[2] = m_colors[2];
        m_renderAccumulation = m_accumulation;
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
        std::vector<EventCD> batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
                if (m_stopping)
                    return;
                batch.swap(m_pending);
            }
            m_roomFree.notify_all();
            for (const EventCD& event : batch) {
                if (m_stopping)
                    return;
                Process(event);
            }
            batch.clear();
        }
    }

    void Process(const EventCD& event)
    {
        if (m_nextFrame == kNever) {
            m_nextFrame = FrameAfter(event.t);
        } else if (event.t < m_nextFrame - 2 * m_period) {
            // The event clock went back (a new recording): start the frames afresh.
            std::fill(m_lastTime.begin(), m_lastTime.end(), kNever);
            m_nextFrame = FrameAfter(event.t);
        }
        while (event.t >= m_nextFrame) {
            Render(m_nextFrame);
            m_nextFrame = m_processAllFrames ? m_nextFrame + m_period : FrameAfter(event.t);
        }
        if (event.x >= m_width || event.y >= m_height)
            return;
        const size_t index = static_cast<size_t>(event.y) * static_cast<size_t>(m_width) + event.x;
        m_lastTime[index] = event.t;
        m_lastPolarity[index] = event.p > 0 ? 1 : 0;
    }

    // The first frame time after t.
    timestamp FrameAfter(timestamp t) const
    {
        const timestamp remainder = t % m_period;
        return t - (remainder < 0 ? remainder + m_period : remainder) + m_period;
    }

    void Render(timestamp frameTime)
    {
        if (m_frame.empty() || m_stopping)
            return;
        const timestamp oldest = frameTime - m_renderAccumulation;
        const size_t pixels = m_lastTime.size();
        if (m_frame.channels() == 3) {
            auto* out = m_frame.ptr<cv::Vec3b>(0);
            for (size_t i = 0; i < pixels; ++i)
                out[i] = m_lastTime[i] >= oldest && m_lastTime[i] != kNever ? m_renderColors[1 + m_lastPolarity[i]]
                                                                            : m_renderColors[0];
        } else {
            const uint8_t grey[3] = {m_renderColors[0][0], m_renderColors[1][0], m_renderColors[2][0]};
            auto* out = m_frame.ptr<uint8_t>(0);
            for (size_t i = 0; i < pixels; ++i)
                out[i] = m_lastTime[i] >= oldest && m_lastTime[i] != kNever ? grey[1 + m_lastPolarity[i]] : grey[0];
        }
        if (m_callback)
            m_callback(frameTime, m_frame);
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
    timestamp m_renderAccumulation = 0;
    timestamp m_nextFrame = kNever;
    std::vector<timestamp> m_lastTime;
    std::vector<uint8_t> m_lastPolarity;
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
