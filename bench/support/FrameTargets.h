#pragma once
// Frames for a plain socket of the receive benchmarks to read payloads into,
// allocated as the stream allocates its own buffers (on huge pages where it
// can) and cycled like a stream's buffers: the place of the n-th payload of a
// run of frames, so that the kernel's copy meets cold memory as it does when
// a receiver fills frames.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "producer/stream/FrameMemory.h"

namespace quarn::bench {

class FrameTargets {
public:
    FrameTargets(size_t frames, size_t packetsPerFrame, size_t payloadPerPacket)
        : m_packetsPerFrame(packetsPerFrame), m_payloadPerPacket(payloadPerPacket)
    {
        for (size_t i = 0; i < frames; ++i)
            m_frames.emplace_back(GenTL::AllocateFrameMemory(packetsPerFrame * payloadPerPacket),
                                  &GenTL::FreeFrameMemory);
    }

    // Where the payload of the n-th packet read goes.
    uint8_t* PayloadOf(size_t n) const
    {
        const size_t at = n % (m_packetsPerFrame * m_frames.size());
        return m_frames[at / m_packetsPerFrame].get() + at % m_packetsPerFrame * m_payloadPerPacket;
    }

private:
    size_t m_packetsPerFrame;
    size_t m_payloadPerPacket;
    std::vector<std::unique_ptr<uint8_t, decltype(&GenTL::FreeFrameMemory)>> m_frames;
};

} // namespace quarn::bench
