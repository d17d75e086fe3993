/*
 * Turns GVCP commands into byte messages and checks and decodes the answers. Each builder starts
 * with Command, which writes the 8-byte header, then appends its body through ByteWriter and hands
 * the finished buffer out with Take. Incoming data goes the other way through ByteReader, so short
 * datagrams are refused instead of read past their end. Status values are looked up in one table
 * that supplies both the GenTL code and the printable name.
 */
#include "producer/gvcp/GvcpPacket.h"

#include <algorithm>
#include <iterator>

namespace GenTL {
namespace gvcp {

namespace {

// Appends fields in network byte order: the wider writers split a value into halves, high half
// first, until U8 stores single bytes. U16(0x0F74) therefore appends 0F, then 74, on any host.
class ByteWriter {
public:
    explicit ByteWriter(size_t reserve) { m_bytes.reserve(reserve); }
    void U8(uint8_t value) { m_bytes.push_back(value); }
    void U16(uint16_t value)
    {
        U8(static_cast<uint8_t>(value >> 8));
        U8(static_cast<uint8_t>(value));
    }
    void U32(uint32_t value)
    {
        U16(static_cast<uint16_t>(value >> 16));
        U16(static_cast<uint16_t>(value));
    }
    void U64(uint64_t value)
    {
        U32(static_cast<uint32_t>(value >> 32));
        U32(static_cast<uint32_t>(value));
    }
    void Bytes(const void* data, size_t count)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), bytes, bytes + count);
    }
    void Zeros(size_t count) { m_bytes.insert(m_bytes.end(), count, 0); }
    // Moves the buffer out instead of copying it, so this is the last call on a writer.
    Message Take() { return std::move(m_bytes); }

private:
    Message m_bytes;
};

// Writes key, flags, command, body length and request identifier, 8 bytes in all. The length is
// fixed here, before the body exists, so the caller must append exactly bodyLength bytes;
// otherwise the header would not match the message.
ByteWriter Command(uint8_t flags, uint16_t command, size_t bodyLength, uint16_t requestId)
{
    ByteWriter writer(kHeaderSize + bodyLength);
    writer.U8(kKey);
    writer.U8(flags);
    writer.U16(command);
    writer.U16(static_cast<uint16_t>(bodyLength));
    writer.U16(requestId);
    return writer;
}

struct StatusEntry {
    uint32_t status;
    int32_t code;
    const char* name;
};

// GVCP status values of the GigE Vision standard, the GenTL code each becomes
// and the standard's name for it.
constexpr StatusEntry kStatusTable[] = {
    {0x0000, 0, "GEV_STATUS_SUCCESS"},
    {0x0100, -10000, "GEV_STATUS_PACKET_RESEND"},
    {0x8001, -1003, "GEV_STATUS_NOT_IMPLEMENTED"},
    {0x8002, -1009, "GEV_STATUS_INVALID_PARAMETER"},
    {0x8003, -1015, "GEV_STATUS_INVALID_ADDRESS"},
    {0x8004, -1005, "GEV_STATUS_WRITE_PROTECT"},
    {0x8005, -1015, "GEV_STATUS_BAD_ALIGNMENT"},
    {0x8006, -1005, "GEV_STATUS_ACCESS_DENIED"},
    {0x8007, -1022, "GEV_STATUS_BUSY"},
    {0x8008, -10000, "GEV_STATUS_LOCAL_PROBLEM"},
    {0x8009, -10000, "GEV_STATUS_MSG_MISMATCH"},
    {0x800A, -10000, "GEV_STATUS_INVALID_PROTOCOL"},
    {0x800B, -1008, "GEV_STATUS_NO_MSG"},
    {0x800C, -1014, "GEV_STATUS_PACKET_UNAVAILABLE"},
    {0x800D, -10000, "GEV_STATUS_DATA_OVERRUN"},
    {0x800E, -1009, "GEV_STATUS_INVALID_HEADER"},
    {0x800F, -1001, "GEV_STATUS_WRONG_CONFIG"},
    {0x8010, -1014, "GEV_STATUS_PACKET_NOT_YET_AVAILABLE"},
    {0x8011, -1021, "GEV_STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY"},
    {0x8012, -1021, "GEV_STATUS_PACKET_REMOVED_FROM_MEMORY"},
    {0x8013, -10000, "GEV_STATUS_NO_REF_TIME"},
    {0x8014, -1014, "GEV_STATUS_PACKET_TEMPORARILY_UNAVAILABLE"},
    {0x8015, -1016, "GEV_STATUS_OVERFLOW"},
    {0x8016, -1011, "GEV_STATUS_ACTION_LATE"},
};
constexpr int32_t kUnknownStatusCode = -1001;

