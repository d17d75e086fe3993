// libFuzzer target: the event-camera stream's packet path end to end. The
// input is cut into datagrams that a stand-in stream channel hands to the
// receive loop; finished blocks go to the event-buffer pool and through the
// decoder of the chosen output format into the consumer's buffers.
//
// Starting a stream per input would spend nearly all the time in thread
// start-up and shut-down, so one stream per configuration keeps acquiring
// across inputs and each input is fed to it. Block ids are moved past those
// of the inputs before, so that every input meets the receiver as a fresh
// start would (its block 1 is the block expected next). A stream whose
// decoder stops taking blocks (the contrast-detection decoder ends on data
// outside the sensor) is started again.
//
// Without resend, payloads are read straight into the buffers (scattered over
// header and payload areas as the socket would), or whole and copied.
//
// Input: byte 0 = options (bit 0 resend, bit 1 extended ids, bits 2-3 output
// format, bit 4 large packets, bit 5 24-bit colour, bit 6 no scattered reads),
// byte 1 = sensor width, byte 2 = sensor height; then datagrams as a 16-bit
// big-endian length and bytes, bit 15 of the length marking a datagram of
// another sender (which reaches a scattered read with no bytes).
#include <chrono>
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../producer/modules/FakeHal.h"
#include "producer/evs/DataStreamGevUDPEvs.h"
#include "producer/stream/BufferStateMachine.h"
#include "ScriptedGvspChannel.h"

using namespace GenTL;
using fuzzsupport::ScriptedChannel;

namespace {

constexpr uint64_t kMaxBlockSize = 4096;
constexpr uint16_t kStartSensorWidth = 64;
constexpr uint16_t kStartSensorHeight = 48;
constexpr size_t kConsumerBufferSizes[] = {64 * 1024, 300, 64 * 1024, 64 * 1024};
constexpr auto kDrainWait = std::chrono::milliseconds(2000);
constexpr auto kDecoderWait = std::chrono::milliseconds(20);

struct Config {
    bool resend;
    bool extended;
    int64_t format;
    bool largePackets;
    bool bits24;
    bool copying;
};

Config ConfigOf(uint8_t options)
{
    const int64_t format = (options >> 2) & 3;
    return {(options & 1) != 0, (options & 2) != 0, format, (options & 0x10) != 0,
            format == kEvsCDFrame && (options & 0x20) != 0, (options & 1) == 0 && (options & 0x40) != 0};
}

uint8_t KeyOf(const Config& c)
{
    return static_cast<uint8_t>(c.resend | c.extended << 1 | c.format << 2 | c.largePackets << 4 | c.bits24 << 5 |
                                c.copying << 6);
}

// One acquiring stream with its stand-in channel, and the block ids handed to it so far.
class Rig {
public:
    explicit Rig(const Config& config)
        : m_stream(&Gev(), &m_device, &m_parent, 3, DEVICE_ACCESS_CONTROL)
    {
        m_channel = new ScriptedChannel({}, config.largePackets ? 1500 : 576, config.extended);
        m_stream.Open(m_channel);
        m_stream.UseScatterReads(!config.copying);
        Set(STREAM_INFO_PACKET_RESEND_ENABLE, INFO_DATATYPE_BOOL8, bool8_t{config.resend});
        Set(STREAM_INFO_EVS_OUTPUT_FORMAT, INFO_DATATYPE_INT64, config.format);
        Set(STREAM_INFO_EVS_BIT_DEPTH, INFO_DATATYPE_INT64, int64_t{config.bits24});
        Set(STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE, INFO_DATATYPE_UINT64, uint64_t{1});
        m_stream.SetupResendRetryParams(0, 0.0, "", "", kStartSensorWidth, kStartSensorHeight);
        for (size_t bytes : kConsumerBufferSizes) {
            void* buffer = nullptr;
            if (m_stream.AllocAndAnnounceBuffer(bytes, nullptr, &buffer) == 0)
                m_stream.QueueBuffer(buffer);
        }
        Start();
    }

