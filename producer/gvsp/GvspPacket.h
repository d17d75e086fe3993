#pragma once
// GVSP packet layouts: the packet header in its standard (16-bit block id,
// 24-bit packet id) and extended (64-bit block id, 32-bit packet id) forms,
// the data leader and the data trailer of the payload types image (0x0001),
// image with extended chunk (0x4001) and chunk data (0x0004).
//
// The decoders are plain functions over one bounds-checked reader: each takes
// the datagram and its length and refuses anything too short or malformed.
// The Apply/Parse functions then write what was decoded into a buffer and
// into the stream record. None allocates; all are callable from any thread on
// data the caller owns.
#include <cstddef>
#include <cstdint>

#include "producer/gvcp/ByteReader.h"

// The decoded packet header.
struct ParsedGvspHeader {
    uint16_t m_status = 0;
    uint16_t m_blockIdOrFlag = 0;
    uint8_t m_extendedId = 0;
    uint8_t m_packetFormat = 0;
    uint32_t m_packetId = 0;
    uint64_t m_blockId = 0;
};

// The image part of a leader from its timestamp on, in host order.
struct ImageLeaderSpecificData {
    uint64_t m_timestamp = 0;
    uint32_t m_pixelFormat = 0;
    uint32_t m_sizeX = 0;
    uint32_t m_sizeY = 0;
    uint32_t m_offsetX = 0;
    uint32_t m_offsetY = 0;
    uint16_t m_paddingX = 0;
    uint16_t m_paddingY = 0;
};

namespace GenTL {

class Buffer;
struct StreamInfo;

namespace gvsp {

constexpr size_t kStandardHeaderSize = 8;
constexpr size_t kExtendedHeaderSize = 20;
constexpr size_t kIpUdpOverhead = 28;
constexpr uint8_t kFormatLeader = 1;
constexpr uint8_t kFormatTrailer = 2;
constexpr uint8_t kFormatPayload = 3;
constexpr uint16_t kStatusSuccess = 0x0000;
constexpr uint16_t kStatusResend = 0x0100;
constexpr uint16_t kPayloadImage = 0x0001;
constexpr uint16_t kPayloadChunk = 0x0004;
constexpr uint16_t kPayloadImageExtendedChunk = 0x4001;
constexpr uint16_t kExtendedChunkBit = 0x4000;
// Leader bytes after the header: field info, payload type, 32-byte image part.
constexpr size_t kLeaderBodySize = 36;
// Chunk-data leaders carry the timestamp only.
constexpr size_t kChunkLeaderBodySize = 12;
constexpr size_t kTrailerBodySize = 16;

using gvcp::ByteReader;

inline size_t HeaderSize(const ParsedGvspHeader& header)
{
    return header.m_extendedId != 0 ? kExtendedHeaderSize : kStandardHeaderSize;
}

// Payload bytes one packet of the given size carries; 0 when its headers fill it.
inline uint64_t PayloadPerPacket(uint32_t packetSize, size_t headerSize)
{
    return packetSize > kIpUdpOverhead + headerSize ? packetSize - kIpUdpOverhead - headerSize : 0;
}

// False when the datagram is shorter than the header its EI flag announces.
bool DecodeHeader(const uint8_t* data, size_t length, ParsedGvspHeader& out);

struct LeaderFields {
    uint16_t payloadType = 0;
    bool isImage = false;  // payload type without the extended-chunk bit is image
    ImageLeaderSpecificData image;  // for chunk data only m_timestamp is set
};

enum class DecodeResult { kOk, kTooShort, kUnsupportedType };

// headerSize: 8 or 20. Image leaders need the whole 32-byte image part.
DecodeResult DecodeLeader(const uint8_t* data, size_t length, size_t headerSize, LeaderFields& out);

struct TrailerFields {
    uint32_t sizeY = 0;
    uint32_t chunkPayloadLength = 0;
    uint32_t chunkLayoutId = 0;
};

// payloadType: the type the block's leader announced.
DecodeResult DecodeTrailer(const uint8_t* data, size_t length, size_t headerSize, uint16_t payloadType,
                           TrailerFields& out);

// Offset of payload packet id in a block, or false when it cannot be placed:
// id 0, a packet size without room for payload, or an offset past limit.
bool PayloadOffset(uint32_t packetId, uint32_t packetSize, size_t headerSize, uint64_t limit, uint64_t& offset);

// Writes a decoded leader into the buffer being filled and the stream record
// (image fields, data size, timestamp, leader flag; a zero timestamp becomes
// the host clock).
void ApplyLeader(StreamInfo& info, const LeaderFields& leader, Buffer* buffer);
// Writes a decoded trailer of a block of payloadType; keepSizeOnZeroHeight keeps the leader's data size
// when the trailer reports height 0 (the UDP receivers do).
void ApplyTrailer(uint16_t payloadType, const TrailerFields& trailer, Buffer* buffer, bool keepSizeOnZeroHeight);
// Whether a raw block (width 1) holds every byte it was sent with. With its
// trailer, its delivered image height (the trailer's byte count) must be
// filled; without it the last packets may be lost too, and only a data size
// given by the leader can show that nothing is missing.
bool RawBlockWhole(const Buffer& buffer);

} // namespace gvsp

// Copies the image fields into the buffer; always 0.
int32_t ParseImageLeaderData(const ImageLeaderSpecificData* data, Buffer* buffer);
// Leader and trailer parsers of the single-message receivers, over the
// extended-id layout. length is the number of readable bytes at packet.
int32_t ParseGVSPLeader(StreamInfo& info, const char* packet, size_t length, Buffer* buffer);
int32_t ParseGVSPTrailer(StreamInfo& info, const char* packet, size_t length, Buffer* buffer, bool& complete);
// Final buffer information and loss statistics of a completed block.
void UpdateBufferInfo(StreamInfo& info, Buffer* buffer);

} // namespace GenTL
