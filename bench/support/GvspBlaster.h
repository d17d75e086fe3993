/*
 * Prepares all packets of one frame up front, so that the sending loop spends its time on little
 * besides patching ids and system calls. The constructor opens the UDP socket and stores leader,
 * payloads and trailer in sending order; Run then calls SendFrame with rising block ids until the
 * stop flag is seen. SendFrame rewrites the stored packets in place, so one object must not send
 * from two threads at once.
 */
#pragma once
// A GVSP sender for the receive benchmarks: one Mono8 frame of the simulator's
// test pattern, built once and sent back to back with sendmmsg, each time with
// the next block id. Create it on a thread inside the camera namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "sim/GvspPackets.h"

namespace quarn::bench {

// CPU seconds of the calling thread (or of the whole process).
inline double CpuSeconds(clockid_t clock = CLOCK_THREAD_CPUTIME_ID)
{
    // Only the difference of two readings of the same clock is meaningful; with the default clock
    // both must come from the same thread.
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class GvspBlaster {
public:
    GvspBlaster(uint32_t packetSize, uint32_t width, uint32_t height)
    {
        // A socket stays in the network namespace it was created in, hence the demand on the
        // constructing thread.
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int size = 32 * 1024 * 1024;
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
        const uint64_t frameBytes = uint64_t{width} * height;
        quarn::sim::GvspBlock block;
        // SendFrame writes a 64-bit block id into the header, which needs the extended form.
        block.extendedIds = true;
        block.width = width;
        block.height = height;
        block.trailerHeight = height;
        block.payloadBytes = static_cast<uint32_t>(frameBytes);
        const quarn::sim::GvspLayout layout = quarn::sim::LayoutFor(block, packetSize);
        m_packets.push_back(quarn::sim::BuildLeader(block));
        std::vector<uint8_t> chunk(layout.payloadPerPacket);
        for (uint32_t id = 1; id <= layout.dataPackets; ++id) {
            const uint64_t offset = uint64_t{id - 1} * layout.payloadPerPacket;
            // The last packet carries the remainder: 10,000 bytes at 4,000 a packet give chunks of
            // 4,000, 4,000 and 2,000.
            chunk.resize(std::min<uint64_t>(layout.payloadPerPacket, frameBytes - offset));
            quarn::sim::FillPattern(1, offset, chunk);
            m_packets.push_back(quarn::sim::BuildPayload(block, id, chunk));
        }
        m_packets.push_back(quarn::sim::BuildTrailer(block, layout.TrailerId()));
    }
    ~GvspBlaster() { ::close(m_fd); }
    // A copy would close the same descriptor a second time.
    GvspBlaster(const GvspBlaster&) = delete;
    GvspBlaster& operator=(const GvspBlaster&) = delete;

    void SendFrame(uint64_t blockId, const sockaddr_in& to)
    {
        constexpr size_t kBatch = 64;
        // The id goes big-endian into bytes 8 to 15 of each packet: 258 leaves 1 in byte 14 and 2
        // in byte 15.
        for (auto& packet : m_packets)
            for (int i = 0; i < 8; ++i)
                packet[8 + i] = static_cast<uint8_t>(blockId >> (56 - 8 * i));
        for (size_t first = 0; first < m_packets.size(); first += kBatch) {
            mmsghdr messages[kBatch] = {};
            iovec vectors[kBatch];
            // 150 packets go out as batches of 64, 64 and 22.
            const size_t count = std::min(kBatch, m_packets.size() - first);
            for (size_t i = 0; i < count; ++i) {
                vectors[i] = {m_packets[first + i].data(), m_packets[first + i].size()};
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
                messages[i].msg_hdr.msg_namelen = sizeof to;
            }
            size_t sent = 0;
            while (sent < count) {
                // The kernel may take only part of a batch; after 40 of 64, the next call starts
                // at message 40 with 24 left, which keeps the packet order.
                const int n = ::sendmmsg(m_fd, messages + sent, static_cast<unsigned>(count - sent), 0);
                if (n > 0)
                    sent += static_cast<size_t>(n);
                else
                    std::this_thread::yield();
            }
        }
    }

    // Sends frames back to back until stop; answers the frames sent and the CPU seconds spent.
    uint64_t Run(const sockaddr_in& to, const std::atomic<bool>& stop, double& cpu)
    {
        const double start = CpuSeconds();
        uint64_t frames = 0;
        // The flag is checked between frames only, so a started frame is sent to its trailer. Ids
        // start at 1, which makes the last id equal the count returned.
        while (!stop.load(std::memory_order_relaxed))
            SendFrame(++frames, to);
        cpu = CpuSeconds() - start;
        return frames;
    }

private:
    int m_fd = -1;
    std::vector<std::vector<uint8_t>> m_packets;
};

} // namespace quarn::bench
