// Acquisition through the SDK beside the GenTL-level receiver on the same
// stream of the simulated camera, over a veth pair between network namespaces.
//
// BM_SdkLayerCost measures what the SDK layer does per frame: the stream first
// holds a backlog of delivered frames, which the consumer then takes and gives
// back without ever waiting, once through the GenTL calls (EventGetData,
// DSGetBufferInfo, DSQueueBuffer) and once through GetImage, IsIncomplete and
// RequeueBuffer. The difference of the consumer thread's CPU time per frame is
// the SDK layer's cost; taking turns and keeping each receiver's best round
// keeps other load on the machine out of it.
//
// BM_SdkAcquisition streams frames at a fixed rate from a sender in the camera
// namespace, taking turns between the two receivers, and reports for each the
// frames per second and the process CPU time per frame (the sender's not
// counted), and the SDK layer's cost from BM_SdkLayerCost as a share of the
// GenTL receiver's CPU time per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Quarn/Quarn.h"
#include "bench/support/GvspBlaster.h"
#include "bench/support/SimulatorBed.h"
#include "quarntl/GenTL.h"
#include "sdk/device/Device.h"
#include "support/TestNetwork.h"

namespace {

using namespace GenTL;
using Clock = std::chrono::steady_clock;
using quarn::bench::CpuSeconds;

constexpr auto kRunTime = std::chrono::seconds(2);
constexpr int kRounds = 5;
constexpr uint32_t kPacketSize = 9000;
constexpr uint64_t kBuffers = 16;
constexpr uint64_t kBacklog = 500;
const char kSerial[] = "SIMBENCH";

// The SDK layer's CPU time per frame, once BM_SdkLayerCost has run.
double g_sdkLayerSeconds = -1;

struct Bed {
    std::optional<quarn::bench::SimulatorBed> network;
    std::optional<quarn::test::ScopedNetns> host;
    Quarn::ISystem* system = nullptr;
    Quarn::IDevice* device = nullptr;

    ~Bed()
    {
        if (device != nullptr)
            system->DestroyDevice(device);
        if (system != nullptr)
            Quarn::CloseSystem(system);
        host.reset();
    }
};

// The network with jumbo frames, the simulator of a camera of the given size
// and the device over it; null (with the reason) when that cannot be done here.
std::unique_ptr<Bed> MakeBed(uint32_t width, uint32_t height, std::string& why)
{
    if (!quarn::test::TestNetwork::Available(&why))
        return nullptr;
    auto bed = std::make_unique<Bed>();
    quarn::sim::SimulatorConfig config;
    config.serial = kSerial;
    config.width = width;
    config.height = height;
    config.widthMax = width;
    config.heightMax = height;
    bed->network.emplace(kPacketSize, kPacketSize, config);
    bed->host.emplace(bed->network->Network().EnterHost());
    bed->system = Quarn::OpenSystem();
    bed->system->UpdateDevices(500);
    for (Quarn::DeviceInfo& info : bed->system->GetDevices())
        if (std::string(info.SerialNumber().c_str()) == kSerial)
            bed->device = bed->system->CreateDevice(info);
    if (bed->device == nullptr) {
        why = "the simulated camera did not open";
        return nullptr;
    }
    return bed;
}

// One way of taking the stream's frames.
class Receiver {
public:
    virtual ~Receiver() = default;
    virtual void Start(uint64_t buffers) = 0;
    // Takes one frame and gives it back; false when none came within the timeout.
    virtual bool TakeOne(uint64_t timeoutMs, bool& complete) = 0;
    virtual void Stop() = 0;
};

// The calls an application of the producer makes, with nothing of the SDK in between.
class GenTLReceiver : public Receiver {
public:
    explicit GenTLReceiver(Quarn::IDevice& device)
        : m_device(device), m_stream(dynamic_cast<Quarn::Device&>(device).GetStreamInfo(0)->GetTLDataStream()->GetHandle())
    {
    }
    void Start(uint64_t buffers) override
    {
        const auto payload = static_cast<size_t>(Quarn::GetNodeValue<int64_t>(m_device.GetNodeMap(), "PayloadSize"));
        for (uint64_t i = 0; i < buffers; ++i) {
            BUFFER_HANDLE buffer = nullptr;
            DSAllocAndAnnounceBuffer(m_stream, payload, nullptr, &buffer);
            DSQueueBuffer(m_stream, buffer);
        }
        GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &m_event);
        DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
    }
    bool TakeOne(uint64_t timeoutMs, bool& complete) override
    {
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof data;
        if (EventGetData(m_event, &data, &size, timeoutMs) != GC_ERR_SUCCESS)
            return false;
        bool8_t incomplete = 1;
        size_t flagSize = sizeof incomplete;
        INFO_DATATYPE type = 0;
        DSGetBufferInfo(m_stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &flagSize);
        complete = incomplete == 0;
        DSQueueBuffer(m_stream, data.BufferHandle);
        return true;
    }
    void Stop() override
    {
        DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT);
        GCUnregisterEvent(m_stream, EVENT_NEW_BUFFER);
        DSFlushQueue(m_stream, ACQ_QUEUE_ALL_DISCARD);
        for (BUFFER_HANDLE buffer = nullptr; DSGetBufferID(m_stream, 0, &buffer) == GC_ERR_SUCCESS;)
            DSRevokeBuffer(m_stream, buffer, nullptr, nullptr);
    }

