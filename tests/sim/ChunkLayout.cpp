/*
 * Builds the bytes that follow an image in a chunk payload, and the XML nodes that describe them.
 * BuildChunkTail regenerates the block's test pattern to compute its CRC, so the result matches
 * only an image filled from the same block id at offset 0.
 */
#include "sim/ChunkLayout.h"

#include "sim/GvspPackets.h"
#include "sim/WireBytes.h"

namespace quarn::sim {

uint32_t Crc32(std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, which applies the
        // polynomial without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

std::vector<uint8_t> BuildChunkTail(uint16_t payloadType, uint64_t blockId, uint32_t imageBytes, bool corruptCrc) {
    WireWriter tail;
    // With 0x4001 and an image, the tail is 8 + 16 + 12 = 36 bytes, which is kMaxTailBytes.
    if (payloadType == 0x4001) tail.U32(chunk::kImageId).U32(imageBytes);
    tail.U64(blockId).U32(chunk::kFrameIdId).U32(8);
    if (imageBytes > 0) {
        std::vector<uint8_t> image(imageBytes);
        FillPattern(blockId, 0, image);
        tail.U32(Crc32(image) ^ (corruptCrc ? 1u : 0u)).U32(chunk::kCrcId).U32(4);
    }
    return tail.Take();
}

std::string ChunkFeaturesXml() {
    return R"XML(
  <Category Name="ChunkDataControl" NameSpace="Standard">
    <pFeature>ChunkFrameID</pFeature>
    <pFeature>ChunkCRC</pFeature>
  </Category>
  <IntReg Name="ChunkFrameID" NameSpace="Standard">
    <Address>0</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>ChunkFrameIDPort</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Port Name="ChunkFrameIDPort"><ChunkID>0000CC02</ChunkID></Port>
  <IntReg Name="ChunkCRC" NameSpace="Standard">
    <Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>ChunkCRCPort</pPort>
    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Port Name="ChunkCRCPort"><ChunkID>0000CC01</ChunkID></Port>
)XML";
}

}  // namespace quarn::sim
