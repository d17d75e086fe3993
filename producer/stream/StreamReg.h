/*
 * Declares an abstract register interface in which a static table links addresses to pure virtual
 * accessors, and two non-virtual dispatch functions use that table. A port read or write enters
 * through a dispatch function and ends in one accessor of the derived class. Adding a register
 * takes a virtual accessor here, its definition in the derived class and a row in the table;
 * without the row the accessor cannot be reached by address.
 */
#pragma once
// The data-stream module's virtual register space behind its port: the
// address table and the dispatch of reads and writes to the accessors.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace GenTL {

// Holds no data of its own; state belongs to the class that implements the accessors. The
// accessors are public, so they can also be called directly, but then the caller must supply the
// non-null buffer and size that dispatch otherwise checks.
class StreamReg {
public:
    using Getter = int32_t (StreamReg::*)(void* buffer, size_t* size);
    using Setter = int32_t (StreamReg::*)(const void* buffer, size_t* size);

    // One register of the map: its start address and length, its getter and
    // its setter (null for a read-only register).
    struct Register {
        // Compared for equality only, so an access must start exactly here.
        uint64_t address;
        // Descriptive only, as dispatch does not read it. It is 0 for the description document,
        // whose size is known only when it is read.
        uint64_t length;
        // Must not be null, since a read calls it unchecked.
        Getter get;
        Setter set;
    };

    // The registers in address order of the description; matched by exact
    // start address only.
    static const std::vector<Register>& RegisterMap();

    // On entry *size is the room in buffer; on success the getter leaves the number of bytes it
    // answered there. Returns the getter's own code once the checks pass.
    int32_t DispatchRead(uint64_t address, void* buffer, size_t* size);
    // On entry *size is the number of bytes in buffer. Compared with a read there is one more
    // check, which refuses registers that have no setter.
    int32_t DispatchWrite(uint64_t address, const void* buffer, size_t* size);

    // The one row declared longer than 8 bytes, at 512; the other lengths are 8, or 0 for the
    // description.
    virtual int32_t GetStreamID(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamType_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamAnnouncedBufferCount_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamBufferHandlingMode_Reg(void* buffer, size_t* size) = 0;
    // A setter takes size as a pointer to match the Setter type.
    virtual int32_t SetStreamBufferHandlingMode_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamAnnounceBufferMinimum_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamDeliveredFrameCount_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamLostFrameCount_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamInputBufferCount_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamOutputBufferCount_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamStartedFrameCount_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetPayloadSize_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamIsGrabbing_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamChunkCountMaximum_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamBufferAlignment_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamMissedImageCount_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamMissedPacketCount_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamCumulativeMissedImageCount_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamCumulativeIncompleteImageCount_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamPacketResendEnable_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetStreamPacketResendEnable_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamAutoNegotiatePacketSize_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetStreamAutoNegotiatePacketSize_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamMaxNumResendRequestsPerImage_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetStreamMaxNumResendRequestsPerImage_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamMulticastEnable_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetStreamMulticastEnable_Reg(const void* buffer, size_t* size) = 0;
    // Answers whether a feature group is present, and has no setter to change it.
    virtual int32_t GetEvsFeatures_Implemented_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamEvsOutputFormat_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetStreamEvsOutputFormat_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamEvsEventBufferPoolSize_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetStreamEvsEventBufferPoolSize_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamEvsBitDepth_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetStreamEvsBitDepth_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamEvsColorTheme_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetStreamEvsColorTheme_Reg(const void* buffer, size_t* size) = 0;
    // The preset, the accumulation time and the frame rate are linked: writing one of them can
    // change another, so the order of writes matters to a client.
    virtual int32_t GetStreamFrameGeneratorAccumTimePreset_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetStreamFrameGeneratorAccumTimePreset_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamFrameGeneratorAccumTime_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetStreamFrameGeneratorAccumTime_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamFrameGeneratorFPS_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetStreamFrameGeneratorFPS_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamEvsEventRate_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamEvsGvspFrameRate_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamEvsLinkThroughput_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetMultipartFeatures_Implemented_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamMultipartNumParts_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetStreamMultipartNumParts_Reg(const void* buffer, size_t* size) = 0;
    // Reads the whole document in one call; there is no offset argument for reading it in pieces.
    virtual int32_t GetLocalTLXML_Reg(void* buffer, size_t* size) = 0;

protected:
    // Protected and non-virtual, so deleting an object through a StreamReg pointer does not
    // compile; destruction has to go through the derived type.
    ~StreamReg() = default;
};

} // namespace GenTL
