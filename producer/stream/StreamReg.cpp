/*
 * Resolves a register address to an accessor and calls it. A read or write first has its pointers
 * checked, then its address looked up in one static table shared by all instances, and then goes
 * to the object's getter or setter through a member pointer. Each failed check ends the call with
 * its own error code before an accessor runs, so accessors reached this way can dereference both
 * pointers. The accessors alone decide what the bytes mean and how large the buffer must be.
 */
#include "producer/stream/StreamReg.h"

#include "producer/api/Error.h"
#include "producer/stream/DataStreamGev.h"
#include "quarntl/GenTL.h"

namespace GenTL {

// Built on the first call and kept until the program ends, so references and row pointers taken
// from it stay valid.
const std::vector<StreamReg::Register>& StreamReg::RegisterMap()
{
    using S = StreamReg;
    // The member pointers name virtual functions, so a call through them lands in the derived
    // class's override. Each row needs a getter, because reads call it without a null check; a
    // null setter marks the register read-only. Addresses are keys, not byte ranges: 0x2500 and
    // 0x2501 are neighbours although both are 8 long.
    static const std::vector<Register> map = {
        {0x0100, 512, &S::GetStreamID, nullptr},
        {0x0200, 8, &S::GetStreamType_Reg, nullptr},
        {0x0300, 8, &S::GetStreamAnnouncedBufferCount_Reg, nullptr},
        {0x0400, 8, &S::GetStreamBufferHandlingMode_Reg, &S::SetStreamBufferHandlingMode_Reg},
        {0x0500, 8, &S::GetStreamAnnounceBufferMinimum_Reg, nullptr},
        {0x0600, 8, &S::GetStreamDeliveredFrameCount_Reg, nullptr},
        {0x0700, 8, &S::GetStreamLostFrameCount_Reg, nullptr},
        {0x0800, 8, &S::GetStreamInputBufferCount_Reg, nullptr},
        {0x0900, 8, &S::GetStreamOutputBufferCount_Reg, nullptr},
        {0x1000, 8, &S::GetStreamStartedFrameCount_Reg, nullptr},
        {0x1100, 8, &S::GetPayloadSize_Reg, nullptr},
        {0x1200, 8, &S::GetStreamIsGrabbing_Reg, nullptr},
        {0x1300, 8, &S::GetStreamChunkCountMaximum_Reg, nullptr},
        {0x1400, 8, &S::GetStreamBufferAlignment_Reg, nullptr},
        {0x1500, 8, &S::GetStreamMissedImageCount_Reg, nullptr},
        {0x1600, 8, &S::GetStreamMissedPacketCount_Reg, nullptr},
        {0x1700, 8, &S::GetStreamCumulativeMissedImageCount_Reg, nullptr},
        {0x1800, 8, &S::GetStreamCumulativeIncompleteImageCount_Reg, nullptr},
        {0x1900, 8, &S::GetStreamPacketResendEnable_Reg, &S::SetStreamPacketResendEnable_Reg},
        {0x2100, 8, &S::GetStreamAutoNegotiatePacketSize_Reg, &S::SetStreamAutoNegotiatePacketSize_Reg},
        {0x2300, 8, &S::GetStreamMaxNumResendRequestsPerImage_Reg,
         &S::SetStreamMaxNumResendRequestsPerImage_Reg},
        {0x2400, 8, &S::GetStreamMulticastEnable_Reg, &S::SetStreamMulticastEnable_Reg},
        {0x2500, 8, &S::GetEvsFeatures_Implemented_Reg, nullptr},
        {0x2501, 8, &S::GetStreamEvsOutputFormat_Reg, &S::SetStreamEvsOutputFormat_Reg},
        {0x2502, 8, &S::GetStreamFrameGeneratorAccumTime_Reg, &S::SetStreamFrameGeneratorAccumTime_Reg},
        {0x2503, 8, &S::GetStreamFrameGeneratorFPS_Reg, &S::SetStreamFrameGeneratorFPS_Reg},
        {0x2504, 8, &S::GetStreamEvsEventBufferPoolSize_Reg, &S::SetStreamEvsEventBufferPoolSize_Reg},
        {0x2505, 8, &S::GetStreamEvsBitDepth_Reg, &S::SetStreamEvsBitDepth_Reg},
        {0x2506, 8, &S::GetStreamEvsColorTheme_Reg, &S::SetStreamEvsColorTheme_Reg},
        {0x2507, 8, &S::GetStreamEvsEventRate_Reg, nullptr},
        {0x2508, 8, &S::GetStreamEvsGvspFrameRate_Reg, nullptr},
        {0x2509, 8, &S::GetStreamEvsLinkThroughput_Reg, nullptr},
        {0x2510, 8, &S::GetStreamFrameGeneratorAccumTimePreset_Reg,
         &S::SetStreamFrameGeneratorAccumTimePreset_Reg},
        {0x2600, 8, &S::GetMultipartFeatures_Implemented_Reg, nullptr},
        {0x2610, 8, &S::GetStreamMultipartNumParts_Reg, &S::SetStreamMultipartNumParts_Reg},
        {kStreamDescriptionAddress, 0, &S::GetLocalTLXML_Reg, nullptr},
    };
    return map;
}

namespace {

// Linear scan for an exact start address; 0x0200 is found, while 0x0204, inside the same 8 bytes,
// gives null. If two rows shared an address, the first would win.
const StreamReg::Register* FindRegister(uint64_t address)
{
    for (const StreamReg::Register& reg : StreamReg::RegisterMap()) {
        if (reg.address == address) {
            return &reg;
        }
    }
    return nullptr;
}

} // namespace

int32_t StreamReg::DispatchRead(uint64_t address, void* buffer, size_t* size)
{
    // Has to come first, as the accessors dereference size without checking it.
    if (buffer == nullptr || size == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    const Register* reg = FindRegister(address);
    if (reg == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_ADDRESS);
    }
    // The row's length is not compared with *size here; the getter judges the size itself.
    return (this->*(reg->get))(buffer, size);
}

int32_t StreamReg::DispatchWrite(uint64_t address, const void* buffer, size_t* size)
{
    if (buffer == nullptr || size == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    const Register* reg = FindRegister(address);
    if (reg == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_ADDRESS);
    }
    // Tested after the lookup, so a write to 0x0600 is denied access, while a write to an unlisted
    // 0x0601 is an invalid address.
    if (reg->set == nullptr) {
        return RecordReplaceDefault(GC_ERR_ACCESS_DENIED);
    }
    return (this->*(reg->set))(buffer, size);
}

} // namespace GenTL
