#pragma once
// What a device's heartbeat shares with the application's writes of the
// camera's heartbeat timeout register (0x0938) through the remote device port.
#include <boost/chrono/duration.hpp>
#include <boost/thread/condition_variable.hpp>

#include <mutex>

namespace GenTL {

class HeartbeatTimeoutGuard {
public:
    // Taken by a port write that covers the register, for the whole write. It
    // ends the heartbeat's wait between passes: the next pass follows as soon
    // as the write is done and reads the value just written, so that a lowered
    // timeout never waits out half of the older, longer one.
    std::unique_lock<std::mutex> HoldForWrite()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_written = true;
        m_wake.notify_all();
        return hold;
    }

    // Taken by the heartbeat across a pass, its read and write-back of the
    // register, so that the write-back never puts an older value over the
    // application's.
    std::unique_lock<std::mutex> HoldForPass() { return std::unique_lock<std::mutex>(m_lock); }

    // With the pass's hold taken: waits for the period, or until a port write
    // of the register has ended. A Boost interruption point.
    void AwaitNextPass(std::unique_lock<std::mutex>& hold, boost::chrono::milliseconds period)
    {
        m_wake.wait_for(hold, period, [this] { return m_written; });
        m_written = false;
    }

private:
    std::mutex m_lock;
    boost::condition_variable_any m_wake;
    bool m_written = false;  // under m_lock
};

} // namespace GenTL
