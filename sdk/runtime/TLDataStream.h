/*
 * Adds buffer and acquisition operations to the port operations that a stream inherits from
 * TLBase. They are virtual, so a derived class can replace single calls, and each returns a GenTL
 * code that the caller must check.
 */
#pragma once
// Consumer wrapper over the handle of a data-stream module; see TLBase.
#include "sdk/runtime/TLBase.h"

namespace Quarn {

// InitNodeMap recognises this type by dynamic_cast and lets its port URL name a description file,
// which a plain TLBase around the same handle may not do.
class TLDataStream : public TLBase {
public:
    TLDataStream() = default;
    explicit TLDataStream(void* handle) : TLBase(handle) {}
    ~TLDataStream() override;

    virtual int32_t Close();
    virtual int32_t AnnounceBuffer(void* buffer, size_t size, void* userData, void** bufferHandle);
    virtual int32_t AllocAndAnnounceBuffer(size_t size, void* userData, void** bufferHandle);
    virtual int32_t QueueBuffer(void* bufferHandle);
    virtual int32_t RevokeBuffer(void* bufferHandle, void** buffer, void** userData);
    virtual int32_t FlushQueue(int32_t operation);
    // By GenTL convention a null `buffer` asks only for the needed size.
    virtual int32_t GetInfo(int32_t infoCmd, int32_t* type, void* buffer, size_t* size);
    virtual int32_t GetBufferID(uint32_t index, void** bufferHandle);
    virtual int32_t GetBufferInfo(void* bufferHandle, int32_t infoCmd, int32_t* type, void* buffer, size_t* size);
    virtual int32_t StartAcquisition(int32_t startFlags, uint64_t numToAcquire);
    virtual int32_t StopAcquisition(int32_t stopFlags);
    virtual int32_t GetBufferChunkData(void* bufferHandle, GenTL::S_SINGLE_CHUNK_DATA* chunkData, size_t* numChunks);
    virtual int32_t WaitForNextLeader(uint64_t timeoutMs);
    virtual int32_t ResetWaitForNextLeader();
    virtual int32_t SetupResendRetryParams(uint64_t windowFrameCount, double frameRate, const char* serialNumber, const char* firmwareVersion, int32_t width, int32_t height);
};

} // namespace Quarn
