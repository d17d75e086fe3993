#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace quarn::sim {

// An application as the camera tells it apart: its IPv4 address and UDP port
// (host byte order).
struct Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

// The control channel privilege register and the heartbeat that keeps it: one primary
// application holds exclusive or control access until it releases it, another takes it
// over with the switchover key, or no command arrives from it within the heartbeat
// timeout. Thread-safe.
class ControlPrivilege {
public:
    using Clock = std::chrono::steady_clock;

    // A write of the privilege register by app; returns a GVCP status.
    uint16_t Write(const Endpoint& app, uint32_t value, uint32_t switchoverKey, Clock::time_point now);
    uint32_t Value() const;
    std::optional<Endpoint> Primary() const;

    // Permissions of app for the other registers.
    bool MayRead(const Endpoint& app) const;
    bool MayWrite(const Endpoint& app) const;

    // Any command from the primary application restarts its heartbeat.
    void Heard(const Endpoint& app, Clock::time_point now);
    // Releases the privilege when the heartbeat ran out; true when that happened now.
    bool Expire(std::chrono::milliseconds timeout, bool heartbeatDisabled, Clock::time_point now);
    // Releases the privilege whoever holds it.
    void Drop();
    int Expiries() const;

private:
    mutable std::mutex mutex_;
    uint32_t value_ = 0;
    std::optional<Endpoint> primary_;
    Clock::time_point lastHeard_{};
    int expiries_ = 0;
};

}  // namespace quarn::sim
