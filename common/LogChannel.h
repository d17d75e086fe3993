#pragma once
// A logger's hold on its logging-library object: the object pointer and the
// lock that every send holds while it tests and uses it. A logger is off
// while the pointer is null.
#include "tavixlog/TavixLog.h"

#include <functional>
#include <mutex>
#include <string>

class LogChannel {
public:
    using SetUp = std::function<void(TavixLog::ITavixLog&)>;
    using TearDown = std::function<void(TavixLog::ITavixLog&)>;

    constexpr LogChannel() = default;
    LogChannel(const LogChannel&) = delete;
    LogChannel& operator=(const LogChannel&) = delete;

    // Makes a library object, runs the set-up steps on it and, when they all
    // succeed, switches the channel on with it. When a step throws, the object
    // is released and the exception passes on; the channel stays off.
    void open(const SetUp& setUp);
    // Switches the channel off: under the lock, runs the tear-down steps and
    // releases the object. No callback of the object runs after this returns.
    void close(const TearDown& tearDown);
    // Hands the text to the object under the lock; false when the channel is off.
    bool send(const std::string& text);

private:
    std::mutex m_mtx;
    TavixLog::ITavixLog* m_pLogger = nullptr;
};