// Returns null for a status the table lacks; ToGCError and StatusName each put their own fallback
// in its place.
const StatusEntry* FindStatus(uint32_t status)
{
    const auto found = std::find_if(std::begin(kStatusTable), std::end(kStatusTable),
                                    [status](const StatusEntry& entry) { return entry.status == status; });
    return found != std::end(kStatusTable) ? found : nullptr;
}

} // namespace

// Reads all four fields first and checks the reader once. The result goes through a local header,
// so out keeps its old content when the datagram is too short.
bool ParseAckHeader(const void* data, size_t size, AckHeader& out)
{
    ByteReader reader(data, size);
    AckHeader header;
    header.status = reader.U16();
    header.acknowledge = reader.U16();
    header.length = reader.U16();
    header.ackId = reader.U16();
    if (!reader.Ok())
        return false;
    out = header;
    return true;
}

bool ParsePendingTime(const void* data, size_t size, uint16_t& milliseconds)
{
    AckHeader header;
    if (!ParseAckHeader(data, size, header) || header.acknowledge != kPendingAck || header.length < 4)
        return false;
    // The header's length field is only the sender's claim. Sub also requires that the 4 body
    // bytes really arrived, so a datagram below 12 bytes fails here even if its header announces
    // 4.
    ByteReader body = ByteReader(data, size).Sub(kHeaderSize, 4);
    // The body's first 2 bytes are skipped; the time in milliseconds is in the last 2.
    body.Skip(2);
    uint16_t time = body.U16();
    if (!body.Ok())
        return false;
    milliseconds = time;
    return true;
}

bool IsDiscoveryAck(const void* data, size_t size, uint16_t requestId)
{
    AckHeader header;
    // The size test allows trailing bytes, but the header must announce exactly 248. Comparing the
    // identifier keeps out late answers to an earlier discovery with another identifier.
    return size >= kDiscoveryAckSize && ParseAckHeader(data, size, header) && header.status == 0 &&
           header.acknowledge == kDiscoveryAck && header.length == kDiscoveryPayloadSize &&
           header.ackId == requestId;
}

std::string PayloadText(const uint8_t* payload, size_t offset, size_t width)
{
    // Subtracting offset only after it has been checked keeps the range test from wrapping. A
    // field that does not fit gives an empty text.
    if (offset > kDiscoveryPayloadSize || width > kDiscoveryPayloadSize - offset)
        return {};
    const char* start = reinterpret_cast<const char*>(payload + offset);
    // A text that fills its whole field has no NUL; the search then stops at width and all
    // characters are taken.
    const char* end = std::find(start, start + width, '\0');
    return std::string(start, end);
}

// The payload must hold kDiscoveryPayloadSize bytes, since the reader takes that size for granted.
// An offset too close to the end gives 0, which cannot be told from a stored 0.
uint32_t PayloadU32(const uint8_t* payload, size_t offset)
{
    ByteReader reader(payload, kDiscoveryPayloadSize);
    reader.Skip(offset);
    return reader.U32();
}

uint16_t PayloadU16(const uint8_t* payload, size_t offset)
{
    ByteReader reader(payload, kDiscoveryPayloadSize);
    reader.Skip(offset);
    return reader.U16();
}

size_t RoundUpToWord(size_t size)
{
    // For 5 this gives 5 - 1 + 4 = 8; 8 stays 8 and 0 stays 0.
    return size % 4 == 0 ? size : size - size % 4 + 4;
}

Message BuildDiscovery(uint8_t flags, uint16_t requestId)
{
    return Command(flags, kDiscoveryCmd, 0, requestId).Take();
}

Message BuildReadReg(uint16_t requestId, uint32_t address)
{
    return BuildReadRegBlock(requestId, address, 1);
}

// The body is a list of addresses 4 bytes apart: start 0x0D34 with count 2 asks for 0x0D34 and
// 0x0D38. The caller keeps count within kMaxReadRegCount, as nothing here limits it.
Message BuildReadRegBlock(uint16_t requestId, uint32_t start, size_t count)
{
    ByteWriter writer = Command(kFlagAckRequired, kReadRegCmd, 4 * count, requestId);
    for (size_t i = 0; i < count; ++i)
        writer.U32(start + static_cast<uint32_t>(4 * i));
    return writer.Take();
}

