/*
 * Adapts the UDP stream channel to event cameras: it reports start failures with its own texts,
 * checks the host interface, and adjusts the timing that the base class start leaves in the
 * parameters. Start runs the base start first and changes the parameters only if that succeeds.
 * Failures are logged or recorded here and handed back as GenTL error codes, and the maximum block
 * size is read from two 32-bit device registers.
 */
#include "producer/evs/HALGvspUDPEvs.h"

#include <cmath>
#include <string>

#include "producer/api/Error.h"
#include "producer/api/HLogger.h"
#include "producer/gvcp/IHALGev.h"
#include "producer/gvsp/StreamChannelSetup.h"
#include "quarntl/GenTL.h"

namespace GenTL {
namespace {

constexpr uint32_t kMaxBlockSizeHigh = 0x0D34;
constexpr uint32_t kMaxBlockSizeLow = 0x0D38;

// What each failed step of Start logs (null: nothing) and records, in StartStep
// order; a null text records the code's default message. Every record is
// chained to the pending error but the read-only one, which replaces it.
struct StepReport {
    const char* log;
    const char* text;
};
// StartFailed uses the step's numeric value as an index without a range check, so a new step needs
// its row at the same position; otherwise later steps report the wrong text or read past the end.
constexpr StepReport kStartFailures[] = {
    {nullptr, "unable to read  \"GVSP Capability\" register"},
    {nullptr, "unable to read \"First Stream Channel Packet Size\" register"},
    {nullptr, "unicast read-only not implimented"},
    {nullptr, "unable to read \"First Stream Channel Port\" register"},
    {nullptr, nullptr},
    {"GenTL::HALGvspUDPEvs::Start WriteReg SCDA", "unable to write to \"First Stream Channel Destination Address\" register"},
    {"GenTL::HALGvspUDPEvs::Start WriteReg SCP", "unable to write to \"First Stream Channel Port\" register"},
    {nullptr, "non critical \"Firewall Traveres\" didn't work"},
    {"GenTL::HALGvspUDPEvs::Start TestPacketSize", "GenTL::HALGvspUDPEvs::Start TestPacketSize Failed with err: "},
};

} // namespace

int32_t HALGvspUDPEvs::StartFailed(StartStep step, int32_t code)
{
    const StepReport& report = kStartFailures[static_cast<size_t>(step)];
    if (report.log != nullptr)
        HLogger::Error(report.log, code);
    if (step == StartStep::kReadOnlyUnicast)
        return RecordReplace(code, OperationText("Start", __LINE__, report.text));
    std::string text = report.text != nullptr ? report.text : Error::DefaultMessageOf(code);
    // This step's text ends in "err: " and is completed with the number, so code -1011 gives "err:
    // -1011".
    if (step == StartStep::kPacketSizeTest)
        text += std::to_string(code);
    return RecordChain(code, OperationText("Start", __LINE__, text));
}

int32_t HALGvspUDPEvs::CheckOpenedChannel(IHALGev* gev, void* hDevice, StreamStartParams& params)
{
    // Only that the host interface's hardware address can be read matters; it is not kept.
    long mac = 0;
    const int32_t code = gev->GetMACAddress(hDevice, mac);
    if (code == GC_ERR_SUCCESS)
        return code;
    HLogger::Error("GenTL::HALGvspUDPEvs::Start GetMacAddress Failed with err", code);
    // Stop runs before the error is recorded, so the hardware address failure is chained after
    // anything Stop may record.
    Stop(gev, hDevice, params.m_packetSize, params.m_accessMode);
    return RecordChain(code, "GenTL::HALGvspUDPEvs::Start GetMacAddress Failed with err: " + std::to_string(code));
}

int32_t HALGvspUDPEvs::Start(IHALGev* gev, void* hDevice, StreamStartParams& params)
{
    const int32_t code = HALGvspUDP::Start(gev, hDevice, params);
    if (code != GC_ERR_SUCCESS)
        return code;
    // True only when no window frame count is set and the rate is a usable number; zero, negative,
    // infinite and NaN rates leave the timing as the base start set it.
    const bool followsRate = params.m_windowFrameCount == 0 && std::isfinite(params.m_frameRate) &&
                             params.m_frameRate > 0.0;
    // The timeout is only ever raised, never shortened. The retry count is worked out again from
    // the raised timeout and the packet expiry, so the two stay in step.
    if (followsRate && params.m_frameTimeout < kShortestFrameTimeoutMs) {
        params.m_frameTimeout = kShortestFrameTimeoutMs;
        params.m_retryCount = RetriesFor(params.m_frameTimeout, params.m_interPacketExpiry);
    }
    return GC_ERR_SUCCESS;
}

int32_t HALGvspUDPEvs::GetMaxBlockSize(IHALGev* gev, void* hDevice, uint64_t& size)
{
    if (gev == nullptr)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    uint32_t high = 0;
    int32_t code = gev->ReadReg(hDevice, kMaxBlockSizeHigh, high);
    if (code != GC_ERR_SUCCESS)
        return GENTL_CHAIN(code, "unable to read  \"GVSP Stream Channel Max Block Size High\" register");
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined. High 1 and low
    // 0x10 give 0x100000010. If the second read fails, size already holds the high half alone, so
    // callers may use it only on success.
    size = uint64_t{high} << 32;
    uint32_t low = 0;
    code = gev->ReadReg(hDevice, kMaxBlockSizeLow, low);
    if (code != GC_ERR_SUCCESS)
        return GENTL_CHAIN(code, "unable to read  \"GVSP Stream Channel Max Block Size Low\" register");
    size |= low;
    return GC_ERR_SUCCESS;
}

} // namespace GenTL
