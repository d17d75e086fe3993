#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn::sim {

// An event as the simulated event camera means it, for tests to compare with what a receiver decodes.
struct CdEvent {
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t p = 0;
    uint64_t t = 0;  // microseconds, with the 24-bit camera time's wraps counted
    bool operator==(const CdEvent&) const = default;
};

struct TriggerRecord {
    uint8_t value = 0;
    uint8_t id = 0;
    uint64_t t = 0;
    uint64_t blockId = 0;
    bool operator==(const TriggerRecord&) const = default;
};

// Writes EVT 3.0 words, little-endian, written here from the format's word table and
// independent of the producer's decoder.
class Evt3Writer {
public:
    Evt3Writer& Word(uint16_t word);
    Evt3Writer& AddrY(uint16_t y) { return Word(static_cast<uint16_t>(0x0000 | (y & 0x7FF))); }
    Evt3Writer& AddrX(uint16_t x, bool on) { return Word(static_cast<uint16_t>(0x2000 | (on ? 0x800 : 0) | (x & 0x7FF))); }
    Evt3Writer& VectBaseX(uint16_t x, bool on)
    {
        return Word(static_cast<uint16_t>(0x3000 | (on ? 0x800 : 0) | (x & 0x7FF)));
    }
    Evt3Writer& Vect12(uint16_t mask) { return Word(static_cast<uint16_t>(0x4000 | (mask & 0xFFF))); }
    Evt3Writer& Vect8(uint16_t mask) { return Word(static_cast<uint16_t>(0x5000 | (mask & 0xFF))); }
    Evt3Writer& TimeLow(uint16_t value) { return Word(static_cast<uint16_t>(0x6000 | (value & 0xFFF))); }
    Evt3Writer& TimeHigh(uint16_t value) { return Word(static_cast<uint16_t>(0x8000 | (value & 0xFFF))); }
    Evt3Writer& Trigger(bool value, uint8_t id)
    {
        return Word(static_cast<uint16_t>(0xA000 | ((id & 0xF) << 8) | (value ? 1 : 0)));
    }
    size_t Words() const { return bytes_.size() / 2; }
    std::vector<uint8_t> Take();

private:
    std::vector<uint8_t> bytes_;
};

// A deterministic event scene cut into blocks: rows of single events and of 12- and
// 8-bit vectors on a sensor, the time running on past the 24-bit camera time's wrap,
// and an external trigger now and then. Every block starts with a time-high word.
class Evt3Scene {
public:
    struct Block {
        std::vector<uint8_t> bytes;
        std::vector<CdEvent> events;
        std::vector<TriggerRecord> triggers;  // block ids left 0
    };

    // eventsPerBlock: about as many events per block; startTime and timeStep (between
    // rows) in microseconds.
    Evt3Scene(uint32_t width, uint32_t height, uint32_t eventsPerBlock, uint64_t startTime = 0xFFF000,
              uint32_t timeStep = 3);
    Block Next();

private:
    void Time(Evt3Writer& writer, uint64_t t);

    uint32_t width_;
    uint32_t height_;
    uint32_t eventsPerBlock_;
    uint64_t time_;
    uint32_t timeStep_;
    uint64_t blocks_ = 0;
    uint64_t lastHigh_ = UINT64_MAX;  // the time-high value (with wraps) written last
};

}  // namespace quarn::sim