private:
    Quarn::IDevice& m_device;
    DS_HANDLE m_stream;
    EVENT_HANDLE m_event = nullptr;
};

class SdkReceiver : public Receiver {
public:
    explicit SdkReceiver(Quarn::IDevice& device) : m_device(device) {}
    void Start(uint64_t buffers) override { m_device.StartStream(buffers); }
    bool TakeOne(uint64_t timeoutMs, bool& complete) override
    {
        Quarn::IImage* image = nullptr;
        try {
            image = m_device.GetImage(timeoutMs);
        } catch (const GenICam::TimeoutException&) {
            return false;
        }
        complete = !image->IsIncomplete();
        m_device.RequeueBuffer(image);
        return true;
    }
    void Stop() override { m_device.StopStream(); }

private:
    Quarn::IDevice& m_device;
};

struct Phase {
    uint64_t complete = 0;
    uint64_t incomplete = 0;
    double seconds = 0;
    double cpu = 0; // process CPU seconds without the sender's
    double consumerCpu = 0;

    double CpuPerFrame() const { return complete > 0 ? cpu / static_cast<double>(complete) : 0.0; }
    double ConsumerCpuPerFrame() const
    {
        const uint64_t frames = complete + incomplete;
        return frames > 0 ? consumerCpu / static_cast<double>(frames) : 0.0;
    }
};

// Sends frames from the camera namespace at the rate until told to stop;
// answers the sender's CPU seconds.
double Send(Bed& bed, uint32_t width, uint32_t height, double frameRate, const std::atomic<bool>& stop,
            uint64_t limit = UINT64_MAX)
{
    auto inCamera = bed.network->Network().EnterCamera(0);
    quarn::bench::GvspBlaster blaster(kPacketSize, width, height);
    const sockaddr_in to = bed.network->StreamDestination();
    const double start = CpuSeconds();
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / frameRate));
    auto due = Clock::now();
    for (uint64_t frame = 1; frame <= limit && !stop.load(std::memory_order_relaxed); ++frame) {
        blaster.SendFrame(frame, to);
        due += period;
        std::this_thread::sleep_until(due);
    }
    return CpuSeconds() - start;
}

// Streams at the frame rate for the run time while the receiver takes the frames.
Phase Stream(Bed& bed, Receiver& receiver, uint32_t width, uint32_t height, double frameRate)
{
    receiver.Start(kBuffers);
    Phase phase;
    std::atomic<bool> stopSender{false};
    std::atomic<bool> stopConsumer{false};
    double senderCpu = 0;
    const double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto begin = Clock::now();
    std::thread consumer([&] {
        const double start = CpuSeconds();
        while (!stopConsumer.load()) {
            bool complete = false;
            if (receiver.TakeOne(100, complete))
                ++(complete ? phase.complete : phase.incomplete);
        }
        phase.consumerCpu = CpuSeconds() - start;
    });
    std::thread sender([&] { senderCpu = Send(bed, width, height, frameRate, stopSender); });
    std::this_thread::sleep_for(kRunTime);
    stopSender = true;
    sender.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stopConsumer = true;
    consumer.join();
    phase.seconds = std::chrono::duration<double>(Clock::now() - begin).count() - 0.2;
    phase.cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - senderCpu;
    receiver.Stop();
    return phase;
}

uint64_t AwaitingDelivery(Bed& bed)
{
    DS_HANDLE stream = dynamic_cast<Quarn::Device&>(*bed.device).GetStreamInfo(0)->GetTLDataStream()->GetHandle();
    uint64_t count = 0;
    size_t size = sizeof count;
    INFO_DATATYPE type = 0;
    DSGetInfo(stream, STREAM_INFO_NUM_AWAIT_DELIVERY, &type, &count, &size);
    return count;
}

