#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarn::sim {

// The chunks the simulated camera appends in the GigE Vision chunk layout (each
// chunk its data, then its big-endian 32-bit ID and data length) when it sends
// well-formed chunk payloads.
namespace chunk {
inline constexpr uint32_t kImageId = 0x00010001;    // wraps the image of payload type 0x4001
inline constexpr uint32_t kFrameIdId = 0x0000CC02;  // ChunkFrameID: the block id, 8 bytes
inline constexpr uint32_t kCrcId = 0x0000CC01;      // ChunkCRC: CRC-32 of the image, 4 bytes
// The most bytes the chunks add after an image.
inline constexpr uint32_t kMaxTailBytes = 8 + 16 + 12;
}  // namespace chunk

// The standard CRC-32 (reflected polynomial 0xEDB88320), computed bit by bit so
// that it shares no code with the library under test.
uint32_t Crc32(std::span<const uint8_t> bytes);

// The bytes that follow the image of a block of chunk payload type 0x0004 (no
// image: imageBytes 0) or 0x4001: the image chunk's ID and length (0x4001 only),
// the frame-ID chunk and, after an image, the CRC chunk over the block's test
// pattern; with corruptCrc the CRC is wrong in one bit.
std::vector<uint8_t> BuildChunkTail(uint16_t payloadType, uint64_t blockId, uint32_t imageBytes, bool corruptCrc);

// The GenApi nodes of those chunks, ChunkDataControl with ChunkFrameID and ChunkCRC,
// for a camera description.
std::string ChunkFeaturesXml();

}  // namespace quarn::sim
