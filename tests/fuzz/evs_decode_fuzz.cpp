// libFuzzer target: EVT 3.0 decoding of arbitrary words, block after block,
// with a sink that keeps what it is handed inside a small sensor and feeds
// a trigger ring, as the event-camera decoders do.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "producer/evs/EvsTriggerEventQueue.h"
#include "producer/evs/Evt3Decoder.h"
#include "quarntl/GenTL.h"

using namespace GenTL;

namespace {

constexpr uint16_t kWidth = 64;
constexpr uint16_t kHeight = 48;

struct PixelSink {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t{kWidth} * kHeight, 0);
    EvsTriggerEventQueue* triggers = nullptr;
    uint64_t lastTime = 0;
    bool checkRows = false;

    bool Row(uint16_t y) { return !checkRows || y < kHeight; }
    bool Event(evt3::EventSource, uint16_t x, uint16_t y, uint16_t p, uint64_t t)
    {
        if (p > 1)
            __builtin_trap();
        lastTime = t;
        if (x < kWidth && y < kHeight)
            pixels[size_t{y} * kWidth + x] = static_cast<uint8_t>(1 + p);
        return true;
    }
    bool Trigger(uint8_t value, uint8_t id, uint64_t t)
    {
        if (value > 1 || id > 15)
            __builtin_trap();
        triggers->AddTriggerEvent(value, id, t, 1);
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EvsTriggerEventQueue triggers;
    triggers.Reset(data[0] & 0x0F);
    evt3::Decoder decoder;
    PixelSink sink;
    sink.triggers = &triggers;
    sink.checkRows = (data[0] & 0x10) != 0;
    // The rest as blocks of up to 255 bytes, each announced by its length.
    size_t at = 1;
    while (at < size) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        decoder.Decode(data + at + 1, length, sink);
        at += 1 + length;
    }
    uint8_t record[24];
    while (triggers.WaitOnNewTriggerEvent(record, 0) == GC_ERR_SUCCESS) {
        if ((record[1] & 0xF0) != 0xA0)
            __builtin_trap();
    }
    return 0;
}