    ~Rig()
    {
        m_stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
        m_stream.Close();
    }

    void Run(const uint8_t* data, size_t size)
    {
        {
            std::lock_guard<std::recursive_mutex> lock(Gev().mutex);
            Gev().log.clear();
        }
        m_stream.SetupResendRetryParams(0, 0.0, "", "", data[1], data[2]);
        m_channel->Feed(MoveBlockIds(fuzzsupport::Datagrams(data, size, 3)));
        m_channel->WaitDrained(kDrainWait);
        if (!DecoderKeepsUp()) {
            m_stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
            Start();
        }
        RecycleDelivered();
    }

private:
    // The control channel of every rig; it outlives them all.
    static modulestest::FakeHal& Gev()
    {
        static modulestest::FakeHal* const gev = [] {
            auto* made = new modulestest::FakeHal();
            made->registers[0x0934] = 0x4u;  // packet resend supported
            made->registers[0x0D34] = 0;
            made->registers[0x0D38] = kMaxBlockSize;
            return made;
        }();
        return *gev;
    }

    template <class T>
    void Set(int32_t command, int32_t type, T value)
    {
        m_stream.SetInfo(command, type, &value, sizeof value);
    }

    void Start()
    {
        m_stream.StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
        m_lastBlockId = 0;
        m_highest = 0;
    }

    // Block id k of the input (k != 0) becomes the k-th id after the highest
    // one handed over so far; id 0 stays 0.
    std::deque<fuzzsupport::Datagram> MoveBlockIds(std::deque<fuzzsupport::Datagram> datagrams)
    {
        const uint64_t base = m_lastBlockId;
        for (fuzzsupport::Datagram& datagram : datagrams) {
            std::vector<uint8_t>& d = datagram.bytes;
            if (d.size() < 8)
                continue;
            const bool extended = (d[4] & 0x80) != 0;
            if (extended && d.size() >= 20) {
                uint64_t id = 0;
                for (int i = 8; i < 16; ++i)
                    id = id << 8 | d[i];
                if (id == 0)
                    continue;
                id += base;
                m_highest = std::max(m_highest, id);
                for (int i = 15; i >= 8; --i, id >>= 8)
                    d[i] = static_cast<uint8_t>(id);
            } else if (!extended) {
                uint64_t id = uint64_t{d[2]} << 8 | d[3];
                if (id == 0)
                    continue;
                id = (id - 1 + base) % 0xFFFF + 1;
                m_highest = std::max(m_highest, base + (uint64_t{d[2]} << 8 | d[3]));
                d[2] = static_cast<uint8_t>(id >> 8);
                d[3] = static_cast<uint8_t>(id);
            }
        }
        m_lastBlockId = m_highest;
        return datagrams;
    }

    // False when finished blocks wait in the pool and the decoder does not take them.
    bool DecoderKeepsUp()
    {
        BufferStateMachineGev* pool = m_stream.EventBufferPool();
        const auto deadline = std::chrono::steady_clock::now() + kDecoderWait;
        while (pool->GetOutputBufferQueueSize() != 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // The consumer takes every delivered buffer and queues it again.
    void RecycleDelivered()
    {
        BufferStateMachine* machine = m_stream.GetBufferStateMachine();
        void* buffer = nullptr;
        while (machine->WaitOnNewBuffer(&buffer, 0) == 0)
            m_stream.QueueBuffer(buffer);
    }

    int m_device = 0;
    int m_parent = 0;
    DataStreamGevUDPEvs m_stream;
    ScriptedChannel* m_channel = nullptr;  // owned by the stream
    uint64_t m_lastBlockId = 0;
    uint64_t m_highest = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static std::map<uint8_t, std::unique_ptr<Rig>> rigs;
    const Config config = ConfigOf(data[0]);
    std::unique_ptr<Rig>& rig = rigs[KeyOf(config)];
    if (!rig)
        rig = std::make_unique<Rig>(config);
    rig->Run(data, size);
    return 0;
}
