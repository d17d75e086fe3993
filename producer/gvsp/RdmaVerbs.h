#pragma once
// The RDMA verbs and connection-manager calls of the RDMA stream channel,
// behind an interface of our own so that the channel's credit, queue-depth,
// registration and completion logic runs against a fake in tests.
// RdmaVerbs is the implementation over rdma-core (libibverbs, librdmacm).
//
// One object serves one connection at a time. Connection set-up and release
// run on the thread that starts and stops the stream; the waits each on one
// channel thread; posts on the worker thread.
#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

namespace GenTL {

// A registered memory area; what it is depends on the implementation.
struct RdmaMemoryRegion {
    virtual ~RdmaMemoryRegion() = default;
};

struct RdmaCompletion {
    enum class Opcode { kReceive, kSend, kOther };
    uint64_t wrId = 0;
    bool success = false;
    int32_t status = 0;  // the verbs status number
    Opcode opcode = Opcode::kOther;
    uint32_t byteLength = 0;
    uint32_t qpNum = 0;
    uint32_t vendorError = 0;
};

struct RdmaDeviceLimits {
    int32_t maxCqe = 0;
    int32_t maxQpWr = 0;
};

enum class RdmaCmEventKind { kDisconnected, kDeviceRemoval, kOther };

enum class RdmaAsyncLevel { kInfo, kError, kFatal };

class IRdmaVerbs {
public:
    virtual ~IRdmaVerbs() = default;

    // Resolves the camera's address and route (500 ms each) and builds the
    // protection domain, completion channel and queue, and the queue pair.
    // 0, or -1001 with the failure recorded.
    virtual int32_t Resolve(const sockaddr_in& camera) = 0;
    // The active MTU of the queue pair's port in bytes; false when a query
    // failed (logged) or the port is not active.
    virtual bool ActiveMtu(uint32_t& mtuBytes) = 0;
    // Connects the queue pair and waits for the connection. 0 or -1001 recorded.
    virtual int32_t Connect() = 0;
    // Limits of the RDMA device that serves the camera's address; -1001
    // recorded when the address cannot be resolved. A failed device query
    // answers the default limits.
    virtual int32_t QueryLimits(const sockaddr_in& camera, RdmaDeviceLimits& limits) = 0;
    // 0, or -1001 with the failure recorded; 0 without a connection.
    virtual int32_t Disconnect() = 0;
    // Destroys the queue pair, queue, channel, domain, id and event channel
    // that exist. Registrations must be released before.
    virtual void Release() = 0;

    virtual std::unique_ptr<RdmaMemoryRegion> Register(void* address, uint64_t length) = 0;
    // false when the post failed (logged by the implementation).
    virtual bool PostReceive(uint64_t wrId, void* address, uint32_t length, RdmaMemoryRegion* region) = 0;
    // A zero length and null region send a message without data.
    virtual bool PostSend(uint64_t wrId, void* address, uint32_t length, RdmaMemoryRegion* region) = 0;

    // Waits up to timeoutMs for the completion channel: 1 when completions
    // may be polled (the notification is acknowledged and re-armed), 0 on
    // time-out, negative when the wait failed for good.
    virtual int32_t WaitCompletionEvent(int32_t timeoutMs) = 0;
    // 1 with a completion, 0 when none is left, negative on failure.
    virtual int32_t PollCompletion(RdmaCompletion& completion) = 0;
    // Waits up to timeoutMs for a connection-manager event: 1 with an event,
    // 0 on time-out, negative on failure.
    virtual int32_t WaitCmEvent(int32_t timeoutMs, RdmaCmEventKind& kind, std::string& name) = 0;
    // Waits up to timeoutMs for an asynchronous device event: 1 with the
    // event's record text, 0 on time-out, negative when the wait failed for good.
    virtual int32_t WaitAsyncEvent(int32_t timeoutMs, RdmaAsyncLevel& level, std::string& text) = 0;
};

// The rdma-core implementation.
std::unique_ptr<IRdmaVerbs> MakeRdmaVerbs();

} // namespace GenTL
