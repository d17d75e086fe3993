#pragma once
// Ends the test program when the scope it guards has not been left within the
// limit: a deadlock then fails the test at once, with a message, instead of
// holding the whole run until its timeout.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace sdk_test {

class DeadlockWatchdog {
public:
    explicit DeadlockWatchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(60))
        : m_what(std::move(what)), m_thread([this, limit] { Watch(limit); })
    {
    }
    ~DeadlockWatchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_left = true;
        }
        m_leftScope.notify_one();
        m_thread.join();
    }
    DeadlockWatchdog(const DeadlockWatchdog&) = delete;
    DeadlockWatchdog& operator=(const DeadlockWatchdog&) = delete;

private:
    void Watch(std::chrono::seconds limit)
    {
        std::unique_lock lock(m_mutex);
        if (m_leftScope.wait_for(lock, limit, [this] { return m_left; }))
            return;
        std::fprintf(stderr, "%s did not finish within %lld s: deadlock\n", m_what.c_str(),
                     static_cast<long long>(limit.count()));
        std::abort();
    }

    std::string m_what;
    std::mutex m_mutex;
    std::condition_variable m_leftScope;
    bool m_left = false;
    std::thread m_thread;
};

} // namespace sdk_test
