// GVSP reception over a veth pair between network namespaces: a sender in the
// camera namespace streams 5 MP Mono8 frames as fast as it can, first to the
// UDP data stream acquiring through the GenTL calls, then to a plain UDP
// socket that only reads the same datagrams into memory. A second benchmark
// measures packet resend under random loss with the camera simulator.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/GvspBlaster.h"
#include "bench/support/SimulatorBed.h"
#include "producer/api/GenTLHandle.h"
#include "producer/gvsp/DataStreamGevUDP.h"
#include "quarntl/GenTL.h"
#include "sim/GvspPackets.h"
#include "sim/SimulatorInNetwork.h"
#include "support/TestNetwork.h"

namespace {

using namespace GenTL;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 2592;
constexpr uint32_t kHeight = 1944;
constexpr uint64_t kFrameBytes = uint64_t{kWidth} * kHeight;
constexpr auto kRunTime = std::chrono::seconds(3);

using quarn::bench::GvspBlaster;

double ThreadCpuSeconds(clockid_t clock = CLOCK_THREAD_CPUTIME_ID)
{
    return quarn::bench::CpuSeconds(clock);
}

struct Bed {
    std::optional<quarn::bench::SimulatorBed> network;
    std::optional<quarn::test::ScopedNetns> host;
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
    EVENT_HANDLE event = nullptr;

    ~Bed()
    {
        GCCloseLib();
        host.reset();
    }
};

// Builds the network with the given MTU, the simulator of a 5 MP camera and an
// open stream; null (with the reason) when that cannot be done here.
std::unique_ptr<Bed> MakeBed(uint32_t mtu, uint32_t packetSize, bool resend, std::string& why)
{
    if (!quarn::test::TestNetwork::Available(&why))
        return nullptr;
    RegisterDataStreamGevUDP();
    auto bed = std::make_unique<Bed>();
    quarn::sim::SimulatorConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.widthMax = kWidth;
    config.heightMax = kHeight;
    bed->network.emplace(mtu, packetSize, config);
    bed->host.emplace(bed->network->Network().EnterHost());
    GCInitLib();
    TLOpen(&bed->system);
    bool8_t changed = 0;
    TLUpdateInterfaceList(bed->system, &changed, 100);
    uint32_t count = 0;
    TLGetNumInterfaces(bed->system, &count);
    for (uint32_t i = 0; i < count && bed->device == nullptr; ++i) {
        char id[512] = {};
        size_t size = sizeof id;
        TLGetInterfaceID(bed->system, i, id, &size);
        IF_HANDLE iface = nullptr;
        if (TLOpenInterface(bed->system, id, &iface) != GC_ERR_SUCCESS)
            continue;
        IFUpdateDeviceList(iface, &changed, 1000);
        if (IFOpenDevice(iface, config.serial.c_str(), DEVICE_ACCESS_CONTROL, &bed->device) == GC_ERR_SUCCESS)
            bed->iface = iface;
        else
            IFClose(iface);
    }
    if (bed->device == nullptr || DevOpenDataStream(bed->device, "0", &bed->stream) != GC_ERR_SUCCESS ||
        GCRegisterEvent(bed->stream, EVENT_NEW_BUFFER, &bed->event) != GC_ERR_SUCCESS) {
        why = "cannot open the simulated camera's stream";
        return nullptr;
    }
    auto* udp = dynamic_cast<DataStream*>(CastHandle(bed->stream));
    const bool8_t enable = resend ? 1 : 0;
    udp->SetInfo(STREAM_INFO_PACKET_RESEND_ENABLE, INFO_DATATYPE_BOOL8, &enable, sizeof enable);
    const int64_t mode = 0;
    udp->SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode);
    for (int i = 0; i < 16; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        DSAllocAndAnnounceBuffer(bed->stream, kFrameBytes, nullptr, &buffer);
        DSQueueBuffer(bed->stream, buffer);
    }
    return bed;
}

struct Tally {
    uint64_t complete = 0;
    uint64_t incomplete = 0;
};

// The consumer: takes every delivered buffer, notes whether it is complete, queues it again.
void Consume(Bed& bed, const std::atomic<bool>& stop, Tally& tally, double& cpu)
{
    const double start = ThreadCpuSeconds();
    while (!stop.load()) {
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof data;
        if (EventGetData(bed.event, &data, &size, 100) != GC_ERR_SUCCESS)
            continue;
        bool8_t incomplete = 1;
        size_t flagSize = sizeof incomplete;
        INFO_DATATYPE type = 0;
        DSGetBufferInfo(bed.stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &flagSize);
        ++(incomplete ? tally.incomplete : tally.complete);
        DSQueueBuffer(bed.stream, data.BufferHandle);
    }
    cpu = ThreadCpuSeconds() - start;
}

