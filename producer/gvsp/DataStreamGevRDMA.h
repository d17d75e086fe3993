#pragma once
// Data stream 2 of a GigE Vision device: images over an RDMA connection. The
// camera sends each frame as three messages: its GVSP leader and trailer land
// in the channel's own 1024-byte areas, the payload straight in the buffer's
// memory, from its start and never beyond its size. The grab thread turns each
// buffer's three completions into one delivered buffer. Announcing follows
// the GigE rules of the base; buffers are registered with the channel when
// acquisition starts.
//
// Threads: the application thread runs the public operations; the grab thread
// runs GrabThread and QueueRdmaBuffers; the channel runs its own four threads.
#include <atomic>
#include <cstdint>

#include "producer/gvsp/IHALGvspRDMA.h"
#include "producer/stream/DataStreamGev.h"

namespace GenTL {

struct GenTLHandle;

// Installs the RDMA stream as the device's stream kind 2.
void RegisterDataStreamGevRDMA();

class DataStreamGevRDMA : public DataStreamGev {
public:
    DataStreamGevRDMA(IHALGev* pHALGev, void* hDevice, void* hParentDevice, uint32_t streamIndex, int accessMode);
    ~DataStreamGevRDMA() override;

    int32_t Open(IHALGvsp* pHALGvsp) override;
    int32_t Close() override;
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, size_t* size) const override;
    int32_t StartAcquisition(int32_t flags, uint64_t numToAcquire) override;
    int32_t StopAcquisition(int32_t flags) override;
    int32_t WaitForNextLeader(uint64_t timeoutMs) override;
    int32_t ResetWaitForNextLeader() override;
    int32_t SetInfo(int32_t command, int32_t type, const void* buffer, size_t size) override;

    void GrabThread();
    // Hands every buffer of the input queue to the channel.
    void QueueRdmaBuffers();

    // Completions the grab thread refused: no buffer behind the handle, a
    // buffer not being filled, or a leader or trailer that failed to parse.
    uint64_t RefusedCompletions() const { return m_refusedCompletions; }

private:
    // Ends a failed start after the channel began: cleanup and the error chained.
    int32_t FailStart(int32_t code);
    int32_t RegisterAnnouncedBuffers();
    // Moves the input queue into the fill state and onto the channel; logPrefix names the caller.
    void HandInputBuffers(const char* logPrefix);
    // Applies one completion to its buffer; true when it ended the block.
    bool ApplyCompletion(GenTLHandle* handle, const char* data, int32_t length, RdmaBufferType type);
    // Final information of a completed block and its delivery.
    void FinishBlock(GenTLHandle* handle);
    void RefuseCompletion(const char* why);

    IHALGvspRDMA* m_pHALGvspRDMA = nullptr;
    GenTLHandle* m_currentBuffer = nullptr;  // grab thread only
    std::atomic<uint64_t> m_refusedCompletions{0};
};

} // namespace GenTL