Message BuildWriteReg(uint16_t requestId, uint32_t address, uint32_t value)
{
    ByteWriter writer = Command(kFlagAckRequired, kWriteRegCmd, 8, requestId);
    writer.U32(address);
    writer.U32(value);
    return writer.Take();
}

Message BuildWriteRegBlock(uint16_t requestId, uint32_t start, const uint32_t* words, size_t count)
{
    ByteWriter writer = Command(kFlagAckRequired, kWriteRegCmd, 8 * count, requestId);
    for (size_t i = 0; i < count; ++i) {
        writer.U32(start + static_cast<uint32_t>(4 * i));
        // The address is converted to network order but the word is not, so callers supply words
        // already in the byte order the camera expects. BuildWriteReg, in contrast, converts its
        // value.
        writer.Bytes(&words[i], 4);
    }
    return writer.Take();
}

Message BuildReadMem(uint16_t requestId, uint32_t address, size_t size)
{
    ByteWriter writer = Command(kFlagAckRequired, kReadMemCmd, 8, requestId);
    writer.U32(address);
    writer.U16(0);
    // The count field has 16 bits and carries the rounded size, so the answer can hold up to 3
    // bytes more than were asked for.
    writer.U16(static_cast<uint16_t>(RoundUpToWord(size)));
    return writer.Take();
}

Message BuildWriteMem(uint16_t requestId, uint32_t address, const char* data, size_t size)
{
    // The body is the address plus whole words. Five data bytes become 8 with three zeros behind
    // them, and the announced length is 4 + 8 = 12. The zeros are written to the camera too, over
    // whatever follows the data there.
    const size_t count = RoundUpToWord(size);
    ByteWriter writer = Command(kFlagAckRequired, kWriteMemCmd, 4 + count, requestId);
    writer.U32(address);
    if (size > 0)
        writer.Bytes(data, size);
    writer.Zeros(count - size);
    return writer.Take();
}

Message BuildForceIp(uint16_t requestId, uint16_t macHigh, uint32_t macLow, uint32_t ip, uint32_t mask,
                     uint32_t gateway)
{
    // The 56 bytes are 2 + 2 + 4 for the MAC part, then three groups of 12 zeros and a 4-byte
    // value: address, mask and gateway. The values are taken in host order, since U32 converts
    // them.
    ByteWriter writer = Command(kFlagAckRequired | kFlagBroadcastAck, kForceIpCmd, 56, requestId);
    writer.U16(0);
    writer.U16(macHigh);
    writer.U32(macLow);
    writer.Zeros(12);
    writer.U32(ip);
    writer.Zeros(12);
    writer.U32(mask);
    writer.Zeros(12);
    writer.U32(gateway);
    return writer.Take();
}

Message BuildPacketResend(uint16_t requestId, uint64_t blockId, uint32_t firstPacket, uint32_t lastPacket,
                          bool extendedIds)
{
    // No acknowledge flag is set: the answer to a resend request is the stream packets themselves.
    // With extended identifiers the 16-bit block field stays 0 and the full 64-bit identifier
    // follows the packet range, which makes the body 20 bytes instead of 12.
    ByteWriter writer = Command(extendedIds ? kFlagExtendedIds : 0, kPacketResendCmd, extendedIds ? 20 : 12,
                                requestId);
    writer.U16(0);
    writer.U16(extendedIds ? 0 : static_cast<uint16_t>(blockId));
    writer.U32(firstPacket);
    writer.U32(lastPacket);
    if (extendedIds)
        writer.U64(blockId);
    return writer.Take();
}

Message BuildAction(uint16_t requestId, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                    uint64_t actionTime)
{
    // An action time of 0 means no schedule: the flag and the 8-byte time are both left out. Flag,
    // length and time field depend on this one value so that they cannot disagree.
    const bool scheduled = actionTime != 0;
    ByteWriter writer = Command(scheduled ? kFlagAckRequired | kFlagScheduledAction : kFlagAckRequired,
                                kActionCmd, scheduled ? 20 : 12, requestId);
    writer.U32(deviceKey);
    writer.U32(groupKey);
    writer.U32(groupMask);
    if (scheduled)
        writer.U64(actionTime);
    return writer.Take();
}

int32_t ToGCError(uint32_t status)
{
    const StatusEntry* entry = FindStatus(status);
    // A status outside the table becomes the general code -1001, so it is still reported as an
    // error.
    return entry != nullptr ? entry->code : kUnknownStatusCode;
}

const char* StatusName(uint32_t status)
{
    const StatusEntry* entry = FindStatus(status);
    return entry != nullptr ? entry->name : "an unknown status";
}

} // namespace gvcp
} // namespace GenTL