void BM_GvspReceive(benchmark::State& state)
{
    const uint32_t packetSize = static_cast<uint32_t>(state.range(0));
    const bool resend = state.range(1) != 0;
    std::string why;
    auto bed = MakeBed(packetSize == 9000 ? 9000 : 1500, packetSize, resend, why);
    if (!bed) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        if (DSStartAcquisition(bed->stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS) {
            state.SkipWithError("acquisition did not start");
            return;
        }
        // Phase 1: the UDP data stream.
        std::atomic<bool> stopSender{false};
        std::atomic<bool> stopConsumer{false};
        Tally tally;
        double senderCpu = 0;
        double consumerCpu = 0;
        uint64_t sent = 0;
        const sockaddr_in to = bed->network->StreamDestination();
        const double processStart = ThreadCpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto begin = Clock::now();
        std::thread consumer([&] { Consume(*bed, stopConsumer, tally, consumerCpu); });
        std::thread sender([&] {
            auto inCamera = bed->network->Network().EnterCamera(0);
            GvspBlaster blaster(packetSize, kWidth, kHeight);
            sent = blaster.Run(to, stopSender, senderCpu);
        });
        std::this_thread::sleep_for(kRunTime);
        stopSender = true;
        sender.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count() - 0.3;
        stopConsumer = true;
        consumer.join();
        const double receiveCpu = ThreadCpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - senderCpu - consumerCpu;
        DSStopAcquisition(bed->stream, ACQ_STOP_FLAGS_DEFAULT);

        // Phase 2: a plain socket reading the same datagrams into memory.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int size = 64 * 1024 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(bed->network->Network().Link(0).hostAddressValue);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        timeval wait{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::atomic<bool> stopPlain{false};
        uint64_t plainBytes = 0;
        double plainCpu = 0;
        std::atomic<bool> stopSender2{false};
        double sender2Cpu = 0;
        uint64_t sent2 = 0;
        std::thread plain([&] {
            const double start = ThreadCpuSeconds();
            constexpr int kBatch = 64;
            std::vector<uint8_t> memory(kBatch * size_t{9000});
            mmsghdr messages[kBatch];
            iovec vectors[kBatch];
            while (!stopPlain) {
                for (int i = 0; i < kBatch; ++i) {
                    vectors[i] = {memory.data() + size_t(i) * 9000, 9000};
                    messages[i] = {};
                    messages[i].msg_hdr.msg_iov = &vectors[i];
                    messages[i].msg_hdr.msg_iovlen = 1;
                }
                const int n = ::recvmmsg(fd, messages, kBatch, MSG_WAITFORONE, nullptr);
                for (int i = 0; i < n; ++i)
                    plainBytes += messages[i].msg_len;
            }
            plainCpu = ThreadCpuSeconds() - start;
        });
        const auto begin2 = Clock::now();
        std::thread sender2([&] {
            auto inCamera = bed->network->Network().EnterCamera(0);
            GvspBlaster blaster(packetSize, kWidth, kHeight);
            sent2 = blaster.Run(local, stopSender2, sender2Cpu);
        });
        std::this_thread::sleep_for(kRunTime);
        stopSender2 = true;
        sender2.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double elapsed2 = std::chrono::duration<double>(Clock::now() - begin2).count() - 0.3;
        stopPlain = true;
        plain.join();
        ::close(fd);

        const double frames = static_cast<double>(tally.complete);
        const double plainFrames = static_cast<double>(plainBytes) / static_cast<double>(kFrameBytes);
        state.counters["gvsp_fps"] = frames / elapsed;
        state.counters["gvsp_Gbps"] = frames * kFrameBytes * 8 / elapsed / 1e9;
        state.counters["gvsp_incomplete"] = static_cast<double>(tally.incomplete);
        state.counters["gvsp_sent_frames"] = static_cast<double>(sent);
        state.counters["gvsp_cpu_ms_per_frame"] = frames > 0 ? receiveCpu * 1e3 / frames : 0;
        state.counters["plain_fps"] = plainFrames / elapsed2;
        state.counters["plain_Gbps"] = static_cast<double>(plainBytes) * 8 / elapsed2 / 1e9;
        state.counters["plain_sent_frames"] = static_cast<double>(sent2);
        state.counters["plain_cpu_ms_per_frame"] = plainFrames > 0 ? plainCpu * 1e3 / plainFrames : 0;
        state.counters["gvsp_vs_plain"] = plainFrames > 0 ? (frames / elapsed) / (plainFrames / elapsed2) : 0;
    }
}
// Arguments: packet size, packet resend on (1) or off (0).
BENCHMARK(BM_GvspReceive)
    ->Args({1500, 0})
    ->Args({9000, 0})
    ->Args({1500, 1})
    ->Args({9000, 1})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Packet resend with the camera simulator losing a share of the payload packets.
void BM_GvspResend(benchmark::State& state)
{
    const double loss = static_cast<double>(state.range(0)) / 100.0;
    std::string why;
    auto bed = MakeBed(9000, 9000, true, why);
    if (!bed) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        auto* udp = dynamic_cast<DataStreamGevUDP*>(CastHandle(bed->stream));
        // At 10 frames per second a frame may take 200 ms, time for several resend rounds.
        udp->SetupResendRetryParams(0, 10.0, "", "", 0, 0);
        DSStartAcquisition(bed->stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
        quarn::sim::StreamFaults faults;
        faults.lossRatio = loss;
        faults.seed = 11;
        bed->network->Simulator().Stream().SetFaults(faults);
        constexpr uint32_t kFrames = 60;
        std::atomic<bool> stop{false};
        Tally tally;
        double consumerCpu = 0;
        std::thread consumer([&] { Consume(*bed, stop, tally, consumerCpu); });
        bed->network->Simulator().Stream().SendFrames(kFrames, 10.0);
        for (int i = 0; i < 40 && tally.complete + tally.incomplete < kFrames; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
        consumer.join();
        DSStopAcquisition(bed->stream, ACQ_STOP_FLAGS_DEFAULT);
        state.counters["frames_sent"] = kFrames;
        state.counters["complete"] = static_cast<double>(tally.complete);
        state.counters["incomplete"] = static_cast<double>(tally.incomplete);
        state.counters["complete_pct"] = 100.0 * static_cast<double>(tally.complete) / kFrames;
        state.counters["resent_packets"] = static_cast<double>(bed->network->Simulator().Stream().ResendsSent());
    }
}
BENCHMARK(BM_GvspResend)->Arg(1)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
