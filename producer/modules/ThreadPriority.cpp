/*
 * Keeps one priority level per worker thread kind and translates a level into a POSIX scheduling
 * policy for the calling thread. SettingOf exposes the stored levels; ApplyThreadPrioritySetting
 * takes a level as argument and does not read them itself.
 */
#include "producer/modules/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <string>

#include "producer/api/Error.h"
#include "producer/api/GLogger.h"
#include "quarntl/GenTL.h"

namespace GenTL {

int64_t ThreadPriority::m_priorityGrabThread = Normal;
int64_t ThreadPriority::m_priorityEventThread = Normal;
int64_t ThreadPriority::m_priorityHeartbeatThread = Normal;

namespace {

struct Scheduling {
    int policy;
    int priority;
};

// Indexed by level, so the order must follow the Level enum. On Linux the first three policies
// require priority 0; just SCHED_RR takes a real-time priority.
constexpr Scheduling kSchedulingOfLevel[] = {
    {SCHED_IDLE, 0},   // BelowNormal
    {SCHED_OTHER, 0},  // Normal
    {SCHED_BATCH, 0},  // AboveNormal
    {SCHED_RR, 20},    // Critical
};

} // namespace

int32_t ThreadPriority::ApplyThreadPrioritySetting(int64_t level)
{
    // Guards the array index below: -1 and 4 are refused, 0 to 3 pass.
    if (level < BelowNormal || level > Critical)
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    const Scheduling& scheduling = kSchedulingOfLevel[level];
    sched_param parameter{};
    parameter.sched_priority = scheduling.priority;
    const int result = pthread_setschedparam(pthread_self(), scheduling.policy, &parameter);
    if (result == 0)
        return 0;
    // pthread_setschedparam answers its error number rather than setting errno.
    GLogger::Error("Failed to set Thread priority", std::to_string(result).c_str());
    return RecordReplace(GC_ERR_IO, "Failed to set Thread priority!");
}

// Returns the address of the static itself, so writing through it changes the process-wide
// setting.
int64_t* ThreadPriority::SettingOf(int64_t selection)
{
    switch (selection) {
    case GrabThread: return &m_priorityGrabThread;
    case EventThread: return &m_priorityEventThread;
    case HeartbeatThread: return &m_priorityHeartbeatThread;
    default: return nullptr;
    }
}

} // namespace GenTL
