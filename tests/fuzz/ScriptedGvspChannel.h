#pragma once
// A stand-in UDP stream channel for the fuzzers: it starts with the packet
// size and id width given and hands the scripted datagrams to the receive
// loop in batches, whole or scattered over header and payload areas as the
// socket would, then reports drained; more can be fed while it runs. A
// datagram of another sender is skipped by whole reads and reaches a
// scattered read with no bytes, as the socket's sender filter leaves it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "producer/gvsp/IHALGvsp.h"
#include "quarntl/GenTL.h"

namespace fuzzsupport {

using namespace GenTL;

struct Datagram {
    std::vector<uint8_t> bytes;
    bool foreign = false;
};

class ScriptedChannel : public IHALGvspUDP {
public:
    ScriptedChannel(std::deque<Datagram> datagrams, uint32_t packetSize, bool extended)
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
    void AbortLeaderWaits() override {}
    int32_t GetNextPacket(char*, int32_t, int32_t&, uint64_t) override { return GC_ERR_TIMEOUT; }
    int32_t GetNextPacket(char*, int32_t, int32_t&, char*, int32_t, int32_t&, uint64_t) override
    {
        return GC_ERR_TIMEOUT;
    }
    int32_t SetNextLeaderArrived() override { return 0; }
    uint64_t ForeignDatagrams() const override { return 0; }
    bool SendersFilteredBeforeRead() const override { return true; }

    int32_t GetNextPackets(uint8_t* slots, int32_t slotSize, GvspDatagram* out, int32_t count, uint64_t) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        int32_t n = 0;
        while (n < count && !m_datagrams.empty()) {
            const Datagram d = std::move(m_datagrams.front());
            m_datagrams.pop_front();
            if (d.foreign)
                continue;
            uint8_t* slot = slots + static_cast<size_t>(n) * static_cast<size_t>(slotSize);
            const size_t length = std::min<size_t>(d.bytes.size(), static_cast<size_t>(slotSize));
            if (length != 0)
                std::memcpy(slot, d.bytes.data(), length);
            out[n] = {slot, static_cast<int32_t>(length), d.bytes.size() > length};
            ++n;
        }
        return Drained(lock, n);
    }

    int32_t GetNextPacketsScattered(ScatterRead* reads, int32_t count, uint64_t) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        int32_t n = 0;
        for (; n < count && !m_datagrams.empty(); ++n) {
            const Datagram d = std::move(m_datagrams.front());
            m_datagrams.pop_front();
            ScatterRead& read = reads[n];
            const size_t size = d.foreign ? 0 : d.bytes.size();
            const size_t header = std::min<size_t>(size, static_cast<size_t>(read.headerSize));
            const size_t payload =
                read.payload == nullptr ? 0 : std::min<size_t>(size - header, static_cast<size_t>(read.payloadSize));
            if (header != 0)
                std::memcpy(read.header, d.bytes.data(), header);
            if (payload != 0)
                std::memcpy(read.payload, d.bytes.data() + header, payload);
            read.headerReceived = static_cast<int32_t>(header);
            read.payloadReceived = static_cast<int32_t>(payload);
            read.truncated = header + payload < size;
            read.accepted = !d.foreign;
        }
        return Drained(lock, n);
    }

    // Hands further datagrams to the receive loop.
    void Feed(std::deque<Datagram> datagrams)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (Datagram& d : datagrams)
                m_datagrams.push_back(std::move(d));
            drained = false;
        }
        m_changed.notify_all();
    }

    // Waits until the receive loop has taken every datagram and come back for more; false on time-out.
    bool WaitDrained(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return drained.load(); });
    }

    std::atomic<bool> drained{false};

private:
    // A read that found nothing marks the script drained and waits a little
    // for more, as a socket would; Feed wakes the wait.
    int32_t Drained(std::unique_lock<std::mutex>& lock, int32_t read)
    {
        if (read == 0) {
            drained = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::milliseconds(2));
        }
        return read;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Datagram> m_datagrams;
    uint32_t m_packetSize;
    bool m_extended;
};


// Cuts the input from `at` on into datagrams, each a 16-bit big-endian word
// and its bytes: bits 0-14 the length, bit 15 set for another sender's datagram.
inline std::deque<Datagram> Datagrams(const uint8_t* data, size_t size, size_t at)
{
    std::deque<Datagram> datagrams;
    while (at + 2 <= size && datagrams.size() < 256) {
        const size_t word = size_t{data[at]} << 8 | data[at + 1];
        const size_t length = std::min<size_t>(word & 0x7FFF, size - at - 2);
        datagrams.push_back({std::vector<uint8_t>(data + at + 2, data + at + 2 + length), (word & 0x8000) != 0});
        at += 2 + length;
    }
    return datagrams;
}

// Announces and queues buffers of the given sizes, starts the stream, waits
// until the channel has handed out every datagram and stops the stream.
template <class Stream, class Sizes>
void RunScripted(Stream& stream, const ScriptedChannel& channel, const Sizes& bufferSizes)
{
    for (size_t bytes : bufferSizes) {
        void* buffer = nullptr;
        if (stream.AllocAndAnnounceBuffer(bytes, nullptr, &buffer) == 0)
            stream.QueueBuffer(buffer);
    }
    if (stream.StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != 0)
        return;
    while (!channel.drained)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stream.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
}

} // namespace fuzzsupport
