// The GVSP codec against hand-written packet bytes, and the timing rules of
// the stream-channel set-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "producer/gvsp/GvspPacket.h"
#include "producer/gvsp/StreamChannelSetup.h"
#include "producer/stream/Buffer.h"
#include "producer/stream/DataStreamGev.h"

namespace {

using namespace GenTL;
using Bytes = std::vector<uint8_t>;

// Feeds byte arrays to the GVSP decoders and checks both the fields they yield and the inputs they
// refuse. Packets are a header constant joined to a body by Concat. A Decode function reads the
// bytes into plain fields, then an Apply function moves those into a Buffer and, for leaders, a
// StreamInfo. The leader comes first in that flow, because the payload type it carries decides how
// the trailer's words are read. The remaining cases call the timing, completeness and
// loss-counting functions with plain numbers and need no packets.
const Bytes kStandardHeader = {0x01, 0x00, 0x12, 0x34, 0x03, 0x00, 0x01, 0x02};
// All fields are big-endian. The standard header is 8 bytes: status, 16-bit block id, format,
// 24-bit packet id. Here the top bit of byte 4 (0x81) marks the 20-byte form, leaving format 1;
// the 64-bit block id and the 32-bit packet id 0x100 follow, and the old block id slot holds
// 0xABCD as a flag.
const Bytes kExtendedHeader = {0x00, 0x00, 0xAB, 0xCD, 0x81, 0, 0, 0, 0x01, 0x02, 0x03,
                               0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x00, 0x01, 0x00};

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The third bad input is the subtle one: the first 8 bytes of the extended header would suffice
// for a standard one, but the marker bit in byte 4 demands 20, so the length check has to depend
// on that bit.
TEST(GvspHeader, DecodesBothIdWidthsAndRefusesShortDatagrams)
{
    struct Case {
        Bytes bytes;
        bool ok;
        uint64_t blockId;
        uint32_t packetId;
        uint16_t flag;
        uint8_t format;
    } cases[] = {
        {kStandardHeader, true, 0x1234, 0x000102, 0x1234, 3},
        {kExtendedHeader, true, 0x0102030405060708, 0x100, 0xABCD, 1},
        {Bytes(kStandardHeader.begin(), kStandardHeader.end() - 1), false, 0, 0, 0, 0},
        {Bytes(kExtendedHeader.begin(), kExtendedHeader.end() - 1), false, 0, 0, 0, 0},
        {Bytes(kExtendedHeader.begin(), kExtendedHeader.begin() + 8), false, 0, 0, 0, 0},
        {{}, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ParsedGvspHeader header;
        ASSERT_EQ(gvsp::DecodeHeader(c.bytes.data(), c.bytes.size(), header), c.ok) << c.bytes.size();
        if (!c.ok)
            continue;
        EXPECT_EQ(header.m_blockId, c.blockId);
        EXPECT_EQ(header.m_packetId, c.packetId);
        EXPECT_EQ(header.m_blockIdOrFlag, c.flag);
        EXPECT_EQ(header.m_packetFormat, c.format);
    }
    ParsedGvspHeader header;
    ASSERT_TRUE(gvsp::DecodeHeader(kStandardHeader.data(), kStandardHeader.size(), header));
    EXPECT_EQ(header.m_status, 0x0100);
    EXPECT_EQ(header.m_extendedId, 0);
}

// Image leader body: field info, payload type, timestamp, Mono12 (12 bits), 10 x 4, offsets 1, 2, padding 3, 4.
Bytes LeaderBody(uint16_t type)
{
    // The body is 36 bytes, and the tests rely on its positions: the payload type is at bytes 2
    // and 3, the timestamp at 4 to 11 and the pixel format 0x010C0005 at 12 to 15.
    return {0, 0, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 0, 0, 0, 0, 0, 0x12, 0x34,
            0x01, 0x0C, 0x00, 0x05, 0, 0, 0, 10, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 3, 0, 4};
}

TEST(GvspLeader, ImageTypesAreParsedOtherTypesRefusedAndTruncatedBodiesRejected)
{
    // Cutting 24 of the 36 bytes leaves 12, which ends exactly after the timestamp and is enough
    // for type 0x0004. Cutting 25 leaves 11 and is too short. An image type needs the full 36, so
    // losing one byte already fails.
    const struct {
        uint16_t type;
        size_t cut;  // bytes removed from the end
        gvsp::DecodeResult result;
    } cases[] = {
        {0x0001, 0, gvsp::DecodeResult::kOk},
        {0x4001, 0, gvsp::DecodeResult::kOk},
        {0x0004, 24, gvsp::DecodeResult::kOk},  // chunk data: timestamp only
        {0x4004, 0, gvsp::DecodeResult::kUnsupportedType},
        {0x0003, 0, gvsp::DecodeResult::kUnsupportedType},
        {0x0001, 1, gvsp::DecodeResult::kTooShort},
        {0x0004, 25, gvsp::DecodeResult::kTooShort},
    };
    for (const auto& c : cases) {
        Bytes packet = Concat(kStandardHeader, LeaderBody(c.type));
        packet.resize(packet.size() - c.cut);
        gvsp::LeaderFields leader;
        EXPECT_EQ(gvsp::DecodeLeader(packet.data(), packet.size(), 8, leader), c.result) << c.type << " " << c.cut;
    }
    // The 8 passed to DecodeLeader is the header length, so the body is read from there. The
    // paddings 3 and 4 are stored, but the expected size of 60 bytes does not include them.
    const Bytes packet = Concat(kStandardHeader, LeaderBody(0x0001));
    gvsp::LeaderFields leader;
    ASSERT_EQ(gvsp::DecodeLeader(packet.data(), packet.size(), 8, leader), gvsp::DecodeResult::kOk);
    Buffer buffer;
    StreamInfo info;
    gvsp::ApplyLeader(info, leader, &buffer);
    EXPECT_EQ(buffer.m_timestamp, 0x1234u);
    EXPECT_EQ(buffer.m_width, 10u);
    EXPECT_EQ(buffer.m_height, 4u);
    EXPECT_EQ(buffer.m_offsetY, 2u);
    EXPECT_EQ(buffer.m_paddingY, 4u);
    EXPECT_EQ(buffer.m_dataSize, 60u);  // 10 x 4 x 12 bits
    EXPECT_EQ(info.m_payloadType, 0x0001);
    EXPECT_TRUE(buffer.m_leaderReceived);
}

TEST(GvspLeader, ZeroTimestampTakesTheHostClock)
{
    Bytes body = LeaderBody(0x0001);
    // Bytes 10 and 11 are the only nonzero ones of the timestamp, so clearing them makes the whole
    // 64-bit value zero.
    body[10] = body[11] = 0;
    const Bytes packet = Concat(kStandardHeader, body);
    gvsp::LeaderFields leader;
    ASSERT_EQ(gvsp::DecodeLeader(packet.data(), packet.size(), 8, leader), gvsp::DecodeResult::kOk);
    Buffer buffer;
    StreamInfo info;
    gvsp::ApplyLeader(info, leader, &buffer);
    // The bound is in nanoseconds since 1970 and lies in 2017, so a timestamp left at zero, or one
    // taken in a coarser unit or from time since boot, fails.
    EXPECT_GT(buffer.m_timestamp, 1'500'000'000'000'000'000u);
}

// The body's own type field stays 1 in each case; only the type passed in changes, which shows
// that the leader's type selects the layout.
TEST(GvspTrailer, FieldsFollowTheLeadersPayloadType)
{
    // reserved, payload type, then three words.
    const Bytes body = {0, 0, 0, 1, 0, 0, 0x01, 0x2C, 0, 0, 0, 40, 0, 0, 0, 9};
    const Bytes packet = Concat(kStandardHeader, body);
    // The words are 300, 40 and 9. Type 0x0001 reads 300 as lines: 300 x 10 x 12 / 8 = 4500 bytes.
    // Type 0x4001 takes its length from the second word, 40, while 0x0004 takes it from the first,
    // 300.
    struct Case {
        uint16_t type;
        bool keepOnZero;
        uint64_t dataSize;
        uint64_t chunkLength;
        bool chunk;
    } cases[] = {
        {0x0001, true, 300u * 10 * 12 / 8, 0, false},  // size from the trailer's 300 lines
        {0x4001, true, 40, 40, true},
        {0x0004, true, 0x12C, 0x12C, true},
    };
    for (const Case& c : cases) {
        gvsp::TrailerFields trailer;
        ASSERT_EQ(gvsp::DecodeTrailer(packet.data(), packet.size(), 8, c.type, trailer), gvsp::DecodeResult::kOk);
        Buffer buffer;
        buffer.m_width = 10;
        // 500 differs from the trailer's 300 lines on purpose: the data size must follow the
        // trailer while m_height keeps the leader's value.
        buffer.m_height = 500;
        buffer.m_pixelFormat = 0x010C0005;
        gvsp::ApplyTrailer(c.type, trailer, &buffer, c.keepOnZero);
        EXPECT_EQ(buffer.m_dataSize, c.dataSize) << c.type;
        EXPECT_EQ(buffer.m_deliveredChunkPayloadSize, c.chunkLength) << c.type;
        EXPECT_EQ(buffer.m_containsChunkData, c.chunk) << c.type;
        EXPECT_EQ(buffer.m_height, 500u);
        EXPECT_TRUE(buffer.m_trailerReceived);
    }
    gvsp::TrailerFields trailer;
    EXPECT_EQ(gvsp::DecodeTrailer(packet.data(), packet.size(), 8, 0x4004, trailer),
              gvsp::DecodeResult::kUnsupportedType);
    // Type 0x4001 needs all three words, so 15 of the 16 body bytes are refused although the
    // length word itself is intact.
    EXPECT_EQ(gvsp::DecodeTrailer(packet.data(), packet.size() - 1, 8, 0x4001, trailer),
              gvsp::DecodeResult::kTooShort);
}

TEST(GvspTrailer, HeightZeroKeepsTheLeadersSizeOnlyWhenAsked)
{
    const Bytes packet = Concat(kStandardHeader, {0, 0, 0, 1, 0, 0, 0, 0});
    gvsp::TrailerFields trailer;
    ASSERT_EQ(gvsp::DecodeTrailer(packet.data(), packet.size(), 8, 0x0001, trailer), gvsp::DecodeResult::kOk);
    // With the flag set, a height of 0 leaves the earlier 777 alone. Without it the size is
    // recomputed as 0 lines x 10 pixels, giving 0.
    for (bool keep : {true, false}) {
        Buffer buffer;
        buffer.m_width = 10;
        buffer.m_pixelFormat = 0x01080001;
        buffer.m_dataSize = 777;
        gvsp::ApplyTrailer(0x0001, trailer, &buffer, keep);
        EXPECT_EQ(buffer.m_dataSize, keep ? 777u : 0u);
    }
}

TEST(GvspPayload, OffsetsAreCheckedAgainstTheBufferWithoutOverflow)
{
    // The payload per packet is the packet size less 28 bytes of IP and UDP headers and the GVSP
    // header: 1500 - 28 - 8 = 1464, or 1452 with the 20-byte header. Data starts at packet id 1,
    // so the offset is (id - 1) times that. Sizes 36 and 48 leave exactly 0 bytes. The largest id
    // needs a 64-bit product, since 0xFFFFFFFE x 8952 does not fit in 32 bits.
    const struct {
        uint32_t packetId;
        uint32_t packetSize;
        size_t header;
        uint64_t limit;
        bool ok;
        uint64_t offset;
    } cases[] = {
        {1, 1500, 8, 10000, true, 0},
        {2, 1500, 8, 10000, true, 1464},
        {7, 1500, 20, 10000, true, 6 * 1452},
        {7, 1500, 8, 6 * 1464, false, 0},          // exactly at the end
        {0, 1500, 8, 10000, false, 0},             // the leader's id carries no payload
        {0xFFFFFFFF, 9000, 20, UINT64_MAX, true, uint64_t{0xFFFFFFFE} * 8952},
        {0xFFFFFFFF, 9000, 20, 1u << 30, false, 0},
        {5, 36, 8, 10000, false, 0},               // no room for payload at all
        {5, 48, 20, 10000, false, 0},
    };
    for (const auto& c : cases) {
        uint64_t offset = 0;
        EXPECT_EQ(gvsp::PayloadOffset(c.packetId, c.packetSize, c.header, c.limit, offset), c.ok) << c.packetId;
        if (c.ok) {
            EXPECT_EQ(offset, c.offset);
        }
    }
}

TEST(StreamChannelTiming, ExpiryFrameTimeoutAndRetries)
{
    // 2,500,000 / 125,000,000 s is 20 ms and gives 60, while 0.8 ms stays at 40. A zero divisor
    // must also give 40 instead of dividing.
    EXPECT_EQ(ExpiryFromDelay(2'500'000, 125'000'000), 60u);
    EXPECT_EQ(ExpiryFromDelay(100'000, 125'000'000), 40u);
    EXPECT_EQ(ExpiryFromDelay(100'000, 0), 40u);
    EXPECT_EQ(ExpiryFromDelay(0, 125'000'000), 40u);
    // Ten frames at 25 per second last 400 ms, and 400 / 40 gives 10 retries. With no window the
    // timeout is two frame periods: 80 ms at 25, and 66.7 cut to 66 at 30, which leaves 1 retry.
    // With no rate it is 2 x 40.
    const struct {
        uint64_t frames;
        double rate;
        uint32_t timeout;
        uint32_t retries;
    } cases[] = {
        {10, 25.0, 400, 10}, {0, 25.0, 80, 2}, {0, 30.0, 66, 1}, {0, 0.0, 80, 2},
        {10, 0.0, 80, 2},  // a window without a rate falls back to twice the expiry
    };
    for (const auto& c : cases) {
        const uint32_t timeout = FrameTimeoutMs(c.frames, c.rate, 40);
        EXPECT_EQ(timeout, c.timeout) << c.frames << " " << c.rate;
        EXPECT_EQ(RetriesFor(timeout, 40), c.retries) << c.frames << " " << c.rate;
    }
}

TEST(ExportedParsers, RefuseNullAndShortInput)
{
    StreamInfo info;
    Buffer buffer;
    bool complete = false;
    EXPECT_EQ(ParseGVSPLeader(info, nullptr, 56, &buffer), GC_ERR_INVALID_PARAMETER);
    // 56 is the 20-byte header plus the 36-byte leader body, but the array holds only the header,
    // so the null buffer has to be refused before the body is read.
    EXPECT_EQ(ParseGVSPLeader(info, reinterpret_cast<const char*>(kExtendedHeader.data()), 56, nullptr),
              GC_ERR_INVALID_PARAMETER);
    const Bytes leader = Concat(kExtendedHeader, LeaderBody(0x0001));
    EXPECT_EQ(ParseGVSPLeader(info, reinterpret_cast<const char*>(leader.data()), leader.size() - 1, &buffer),
              GC_ERR_INVALID_PARAMETER);
    ASSERT_EQ(ParseGVSPLeader(info, reinterpret_cast<const char*>(leader.data()), leader.size(), &buffer),
              GC_ERR_SUCCESS);
    EXPECT_EQ(buffer.m_frameId, 0x0102030405060708u);
    // The same StreamInfo and Buffer go on from the leader, since the trailer is read by the
    // payload type stored there. It reuses the header, and with it the block id.
    const Bytes trailer = Concat(kExtendedHeader, {0, 0, 0, 1, 0, 0, 0, 4});
    EXPECT_EQ(ParseGVSPTrailer(info, reinterpret_cast<const char*>(trailer.data()), trailer.size() - 1, &buffer,
                               complete),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_FALSE(complete);
    EXPECT_EQ(ParseGVSPTrailer(info, reinterpret_cast<const char*>(trailer.data()), trailer.size(), &buffer,
                               complete),
              GC_ERR_SUCCESS);
    // No payload packet was parsed: the flag reports that the trailer was accepted, not that the
    // image data arrived.
    EXPECT_TRUE(complete);
}

// A raw block is whole only when its trailer's byte count or its leader's
// data size shows that every byte arrived.
TEST(RawBlock, WholeOnlyWhenATrailerOrALeaderSizeProvesIt)
{
    struct Case {
        const char* name;
        bool trailer;
        uint64_t deliveredHeight;  // the trailer's byte count
        uint64_t dataSize;         // from the leader, 0 when it gives none
        uint64_t filled;
        bool cutAtBufferEnd;
        bool whole;
    };
    // Trailer and size rows compare 4000 expected bytes with the filled count, so 2500 fails. A
    // block cut at the buffer's end fails even with equal counts. In the last row 0 filled equals
    // 0 expected, yet an unknown size must not pass as proof.
    const Case cases[] = {
        {"trailerAndEveryByte", true, 4000, 4000, 4000, false, true},
        {"trailerLastPacketsLost", true, 4000, 4000, 2500, false, false},
        {"trailerCutAtBufferEnd", true, 4000, 4000, 4000, true, false},
        {"noTrailerLeaderSizeFilled", false, 0, 4000, 4000, false, true},
        {"noTrailerLastPacketsLost", false, 0, 4000, 2500, false, false},
        {"noTrailerNoLeaderSize", false, 0, 0, 4000, false, false},
        {"noTrailerNothingArrived", false, 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        Buffer buffer;
        buffer.m_trailerReceived = c.trailer;
        buffer.m_deliveredImageHeight = c.deliveredHeight;
        buffer.m_dataSize = c.dataSize;
        buffer.m_sizeFilled = c.filled;
        buffer.m_dataLargerThanBuffer = c.cutAtBufferEnd;
        EXPECT_EQ(gvsp::RawBlockWhole(buffer), c.whole) << c.name;
    }
}

TEST(ExportedParsers, UpdateBufferInfoCountsLostBlocksAndPackets)
{
    StreamInfo info;
    // Going from block 5 to 8 skips 6 and 7, hence 2 missed images.
    info.m_lastBlockId = 5;
    info.m_extendedIds = true;
    Buffer buffer;
    buffer.m_frameId = 8;
    buffer.m_packetsOutstanding = 2;
    buffer.m_packetsReceived = 10;
    UpdateBufferInfo(info, &buffer);
    EXPECT_EQ(info.m_missedImageCount.load(), 2u);
    EXPECT_EQ(info.m_totalMissedImageCount.load(), 2u);
    // This block had 10 + 2 = 12 packets. Two missed blocks at that size make 24, and the 2 still
    // outstanding bring the total to 26.
    EXPECT_EQ(info.m_missedPacketCount.load(), 26u);
    EXPECT_EQ(info.m_lastBlockId, 8u);
}

} // namespace
