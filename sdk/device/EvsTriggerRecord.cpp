/*
 * Decodes a trigger record byte by byte, so the host's byte order and the buffer's alignment do
 * not matter.
 */
#include "sdk/device/EvsTriggerRecord.h"

namespace Quarn {
namespace {

uint64_t LittleEndian64(const uint8_t* bytes)
{
    uint64_t value = 0;
    // Highest byte first: bytes 02 01 followed by six zeros give 0x0102.
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

} // namespace

EvsTriggerData DecodeEvsTriggerRecord(const EvsTriggerRecord& record)
{
    EvsTriggerData data;
    data.id = record[1] & 0x0F;
    data.value = record[0] & 0x01;
    data.timestamp = LittleEndian64(&record[8]);
    data.blockId = LittleEndian64(&record[16]);
    return data;
}

} // namespace Quarn
