// EVT 3.0 decoding on one core, in million events per second, for a stream of
// single events and a stream of vectors, next to a memcpy of the same bytes;
// and contrast-detection frame generation at 1280x720.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include <metavision/CDFrameGenerator.h>

#include "producer/evs/Evt3Decoder.h"

namespace {

using GenTL::evt3::Decoder;
using GenTL::evt3::EventSource;

constexpr uint16_t kWidth = 1280;
constexpr uint16_t kHeight = 720;
constexpr size_t kWordsPerBlock = 1 << 20;

void Put(std::vector<uint8_t>& out, uint16_t word)
{
    out.push_back(static_cast<uint8_t>(word & 0xFF));
    out.push_back(static_cast<uint8_t>(word >> 8));
}

// Words of a block: rows of single events (address words) or of 12-bit vectors.
std::vector<uint8_t> Block(bool vectors, size_t& events)
{
    std::vector<uint8_t> bytes;
    events = 0;
    uint32_t time = 0;
    Put(bytes, 0x8000);
    while (bytes.size() / 2 < kWordsPerBlock) {
        time += 1;
        if ((time & 0xFFF) == 0)
            Put(bytes, static_cast<uint16_t>(0x8000 | ((time >> 12) & 0xFFF)));
        Put(bytes, static_cast<uint16_t>(0x6000 | (time & 0xFFF)));
        Put(bytes, static_cast<uint16_t>(0x0000 | (time % kHeight)));
        if (vectors) {
            Put(bytes, static_cast<uint16_t>(0x3000 | (time * 13 % (kWidth - 96))));
            for (int i = 0; i < 8; ++i)
                Put(bytes, static_cast<uint16_t>(0x4000 | 0xAAA));  // 6 events per word
            events += 48;
        } else {
            for (uint16_t i = 0; i < 8; ++i)
                Put(bytes, static_cast<uint16_t>(0x2000 | ((time * 7 + i * 97) % kWidth) | ((i & 1) << 11)));
            events += 8;
        }
    }
    return bytes;
}

// Writes each event as a 16-byte record, the work of the decoded-event output.
struct RecordSink {
    std::vector<uint8_t>* out;
    size_t position = 0;
    bool Row(uint16_t) { return true; }
    bool Event(EventSource, uint16_t x, uint16_t y, uint16_t p, uint64_t t)
    {
        uint8_t* r = out->data() + position;
        std::memcpy(r, &x, 2);
        std::memcpy(r + 2, &y, 2);
        std::memcpy(r + 4, &p, 2);
        std::memset(r + 6, 0, 2);
        std::memcpy(r + 8, &t, 8);
        position += 16;
        return true;
    }
    bool Trigger(uint8_t, uint8_t, uint64_t) { return true; }
};

void Decode(benchmark::State& state, bool vectors)
{
    size_t events = 0;
    const std::vector<uint8_t> bytes = Block(vectors, events);
    std::vector<uint8_t> records(events * 16);
    for (auto _ : state) {
        Decoder decoder;
        RecordSink sink{&records};
        decoder.Decode(bytes.data(), bytes.size(), sink);
        benchmark::DoNotOptimize(records.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["Mevents/s"] =
        benchmark::Counter(static_cast<double>(events) * static_cast<double>(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate);
}

void BM_DecodeSingleEvents(benchmark::State& state) { Decode(state, false); }
void BM_DecodeVectors(benchmark::State& state) { Decode(state, true); }

void BM_MemcpySameBytes(benchmark::State& state)
{
    size_t events = 0;
    const std::vector<uint8_t> bytes = Block(false, events);
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The newest frame time the frame generator has called back with, for the
// benchmark to wait on, and the processor time its rendering thread had used
// by then.
class FrameClock {
public:
    // On the rendering thread.
    void Arrived(Metavision::timestamp time)
    {
        timespec used{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_latest = time;
        ++m_frames;
        m_renderingSeconds = static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
        m_arrived.notify_all();
    }

    // Waits for a frame at or after time: the generator renders it once it
    // has taken every event before that time.
    void WaitFor(Metavision::timestamp time)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived.wait(lock, [&] { return m_frames != 0 && m_latest >= time; });
    }

    uint64_t Frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }

    double RenderingSeconds()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_renderingSeconds;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    Metavision::timestamp m_latest = 0;
    uint64_t m_frames = 0;
    double m_renderingSeconds = 0;
};

// Events at 1280x720 through the frame generator at 30 frames per second of
// event time, 10 million events per second of event time, in batches of 100 ms
// of event time: events taken and rendered, and frames rendered, per second of
// wall time, and the rendering thread's processor time per event, which
// other load on the machine changes less. Each iteration hands over one batch and waits until the batch
// before the previous one is rendered, so that the decoding side fills the
// next batch while the generator renders and the generator always has one
// waiting, as in the stream when it falls behind; the last iteration waits for
// its own batch: the clock stops only when every counted event is rendered
// (events still in flight when it starts are rendered uncounted, which errs
// on the slow side). Batches before the timed loop bring the generator's
// buffers to their working size.
void BM_CdFrameGeneration1280x720(benchmark::State& state)
{
    constexpr size_t kEvents = 1'000'000;
    constexpr uint16_t kFps = 30;
    constexpr Metavision::timestamp kFramePeriod = 1000000 / kFps;
    constexpr Metavision::timestamp kBatchSpan = 100000;
    std::vector<Metavision::EventCD> events(kEvents);
    for (size_t i = 0; i < kEvents; ++i)
        events[i] = {static_cast<unsigned short>(i * 7 % kWidth), static_cast<unsigned short>(i * 13 % kHeight),
                     static_cast<short>(i & 1), static_cast<Metavision::timestamp>(i / 10)};
    Metavision::timestamp batchStart = 0;
    FrameClock clock;
    Metavision::CDFrameGenerator generator(kWidth, kHeight);
    generator.set_colors(cv::Scalar(52, 37, 30), cv::Scalar(255, 255, 255), cv::Scalar(200, 143, 255), true);
    generator.set_display_accumulation_time_us(20000);
    generator.start(kFps, [&clock](const Metavision::timestamp& time, cv::Mat&) { clock.Arrived(time); });
    const auto addBatch = [&] {
        generator.add_events(events.data(), events.data() + events.size());
        // A frame in the previous batch: the one before it is rendered.
        clock.WaitFor(batchStart - kBatchSpan);
        batchStart += kBatchSpan;
        for (auto& e : events)
            e.t += kBatchSpan;
    };
    for (int i = 0; i < 4; ++i)
        addBatch();
    const uint64_t framesBefore = clock.Frames();
    const double renderingBefore = clock.RenderingSeconds();
    int64_t iterations = 0;
    for (auto _ : state) {
        addBatch();
        if (++iterations == state.max_iterations) {
            // An event a frame period on renders the frame that ends the last batch.
            const Metavision::EventCD next{0, 0, 1, batchStart + kFramePeriod};
            generator.add_events(&next, &next + 1);
            clock.WaitFor(batchStart);
        }
    }
    const uint64_t frames = clock.Frames() - framesBefore;
    const double rendering = clock.RenderingSeconds() - renderingBefore;
    generator.stop();
    state.SetItemsProcessed(static_cast<int64_t>(kEvents) * state.iterations());
    state.counters["Mevents/s"] =
        benchmark::Counter(static_cast<double>(kEvents) * static_cast<double>(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["rendering ns/event"] =
        rendering * 1e9 / (static_cast<double>(kEvents) * static_cast<double>(state.iterations()));
}

BENCHMARK(BM_DecodeSingleEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeVectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdFrameGeneration1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
