#include "common/LogChannel.h"

#include <memory>

namespace {

struct ReleaseLog {
    void operator()(TavixLog::ITavixLog* log) const { TavixLog::Deinit(log); }
};

} // namespace

void LogChannel::open(const SetUp& setUp)
{
    // The object is set up before the channel shows it, so no send can reach
    // an object whose filter is not yet in place.
    std::unique_ptr<TavixLog::ITavixLog, ReleaseLog> log(TavixLog::Init());
    if (!log)
        return;
    setUp(*log);
    std::lock_guard lock(m_mtx);
    if (m_pLogger != nullptr)
        TavixLog::Deinit(m_pLogger);
    m_pLogger = log.release();
}

void LogChannel::close(const TearDown& tearDown)
{
    std::lock_guard lock(m_mtx);
    if (m_pLogger == nullptr)
        return;
    std::unique_ptr<TavixLog::ITavixLog, ReleaseLog> log(m_pLogger);
    m_pLogger = nullptr;
    tearDown(*log);
}

bool LogChannel::send(const std::string& text)
{
    std::lock_guard lock(m_mtx);
    if (m_pLogger == nullptr)
        return false;
    m_pLogger->Send(text.c_str());
    return true;
}
