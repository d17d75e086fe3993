#pragma once
// Wire layout of the GigE Vision control protocol: command builders, the
// bounds-checked reader every received datagram goes through, acknowledge
// header parsing and the status-to-error table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "producer/gvcp/ByteReader.h"

namespace GenTL {
namespace gvcp {

constexpr uint16_t kPort = 3956;
constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxMessageSize = 548;
constexpr size_t kMaxReadRegCount = 135;  // 8 + 4 * 135 = 548
constexpr size_t kMaxWriteRegCount = 67;  // 8 + 8 * 67 = 544
constexpr size_t kMaxMemBytes = 536;      // 8 + 4 + 536 = 548
constexpr size_t kDiscoveryPayloadSize = 248;
constexpr size_t kDiscoveryAckSize = kHeaderSize + kDiscoveryPayloadSize;
constexpr size_t kPendingAckSize = 12;

constexpr uint8_t kKey = 0x42;
constexpr uint8_t kFlagAckRequired = 0x01;
constexpr uint8_t kFlagBroadcastAck = 0x10;
constexpr uint8_t kFlagExtendedIds = 0x10;
constexpr uint8_t kFlagScheduledAction = 0x80;

enum Code : uint16_t {
    kDiscoveryCmd = 0x0002,
    kDiscoveryAck = 0x0003,
    kForceIpCmd = 0x0004,
    kForceIpAck = 0x0005,
    kPacketResendCmd = 0x0040,
    kReadRegCmd = 0x0080,
    kReadRegAck = 0x0081,
    kWriteRegCmd = 0x0082,
    kWriteRegAck = 0x0083,
    kReadMemCmd = 0x0084,
    kReadMemAck = 0x0085,
    kWriteMemCmd = 0x0086,
    kWriteMemAck = 0x0087,
    kPendingAck = 0x0089,
    kActionCmd = 0x0100,
    kActionAck = 0x0101,
};

// Offsets inside the 248-byte discovery-acknowledge payload.
namespace discovery {
constexpr size_t kMacHigh = 10;
constexpr size_t kMacLow = 12;
constexpr size_t kCurrentIpConfig = 20;
constexpr size_t kCurrentIp = 36;
constexpr size_t kSubnetMask = 52;
constexpr size_t kGateway = 68;
constexpr size_t kManufacturer = 72;
constexpr size_t kModel = 104;
constexpr size_t kDeviceVersion = 136;
constexpr size_t kSerialNumber = 216;
constexpr size_t kUserDefinedName = 232;
constexpr size_t kLongTextWidth = 32;
constexpr size_t kShortTextWidth = 16;
} // namespace discovery

using Message = std::vector<uint8_t>;

struct AckHeader {
    uint16_t status = 0;
    uint16_t acknowledge = 0;
    uint16_t length = 0;
    uint16_t ackId = 0;
};

// False when fewer than 8 bytes arrived.
bool ParseAckHeader(const void* data, size_t size, AckHeader& out);
// The time to completion of a pending acknowledge; false unless the datagram
// is a whole pending acknowledge.
bool ParsePendingTime(const void* data, size_t size, uint16_t& milliseconds);
// A discovery acknowledge is taken only whole, with status success, the
// discovery acknowledge code, the payload length and the request identifier.
bool IsDiscoveryAck(const void* data, size_t size, uint16_t requestId);

// Text field: characters up to the first NUL, at most width.
std::string PayloadText(const uint8_t* payload, size_t offset, size_t width);
uint32_t PayloadU32(const uint8_t* payload, size_t offset);
uint16_t PayloadU16(const uint8_t* payload, size_t offset);

// The byte count a memory command carries: size rounded up to a multiple of 4.
size_t RoundUpToWord(size_t size);

Message BuildDiscovery(uint8_t flags, uint16_t requestId);
Message BuildReadReg(uint16_t requestId, uint32_t address);
Message BuildReadRegBlock(uint16_t requestId, uint32_t start, size_t count);
Message BuildWriteReg(uint16_t requestId, uint32_t address, uint32_t value);
// Each word goes on the wire exactly as it lies in memory.
Message BuildWriteRegBlock(uint16_t requestId, uint32_t start, const uint32_t* words, size_t count);
Message BuildReadMem(uint16_t requestId, uint32_t address, size_t size);
Message BuildWriteMem(uint16_t requestId, uint32_t address, const char* data, size_t size);
Message BuildForceIp(uint16_t requestId, uint16_t macHigh, uint32_t macLow, uint32_t ip, uint32_t mask,
                     uint32_t gateway);
Message BuildPacketResend(uint16_t requestId, uint64_t blockId, uint32_t firstPacket, uint32_t lastPacket,
                          bool extendedIds);
Message BuildAction(uint16_t requestId, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                    uint64_t actionTime);

// GVCP status to GenTL error code.
int32_t ToGCError(uint32_t status);
// The GigE Vision name of a GVCP status, such as "GEV_STATUS_ACCESS_DENIED".
const char* StatusName(uint32_t status);

} // namespace gvcp
} // namespace GenTL
