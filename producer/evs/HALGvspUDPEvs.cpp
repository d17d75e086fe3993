#include "producer/evs/HALGvspUDPEvs.h"

#include <cmath>

#include "producer/api/Error.h"
#include "producer/gvcp/IHALGev.h"
#include "producer/gvsp/StreamChannelSetup.h"
#include "quarntl/GenTL.h"

namespace GenTL {
namespace {

constexpr uint32_t kMaxBlockSizeHigh = 0x0D34;
constexpr uint32_t kMaxBlockSizeLow = 0x0D38;

} // namespace

int32_t HALGvspUDPEvs::Start(IHALGev* gev, void* hDevice, StreamStartParams& params)
{
    const int32_t code = HALGvspUDP::Start(gev, hDevice, params);
    if (code != GC_ERR_SUCCESS)
        return code;
    const bool followsRate = params.m_windowFrameCount == 0 && std::isfinite(params.m_frameRate) &&
                             params.m_frameRate > 0.0;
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
    size = uint64_t{high} << 32;
    uint32_t low = 0;
    code = gev->ReadReg(hDevice, kMaxBlockSizeLow, low);
    if (code != GC_ERR_SUCCESS)
        return GENTL_CHAIN(code, "unable to read  \"GVSP Stream Channel Max Block Size Low\" register");
    size |= low;
    return GC_ERR_SUCCESS;
}

} // namespace GenTL
