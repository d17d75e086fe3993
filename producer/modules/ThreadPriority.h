#pragma once
// Process-wide scheduling settings of the producer's worker threads (image
// receive, message channel, heartbeat), applied by each thread as it starts.
#include <cstdint>

#include "quarntl/GenTL.h"

namespace GenTL {

// Exported from the producer library for the stream and event layers.
class QUARNTL_API ThreadPriority {
public:
    // Values of ThreadSelection: the kinds of worker thread.
    enum Selection : int64_t { GrabThread = 0, EventThread = 1, HeartbeatThread = 2 };
    // Values of ThreadPriority: the priority levels.
    enum Level : int64_t { BelowNormal = 0, Normal = 1, AboveNormal = 2, Critical = 3 };

    static int64_t m_priorityGrabThread;
    static int64_t m_priorityEventThread;
    static int64_t m_priorityHeartbeatThread;

    // Sets the calling thread's scheduling policy for a level (0 to 3).
    // Answers GC_ERR_INVALID_PARAMETER for another level and GC_ERR_IO when
    // the system refuses the policy; the thread then keeps its scheduling.
    static int32_t ApplyThreadPrioritySetting(int64_t level);

    // The setting of a thread kind (0 grab, 1 event, 2 heartbeat); null for another value.
    static int64_t* SettingOf(int64_t selection);
};

} // namespace GenTL
