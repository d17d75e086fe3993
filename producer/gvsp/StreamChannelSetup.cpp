/*
 * Prepares a camera's stream channel through its registers and derives the receive timing from
 * what they answer. Packet size and firewall traversal also use the stream's own socket, so it
 * must be open before they run. The block id helper settles whether extended ids are in use,
 * changing the camera only when the caller has control. The timing functions build on each other:
 * packet delay gives the expiry, expiry and frame rate give the frame timeout, and both give the
 * retry count. Failures come back as GC_ERR codes, except in the timing part, which logs them and
 * goes on with fallback values.
 */
#include "producer/gvsp/StreamChannelSetup.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstring>
#include <string>

#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/HLogger.h"
#include "quarntl/GenTL.h"
#include "producer/gvcp/GvcpHandles.h"
#include "producer/gvcp/IHALGev.h"
#include "producer/gvsp/GvspSocket.h"

namespace GenTL {
namespace {

// Must stay in descending order: the search stops at the first size that arrives, which is then
// the largest working one.
constexpr uint32_t kAutoSizes[] = {9000, 7500, 6000, 4500, 3000, 1500, 576};
constexpr int32_t kTestPacketWaitMs = 100;
constexpr uint32_t kMinimumExpiryMs = 40;

// Waits for the camera's test packet; its content is not examined.
int32_t AwaitTestPacket(StreamHandle& stream, uint32_t size)
{
    // Small sizes, including a manual request of 0, still get a 64-byte buffer to receive into.
    std::string scratch(size < 64 ? 64 : size, '\0');
    int32_t received = 0;
    return stream.m_pSocket->GetNextResult(scratch.data(), static_cast<int32_t>(scratch.size()), received,
                                           kTestPacketWaitMs);
}

void LogRead(const char* textTemplate, const char* address, int32_t status)
{
    HLogger::Error(loc::al(textTemplate, {address}).c_str(), status);
}

// A non-finite result, or one beyond 32 bits, becomes the largest value.
uint32_t ClampMs(double value)
{
    // Written as a negation so that NaN, which fails every comparison, gives 0 together with the
    // negative values.
    if (!(value >= 0.0))
        return 0;
    // Converting a double beyond the range of uint32_t is undefined, so the limit is tested before
    // the cast.
    if (!std::isfinite(value) || value >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

} // namespace

bool HasControl(int32_t accessMode)
{
    return accessMode == DEVICE_ACCESS_CONTROL || accessMode == DEVICE_ACCESS_EXCLUSIVE;
}

// Closes the stream channel by writing 0 to its port register. Without control nothing is written
// and the call succeeds, since the camera takes such writes from the controlling application.
int32_t ClearStreamChannelPort(IHALGev* gev, void* hDevice, int32_t accessMode)
{
    if (gev == nullptr)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    if (!HasControl(accessMode))
        return GC_ERR_SUCCESS;
    const int32_t code = gev->WriteReg(hDevice, streamreg::kPort, 0);
    // A time-out is logged but counts as success, so a camera that no longer answers does not make
    // stopping fail.
    if (code == GC_ERR_TIMEOUT) {
        HLogger::Error("GenTL::HALGvsp::Stop WriteReg Timed out SCP", code);
        return GC_ERR_SUCCESS;
    }
    if (code != GC_ERR_SUCCESS)
        HLogger::Error("GenTL::HALGvsp::Stop WriteReg SCP", code);
    return code;
}

// The register write itself makes the camera fire the test packet, and the wait on the stream
// socket shows whether it got through unfragmented. Manual mode tries the low 16 bits of
// packetSize once. Automatic mode walks down kAutoSizes and changes packetSize only when a size
// has worked.
int32_t TestPacketSize(IHALGev* gev, void* hDevice, StreamHandle& stream, uint32_t& packetSize, bool automatic)
{
    if (!automatic) {
        const uint32_t value = (packetSize & 0xFFFF) | streamreg::kFireTestPacket | streamreg::kDoNotFragment;
        int32_t code = gev->WriteReg(hDevice, streamreg::kPacketSize, value);
        if (code != GC_ERR_SUCCESS)
            return GENTL_CHAIN(code, "sending a test packet to device failed");
        code = AwaitTestPacket(stream, packetSize & 0xFFFF);
        if (code != GC_ERR_SUCCESS)
            return GENTL_CHAIN(code, "test packet failed. Could be because mtu is < than that of the device");
        return GC_ERR_SUCCESS;
    }
    for (uint32_t size : kAutoSizes) {
        int32_t code = gev->WriteReg(hDevice, streamreg::kPacketSize,
                                     size | streamreg::kFireTestPacket | streamreg::kDoNotFragment);
        // A failed write ends the search, whereas a packet that does not arrive only moves it on
        // to the next smaller size.
        if (code != GC_ERR_SUCCESS)
            return GENTL_CHAIN(code,
                               "auto packet size test sent a test packet to device but it failed. Sent packet size was " +
                                   std::to_string(size));
        if (AwaitTestPacket(stream, size) != GC_ERR_SUCCESS)
            continue;
        packetSize = size;
        // The size is written again without the fire bit, so that this write sets the size without
        // asking for another test packet.
        const uint32_t keep = size | streamreg::kDoNotFragment;
        code = gev->WriteReg(hDevice, streamreg::kPacketSize, keep);
        if (code != GC_ERR_SUCCESS)
            return GENTL_CHAIN(code, "failed to set the datastream register to the max packetsize of " +
                                         std::to_string(keep));
        return GC_ERR_SUCCESS;
    }
    return GENTL_CHAIN(GC_ERR_ERROR, "failed to find a working packet size");
}

// Sends four zero bytes from the receiving socket to the port the camera streams from. A stateful
// firewall then takes the incoming stream for the answer to this datagram and lets it pass.
int32_t TraverseFirewall(IHALGev* gev, void* hDevice, StreamHandle& stream, GvspCapabilities capabilities)
{
    if ((capabilities & streamreg::kCapSourcePort) == 0)
        return RecordReplaceDefault(GC_ERR_NOT_AVAILABLE);
    if (hDevice == nullptr)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    uint32_t sourcePort = 0;
    int32_t code = gev->ReadReg(hDevice, streamreg::kSourcePort, sourcePort);
    if (code != GC_ERR_SUCCESS) {
        LogRead("anonymous::TraverseFirewall ReadReg {0}", "3356", code);
        return code;
    }
    sockaddr_in camera{};
    camera.sin_family = AF_INET;
    // The address is stored unconverted, so CameraAddress must deliver it in network byte order;
    // only the port goes through htons.
    camera.sin_addr.s_addr = static_cast<DeviceHandle*>(hDevice)->CameraAddress();
    camera.sin_port = htons(static_cast<uint16_t>(sourcePort & 0xFFFF));
    const char zeros[4] = {};
    code = stream.m_pSocket->Send(zeros, sizeof zeros, camera);
    if (code != GC_ERR_SUCCESS)
        HLogger::Error("anonymous::TraverseFirewall stream.m_pSocket->Send", code);
    return code;
}

int32_t ConfigureExtendedIdHelper(IHALGev* gev, void* hDevice, bool legacy, bool& extended, uint32_t& version,
                                  GvspCapabilities& capabilities, bool control)
{
    int32_t code = GC_ERR_SUCCESS;
    // Zero means not read yet, here and for capabilities. Both are references, so a caller that
    // keeps the values saves the reads next time.
    if (version == 0 && (code = gev->ReadReg(hDevice, streamreg::kVersion, version)) != GC_ERR_SUCCESS) {
        HLogger::Error(loc::al("GenTL::HALGvsp::ConfigureExtendedId ReadReg m_gevVersion = {0} with err",
                               {std::to_string(version).c_str()})
                           .c_str(),
                       code);
        return code;
    }
    if (capabilities == 0 &&
        (code = gev->ReadReg(hDevice, streamreg::kGvspCapability, capabilities)) != GC_ERR_SUCCESS) {
        LogRead("GenTL::HALGvsp::ConfigureExtendedId ReadReg sk_addrGvspCaps = {0} with err", "2348", code);
        return code;
    }
    // The major version is in the upper half: 0x00010002 gives 1 and ends here without extended
    // ids, 0x00020000 gives 2 and goes on.
    const uint32_t major = version >> 16;
    if (major < 2) {
        extended = false;
        return GC_ERR_SUCCESS;
    }
    if ((capabilities & streamreg::kCapLegacyBlockId) == 0) {
        extended = true;
        return GC_ERR_SUCCESS;
    }
    if (legacy && control) {
        extended = false;
        return GC_ERR_SUCCESS;
    }
    uint32_t configuration = 0;
    // Reads the configuration and, if the extended bit is clear and the caller has control, sets
    // it while keeping the other bits, then reads back. Short-circuiting leaves the code of the
    // first failing access in code. Without control the bit is only read.
    if ((code = gev->ReadReg(hDevice, streamreg::kGvspConfiguration, configuration)) != GC_ERR_SUCCESS ||
        ((configuration & streamreg::kConfigExtendedIds) == 0 && control &&
         ((code = gev->WriteReg(hDevice, streamreg::kGvspConfiguration,
                                configuration | streamreg::kConfigExtendedIds)) != GC_ERR_SUCCESS ||
          (code = gev->ReadReg(hDevice, streamreg::kGvspConfiguration, configuration)) != GC_ERR_SUCCESS))) {
        HLogger::Error("GenTL::HALGvsp::ConfigureExtendedId GVSP configuration access", code);
        return code;
    }
    // Taken from the value last read, so it reports what the camera holds and not what was asked
    // for.
    extended = (configuration & streamreg::kConfigExtendedIds) != 0;
    return GC_ERR_SUCCESS;
}

uint32_t ExpiryFromDelay(uint32_t delayTicks, uint64_t tickFrequency)
{
    if (tickFrequency == 0 || delayTicks == 0)
        return kMinimumExpiryMs;
    const double delayMs = (1.0 / static_cast<double>(tickFrequency)) * 1000.0 * delayTicks;
    // The delay is cut to whole milliseconds before it is tripled: 20,500,000 ticks at 1 GHz are
    // 20.5 ms, giving 3 x 20 = 60. Delays below 1 ms give 0 and end at the 40 ms minimum.
    const uint64_t expiry = 3 * static_cast<uint64_t>(delayMs);
    if (expiry > UINT32_MAX)
        return UINT32_MAX;
    return expiry < kMinimumExpiryMs ? kMinimumExpiryMs : static_cast<uint32_t>(expiry);
}

uint32_t FrameTimeoutMs(uint64_t frames, double rate, uint32_t expiry)
{
    // A window without a usable rate, or a rate that is not a positive finite
    // number, falls back to the rules without them.
    const bool usableRate = std::isfinite(rate) && rate > 0.0;
    // Ten frames at 4 per second give 2500 ms. Without a frame count the timeout is two frame
    // periods, here 500 ms, and without a rate twice the expiry.
    if (frames != 0 && usableRate)
        return ClampMs(static_cast<double>(frames) / rate * 1000.0);
    if (usableRate)
        return ClampMs(1.0 / rate * 1000.0 * 2);
    return expiry > UINT32_MAX / 2 ? UINT32_MAX : 2 * expiry;
}

uint32_t RetriesFor(uint32_t frameTimeout, uint32_t expiry)
{
    // Never answers less than 1, and the zero test guards the division. A timeout of 2500 with an
    // expiry of 40 gives 62.
    return (expiry == 0 || frameTimeout < expiry) ? 1 : frameTimeout / expiry;
}

void CalculateInterPacketExpiry(IHALGev* gev, void* hDevice, uint32_t& expiry)
{
    uint32_t delay = 0;
    uint32_t high = 0;
    uint32_t low = 0;
    const struct {
        uint32_t address;
        const char* name;
        uint32_t* value;
    } reads[] = {{streamreg::kPacketDelay, "3336", &delay},
                 {streamreg::kTickFrequencyHigh, "2364", &high},
                 {streamreg::kTickFrequencyLow, "2368", &low}};
    // A failed read leaves 0 in its place and the loop goes on. A zero delay or frequency then
    // makes ExpiryFromDelay answer the minimum.
    for (const auto& read : reads) {
        const int32_t code = gev->ReadReg(hDevice, read.address, *read.value);
        if (code != GC_ERR_SUCCESS) {
            *read.value = 0;
            LogRead("GenTL::HALGvspUDP::Start(): ReadReg {0}", read.name, code);
        }
    }
    expiry = ExpiryFromDelay(delay, uint64_t{high} << 32 | low);
}

void CalculateInterPacketExpiry(IHALGev* gev, void* hDevice, uint64_t frames, double rate, uint32_t& frameTimeout,
                                uint32_t& expiry, uint32_t& retries)
{
    // The expiry must come first because both later results use it. With no delay and no rate the
    // three become 40 ms, 80 ms and 2 retries.
    CalculateInterPacketExpiry(gev, hDevice, expiry);
    frameTimeout = FrameTimeoutMs(frames, rate, expiry);
    retries = RetriesFor(frameTimeout, expiry);
}

int32_t GetCameraPacketResendSupport(IHALGev* gev, void* hDevice, bool& supported)
{
    uint32_t capability = 0;
    const int32_t code = gev->ReadReg(hDevice, streamreg::kGvcpCapability, capability);
    if (code != GC_ERR_SUCCESS) {
        supported = false;
        LogRead("GenTL::HALGvspUDP::GetCameraPacketResendSupport ReadReg sk_addrGvcpCaps = {0}", "2356", code);
        return code;
    }
    // A camera without resend is logged as information and gets its own code, so callers can tell
    // it from a failed register read.
    if ((capability & streamreg::kGvcpCapPacketResend) == 0) {
        supported = false;
        HLogger::Info("GenTL::HALGvspUDP::GetCameraPacketResendSupport PACKETRESEND_CMD is not supported");
        return GC_ERR_NOT_IMPLEMENTED;
    }
    return GC_ERR_SUCCESS;
}

} // namespace GenTL
