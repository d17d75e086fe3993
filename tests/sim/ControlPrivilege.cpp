/*
 * Tracks which application holds control of the simulated camera and with which access flags.
 * Write grants, changes or releases control, Heard keeps it alive, and Expire or Drop ends it. One
 * mutex guards the state, but only per call, so an answer from MayWrite can be outdated by the
 * next call.
 */
#include "sim/ControlPrivilege.h"

#include "sim/GvcpProtocol.h"

namespace quarn::sim {

uint16_t ControlPrivilege::Write(const Endpoint& app, uint32_t value, uint32_t switchoverKey, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const uint32_t access = value & (ccp::kExclusive | ccp::kControl);
    // An access of 0 fails the switchover test too, so nobody else can release the primary's
    // control.
    if (primary_ && !(*primary_ == app)) {
        // Another application may take over only with the switchover key, and only
        // when the primary one allowed it and holds plain control access.
        const bool switchover = (value_ & ccp::kSwitchoverEnable) && !(value_ & ccp::kExclusive) && access != 0 &&
                                (value >> 16) == (switchoverKey & 0xFFFF);
        if (!switchover) return status::kAccessDenied;
    }
    if (access == 0) {
        primary_.reset();
        value_ = 0;
        return status::kSuccess;
    }
    primary_ = app;
    // The key in the upper 16 bits is not kept, so Value() does not reveal it.
    value_ = value & (ccp::kExclusive | ccp::kControl | ccp::kSwitchoverEnable);
    lastHeard_ = now;
    return status::kSuccess;
}

uint32_t ControlPrivilege::Value() const {
    std::lock_guard lock(mutex_);
    return value_;
}

std::optional<Endpoint> ControlPrivilege::Primary() const {
    std::lock_guard lock(mutex_);
    return primary_;
}

bool ControlPrivilege::MayRead(const Endpoint& app) const {
    std::lock_guard lock(mutex_);
    // Without exclusive access, others may still read.
    return !primary_ || *primary_ == app || !(value_ & ccp::kExclusive);
}

bool ControlPrivilege::MayWrite(const Endpoint& app) const {
    std::lock_guard lock(mutex_);
    return primary_ && *primary_ == app;
}

void ControlPrivilege::Heard(const Endpoint& app, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (primary_ && *primary_ == app) lastHeard_ = now;
}

bool ControlPrivilege::Expire(std::chrono::milliseconds timeout, bool heartbeatDisabled, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // The limit is inclusive: with a 3000 ms timeout, control survives 2999 ms of silence and ends
    // at 3000.
    if (!primary_ || heartbeatDisabled || now - lastHeard_ < timeout) return false;
    primary_.reset();
    value_ = 0;
    ++expiries_;
    return true;
}

// Unlike Expire, this leaves expiries_ unchanged.
void ControlPrivilege::Drop() {
    std::lock_guard lock(mutex_);
    primary_.reset();
    value_ = 0;
}

int ControlPrivilege::Expiries() const {
    std::lock_guard lock(mutex_);
    return expiries_;
}

}  // namespace quarn::sim
