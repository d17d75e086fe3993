#pragma once
// The external-trigger record that an event camera's stream hands out with
// its trigger event (EVENT_NEW_EVS_TRIGGER).
#include <array>
#include <cstddef>
#include <cstdint>

#include "Quarn/IDevice.h"

namespace Quarn {

constexpr size_t kEvsTriggerRecordSize = 24;
using EvsTriggerRecord = std::array<uint8_t, kEvsTriggerRecordSize>;

// The record's trigger id (low 4 bits of byte 1), value (bit 0 of byte 0),
// event time (little-endian at 8) and block id (little-endian at 16).
EvsTriggerData DecodeEvsTriggerRecord(const EvsTriggerRecord& record);

} // namespace Quarn
