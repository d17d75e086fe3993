#pragma once
// A contrast-detection event of an event-based sensor: the pixel, the sign of
// the brightness change and the sensor time in microseconds.
#include <cstdint>

namespace Metavision {

// Sensor time in microseconds.
using timestamp = std::int64_t;

struct EventCD {
    unsigned short x;
    unsigned short y;
    short p;  // 1: brightness went up (ON), 0: down (OFF)
    timestamp t;
};

static_assert(sizeof(EventCD) == 16, "EventCD is exchanged as a 16-byte record");

} // namespace Metavision
