// Feeds arbitrary datagrams to the acknowledge readers of the GVCP layer.
#include <cstddef>
#include <cstdint>

#include "producer/gvcp/GvcpPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace GenTL::gvcp;
    AckHeader header;
    if (ParseAckHeader(data, size, header)) {
        // The reader is narrowed to the length the header claims, which may differ from the bytes
        // received. The loop tests Ok() too, since a tail shorter than four bytes cannot be read
        // as a U32.
        ByteReader body = ByteReader(data, size).Sub(kHeaderSize, header.length);
        while (body.Ok() && body.Remaining() > 0)
            body.U32();
    }
    uint16_t milliseconds = 0;
    ParsePendingTime(data, size, milliseconds);
    // The field readers below take no size, so they may run only after this check has accepted the
    // datagram.
    if (IsDiscoveryAck(data, size, header.ackId)) {
        const uint8_t* payload = data + kHeaderSize;
        PayloadText(payload, discovery::kSerialNumber, discovery::kShortTextWidth);
        PayloadText(payload, discovery::kModel, discovery::kLongTextWidth);
        PayloadU32(payload, discovery::kCurrentIp);
        PayloadU16(payload, discovery::kMacHigh);
    }
    return 0;
}
