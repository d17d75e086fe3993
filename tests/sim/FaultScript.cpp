/*
 * Queues faults under one mutex and hands out the first that matches a command.
 */
#include "sim/FaultScript.h"

namespace quarn::sim {

void FaultScript::Add(Fault fault) {
    // Take decrements before comparing with 0, so a count starting at 0 would never run out.
    if (fault.count <= 0) return;
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

void FaultScript::Clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::optional<Fault> FaultScript::Take(uint16_t commandCode) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // Faults for other commands are passed over and stay queued.
        if (it->command != 0 && it->command != commandCode) continue;
        // Copied first, because erase destroys the entry.
        Fault taken = *it;
        if (--it->count == 0) faults_.erase(it);
        return taken;
    }
    return std::nullopt;
}

size_t FaultScript::Pending() const {
    std::lock_guard lock(mutex_);
    // Counts entries, not requests: one fault with count 3 is 1.
    return faults_.size();
}

void FaultScript::Silence(int requests, uint16_t commandCode) {
    Fault fault;
    fault.kind = FaultKind::kSilence;
    fault.command = commandCode;
    fault.count = requests;
    Add(std::move(fault));
}

void FaultScript::RespondWithStatus(uint16_t statusCode, int requests, uint16_t commandCode) {
    Fault fault;
    fault.kind = FaultKind::kStatus;
    fault.command = commandCode;
    fault.count = requests;
    fault.status = statusCode;
    Add(std::move(fault));
}

}  // namespace quarn::sim
