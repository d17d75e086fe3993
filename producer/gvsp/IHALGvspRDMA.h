#pragma once
// The RDMA leaf of the stream-channel interface and the message records its
// receive path moves between queues.
#include <cstdint>

#include "producer/gvsp/IHALGvsp.h"

namespace GenTL {

struct GenTLHandle;
struct RdmaMemoryRegion;

enum RdmaBufferType : int32_t {
    RDMA_BUFFER_LEADER = 0,
    RDMA_BUFFER_PAYLOAD = 1,
    RDMA_BUFFER_TRAILER = 2,
    RDMA_BUFFER_CREDIT = 3,
};

constexpr uint32_t kRdmaLeaderAreaSize = 1024;
constexpr uint32_t kRdmaTrailerAreaSize = 1024;

// One area posted as a receive, or one credit sent as a zero-length message.
// Its address is the work-request id of its receive or send.
struct msg_buffer_mem {
    int32_t buffer_type = RDMA_BUFFER_CREDIT;
    GenTLHandle* assocGenTLHandle = nullptr;
    char* addr = nullptr;
    uint32_t length = 0;
    uint32_t received_length = 0;
    RdmaMemoryRegion* mr = nullptr;
};

class IHALGvspRDMA : public IHALGvsp {
public:
    virtual int32_t RegisterMemoryBuffer(GenTLHandle* hBuffer, uint64_t index) = 0;
    virtual int32_t GetNextRdmaBuffer(GenTLHandle** phBuffer, char** ppData, int32_t& length, RdmaBufferType& type,
                                      uint64_t timeoutMs) = 0;
    virtual int32_t QueueRdmaBuffer(GenTLHandle* hBuffer) = 0;
    virtual int32_t StartWorkerThread() = 0;
    virtual int32_t FireDisconnect() = 0;
    virtual int32_t ValidateQPDepthSettings(void* hHandle, uint64_t* numBuffers) = 0;
    virtual int32_t RdmaCleanup() = 0;
};

} // namespace GenTL
