#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace quarn::sim {

// How the camera misbehaves for one request.
enum class FaultKind {
    kSilence,         // the command is dropped: not carried out, not answered
    kWrongRequestId,  // the acknowledge carries another identifier (optionally followed by the right one)
    kStatus,          // answered with the given status (the command is not carried out unless keepBody)
    kShortAck,        // the acknowledge is cut to `length` bytes
    kDuplicateAck,    // the acknowledge is sent `copies` times
    kDelayAck,        // the acknowledge leaves after `delay`
    kPendingAck,      // `pendingCount` pending acknowledges announcing `pendingMs`, `pendingInterval`
                      // apart, then the answer after `delay` (no answer with `withholdAnswer`)
    kReplaceAck,      // `rawAck` is sent instead (its identifier bytes set to the request's)
};

struct Fault {
    FaultKind kind = FaultKind::kSilence;
    uint16_t command = 0;  // command code it applies to; 0 = any command
    int count = 1;         // number of matching requests it applies to

    uint16_t status = 0;                          // kStatus
    bool keepBody = false;                        // kStatus: carry out the command, only the status changes
    size_t length = 0;                            // kShortAck
    int copies = 2;                               // kDuplicateAck
    std::chrono::milliseconds delay{0};           // kDelayAck, kPendingAck
    uint16_t pendingMs = 0;                       // kPendingAck
    int pendingCount = 1;                         // kPendingAck
    std::chrono::milliseconds pendingInterval{0}; // kPendingAck
    bool withholdAnswer = false;                  // kPendingAck
    uint16_t wrongId = 0;                         // kWrongRequestId: 0 = request identifier + 1
    bool thenCorrectAck = false;                  // kWrongRequestId: the right acknowledge follows
    std::vector<uint8_t> rawAck;                  // kReplaceAck
};

// Faults queued by a test and consumed by the server, one per matching request, in the
// order they were added. Thread-safe.
class FaultScript {
public:
    void Add(Fault fault);
    void Clear();
    // The fault for the next request with this command code, if one is due.
    std::optional<Fault> Take(uint16_t commandCode);
    size_t Pending() const;

    // Shorthands for the common cases.
    void Silence(int requests, uint16_t commandCode = 0);
    void RespondWithStatus(uint16_t statusCode, int requests, uint16_t commandCode = 0);

private:
    mutable std::mutex mutex_;
    std::deque<Fault> faults_;
};

}  // namespace quarn::sim
