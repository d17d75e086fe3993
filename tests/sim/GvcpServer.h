#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "sim/ControlPrivilege.h"
#include "sim/FaultScript.h"

namespace quarn::sim {

struct GvcpRequest {
    uint8_t flags = 0;
    uint16_t command = 0;
    uint16_t requestId = 0;
    std::span<const uint8_t> body;
    Endpoint from;
};

struct GvcpReply {
    uint16_t status = 0;
    std::vector<uint8_t> body;
    bool broadcast = false;               // send to 255.255.255.255 at the requester's port
    std::chrono::milliseconds delay{0};   // leave after this time (discovery acknowledge delay)
};

// Carries out the commands the server receives.
class GvcpHandler {
public:
    virtual ~GvcpHandler() = default;
    // The answer to a command, or nothing when the command is not to be answered.
    virtual std::optional<GvcpReply> Handle(const GvcpRequest& request) = 0;
    // Called from the server thread at least every 20 ms (timers such as the heartbeat).
    virtual void Tick() {}
};

// One command datagram as received (header fields and the whole datagram).
struct RequestRecord {
    uint8_t flags = 0;
    uint16_t command = 0;
    uint16_t requestId = 0;
    uint16_t length = 0;
    Endpoint from;
    std::vector<uint8_t> datagram;
};

// The camera's GVCP endpoint: a UDP socket and a thread that reads commands, hands them
// to the handler, builds the acknowledges and sends them, bent by the fault script.
// The socket and the thread belong to the network namespace of the thread that calls
// Start.
class GvcpServer {
public:
    GvcpServer(GvcpHandler& handler, FaultScript& faults);
    ~GvcpServer();
    GvcpServer(const GvcpServer&) = delete;
    GvcpServer& operator=(const GvcpServer&) = delete;

    // Binds address:port (host byte order; port 0 picks a free one); throws std::runtime_error.
    void Start(uint32_t bindAddress, uint16_t port);
    void Stop();
    uint16_t Port() const { return port_; }

    std::vector<RequestRecord> Requests() const;
    size_t RequestCount(uint16_t commandCode) const;
    void ClearRequests();

private:
    struct Outgoing {
        std::chrono::steady_clock::time_point due;
        std::vector<uint8_t> bytes;
        Endpoint to;
    };

    void Loop();
    void Serve(std::span<const uint8_t> datagram, const Endpoint& from);
    void Deliver(const Fault* fault, std::vector<uint8_t> ack, const Endpoint& to, std::chrono::milliseconds delay);
    void Schedule(std::vector<uint8_t> bytes, const Endpoint& to, std::chrono::milliseconds delay);
    void SendDue();
    void SendNow(const std::vector<uint8_t>& bytes, const Endpoint& to) const;
    int PollTimeoutMs() const;

    GvcpHandler& handler_;
    FaultScript& faults_;
    int socket_ = -1;
    int wakeFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::vector<Outgoing> outbox_;  // server thread only
    mutable std::mutex recordMutex_;
    std::vector<RequestRecord> requests_;
};

std::vector<uint8_t> BuildAck(uint16_t status, uint16_t ackCode, uint16_t ackId, std::span<const uint8_t> body);

}  // namespace quarn::sim
