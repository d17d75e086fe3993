/*
 * Builds the leader, payload and trailer packets of a GVSP block and the bytes they carry.
 * LayoutFor decides how many payload packets a block needs, which also fixes the trailer's packet
 * ID, and the builders put the common header in front of their own fields. Nothing here keeps
 * state, so the same arguments give the same packet again for a resend.
 */
#include "sim/GvspPackets.h"

#include <algorithm>

#include "sim/WireBytes.h"

namespace quarn::sim {
namespace {

// An IPv4 header without options (20 bytes) plus the UDP header (8).
constexpr size_t kIpUdp = 28;

WireWriter Header(uint16_t status, uint64_t blockId, bool extendedIds, uint8_t format, uint32_t packetId) {
    WireWriter w;
    w.U16(status);
    if (extendedIds) {
        // Extended header of 20 bytes: bit 0x80 marks it, so format 3 is sent as 0x83, and the
        // block ID moves to a 64-bit field.
        w.U16(0).U8(static_cast<uint8_t>(0x80 | format)).Zeros(3).U64(blockId).U32(packetId);
    } else {
        // Standard header of 8 bytes: the block ID keeps its low 16 bits and the packet ID 24, so
        // 0x012345 is written as 0x01 and 0x2345.
        w.U16(static_cast<uint16_t>(blockId)).U8(format).U8(static_cast<uint8_t>(packetId >> 16)).U16(static_cast<uint16_t>(packetId));
    }
    return w;
}

}  // namespace

GvspLayout LayoutFor(const GvspBlock& block, uint32_t packetSize) {
    GvspLayout layout;
    layout.headerSize = block.extendedIds ? 20 : 8;
    // A 1500-byte packet leaves 1452 bytes with extended IDs and 1464 without. Sizes too small for
    // the headers give 1, which avoids wrapping below zero and dividing by zero.
    layout.payloadPerPacket = packetSize > kIpUdp + layout.headerSize ? packetSize - kIpUdp - layout.headerSize : 1;
    // Rounds up: 3000 bytes at 1452 per packet need 3 packets. An empty payload needs none, and
    // the trailer then has ID 1.
    layout.dataPackets = static_cast<uint32_t>((block.payloadBytes + layout.payloadPerPacket - 1) / layout.payloadPerPacket);
    return layout;
}

// out must have room for 20 bytes with extended IDs, 8 without.
size_t WriteGvspHeader(uint8_t* out, uint16_t status, uint64_t blockId, bool extendedIds, uint8_t format,
                       uint32_t packetId) {
    const std::vector<uint8_t> bytes = Header(status, blockId, extendedIds, format, packetId).Take();
    std::copy(bytes.begin(), bytes.end(), out);
    return bytes.size();
}

std::vector<uint8_t> BuildLeader(const GvspBlock& block, uint16_t status) {
    WireWriter w = Header(status, block.blockId, block.extendedIds, 1, 0);
    w.U16(0).U16(block.payloadType).U64(block.timestamp);
    if (block.payloadType != 0x0004) {
        w.U32(block.pixelFormat).U32(block.width).U32(block.height).U32(0).U32(0).U16(0).U16(0);
    }
    return w.Take();
}

std::vector<uint8_t> BuildTrailer(const GvspBlock& block, uint32_t packetId, uint16_t status) {
    WireWriter w = Header(status, block.blockId, block.extendedIds, 2, packetId);
    w.U16(0).U16(block.payloadType);
    if (block.payloadType == 0x0004) {
        w.U32(block.payloadBytes);
    } else {
        w.U32(block.trailerHeight);
        if (block.payloadType == 0x4001) w.U32(block.payloadBytes).U32(block.chunkLayoutId);
    }
    return w.Take();
}

std::vector<uint8_t> BuildPayload(const GvspBlock& block, uint32_t packetId, std::span<const uint8_t> bytes,
                                  uint16_t status) {
    return Header(status, block.blockId, block.extendedIds, 3, packetId).Bytes(bytes).Take();
}

void FillPattern(uint64_t blockId, uint64_t offset, std::span<uint8_t> out) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = PatternByte(blockId, offset + i);
}

// The requested range must lie within the block's payload; it is not checked here.
void FillPayload(const GvspBlock& block, uint64_t offset, std::span<uint8_t> out) {
    if (block.payload) {
        std::copy_n(block.payload->begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return;
    }
    // With 100 payload bytes and a 16-byte tail, offset 84 is the first tail byte. The minimum
    // keeps the subtraction from wrapping when the tail is longer than the payload.
    const uint64_t tailStart = block.payloadBytes - std::min<uint64_t>(block.chunkTail.size(), block.payloadBytes);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint64_t at = offset + i;
        out[i] = at < tailStart ? PatternByte(block.blockId, at) : block.chunkTail[at - tailStart];
    }
}

}  // namespace quarn::sim
