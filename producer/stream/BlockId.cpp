/*
 * Orders and advances block ids that wrap past their maximum to 1, skipping 0, and translates a
 * frame's GVSP payload type into the fields of its Buffer. The pixel format decides between plain
 * and compressed types, so it must be set in the Buffer before SwitchPayloadType runs.
 */
#include "producer/stream/BlockId.h"

#include <algorithm>
#include <array>

#include "producer/stream/Buffer.h"
#include "quarntl/GenTL.h"

namespace GenTL {

namespace {

constexpr uint64_t kLegacyMax = 0xFFFF;
constexpr uint64_t kLegacyAheadLimit = 0x7FFF;
constexpr uint64_t kExtendedAheadLimit = 0x7FFFFFFFFFFFFFFEull;

constexpr std::array<uint64_t, 9> kQoiFormats = {
    0x81080A00, 0x81080B00, 0x81080B01, 0x81080B02, 0x81080B03,
    0x82180A01, 0x82180A02, 0x82180A03, 0x82180A04,
};

// What a GVSP payload type makes of a buffer; -1 in a flag keeps the member.
struct PayloadMapping {
    uint64_t gvsp;
    uint64_t genTL;
    int imagePresent;
    int containsChunk;
};

constexpr std::array<PayloadMapping, 10> kPayloadMappings = {{
    {0x0000, 0, 0, -1},
    {0x0001, 1, 1, -1},
    {0x0002, 2, 1, -1},
    {0x0003, 3, -1, -1},
    {0x0004, 4, 1, 1},
    {0x0005, 0, 0, -1},
    {0x0006, 5, 1, -1},
    {0x0007, 6, 1, -1},
    {0x0008, 7, -1, -1},
    {0x0009, 10, 1, -1},
}};

} // namespace

int32_t CompareBlockIds(uint64_t first, uint64_t second, bool extended)
{
    if (first == second) {
        return 0;
    }
    if (extended) {
        // Unsigned subtraction wraps, so an id past the wrap still gives a small distance.
        return second - first <= kExtendedAheadLimit ? 2 : 1;
    }
    // Adding 0xFFFF rather than 0x10000 accounts for the skipped 0: from 0xFFFF to 1 the distance
    // is 1 + 0xFFFF - 0xFFFF = 1, so the answer is 2.
    const uint64_t distance = second >= first ? second - first : second + kLegacyMax - first;
    return distance < kLegacyAheadLimit ? 2 : 1;
}

uint64_t IncrementBlockId(uint64_t id, bool extended)
{
    if (extended) {
        const uint64_t next = id + 1;
        return next == 0 ? 1 : next;
    }
    return id >= kLegacyMax ? 1 : id + 1;
}

uint64_t DiffBlockId(uint64_t a, uint64_t b, bool extended)
{
    if (a >= b) {
        return a - b;
    }
    // Both widths skip 0 at the wrap: for a = 1 and b at the maximum, either branch gives 1.
    return extended ? a - b - 1 : a - b + kLegacyMax;
}

bool IsQoiPixelFormat(uint64_t pixelFormat)
{
    return std::find(kQoiFormats.begin(), kQoiFormats.end(), pixelFormat) != kQoiFormats.end();
}

int32_t SwitchPayloadType(uint64_t gvspPayloadType, Buffer* buffer)
{
    if (gvspPayloadType == PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK) {
        buffer->m_bufferPayloadType = IsQoiPixelFormat(buffer->m_pixelFormat)
                                          ? PAYLOAD_TYPE_COMPRESSED_IMAGE_EXTENDED_CHUNK
                                          : PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK;
        buffer->m_imagePresent = true;
        buffer->m_containsChunkData = true;
        return 0;
    }
    if (gvspPayloadType >= 0x8000) {
        buffer->m_bufferPayloadType = 9;
        buffer->m_imagePresent = false;
        return 0;
    }
    // Default for a type absent from the table: payload type 0, no image, chunk flag kept.
    PayloadMapping mapping{gvspPayloadType, 0, 0, -1};
    for (const PayloadMapping& candidate : kPayloadMappings) {
        if (candidate.gvsp == gvspPayloadType) {
            mapping = candidate;
        }
    }
    buffer->m_bufferPayloadType = mapping.genTL;
    if (gvspPayloadType == 0x0001 && IsQoiPixelFormat(buffer->m_pixelFormat)) {
        buffer->m_bufferPayloadType = PAYLOAD_TYPE_COMPRESSED_IMAGE;
    }
    // Type 0x0003 has -1 here, so the flag keeps its earlier value.
    if (mapping.imagePresent >= 0) {
        buffer->m_imagePresent = mapping.imagePresent == 1;
    }
    if (mapping.containsChunk >= 0) {
        buffer->m_containsChunkData = mapping.containsChunk == 1;
    }
    return 0;
}

uint64_t GetBitsPerPixel(uint64_t pixelFormat)
{
    // Bits 16 to 23 hold the size: 0x82180A01 gives 0x18, or 24 bits.
    return (pixelFormat >> 16) & 0xFF;
}

} // namespace GenTL
