/*
 * Generates event camera data together with the events it stands for. Each row Next writes through
 * Evt3Writer is also recorded in the block, so words and expected events must change together.
 */
#include "sim/Evt3Words.h"

namespace quarn::sim {

Evt3Writer& Evt3Writer::Word(uint16_t word) {
    bytes_.push_back(static_cast<uint8_t>(word & 0xFF));
    bytes_.push_back(static_cast<uint8_t>(word >> 8));
    return *this;
}

std::vector<uint8_t> Evt3Writer::Take() { return std::move(bytes_); }

Evt3Scene::Evt3Scene(uint32_t width, uint32_t height, uint32_t eventsPerBlock, uint64_t startTime, uint32_t timeStep)
    : width_(width), height_(height), eventsPerBlock_(eventsPerBlock), time_(startTime), timeStep_(timeStep) {}

// Compares the unmasked high part, so wraps count as changes: 0x1000002 after 0xFFFFFF writes high
// 0, then low 2.
void Evt3Scene::Time(Evt3Writer& writer, uint64_t t) {
    const uint64_t high = t >> 12;
    if (high != lastHigh_) writer.TimeHigh(static_cast<uint16_t>(high & 0xFFF));
    lastHigh_ = high;
    writer.TimeLow(static_cast<uint16_t>(t & 0xFFF));
}

Evt3Scene::Block Evt3Scene::Next() {
    Block block;
    Evt3Writer w;
    // Every block opens with its time, so that a receiver can start with any of them.
    lastHigh_ = UINT64_MAX;
    const uint64_t n = blocks_++;
    uint32_t written = 0;
    uint32_t row = static_cast<uint32_t>(n * 7) % height_;
    // Checked between rows only, so a block can exceed the requested count by part of a row.
    while (written < eventsPerBlock_) {
        time_ += timeStep_;
        Time(w, time_);
        row = (row + 1) % height_;
        w.AddrY(static_cast<uint16_t>(row));
        // A single event, then a 12-bit and an 8-bit vector along the row.
        const uint16_t x = static_cast<uint16_t>((row * 5 + n) % width_);
        const bool on = ((row + n) & 1) != 0;
        w.AddrX(x, on);
        block.events.push_back({x, static_cast<uint16_t>(row), static_cast<uint16_t>(on), time_});
        ++written;
        if (width_ >= 20) {
            const uint16_t base = static_cast<uint16_t>((row * 3 + n) % (width_ - 20));
            // Both end bits are set in each mask, so the vectors reach their full 12 and 8 pixels.
            const uint16_t mask12 = static_cast<uint16_t>(0x801 | ((row & 0xF) << 4));
            const uint16_t mask8 = static_cast<uint16_t>(0x81 | (n & 0x3C));
            w.VectBaseX(base, !on);
            w.Vect12(mask12);
            for (int i = 0; i < 12; ++i)
                if (mask12 & (1 << i)) {
                    block.events.push_back({static_cast<uint16_t>(base + i), static_cast<uint16_t>(row),
                                            static_cast<uint16_t>(!on), time_});
                    ++written;
                }
            // Needs no new base: a 12-bit vector moves the decoder's base on by 12, hence base +
            // 12 + i below.
            w.Vect8(mask8);
            for (int i = 0; i < 8; ++i)
                if (mask8 & (1 << i)) {
                    block.events.push_back({static_cast<uint16_t>(base + 12 + i), static_cast<uint16_t>(row),
                                            static_cast<uint16_t>(!on), time_});
                    ++written;
                }
        }
    }
    // Blocks 1, 4, 7 and so on carry a trigger, with values 1, 0, 1; it takes the time of the last
    // row.
    if (n % 3 == 1) {
        const bool value = (n / 3) % 2 == 0;
        const uint8_t id = static_cast<uint8_t>(n % 2);
        w.Trigger(value, id);
        block.triggers.push_back({static_cast<uint8_t>(value), id, time_, 0});
    }
    block.bytes = w.Take();
    return block;
}

}  // namespace quarn::sim