// Lets a backlog of frames gather in the stream, then takes them all without waiting.
Phase Drain(Bed& bed, Receiver& receiver, uint32_t width, uint32_t height)
{
    receiver.Start(kBacklog);
    std::atomic<bool> never{false};
    std::thread([&] { Send(bed, width, height, 20000.0, never, kBacklog); }).join();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (uint64_t seen = 0; Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const uint64_t now = AwaitingDelivery(bed);
        if (now == seen)
            break;
        seen = now;
    }
    Phase phase;
    const double start = CpuSeconds();
    for (bool complete = false; receiver.TakeOne(0, complete);)
        ++(complete ? phase.complete : phase.incomplete);
    phase.consumerCpu = CpuSeconds() - start;
    receiver.Stop();
    return phase;
}

// Of several rounds of one receiver, the one that spent the least CPU per
// frame by the measure given: other load on the machine only ever adds to it.
struct Best {
    Phase phase;
    bool any = false;
    void Add(const Phase& round, double (Phase::*measure)() const)
    {
        if (!any || (round.*measure)() < (phase.*measure)())
            phase = round;
        any = true;
    }
};

struct Turns {
    Phase genTL;
    Phase sdk;
};

// Runs both receivers in turn, so that both meet the same load, and keeps the
// best round of each.
Turns TakeTurns(Bed& bed, const std::function<Phase(Receiver&)>& run, double (Phase::*measure)() const)
{
    GenTLReceiver genTL(*bed.device);
    SdkReceiver sdk(*bed.device);
    Best genTLBest;
    Best sdkBest;
    for (int round = 0; round < kRounds; ++round) {
        genTLBest.Add(run(genTL), measure);
        sdkBest.Add(run(sdk), measure);
    }
    return {genTLBest.phase, sdkBest.phase};
}

// The bed, or null once the benchmark is skipped with the reason.
std::unique_ptr<Bed> BedOrSkip(benchmark::State& state, uint32_t width, uint32_t height)
{
    std::string why;
    auto bed = MakeBed(width, height, why);
    if (!bed)
        state.SkipWithError(why.c_str());
    return bed;
}

void BM_SdkLayerCost(benchmark::State& state)
{
    auto bed = BedOrSkip(state, 64, 16);
    if (!bed)
        return;
    for (auto _ : state) {
        const Turns turns =
            TakeTurns(*bed, [&](Receiver& receiver) { return Drain(*bed, receiver, 64, 16); }, &Phase::ConsumerCpuPerFrame);
        const double genTLSeconds = turns.genTL.ConsumerCpuPerFrame();
        const double sdkSeconds = turns.sdk.ConsumerCpuPerFrame();
        g_sdkLayerSeconds = std::max(0.0, sdkSeconds - genTLSeconds);
        state.counters["frames_per_round"] = static_cast<double>(turns.sdk.complete + turns.sdk.incomplete);
        state.counters["gentl_consumer_us_per_frame"] = genTLSeconds * 1e6;
        state.counters["sdk_consumer_us_per_frame"] = sdkSeconds * 1e6;
        state.counters["sdk_layer_us_per_frame"] = g_sdkLayerSeconds * 1e6;
    }
}
BENCHMARK(BM_SdkLayerCost)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void Report(benchmark::State& state, const char* name, const Phase& phase)
{
    const std::string prefix(name);
    state.counters[prefix + "_fps"] = static_cast<double>(phase.complete) / phase.seconds;
    state.counters[prefix + "_incomplete"] = static_cast<double>(phase.incomplete);
    state.counters[prefix + "_cpu_us_per_frame"] = phase.CpuPerFrame() * 1e6;
}

void BM_SdkAcquisition(benchmark::State& state)
{
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    const auto frameRate = static_cast<double>(state.range(2));
    auto bed = BedOrSkip(state, width, height);
    if (!bed)
        return;
    for (auto _ : state) {
        const Turns turns = TakeTurns(
            *bed, [&](Receiver& receiver) { return Stream(*bed, receiver, width, height, frameRate); },
            &Phase::CpuPerFrame);
        Report(state, "gentl", turns.genTL);
        Report(state, "sdk", turns.sdk);
        const double base = turns.genTL.CpuPerFrame();
        if (g_sdkLayerSeconds >= 0 && base > 0)
            state.counters["sdk_layer_pct"] = 100.0 * g_sdkLayerSeconds / base;
    }
}
// Arguments: width, height, frames per second sent.
BENCHMARK(BM_SdkAcquisition)
    ->Args({2592, 1944, 100})
    ->Args({640, 480, 1000})
    ->Args({64, 16, 5000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
