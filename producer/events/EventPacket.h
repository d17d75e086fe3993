#pragma once
// Wire facts of the GigE Vision message channel: the EVENT and EVENTDATA
// commands a camera sends, the check that admits a datagram as one of them,
// and the acknowledge the host returns when the camera asks for it.
#include <array>
#include <cstddef>
#include <cstdint>

namespace GenTL {
namespace eventpacket {

// The largest datagram the channel receives and the size of each of its buffers.
constexpr size_t kMaxPacketSize = 576;
constexpr size_t kHeaderSize = 8;
constexpr uint8_t kCommandKey = 0x42;
constexpr uint8_t kFlagAckRequired = 0x01;
constexpr uint8_t kFlagExtendedIds = 0x10;

constexpr uint16_t kEventCmd = 0x00C0;
constexpr uint16_t kEventAck = 0x00C1;
constexpr uint16_t kEventDataCmd = 0x00C2;
constexpr uint16_t kEventDataAck = 0x00C3;

struct EventHeader {
    uint8_t flags = 0;
    uint16_t command = 0;
    uint16_t length = 0;
    uint16_t requestId = 0;

    bool AckRequired() const { return (flags & kFlagAckRequired) != 0; }
    uint16_t AckCode() const { return static_cast<uint16_t>(command + 1); }
};

// True when the datagram is a whole EVENT or EVENTDATA command: at least the
// 8-byte header, the command key, one of the two commands and a length field
// that the datagram holds. out is filled only then.
bool ParseEventHeader(const void* data, size_t size, EventHeader& out);

using AckBytes = std::array<uint8_t, kHeaderSize>;

// EVENT_ACK or EVENTDATA_ACK for a received command: status 0, the command's
// acknowledge code, no payload, its request ID as acknowledge ID.
AckBytes BuildEventAck(const EventHeader& header);

} // namespace eventpacket
} // namespace GenTL
