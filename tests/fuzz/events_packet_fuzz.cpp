// Feeds arbitrary datagrams to the check that admits a message-channel
// datagram as an EVENT or EVENTDATA packet, and to the acknowledge builder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "producer/events/EventPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace GenTL::eventpacket;
    EventHeader header;
    if (!ParseEventHeader(data, size, header)) {
        return 0;
    }
    // An admitted packet holds its whole header and the payload its length field names.
    if (size < kHeaderSize || kHeaderSize + header.length > size || data[0] != kCommandKey) {
        std::abort();
    }
    const AckBytes ack = BuildEventAck(header);
    if (ack[3] != static_cast<uint8_t>(header.command + 1) || ack[7] != data[7] || ack[6] != data[6]) {
        std::abort();
    }
    return 0;
}
