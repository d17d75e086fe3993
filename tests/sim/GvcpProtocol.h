#pragma once

#include <cstdint>
#include <span>
#include <vector>

// GigE Vision control protocol facts the simulated camera needs: command and
// acknowledge codes, status codes and the bootstrap register map.
namespace quarn::sim {

inline constexpr uint16_t kGvcpPort = 3956;
inline constexpr uint8_t kCommandKey = 0x42;
inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kMaxBody = 540;  // 576-byte datagram minus IP and UDP headers and the GVCP header

namespace flag {
inline constexpr uint8_t kAckRequired = 0x01;
inline constexpr uint8_t kAllowBroadcastAck = 0x10;  // DISCOVERY and FORCEIP
inline constexpr uint8_t kExtendedIds = 0x10;        // PACKETRESEND: 64-bit block identifier
inline constexpr uint8_t kScheduledAction = 0x80;    // ACTION: action time present
}  // namespace flag

namespace command {
inline constexpr uint16_t kDiscovery = 0x0002;
inline constexpr uint16_t kForceIp = 0x0004;
inline constexpr uint16_t kPacketResend = 0x0040;
inline constexpr uint16_t kReadReg = 0x0080;
inline constexpr uint16_t kWriteReg = 0x0082;
inline constexpr uint16_t kReadMem = 0x0084;
inline constexpr uint16_t kWriteMem = 0x0086;
inline constexpr uint16_t kPendingAck = 0x0089;  // acknowledge only
inline constexpr uint16_t kAction = 0x0100;
}  // namespace command

// Every command is answered with the acknowledge code one above its command code.
constexpr uint16_t AckCodeFor(uint16_t commandCode) { return static_cast<uint16_t>(commandCode + 1); }

namespace status {
inline constexpr uint16_t kSuccess = 0x0000;
inline constexpr uint16_t kPacketResend = 0x0100;
inline constexpr uint16_t kNotImplemented = 0x8001;
inline constexpr uint16_t kInvalidParameter = 0x8002;
inline constexpr uint16_t kInvalidAddress = 0x8003;
inline constexpr uint16_t kWriteProtect = 0x8004;
inline constexpr uint16_t kBadAlignment = 0x8005;
inline constexpr uint16_t kAccessDenied = 0x8006;
inline constexpr uint16_t kBusy = 0x8007;
inline constexpr uint16_t kLocalProblem = 0x8008;
inline constexpr uint16_t kInvalidHeader = 0x800E;
inline constexpr uint16_t kActionLate = 0x8016;
inline constexpr uint16_t kError = 0x8FFF;
}  // namespace status

// Bootstrap registers (byte addresses).
namespace reg {
inline constexpr uint32_t kVersion = 0x0000;
inline constexpr uint32_t kDeviceMode = 0x0004;
inline constexpr uint32_t kMacHigh = 0x0008;
inline constexpr uint32_t kMacLow = 0x000C;
inline constexpr uint32_t kInterfaceCapability = 0x0010;
inline constexpr uint32_t kInterfaceConfiguration = 0x0014;
inline constexpr uint32_t kCurrentIp = 0x0024;
inline constexpr uint32_t kCurrentMask = 0x0034;
inline constexpr uint32_t kCurrentGateway = 0x0044;
inline constexpr uint32_t kManufacturerName = 0x0048;  // 32 bytes
inline constexpr uint32_t kModelName = 0x0068;         // 32 bytes
inline constexpr uint32_t kDeviceVersion = 0x0088;     // 32 bytes
inline constexpr uint32_t kManufacturerInfo = 0x00A8;  // 48 bytes
inline constexpr uint32_t kSerialNumber = 0x00D8;      // 16 bytes
inline constexpr uint32_t kUserDefinedName = 0x00E8;   // 16 bytes
inline constexpr uint32_t kFirstUrl = 0x0200;          // 512 bytes
inline constexpr uint32_t kSecondUrl = 0x0400;         // 512 bytes
inline constexpr uint32_t kInterfaceCount = 0x0600;
inline constexpr uint32_t kPersistentIp = 0x064C;
inline constexpr uint32_t kPersistentMask = 0x065C;
inline constexpr uint32_t kPersistentGateway = 0x066C;
inline constexpr uint32_t kLinkSpeed = 0x0670;
inline constexpr uint32_t kMessageChannelCount = 0x0900;
inline constexpr uint32_t kStreamChannelCount = 0x0904;
inline constexpr uint32_t kActionSignalCount = 0x0908;
inline constexpr uint32_t kActionDeviceKey = 0x090C;
inline constexpr uint32_t kActiveLinkCount = 0x0910;
inline constexpr uint32_t kGvspCapability = 0x092C;
inline constexpr uint32_t kMessageChannelCapability = 0x0930;
inline constexpr uint32_t kGvcpCapability = 0x0934;
inline constexpr uint32_t kHeartbeatTimeout = 0x0938;
inline constexpr uint32_t kTickFrequencyHigh = 0x093C;
inline constexpr uint32_t kTickFrequencyLow = 0x0940;
inline constexpr uint32_t kTimestampControl = 0x0944;
inline constexpr uint32_t kTimestampValueHigh = 0x0948;
inline constexpr uint32_t kTimestampValueLow = 0x094C;
inline constexpr uint32_t kDiscoveryAckDelay = 0x0950;
inline constexpr uint32_t kGvcpConfiguration = 0x0954;
inline constexpr uint32_t kPendingTimeout = 0x0958;
inline constexpr uint32_t kSwitchoverKey = 0x095C;
inline constexpr uint32_t kGvspConfiguration = 0x0960;
inline constexpr uint32_t kPhysicalLinkCapability = 0x0964;
inline constexpr uint32_t kPhysicalLinkConfiguration = 0x0968;
inline constexpr uint32_t kScheduledActionQueueSize = 0x0970;
inline constexpr uint32_t kControlPrivilege = 0x0A00;
inline constexpr uint32_t kMessageChannelPort = 0x0B00;
inline constexpr uint32_t kMessageChannelAddress = 0x0B10;
inline constexpr uint32_t kMessageChannelTimeout = 0x0B14;
inline constexpr uint32_t kMessageChannelRetries = 0x0B18;
inline constexpr uint32_t kMessageChannelSourcePort = 0x0B1C;
inline constexpr uint32_t kStreamChannelPort = 0x0D00;  // stream channel 0; each further channel +0x40
inline constexpr uint32_t kStreamPacketSize = 0x0D04;
inline constexpr uint32_t kStreamPacketDelay = 0x0D08;
inline constexpr uint32_t kStreamDestination = 0x0D18;
inline constexpr uint32_t kStreamSourcePort = 0x0D1C;
inline constexpr uint32_t kStreamCapability = 0x0D20;
inline constexpr uint32_t kStreamConfiguration = 0x0D24;
inline constexpr uint32_t kStreamMaxBlockSizeHigh = 0x0D34;
inline constexpr uint32_t kStreamMaxBlockSizeLow = 0x0D38;
inline constexpr uint32_t kManifestTable = 0x9000;  // header word, reserved word, then 8-byte entries
inline constexpr uint32_t kActionGroupKey0 = 0x9800;  // signal i: +0x10 * i
inline constexpr uint32_t kActionGroupMask0 = 0x9804;
inline constexpr uint32_t kManufacturerArea = 0xA000;
}  // namespace reg

// Bits of the control channel privilege register.
namespace ccp {
inline constexpr uint32_t kExclusive = 0x1;
inline constexpr uint32_t kControl = 0x2;
inline constexpr uint32_t kSwitchoverEnable = 0x4;
}  // namespace ccp

// Bits of the GVCP capability and configuration registers used here.
namespace gvcpbit {
inline constexpr uint32_t kCapUserDefinedName = 0x80000000;
inline constexpr uint32_t kCapSerialNumber = 0x40000000;
inline constexpr uint32_t kCapHeartbeatDisable = 0x20000000;
inline constexpr uint32_t kCapLinkSpeed = 0x10000000;
inline constexpr uint32_t kCapCcpApplicationPort = 0x08000000;
inline constexpr uint32_t kCapManifestTable = 0x04000000;
inline constexpr uint32_t kCapDiscoveryAckDelay = 0x01000000;
inline constexpr uint32_t kCapDiscoveryAckDelayWritable = 0x00800000;
inline constexpr uint32_t kCapScheduledAction = 0x00020000;
inline constexpr uint32_t kCapAction = 0x00000040;
inline constexpr uint32_t kCapPendingAck = 0x00000020;
inline constexpr uint32_t kCapPacketResend = 0x00000004;
inline constexpr uint32_t kCapWriteMem = 0x00000002;
inline constexpr uint32_t kCapConcatenation = 0x00000001;
inline constexpr uint32_t kConfigHeartbeatDisable = 0x00000001;
inline constexpr uint32_t kConfigPendingAckEnable = 0x00000002;
}  // namespace gvcpbit

// Body an acknowledge carries when a command fails with a status: READREG returns no
// values, READMEM only the echoed address, WRITEREG and WRITEMEM an index of 0.
std::vector<uint8_t> ErrorAckBody(uint16_t commandCode, std::span<const uint8_t> commandBody);

}  // namespace quarn::sim
