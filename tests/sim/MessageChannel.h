#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "sim/ControlPrivilege.h"
#include "sim/RegisterSpace.h"

namespace quarn::sim {

namespace eventcmd {
inline constexpr uint16_t kEvent = 0x00C0;
inline constexpr uint16_t kEventAck = 0x00C1;
inline constexpr uint16_t kEventData = 0x00C2;
inline constexpr uint16_t kEventDataAck = 0x00C3;
inline constexpr uint8_t kFlagAckRequired = 0x01;
inline constexpr uint8_t kFlagExtendedIds = 0x10;
}  // namespace eventcmd

// One event of an EVENT or EVENTDATA message.
struct EventItem {
    uint16_t eventId = 0;
    uint16_t streamChannel = 0xFFFF;  // no stream channel
    uint64_t blockId = 0;             // 16 bits on the wire with standard IDs
    uint64_t timestamp = 0;
};

// A message the camera sends on its message channel.
struct EventMessage {
    bool withData = false;     // EVENTDATA (one event and its data) instead of EVENT
    bool extendedIds = false;  // 64-bit block IDs, size field per event
    bool ackRequired = false;
    std::vector<EventItem> events;
    std::vector<uint8_t> data;  // EVENTDATA only
};

struct EventAckRecord {
    uint16_t ackCode = 0;
    uint16_t ackId = 0;
    Endpoint from;
};

// The camera's message channel: sends EVENT and EVENTDATA messages to the host that
// MCDA and MCP name, resends a message that asks for an acknowledge every MCTT
// milliseconds, at most MCRC times, until the acknowledge arrives, and records the
// acknowledges and firewall-traversal datagrams it receives. Its socket's port is the
// MCSP register, and the message-channel capability announces MCSP. The socket and
// the thread belong to the network namespace of the thread that calls Start.
class MessageChannel {
public:
    static constexpr uint32_t kDefaultTimeoutMs = 100;
    static constexpr uint32_t kDefaultRetries = 2;

    explicit MessageChannel(RegisterSpace& registers);
    ~MessageChannel();
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    // Binds address (host byte order) at a free port; throws std::runtime_error.
    void Start(uint32_t bindAddress);
    void Stop();
    uint16_t SourcePort() const { return port_; }

    // Sends the message with the next request ID and returns that ID; nothing is sent
    // while MCP is 0 (the channel is off).
    std::optional<uint16_t> Send(const EventMessage& message);
    // Sends bytes unchanged to MCDA:MCP; false while MCP is 0.
    bool SendRaw(std::span<const uint8_t> datagram);
    // Waits until the request was acknowledged (true) or given up.
    bool WaitForOutcome(uint16_t requestId, std::chrono::milliseconds limit);
    // How often the request went out (1 + resends).
    size_t Transmissions(uint16_t requestId) const;

    std::vector<EventAckRecord> Acks() const;
    std::vector<Endpoint> Traversals() const;

    // The message as it goes on the wire.
    static std::vector<uint8_t> Encode(const EventMessage& message, uint16_t requestId);

private:
    struct Outstanding {
        std::vector<uint8_t> bytes;
        size_t transmissions = 0;
        std::chrono::steady_clock::time_point due;
        bool acknowledged = false;
        bool done = false;
    };

    void Loop();
    void Receive();
    void ResendDue();
    bool SendToHost(std::span<const uint8_t> datagram);

    RegisterSpace& registers_;
    int socket_ = -1;
    int wakeFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable outcome_;
    uint16_t nextRequestId_ = 1;
    std::map<uint16_t, Outstanding> outstanding_;
    std::vector<EventAckRecord> acks_;
    std::vector<Endpoint> traversals_;
};

}  // namespace quarn::sim
