/*
 * Forwards data-stream operations to the producer's DS functions, each with the inherited handle
 * first and the code handed back as it came. In GenTL a buffer is announced, which yields its
 * handle, then queued so that the stream can fill it, and in the end revoked. The wrapper keeps no
 * record of these steps, so the caller must hold the buffer handles and keep the order.
 */
#include "sdk/runtime/TLDataStream.h"

namespace Quarn {

TLDataStream::~TLDataStream()
{
    // Only forgets the handle: destroying the wrapper does not close the stream, so whoever wants
    // it closed calls Close first.
    m_handle = nullptr;
}

// The handle stays stored afterwards, so this must be the last producer call made through the
// object.
int32_t TLDataStream::Close()
{
    return GenTL::DSClose(m_handle);
}

int32_t TLDataStream::AnnounceBuffer(void* buffer, size_t size, void* userData, void** bufferHandle)
{
    return GenTL::DSAnnounceBuffer(m_handle, buffer, size, userData, bufferHandle);
}

// The producer supplies the memory here, whereas with AnnounceBuffer the caller supplies it and
// must keep it valid until the buffer is revoked.
int32_t TLDataStream::AllocAndAnnounceBuffer(size_t size, void* userData, void** bufferHandle)
{
    return GenTL::DSAllocAndAnnounceBuffer(m_handle, size, userData, bufferHandle);
}

int32_t TLDataStream::QueueBuffer(void* bufferHandle)
{
    return GenTL::DSQueueBuffer(m_handle, bufferHandle);
}

int32_t TLDataStream::RevokeBuffer(void* bufferHandle, void** buffer, void** userData)
{
    return GenTL::DSRevokeBuffer(m_handle, bufferHandle, buffer, userData);
}

int32_t TLDataStream::FlushQueue(int32_t operation)
{
    return GenTL::DSFlushQueue(m_handle, operation);
}

int32_t TLDataStream::GetInfo(int32_t infoCmd, int32_t* type, void* buffer, size_t* size)
{
    return GenTL::DSGetInfo(m_handle, infoCmd, type, buffer, size);
}

int32_t TLDataStream::GetBufferID(uint32_t index, void** bufferHandle)
{
    return GenTL::DSGetBufferID(m_handle, index, bufferHandle);
}

int32_t TLDataStream::GetBufferInfo(void* bufferHandle, int32_t infoCmd, int32_t* type, void* buffer, size_t* size)
{
    return GenTL::DSGetBufferInfo(m_handle, bufferHandle, infoCmd, type, buffer, size);
}

int32_t TLDataStream::StartAcquisition(int32_t startFlags, uint64_t numToAcquire)
{
    return GenTL::DSStartAcquisition(m_handle, startFlags, numToAcquire);
}

int32_t TLDataStream::StopAcquisition(int32_t stopFlags)
{
    return GenTL::DSStopAcquisition(m_handle, stopFlags);
}

int32_t TLDataStream::GetBufferChunkData(void* bufferHandle, GenTL::S_SINGLE_CHUNK_DATA* chunkData, size_t* numChunks)
{
    return GenTL::DSGetBufferChunkData(m_handle, bufferHandle, chunkData, numChunks);
}

int32_t TLDataStream::WaitForNextLeader(uint64_t timeoutMs)
{
    return GenTL::DSWaitForNextLeader(m_handle, timeoutMs);
}

int32_t TLDataStream::ResetWaitForNextLeader()
{
    return GenTL::DSResetWaitForNextLeader(m_handle);
}

int32_t TLDataStream::SetupResendRetryParams(uint64_t windowFrameCount, double frameRate, const char* serialNumber, const char* firmwareVersion, int32_t width, int32_t height)
{
    return GenTL::DSSetupResendRetryParams(m_handle, windowFrameCount, frameRate, serialNumber, firmwareVersion, width, height);
}

} // namespace Quarn
