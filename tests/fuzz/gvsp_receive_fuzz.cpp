// libFuzzer target: the UDP data stream's per-packet handling. The input is
// cut into datagrams that a stand-in stream channel hands to the receive
// loop, with or without packet resend, into buffers of unequal sizes.
//
// Input: byte 0 = options (bit 0 resend, bit 1 extended ids, bit 2 a second
// buffer smaller than the first, bits 3-4 buffer handling mode), byte 1 =
// packet size / 64; then datagrams as a 16-bit big-endian length and bytes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "../producer/modules/FakeHal.h"
#include "producer/gvsp/DataStreamGevUDP.h"
#include "producer/gvsp/IHALGvsp.h"

using namespace GenTL;

namespace {

class ScriptedChannel : public IHALGvspUDP {
public:
    ScriptedChannel(std::deque<std::vector<uint8_t>> datagrams, uint32_t packetSize, bool extended)
        : m_datagrams(std::move(datagrams)), m_packetSize(packetSize), m_extended(extended)
    {
    }

    int32_t Start(IHALGev*, void*, StreamStartParams& params) override
    {
        params.m_packetSize = m_packetSize;
        params.m_interPacketExpiry = 40;
        params.m_frameTimeout = 80;
        params.m_retryCount = 2;
        return 0;
    }
    int32_t Stop(IHALGev*, void*, uint32_t, int32_t) override { return 0; }
    int32_t ConfigureExtendedId(IHALGev*, void*, bool, bool& extended) override
    {
        extended = m_extended;
        return 0;
    }
    int32_t WaitForNextLeader(uint64_t) override { return 0; }
    int32_t ResetWaitForNextLeader() override { return 0; }
    int32_t GetNextPacket(char*, int32_t, int32_t&, uint64_t) override { return GC_ERR_TIMEOUT; }
    int32_t GetNextPacket(char*, int32_t, int32_t&, char*, int32_t, int32_t&, uint64_t) override
    {
        return GC_ERR_TIMEOUT;
    }
    int32_t SetNextLeaderArrived() override { return 0; }
    uint64_t ForeignDatagrams() const override { return 0; }

    int32_t GetNextPackets(uint8_t* slots, int32_t slotSize, GvspDatagram* out, int32_t count, uint64_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int32_t n = 0;
        while (n < count && !m_datagrams.empty()) {
            const std::vector<uint8_t>& d = m_datagrams.front();
            uint8_t* slot = slots + static_cast<size_t>(n) * static_cast<size_t>(slotSize);
            const size_t length = std::min<size_t>(d.size(), static_cast<size_t>(slotSize));
            if (length != 0)
                std::memcpy(slot, d.data(), length);
            out[n] = {slot, static_cast<int32_t>(length), d.size() > length};
            m_datagrams.pop_front();
            ++n;
        }
        if (n == 0) {
            drained = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return n;
    }

    std::atomic<bool> drained{false};

private:
    std::mutex m_mutex;
    std::deque<std::vector<uint8_t>> m_datagrams;
    uint32_t m_packetSize;
    bool m_extended;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t options = data[0];
    const uint32_t packetSize = std::max<uint32_t>(data[1], 1) * 64;
    std::deque<std::vector<uint8_t>> datagrams;
    size_t at = 2;
    while (at + 2 <= size && datagrams.size() < 256) {
        const size_t length = std::min<size_t>(size_t{data[at]} << 8 | data[at + 1], size - at - 2);
        datagrams.emplace_back(data + at + 2, data + at + 2 + length);
        at += 2 + length;
    }
    static modulestest::FakeHal gev;
    gev.log.clear();
    gev.registers[0x0934] = (options & 1) ? 0x4u : 0u;
    int device = 0;
    int parent = 0;
    DataStreamGevUDP stream(&gev, &device, &parent, 0, DEVICE_ACCESS_CONTROL);
    auto* channel = new ScriptedChannel(std::move(datagrams), packetSize, (options & 2) != 0);
    if (stream.Open(channel) != 0)
        return 0;
    const bool8_t resend = (options & 1) ? 1 : 0;
    stream.SetInfo(STREAM_INFO_PACKET_RESEND_ENABLE, INFO_DATATYPE_BOOL8, &resend, sizeof resend);
    const int64_t mode = (options >> 3) & 3;
    stream.SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode);
    for (size_t bytes : {size_t{4096}, (options & 4) ? size_t{700} : size_t{4096}, size_t{4096}}) {
        void* buffer = nullptr;
        if (stream.AllocAndAnnounceBuffer(bytes, nullptr, &buffer) == 0)
            stream.QueueBuffer(buffer);
    }
    if (stream.StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != 0)
        return 0;
    while (!channel->drained)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
    return 0;
}
