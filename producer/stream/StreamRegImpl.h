/*
 * Serves register reads and writes for one DataStream by overriding the StreamReg accessors. A
 * getter hands its value out through the caller's buffer, a setter takes it from a const one, and
 * both pass the size by pointer and return an int32_t status. The private helpers hold the shared
 * work: fetching a stream value, answering a fixed gate value, refusing a change while the stream
 * grabs, and storing. Widening matters to callers that offer 8 bytes: a 4-byte 1 must arrive as a
 * 64-bit 1, with no old bytes left in the other half.
 */
#pragma once
// The stream register map's accessors over one data stream. Made on the
// stack for a single port access; holds nothing between calls.
#include "producer/api/InfoUtility.h"
#include "producer/stream/StreamReg.h"

namespace GenTL {

// A forward declaration is enough because the class keeps only a pointer; code that calls into the
// stream needs the full type.
class DataStream;

class StreamRegImpl : public StreamReg {
public:
    // The stream is borrowed: the defaulted destructor deletes nothing, so the stream has to
    // outlive this object.
    explicit StreamRegImpl(DataStream* stream);
    ~StreamRegImpl() = default;

    int32_t GetStreamID(void* buffer, size_t* size) override;
    int32_t GetStreamType_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamAnnouncedBufferCount_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamBufferHandlingMode_Reg(void* buffer, size_t* size) override;
    // The buffer is const because it is the input, while size stays a plain pointer. Both must
    // match StreamReg exactly, or override fails to compile.
    int32_t SetStreamBufferHandlingMode_Reg(const void* buffer, size_t* size) override;
    int32_t GetStreamAnnounceBufferMinimum_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamDeliveredFrameCount_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamLostFrameCount_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamInputBufferCount_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamOutputBufferCount_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamStartedFrameCount_Reg(void* buffer, size_t* size) override;
    int32_t GetPayloadSize_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamIsGrabbing_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamChunkCountMaximum_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamBufferAlignment_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamMissedImageCount_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamMissedPacketCount_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamCumulativeMissedImageCount_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamCumulativeIncompleteImageCount_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamPacketResendEnable_Reg(void* buffer, size_t* size) override;
    int32_t SetStreamPacketResendEnable_Reg(const void* buffer, size_t* size) override;
    int32_t GetStreamAutoNegotiatePacketSize_Reg(void* buffer, size_t* size) override;
    int32_t SetStreamAutoNegotiatePacketSize_Reg(const void* buffer, size_t* size) override;
    int32_t GetStreamMaxNumResendRequestsPerImage_Reg(void* buffer, size_t* size) override;
    int32_t SetStreamMaxNumResendRequestsPerImage_Reg(const void* buffer, size_t* size) override;
    int32_t GetStreamMulticastEnable_Reg(void* buffer, size_t* size) override;
    int32_t SetStreamMulticastEnable_Reg(const void* buffer, size_t* size) override;
    int32_t GetEvsFeatures_Implemented_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamEvsOutputFormat_Reg(void* buffer, size_t* size) override;
    int32_t SetStreamEvsOutputFormat_Reg(const void* buffer, size_t* size) override;
    int32_t GetStreamEvsEventBufferPoolSize_Reg(void* buffer, size_t* size) override;
    int32_t SetStreamEvsEventBufferPoolSize_Reg(const void* buffer, size_t* size) override;
    int32_t GetStreamEvsBitDepth_Reg(void* buffer, size_t* size) override;
    int32_t SetStreamEvsBitDepth_Reg(const void* buffer, size_t* size) override;
    int32_t GetStreamEvsColorTheme_Reg(void* buffer, size_t* size) override;
    int32_t SetStreamEvsColorTheme_Reg(const void* buffer, size_t* size) override;
    int32_t GetStreamFrameGeneratorAccumTimePreset_Reg(void* buffer, size_t* size) override;
    int32_t SetStreamFrameGeneratorAccumTimePreset_Reg(const void* buffer, size_t* size) override;
    int32_t GetStreamFrameGeneratorAccumTime_Reg(void* buffer, size_t* size) override;
    int32_t SetStreamFrameGeneratorAccumTime_Reg(const void* buffer, size_t* size) override;
    int32_t GetStreamFrameGeneratorFPS_Reg(void* buffer, size_t* size) override;
    int32_t SetStreamFrameGeneratorFPS_Reg(const void* buffer, size_t* size) override;
    // The registers from here to the link throughput have a getter and no setter in this class.
    int32_t GetStreamEvsEventRate_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamEvsGvspFrameRate_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamEvsLinkThroughput_Reg(void* buffer, size_t* size) override;
    int32_t GetMultipartFeatures_Implemented_Reg(void* buffer, size_t* size) override;
    int32_t GetStreamMultipartNumParts_Reg(void* buffer, size_t* size) override;
    int32_t SetStreamMultipartNumParts_Reg(const void* buffer, size_t* size) override;
    int32_t GetLocalTLXML_Reg(void* buffer, size_t* size) override;

private:
    // A stream information value into the register; a value narrower than an
    // offered 8-byte register is widened to the whole register.
    int32_t ReadInfo(int32_t command, void* buffer, size_t* size);
    // A constant INT32 gate register (1 implemented, 0 not), widened likewise.
    int32_t AnswerGate(int32_t value, void* buffer, size_t* size);
    // The refusal while grabbing, or the grabbing query's failure; 0 otherwise.
    int32_t RefuseWhileGrabbing(const char* refusalText);
    // Takes the size by value, so unlike the accessors it cannot pass a size back to the caller.
    int32_t StoreInfo(int32_t command, int32_t type, const void* buffer, size_t size);
    // Combines the refusal text of RefuseWhileGrabbing with the arguments of StoreInfo, for
    // registers that must not change during grabbing. The size is a pointer to const, so the
    // caller's size stays as it was.
    int32_t GuardedStore(const char* refusalText, int32_t command, int32_t type,
                         const void* buffer, const size_t* size);
    // The return value is the status and the number arrives through the reference, so test the
    // status before using the number.
    int32_t ReadUint32Info(int32_t command, uint32_t& value);
    // The unit is microseconds. A uint32_t ends at 4,294,967,295, about 71.6 minutes, so a wider
    // register value has to be range-checked before it is narrowed to this parameter.
    int32_t StoreAccumulationTime(uint32_t microseconds);
    // Takes a time in microseconds and not a preset number: 10000 means 10 ms.
    int32_t StorePreset(uint32_t microseconds);
    // Takes the preset itself. Its parameter type equals that of StorePreset, so the compiler will
    // not notice if the two are swapped.
    int32_t SelectPreset(uint32_t preset);

    // Not owned, and not replaced by any method declared here.
    DataStream* m_pStream;
    // Held by value, which is why its header is included above and not just forward-declared.
    InfoUtility m_info;
};

} // namespace GenTL
