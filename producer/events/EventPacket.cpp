/*
 * Checks a received datagram's 8-byte header, and builds the 8-byte acknowledge from the header
 * that the check filled in.
 */
#include "producer/events/EventPacket.h"

#include "producer/gvcp/GvcpPacket.h"

namespace GenTL {
namespace eventpacket {

bool ParseEventHeader(const void* data, size_t size, EventHeader& out)
{
    if (data == nullptr || size < kHeaderSize) {
        return false;
    }
    gvcp::ByteReader reader(data, size);
    const uint8_t key = reader.U8();
    // Fields are read into a local header, so out keeps its old contents on every failure path.
    EventHeader header;
    header.flags = reader.U8();
    header.command = reader.U16();
    header.length = reader.U16();
    header.requestId = reader.U16();
    if (!reader.Ok() || key != kCommandKey) {
        return false;
    }
    if (header.command != kEventCmd && header.command != kEventDataCmd) {
        return false;
    }
    // With a length field of 16, the datagram needs at least 8 + 16 = 24 bytes; surplus bytes are
    // accepted.
    if (header.length > reader.Remaining()) {
        return false;
    }
    out = header;
    return true;
}

AckBytes BuildEventAck(const EventHeader& header)
{
    const uint16_t ack = header.AckCode();
    // Fields are written high byte first: command 0x00C0 gives acknowledge code 0x00C1, sent as
    // 0x00, 0xC1.
    return AckBytes{0,
                    0,
                    static_cast<uint8_t>(ack >> 8),
                    static_cast<uint8_t>(ack),
                    0,
                    0,
                    static_cast<uint8_t>(header.requestId >> 8),
                    static_cast<uint8_t>(header.requestId)};
}

} // namespace eventpacket
} // namespace GenTL
