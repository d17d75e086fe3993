#pragma once
// Decoding of EVT 3.0 event words, the payload of an event camera's GVSP
// blocks. A word is a little-endian 16-bit value whose bits 12-15 give its
// type; the decoder keeps the current row, the vector base, the time and the
// wrap count from word to word and from block to block, and hands each event
// and each external-trigger word to a sink.
//
// Event time: the camera's microsecond count extended to 64 bits,
// wrap count x 2^24 + time-high x 2^12 + time-low.
//
// The decoder is a plain value owned by one decoding thread.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace GenTL::evt3 {

enum WordType : uint8_t {
    kAddrY = 0x0,
    kAddrX = 0x2,
    kVectBaseX = 0x3,
    kVect12 = 0x4,
    kVect8 = 0x5,
    kTimeLow = 0x6,
    kTimeHigh = 0x8,
    kExtTrigger = 0xA,
};

// Where an event came from, for the sinks that treat them apart.
enum class EventSource : uint8_t { kAddress, kVector12, kVector8 };

// A fall of the time-high value by more than this (4085 of its 4096 steps or
// more) is taken as a wrap of the 24-bit camera time.
constexpr uint64_t kWrapThreshold = 0xFF4FFF;
constexpr uint64_t kWrapPeriod = uint64_t{1} << 24;

inline uint16_t WordAt(const uint8_t* bytes, size_t index)
{
    return static_cast<uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

// What a sink must offer (all return false to end the block at once):
//   bool Row(uint16_t y)                                  a y-address word
//   bool Event(EventSource, uint16_t x, uint16_t y, uint16_t p, uint64_t t)
//   bool Trigger(uint8_t value, uint8_t id, uint64_t t)
class Decoder {
public:
    enum class Result { kDone, kStopped, kUnsynchronised };

    // Decodes the words of one block (an odd last byte is ignored). Until the
    // first time-high word of a run has been seen, words before it are skipped.
    template <class Sink>
    Result Decode(const uint8_t* bytes, size_t size, Sink& sink);

    uint64_t CurrentTime() const { return m_currentTime; }
    uint64_t TimeBase() const { return m_timeBase; }
    uint32_t WrapCount() const { return m_wrapCount; }
    bool Synchronised() const { return m_synchronised; }
    uint16_t XBase() const { return m_xBase; }

private:
    void TimeHigh(uint16_t value)
    {
        uint64_t candidate = uint64_t{m_wrapCount} * kWrapPeriod + (uint64_t{value} << 12);
        if (candidate < m_timeBase && m_timeBase - candidate > kWrapThreshold) {
            ++m_wrapCount;
            candidate += kWrapPeriod;
        }
        m_timeBase = m_currentTime = candidate;
    }

    // Events of the set bits of a vector mask; the base moves on by width either way.
    template <class Sink>
    bool Vector(uint32_t mask, uint16_t width, EventSource source, Sink& sink)
    {
        const uint16_t base = m_xBase;
        m_xBase = static_cast<uint16_t>(m_xBase + width);
        while (mask != 0) {
            const int bit = std::countr_zero(mask);
            mask &= mask - 1;
            if (!sink.Event(source, static_cast<uint16_t>(base + bit), m_y, m_vectorPolarity, m_currentTime))
                return false;
        }
        return true;
    }

    uint16_t m_y = 0;
    uint16_t m_xBase = 0;
    uint16_t m_vectorPolarity = 0;
    uint64_t m_timeBase = 0;
    uint64_t m_currentTime = 0;
    uint32_t m_wrapCount = 0;
    bool m_synchronised = false;
};

template <class Sink>
Decoder::Result Decoder::Decode(const uint8_t* bytes, size_t size, Sink& sink)
{
    const size_t words = size / 2;
    size_t i = 0;
    if (!m_synchronised) {
        while (i < words && (WordAt(bytes, i) >> 12) != kTimeHigh)
            ++i;
        if (i == words)
            return Result::kUnsynchronised;
        m_synchronised = true;
        m_timeBase = uint64_t{WordAt(bytes, i) & 0xFFFu} << 12;
    }
    for (; i < words; ++i) {
        const uint16_t word = WordAt(bytes, i);
        switch (word >> 12) {
        case kAddrY:
            if (!sink.Row(static_cast<uint16_t>(word & 0x7FF)))
                return Result::kStopped;
            m_y = word & 0x7FF;
            break;
        case kAddrX:
            if (!sink.Event(EventSource::kAddress, word & 0x7FF, m_y, (word >> 11) & 1, m_currentTime))
                return Result::kStopped;
            break;
        case kVectBaseX:
            m_xBase = word & 0x7FF;
            m_vectorPolarity = (word >> 11) & 1;
            break;
        case kVect12:
            if (!Vector(word & 0xFFFu, 12, EventSource::kVector12, sink))
                return Result::kStopped;
            break;
        case kVect8:
            if (!Vector(word & 0xFFu, 8, EventSource::kVector8, sink))
                return Result::kStopped;
            break;
        case kTimeLow:
            m_currentTime = m_timeBase + (word & 0xFFFu);
            break;
        case kTimeHigh:
            TimeHigh(word & 0xFFF);
            break;
        case kExtTrigger:
            if (!sink.Trigger(static_cast<uint8_t>(word & 1), static_cast<uint8_t>((word >> 8) & 0xF), m_currentTime))
                return Result::kStopped;
            break;
        default:
            break;
        }
    }
    return Result::kDone;
}

} // namespace GenTL::evt3
