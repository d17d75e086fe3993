// Acquisition through the SDK beside the GenTL-level receiver on the same
// stream: a sender in the camera namespace of a veth pair streams Mono8 frames
// at a fixed rate, first to the device's stream taken through the GenTL calls
// (EventGetData, DSQueueBuffer), then through the SDK's GetImage and
// RequeueBuffer, taking turns five times. For each receiver the run with the
// least process CPU time per frame (the sender's not counted) is reported,
// with the frames per second it received; the difference is what the SDK
// layer adds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/Quarn.h"
#include "bench/support/GvspBlaster.h"
#include "bench/support/SimulatorBed.h"
#include "quarntl/GenTL.h"
#include "sdk/device/Device.h"
#include "sim/SimulatorInNetwork.h"
#include "support/TestNetwork.h"

namespace {

using namespace GenTL;
using Clock = std::chrono::steady_clock;
using quarn::bench::CpuSeconds;

constexpr auto kRunTime = std::chrono::seconds(2);
constexpr int kRounds = 5;
constexpr uint32_t kPacketSize = 9000;
constexpr uint64_t kBuffers = 16;
const char kSerial[] = "SIMBENCH";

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

struct Phase {
    uint64_t complete = 0;
    uint64_t incomplete = 0;
    double seconds = 0;
    double cpu = 0; // process CPU seconds without the sender's
    double consumerCpu = 0;
};

// Streams at the frame rate for the run time while `consume` takes the frames,
// counting them into the phase, until it is told to stop.
Phase Run(Bed& bed, uint32_t width, uint32_t height, double frameRate,
          const std::function<void(const std::atomic<bool>&, Phase&)>& consume)
{
    Phase phase;
    const sockaddr_in to = bed.network->StreamDestination();
    std::atomic<bool> stopSender{false};
    std::atomic<bool> stopConsumer{false};
    double senderCpu = 0;
    const double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto begin = Clock::now();
    std::thread consumer([&] {
        const double start = CpuSeconds();
        consume(stopConsumer, phase);
        phase.consumerCpu = CpuSeconds() - start;
    });
    std::thread sender([&] {
        auto inCamera = bed.network->Network().EnterCamera(0);
        quarn::bench::GvspBlaster blaster(kPacketSize, width, height);
        const double start = CpuSeconds();
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / frameRate));
        auto due = Clock::now();
        for (uint64_t frame = 1; !stopSender.load(std::memory_order_relaxed); ++frame) {
            blaster.SendFrame(frame, to);
            due += period;
            std::this_thread::sleep_until(due);
        }
        senderCpu = CpuSeconds() - start;
    });
    std::this_thread::sleep_for(kRunTime);
    stopSender = true;
    sender.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stopConsumer = true;
    consumer.join();
    phase.seconds = std::chrono::duration<double>(Clock::now() - begin).count() - 0.2;
    phase.cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - senderCpu;
    return phase;
}

// The GenTL-level receiver on the device's stream: the calls an application
// of the producer makes, with nothing of the SDK in between.
Phase RunGenTL(Bed& bed, uint32_t width, uint32_t height, double frameRate)
{
    auto& device = dynamic_cast<Quarn::Device&>(*bed.device);
    DS_HANDLE stream = device.GetStreamInfo(0)->GetTLDataStream()->GetHandle();
    const auto payload = static_cast<size_t>(Quarn::GetNodeValue<int64_t>(bed.device->GetNodeMap(), "PayloadSize"));
    for (uint64_t i = 0; i < kBuffers; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        DSAllocAndAnnounceBuffer(stream, payload, nullptr, &buffer);
        DSQueueBuffer(stream, buffer);
    }
    EVENT_HANDLE event = nullptr;
    GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event);
    DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
    const Phase phase = Run(bed, width, height, frameRate, [&](const std::atomic<bool>& stop, Phase& tally) {
        while (!stop.load()) {
            S_EVENT_NEW_BUFFER data{};
            size_t size = sizeof data;
            if (EventGetData(event, &data, &size, 100) != GC_ERR_SUCCESS)
                continue;
            bool8_t incomplete = 1;
            size_t flagSize = sizeof incomplete;
            INFO_DATATYPE type = 0;
            DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &flagSize);
            ++(incomplete ? tally.incomplete : tally.complete);
            DSQueueBuffer(stream, data.BufferHandle);
        }
    });
    DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
    GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
    DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
    for (BUFFER_HANDLE buffer = nullptr; DSGetBufferID(stream, 0, &buffer) == GC_ERR_SUCCESS;)
        DSRevokeBuffer(stream, buffer, nullptr, nullptr);
    return phase;
}

Phase RunSdk(Bed& bed, uint32_t width, uint32_t height, double frameRate)
{
    Quarn::IDevice& device = *bed.device;
    device.StartStream(kBuffers);
    const Phase phase = Run(bed, width, height, frameRate, [&](const std::atomic<bool>& stop, Phase& tally) {
        while (!stop.load()) {
            Quarn::IImage* image = nullptr;
            try {
                image = device.GetImage(100);
            } catch (const GenICam::TimeoutException&) {
                continue;
            }
            ++(image->IsIncomplete() ? tally.incomplete : tally.complete);
            device.RequeueBuffer(image);
        }
    });
    device.StopStream();
    return phase;
}

double CpuPerFrame(const Phase& phase)
{
    return phase.complete > 0 ? phase.cpu / static_cast<double>(phase.complete) : 0.0;
}

// Of several runs of one receiver, the one that spent the least CPU per frame:
// other load on the machine only ever adds to a run's time.
struct Best {
    Phase phase;
    bool any = false;
    void Add(const Phase& run)
    {
        if (!any || CpuPerFrame(run) < CpuPerFrame(phase))
            phase = run;
        any = true;
    }
};

void Report(benchmark::State& state, const char* name, const Phase& phase)
{
    const double frames = static_cast<double>(phase.complete);
    const std::string prefix(name);
    state.counters[prefix + "_fps"] = frames / phase.seconds;
    state.counters[prefix + "_incomplete"] = static_cast<double>(phase.incomplete);
    state.counters[prefix + "_cpu_us_per_frame"] = CpuPerFrame(phase) * 1e6;
    state.counters[prefix + "_consumer_us_per_frame"] = frames > 0 ? phase.consumerCpu * 1e6 / frames : 0;
}

void BM_SdkAcquisition(benchmark::State& state)
{
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    const auto frameRate = static_cast<double>(state.range(2));
    std::string why;
    auto bed = MakeBed(width, height, why);
    if (!bed) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        // The receivers take turns, so that both meet the same load.
        Best genTL;
        Best sdk;
        for (int round = 0; round < kRounds; ++round) {
            genTL.Add(RunGenTL(*bed, width, height, frameRate));
            sdk.Add(RunSdk(*bed, width, height, frameRate));
        }
        Report(state, "gentl", genTL.phase);
        Report(state, "sdk", sdk.phase);
        const double base = CpuPerFrame(genTL.phase);
        state.counters["sdk_added_cpu_pct"] = base > 0 ? 100.0 * (CpuPerFrame(sdk.phase) - base) / base : 0;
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
