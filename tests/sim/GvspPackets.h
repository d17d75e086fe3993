#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quarn::sim {

// What a GVSP sender needs to know of one block.
struct GvspBlock {
    uint64_t blockId = 1;
    bool extendedIds = true;
    uint16_t payloadType = 0x0001;  // image, 0x0004 chunk data, 0x4001 image with extended chunk
    uint32_t pixelFormat = 0x01080001;  // Mono8
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t timestamp = 0;
    uint32_t payloadBytes = 0;     // bytes carried by the payload packets
    uint32_t chunkLayoutId = 0;
    uint32_t trailerHeight = 0;    // size_y of the trailer (image types)
    // The bytes the payload packets carry; without them, the test pattern.
    std::shared_ptr<const std::vector<uint8_t>> payload;
    // The last bytes of the payload when they are chunks; empty: the test pattern throughout.
    std::vector<uint8_t> chunkTail;
};

// Layout of a block cut into packets of packetSize bytes (IP and UDP headers included).
struct GvspLayout {
    size_t headerSize = 0;
    size_t payloadPerPacket = 0;
    uint32_t dataPackets = 0;
    uint32_t TrailerId() const { return dataPackets + 1; }
};

GvspLayout LayoutFor(const GvspBlock& block, uint32_t packetSize);

// Writes the GVSP header of one packet; returns its size (8 or 20).
size_t WriteGvspHeader(uint8_t* out, uint16_t status, uint64_t blockId, bool extendedIds, uint8_t format,
                       uint32_t packetId);
std::vector<uint8_t> BuildLeader(const GvspBlock& block, uint16_t status = 0);
std::vector<uint8_t> BuildTrailer(const GvspBlock& block, uint32_t packetId, uint16_t status = 0);
std::vector<uint8_t> BuildPayload(const GvspBlock& block, uint32_t packetId, std::span<const uint8_t> bytes,
                                  uint16_t status = 0);

// The test pattern every simulated block carries: a function of block id and offset,
// so that resends can be rebuilt and receivers can check each byte.
inline uint8_t PatternByte(uint64_t blockId, uint64_t offset)
{
    return static_cast<uint8_t>((offset * 7 + blockId * 13 + (offset >> 8)) & 0xFF);
}
void FillPattern(uint64_t blockId, uint64_t offset, std::span<uint8_t> out);
// The block's payload bytes from offset on: its own bytes, or the test pattern and then its chunk tail.
void FillPayload(const GvspBlock& block, uint64_t offset, std::span<uint8_t> out);

}  // namespace quarn::sim
