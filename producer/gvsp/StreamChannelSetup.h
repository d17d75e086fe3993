#pragma once
// Steps of a stream channel's set-up over GVCP that the stream channels share:
// control check, packet-size test, firewall traversal, block-id width,
// inter-packet expiry and frame time-out, packet-resend capability, and the
// camera side of a stop.
#include <cstdint>

#include "producer/gvsp/IHALGvsp.h"

// The camera's GVSP capability register as read; 0 = not read yet.
using GvspCapabilities = uint32_t;

namespace GenTL {

class IHALGev;

namespace streamreg {
constexpr uint32_t kVersion = 0x0000;
constexpr uint32_t kGvspCapability = 0x092C;
constexpr uint32_t kGvcpCapability = 0x0934;
constexpr uint32_t kTickFrequencyHigh = 0x093C;
constexpr uint32_t kTickFrequencyLow = 0x0940;
constexpr uint32_t kGvspConfiguration = 0x0960;
constexpr uint32_t kPort = 0x0D00;
constexpr uint32_t kPacketSize = 0x0D04;
constexpr uint32_t kPacketDelay = 0x0D08;
constexpr uint32_t kDestination = 0x0D18;
constexpr uint32_t kSourcePort = 0x0D1C;

constexpr uint32_t kCapSourcePort = 0x80000000;
constexpr uint32_t kCapLegacyBlockId = 0x40000000;
constexpr uint32_t kConfigExtendedIds = 0x40000000;
constexpr uint32_t kFireTestPacket = 0x80000000;
constexpr uint32_t kDoNotFragment = 0x40000000;
constexpr uint32_t kGvcpCapPacketResend = 0x00000004;
constexpr int32_t kMulticastGroup = static_cast<int32_t>(0xEF0A0A0Au);  // 239.10.10.10
} // namespace streamreg

// True when the access mode lets this host write the stream channel registers.
bool HasControl(int32_t accessMode);
// The camera side of a stop: clears the stream channel port when this host has
// control. A time-out is logged and let pass (the camera may be gone); another
// failure is returned.
int32_t ClearStreamChannelPort(IHALGev* gev, void* hDevice, int32_t accessMode);

int32_t TestPacketSize(IHALGev* gev, void* hDevice, StreamHandle& stream, uint32_t& packetSize, bool automatic);
int32_t TraverseFirewall(IHALGev* gev, void* hDevice, StreamHandle& stream, GvspCapabilities capabilities);
// Without control (a listener on a channel another host set up) the camera's
// current block-id width is followed: nothing is written and a legacy request
// cannot change it.
int32_t ConfigureExtendedIdHelper(IHALGev* gev, void* hDevice, bool legacy, bool& extended, uint32_t& version,
                                  GvspCapabilities& capabilities, bool control = true);
void CalculateInterPacketExpiry(IHALGev* gev, void* hDevice, uint32_t& expiry);
void CalculateInterPacketExpiry(IHALGev* gev, void* hDevice, uint64_t frames, double rate, uint32_t& frameTimeout,
                                uint32_t& expiry, uint32_t& retries);
int32_t GetCameraPacketResendSupport(IHALGev* gev, void* hDevice, bool& supported);

// Pure parts of the timing rules, for the functions above and for tests.
uint32_t ExpiryFromDelay(uint32_t delayTicks, uint64_t tickFrequency);
// Frame time-out for a window of frames (0: none) at a rate (0: none), given the expiry.
uint32_t FrameTimeoutMs(uint64_t frames, double rate, uint32_t expiry);
uint32_t RetriesFor(uint32_t frameTimeout, uint32_t expiry);

} // namespace GenTL
