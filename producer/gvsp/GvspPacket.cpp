/*
 * Turns raw GVSP leader and trailer packets into fields on a Buffer and running counters on a
 * StreamInfo. The Decode functions read bytes into plain structs without touching a buffer, the
 * Apply functions copy those structs across, and the ParseGVSP functions join the two steps and
 * map failures to error codes. The leader must be handled before the trailer, because a trailer is
 * decoded by the payload type that the leader stored in StreamInfo. UpdateBufferInfo then settles
 * sizes, completeness and loss statistics from what was received.
 */
#include "producer/gvsp/GvspPacket.h"

#include <chrono>
#include <string>

#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/GLogger.h"
#include "producer/stream/BlockId.h"
#include "producer/stream/Buffer.h"
#include "producer/stream/DataStreamGev.h"

namespace GenTL {
namespace gvsp {

// Leaves out untouched when the packet is too short. Ok() is tested once after all the reads, so
// this relies on the reader remembering an earlier short read.
bool DecodeHeader(const uint8_t* data, size_t length, ParsedGvspHeader& out)
{
    ByteReader reader(data, length);
    ParsedGvspHeader header;
    header.m_status = reader.U16();
    header.m_blockIdOrFlag = reader.U16();
    const uint8_t formatByte = reader.U8();
    // The top bit selects the extended layout and the low four bits carry the packet format, so
    // 0x83 means extended ids with format 3.
    header.m_extendedId = (formatByte & 0x80) != 0 ? 1 : 0;
    header.m_packetFormat = formatByte & 0x0F;
    if (header.m_extendedId != 0) {
        // The extended layout takes 20 bytes: the five already read, three skipped, a 64-bit block
        // id and a 32-bit packet id. The other layout takes 8, with a 24-bit packet id and the
        // second 16-bit field as block id.
        reader.Skip(3);
        header.m_blockId = reader.U64();
        header.m_packetId = reader.U32();
    } else {
        header.m_packetId = reader.U24();
        header.m_blockId = header.m_blockIdOrFlag;
    }
    if (!reader.Ok())
        return false;
    out = header;
    return true;
}

DecodeResult DecodeLeader(const uint8_t* data, size_t length, size_t headerSize, LeaderFields& out)
{
    ByteReader reader(data, length);
    reader.Skip(headerSize + 2);
    LeaderFields leader;
    leader.payloadType = reader.U16();
    if (!reader.Ok())
        return DecodeResult::kTooShort;
    // Masking out the chunk bit lets an image with appended chunk data take the same path as a
    // plain image.
    leader.isImage = (leader.payloadType & ~kExtendedChunkBit) == kPayloadImage;
    if (leader.isImage) {
        ImageLeaderSpecificData& image = leader.image;
        image.m_timestamp = reader.U64();
        image.m_pixelFormat = reader.U32();
        image.m_sizeX = reader.U32();
        image.m_sizeY = reader.U32();
        image.m_offsetX = reader.U32();
        image.m_offsetY = reader.U32();
        image.m_paddingX = reader.U16();
        image.m_paddingY = reader.U16();
    } else if (leader.payloadType == kPayloadChunk) {
        // A chunk-only leader supplies just a timestamp, so the remaining image fields keep their
        // initial values.
        leader.image.m_timestamp = reader.U64();
    } else {
        return DecodeResult::kUnsupportedType;
    }
    if (!reader.Ok())
        return DecodeResult::kTooShort;
    out = leader;
    return DecodeResult::kOk;
}

// The payload type is an argument because it is not read from the trailer here; callers pass the
// one taken from the block's leader.
DecodeResult DecodeTrailer(const uint8_t* data, size_t length, size_t headerSize, uint16_t payloadType,
                           TrailerFields& out)
{
    ByteReader reader(data, length);
    reader.Skip(headerSize + 4);
    TrailerFields trailer;
    if ((payloadType & ~kExtendedChunkBit) == kPayloadImage) {
        trailer.sizeY = reader.U32();
        if (payloadType == kPayloadImageExtendedChunk) {
            trailer.chunkPayloadLength = reader.U32();
            trailer.chunkLayoutId = reader.U32();
        }
    } else if (payloadType == kPayloadChunk) {
        trailer.chunkPayloadLength = reader.U32();
    } else {
        return DecodeResult::kUnsupportedType;
    }
    if (!reader.Ok())
        return DecodeResult::kTooShort;
    out = trailer;
    return DecodeResult::kOk;
}

// Maps a packet id to its byte position in the block. Ids start at 1 for data: with 1000 payload
// bytes per packet, id 1 gives 0 and id 3 gives 2000. Only the start is compared with limit, so
// the caller still has to bound the copy length. On false, offset is unchanged.
bool PayloadOffset(uint32_t packetId, uint32_t packetSize, size_t headerSize, uint64_t limit, uint64_t& offset)
{
    const uint64_t perPacket = PayloadPerPacket(packetSize, headerSize);
    // Rejecting id 0 also keeps packetId - 1 from wrapping around.
    if (packetId == 0 || perPacket == 0)
        return false;
    const uint64_t at = uint64_t{packetId - 1} * perPacket;  // < 2^32 * 2^32: no overflow
    if (at >= limit)
        return false;
    offset = at;
    return true;
}

namespace {

uint64_t HostNowNs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

uint64_t ImageBytes(uint64_t width, uint64_t height, uint64_t pixelFormat)
{
    // Multiplying before dividing keeps formats that are not whole bytes per pixel accurate: 4
    // pixels at 12 bits give 48 / 8 = 6 bytes. A leftover part of a byte is dropped.
    return width * height * GetBitsPerPixel(pixelFormat) / 8;
}

} // namespace

void ApplyLeader(StreamInfo& info, const LeaderFields& leader, Buffer* buffer)
{
    if (leader.isImage) {
        ParseImageLeaderData(&leader.image, buffer);
    } else {
        buffer->m_timestamp = leader.image.m_timestamp;
    }
    // A zero timestamp is treated as absent and replaced with host time in nanoseconds since the
    // system clock's epoch.
    if (buffer->m_timestamp == 0)
        buffer->m_timestamp = HostNowNs();
    // Stored for the trailer, which is decoded and applied according to this value.
    info.m_payloadType = leader.payloadType;
    buffer->m_leaderReceived = true;
}

void ApplyTrailer(uint16_t payloadType, const TrailerFields& trailer, Buffer* buffer, bool keepSizeOnZeroHeight)
{
    const uint16_t type = payloadType;
    if ((type & ~kExtendedChunkBit) == kPayloadImage) {
        buffer->m_trailerHeight = trailer.sizeY;
        // A height mismatch is only logged; the trailer's height still decides the data size
        // below.
        if (trailer.sizeY != static_cast<uint32_t>(buffer->m_height)) {
            GLogger::Error(loc::al("ParseGVSPTrailer():  Packet size_y [{0}] != Buffer height [{1}]",
                                   {std::to_string(trailer.sizeY).c_str(),
                                    std::to_string(buffer->m_height).c_str()})
                               .c_str());
        }
        if (type == kPayloadImageExtendedChunk) {
            buffer->m_deliveredChunkPayloadSize = trailer.chunkPayloadLength;
            buffer->m_dataSize = trailer.chunkPayloadLength;
            buffer->m_chunkLayoutId = trailer.chunkLayoutId;
            buffer->m_containsChunkData = true;
        } else if (!(keepSizeOnZeroHeight && trailer.sizeY == 0)) {
            buffer->m_dataSize = ImageBytes(buffer->m_width, trailer.sizeY, buffer->m_pixelFormat);
        }
    } else {
        buffer->m_deliveredChunkPayloadSize = trailer.chunkPayloadLength;
        buffer->m_dataSize = trailer.chunkPayloadLength;
        buffer->m_containsChunkData = true;
    }
    buffer->m_trailerReceived = true;
}

bool RawBlockWhole(const Buffer& buffer)
{
    if (buffer.m_dataLargerThanBuffer)
        return false;
    if (buffer.m_trailerReceived)
        return buffer.m_deliveredImageHeight <= buffer.m_sizeFilled;
    // Without a trailer the byte count must match exactly. The non-zero test stops a buffer with
    // no known size from counting as whole when nothing has arrived.
    return buffer.m_dataSize != 0 && buffer.m_sizeFilled == buffer.m_dataSize;
}

} // namespace gvsp

int32_t ParseImageLeaderData(const ImageLeaderSpecificData* data, Buffer* buffer)
{
    buffer->m_timestamp = data->m_timestamp;
    buffer->m_pixelFormat = data->m_pixelFormat;
    buffer->m_width = data->m_sizeX;
    buffer->m_height = data->m_sizeY;
    buffer->m_offsetX = data->m_offsetX;
    buffer->m_offsetY = data->m_offsetY;
    buffer->m_paddingX = data->m_paddingX;
    buffer->m_paddingY = data->m_paddingY;
    buffer->m_dataSize = gvsp::ImageBytes(buffer->m_width, buffer->m_height, buffer->m_pixelFormat);
    // Starts as the announced height; UpdateBufferInfo later replaces it with a value based on the
    // bytes received.
    buffer->m_deliveredImageHeight = buffer->m_height;
    return GC_ERR_SUCCESS;
}

int32_t ParseGVSPLeader(StreamInfo& info, const char* packet, size_t length, Buffer* buffer)
{
    if (packet == nullptr) {
        GLogger::Error("ParseGVSPLeader(): pPacket = NULL.");
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    if (buffer == nullptr) {
        GLogger::Error("ParseGVSPLeader(): pBuffer = NULL.");
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(packet);
    ParsedGvspHeader header;
    // The length test covers the direct reads below, which end at byte 24.
    if (!gvsp::DecodeHeader(bytes, length, header) || length < gvsp::kExtendedHeaderSize + 4)
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    gvsp::ByteReader reader(bytes, length);
    reader.Skip(8);
    // Bytes 8 to 15 hold the block id in the extended layout. This and the payload type are
    // written before DecodeLeader runs, so they stay changed on the buffer even if decoding then
    // fails.
    buffer->m_frameId = reader.U64();
    reader.Skip(6);
    buffer->m_bufferPayloadType = reader.U16();
    gvsp::LeaderFields leader;
    switch (gvsp::DecodeLeader(bytes, length, gvsp::kExtendedHeaderSize, leader)) {
    case gvsp::DecodeResult::kOk:
        break;
    case gvsp::DecodeResult::kUnsupportedType:
        GLogger::Error(loc::al("anonymous::ParseGVSPLeaderResend payload type not supported: {0}",
                               {std::to_string(buffer->m_bufferPayloadType).c_str()})
                           .c_str());
        return RecordReplaceDefault(GC_ERR_NOT_IMPLEMENTED);
    case gvsp::DecodeResult::kTooShort:
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    gvsp::ApplyLeader(info, leader, buffer);
    return GC_ERR_SUCCESS;
}

int32_t ParseGVSPTrailer(StreamInfo& info, const char* packet, size_t length, Buffer* buffer, bool& complete)
{
    if (packet == nullptr || buffer == nullptr) {
        GLogger::Error("ParseGVSPTrailer(): pPacket or pBuffer = NULL.");
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    gvsp::TrailerFields trailer;
    switch (gvsp::DecodeTrailer(reinterpret_cast<const uint8_t*>(packet), length, gvsp::kExtendedHeaderSize,
                                info.m_payloadType, trailer)) {
    case gvsp::DecodeResult::kOk:
        break;
    case gvsp::DecodeResult::kUnsupportedType:
        GLogger::Error(loc::al("ParseGVSPTrailer():  Payload type [{0}] not supported",
                               {std::to_string(info.m_payloadType).c_str()})
                           .c_str());
        return RecordReplaceDefault(GC_ERR_NOT_IMPLEMENTED);
    case gvsp::DecodeResult::kTooShort:
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    // Passing false means a trailer height of zero sets a plain image's data size to zero. The
    // complete flag is raised only after success and is otherwise left as the caller set it.
    gvsp::ApplyTrailer(info.m_payloadType, trailer, buffer, false);
    complete = true;
    return GC_ERR_SUCCESS;
}

void UpdateBufferInfo(StreamInfo& info, Buffer* buffer)
{
    buffer->m_sizeFilled = buffer->m_receivedBytes;
    buffer->m_newData = true;
    buffer->m_imagePresent = false;
    SwitchPayloadType(buffer->m_bufferPayloadType, buffer);
    const bool image = (info.m_payloadType & ~gvsp::kExtendedChunkBit) == gvsp::kPayloadImage;
    if (!buffer->m_trailerReceived) {
        buffer->m_deliveredImageHeight = 0;
    } else if (image) {
        const uint64_t lineBits = buffer->m_width * GetBitsPerPixel(buffer->m_pixelFormat);
        // Counts whole lines from the bytes received: 64000 bytes at 640 pixels of 8 bits is
        // 512000 / 5120 = 100 lines, and a partial line is dropped. The zero check avoids dividing
        // by zero when the width or pixel size is zero.
        buffer->m_deliveredImageHeight = lineBits == 0 ? 0 : buffer->m_sizeFilled * 8 / lineBits;
    }
    // A one-pixel-wide buffer with a trailer keeps its incomplete flag as it was, even when the
    // sizes match.
    const bool widthOneRule = buffer->m_width == 1 && buffer->m_trailerReceived;
    if (!widthOneRule && buffer->m_dataSize == buffer->m_sizeFilled)
        buffer->m_isIncomplete = false;
    // Must come before the unsigned casts below, where a negative count would become a huge number
    // of missed packets.
    if (buffer->m_packetsOutstanding < 0)
        buffer->m_packetsOutstanding = 0;
    // The number of blocks skipped between the last one and this one; a difference of 3 means 2
    // were missed.
    const uint64_t gap = DiffBlockId(buffer->m_frameId, info.m_lastBlockId, info.m_extendedIds) - 1;
    info.m_missedImageCount += gap;
    info.m_totalMissedImageCount += gap;
    const uint32_t perBlock = static_cast<uint32_t>(buffer->m_packetsOutstanding + buffer->m_packetsReceived);
    // Skipped blocks are assumed to have had as many packets as this one. With 2 outstanding, 98
    // received and a gap of 3, the total grows by 2 + 3 * 100 = 302.
    info.m_missedPacketCount += static_cast<uint64_t>(buffer->m_packetsOutstanding) + gap * perBlock;
    // Updated last because the gap above is measured from the previous block's id.
    info.m_lastBlockId = buffer->m_frameId;
}

} // namespace GenTL
