// GVSP reception over a veth pair between network namespaces: a sender in the
// camera namespace streams 5 MP Mono8 frames as fast as it can, first to the
// UDP data stream acquiring through the GenTL calls (without resend reading
// payloads straight into the frame, without resend copying them, with resend),
// then to a plain UDP socket that only reads the same datagrams into memory.
// A second benchmark measures packet resend under random loss with the camera
// simulator.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/FrameTargets.h"
#include "bench/support/GvspBlaster.h"
#include "bench/support/SimulatorBed.h"
#include "producer/api/GenTLHandle.h"
#include "producer/gvsp/DataStreamGevUDP.h"
#include "quarntl/GenTL.h"
#include "support/TestNetwork.h"

namespace {

using namespace GenTL;
using Clock = std::chrono::steady_clock;
using quarn::bench::CpuSeconds;

constexpr uint32_t kWidth = 2592;
constexpr uint32_t kHeight = 1944;
constexpr uint64_t kFrameBytes = uint64_t{kWidth} * kHeight;
constexpr auto kRunTime = std::chrono::seconds(3);
constexpr auto kDrainTime = std::chrono::milliseconds(300);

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
    const double start = CpuSeconds();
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
    cpu = CpuSeconds() - start;
}

struct PhaseResult {
    double fps = 0;
    double cpuMsPerFrame = 0;
    double incomplete = 0;
    double sentFrames = 0;
    double inPlaceShare = 0;  // payload packets read straight into their frame
};

// Streams frames from the camera namespace to `to` for kRunTime, then lets the
// receiver drain; answers the seconds the receiver had.
double Blast(Bed& bed, uint32_t packetSize, const sockaddr_in& to, uint64_t& sent, double& senderCpu)
{
    const auto begin = Clock::now();
    sent = bed.network->BlastFor(kRunTime, packetSize, kWidth, kHeight, to, senderCpu);
    std::this_thread::sleep_for(kDrainTime);
    return std::chrono::duration<double>(Clock::now() - begin - kDrainTime).count();
}

// How the UDP data stream receives in one phase.
struct Receiver {
    const char* name;
    bool resend;
    bool scatter;  // without resend: payloads read straight into the frame
};

// Streams for kRunTime into the data stream and measures what it delivers
// whole and the CPU the process spent on it beyond sender and consumer.
PhaseResult ReceivePhase(Bed& bed, uint32_t packetSize, const Receiver& receiver)
{
    auto* udp = dynamic_cast<DataStreamGevUDP*>(CastHandle(bed.stream));
    const bool8_t enable = receiver.resend ? 1 : 0;
    udp->SetInfo(STREAM_INFO_PACKET_RESEND_ENABLE, INFO_DATATYPE_BOOL8, &enable, sizeof enable);
    udp->UseScatterReads(receiver.scatter);
    PhaseResult result;
    const uint64_t inPlaceBefore = udp->PacketsReadInPlace();
    if (DSStartAcquisition(bed.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS)
        return result;
    std::atomic<bool> stopConsumer{false};
    Tally tally;
    double senderCpu = 0;
    double consumerCpu = 0;
    uint64_t sent = 0;
    const double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    std::thread consumer([&] { Consume(bed, stopConsumer, tally, consumerCpu); });
    const double elapsed = Blast(bed, packetSize, bed.network->StreamDestination(), sent, senderCpu);
    stopConsumer = true;
    consumer.join();
    const double receiveCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - senderCpu - consumerCpu;
    DSStopAcquisition(bed.stream, ACQ_STOP_FLAGS_DEFAULT);
    const double frames = static_cast<double>(tally.complete);
    result.fps = frames / elapsed;
    result.cpuMsPerFrame = frames > 0 ? receiveCpu * 1e3 / frames : 0;
    result.incomplete = static_cast<double>(tally.incomplete);
    result.sentFrames = static_cast<double>(sent);
    const double payloadPackets = std::ceil(static_cast<double>(kFrameBytes) / (packetSize - 48.0));
    result.inPlaceShare = frames > 0 ? static_cast<double>(udp->PacketsReadInPlace() - inPlaceBefore) /
                                           (static_cast<double>(tally.complete + tally.incomplete) * payloadPackets)
                                     : 0;
    return result;
}

// The same datagrams read by a plain socket, nothing else done: whole into one
// small memory area (hot in the cache), or with the GVSP header apart and the
// payload straight into frames of 5 MP cycled like a stream's buffers.
PhaseResult PlainPhase(Bed& bed, uint32_t packetSize, bool intoFrames)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int size = 64 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_in local = bed.network->HostAddress();
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    timeval wait{0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::atomic<bool> stopPlain{false};
    uint64_t plainBytes = 0;
    double plainCpu = 0;
    double senderCpu = 0;
    uint64_t sent = 0;
    constexpr size_t kHeader = 20;
    const size_t perPacket = packetSize - 28 - kHeader;
    const size_t packetsPerFrame = (kFrameBytes + perPacket - 1) / perPacket;
    std::optional<quarn::bench::FrameTargets> targets;
    if (intoFrames)
        targets.emplace(16, packetsPerFrame, perPacket);
    std::thread plain([&] {
        const double start = CpuSeconds();
        constexpr int kBatch = 64;
        std::vector<uint8_t> memory(kBatch * size_t{9000});
        mmsghdr messages[kBatch];
        iovec vectors[kBatch][2];
        size_t packet = 0;  // the next packet's place in the cycle of frames
        while (!stopPlain) {
            for (int i = 0; i < kBatch; ++i) {
                uint8_t* slot = memory.data() + size_t(i) * 9000;
                messages[i] = {};
                messages[i].msg_hdr.msg_iov = vectors[i];
                if (intoFrames) {
                    vectors[i][0] = {slot, kHeader};
                    vectors[i][1] = {targets->PayloadOf(packet + size_t(i)), perPacket};
                    messages[i].msg_hdr.msg_iovlen = 2;
                } else {
                    vectors[i][0] = {slot, 9000};
                    messages[i].msg_hdr.msg_iovlen = 1;
                }
            }
            const int n = ::recvmmsg(fd, messages, kBatch, MSG_WAITFORONE, nullptr);
            for (int i = 0; i < n; ++i)
                plainBytes += messages[i].msg_len;
            packet += n > 0 ? size_t(n) : 0;
        }
        plainCpu = CpuSeconds() - start;
    });
    const double elapsed = Blast(bed, packetSize, local, sent, senderCpu);
    stopPlain = true;
    plain.join();
    ::close(fd);
    PhaseResult result;
    const double frames = static_cast<double>(plainBytes) / static_cast<double>(kFrameBytes);
    result.fps = frames / elapsed;
    result.cpuMsPerFrame = frames > 0 ? plainCpu * 1e3 / frames : 0;
    result.sentFrames = static_cast<double>(sent);
    return result;
}

// The receivers side by side in one run: without resend reading payloads
// straight into the frame, without resend copying, with resend (copying),
// and a plain socket that only reads the datagrams, into a small area or
// straight into frames (the bare cost of the kernel's copy into cold memory).
void BM_GvspReceive(benchmark::State& state)
{
    const uint32_t packetSize = static_cast<uint32_t>(state.range(0));
    std::string why;
    auto bed = MakeBed(packetSize == 9000 ? 9000 : 1500, packetSize, false, why);
    if (!bed) {
        state.SkipWithError(why.c_str());
        return;
    }
    const Receiver receivers[] = {{"copy", false, false}, {"nocopy", false, true}, {"resend", true, false}};
    for (auto _ : state) {
        for (const Receiver& receiver : receivers) {
            const PhaseResult r = ReceivePhase(*bed, packetSize, receiver);
            const std::string name = receiver.name;
            state.counters[name + "_fps"] = r.fps;
            state.counters[name + "_cpu_ms_per_frame"] = r.cpuMsPerFrame;
            state.counters[name + "_incomplete"] = r.incomplete;
            state.counters[name + "_sent_frames"] = r.sentFrames;
            if (receiver.scatter)
                state.counters[name + "_in_place_share"] = r.inPlaceShare;
        }
        for (const bool intoFrames : {false, true}) {
            const PhaseResult plain = PlainPhase(*bed, packetSize, intoFrames);
            const std::string name = intoFrames ? "plain_into_frames" : "plain";
            state.counters[name + "_fps"] = plain.fps;
            state.counters[name + "_cpu_ms_per_frame"] = plain.cpuMsPerFrame;
            state.counters[name + "_sent_frames"] = plain.sentFrames;
        }
    }
}
// Argument: packet size.
BENCHMARK(BM_GvspReceive)->Arg(1500)->Arg(9000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
