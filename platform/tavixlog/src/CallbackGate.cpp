/*
 * Counts entries and closes under one mutex, so a thread is either counted before closeAndWait
 * checks the count or refused.
 */
#include "CallbackGate.h"

namespace TavixLog {

bool CallbackGate::tryEnter()
{
    std::lock_guard lock(m_mtx);
    if (m_closing)
        return false;
    ++m_inside;
    return true;
}

void CallbackGate::leave()
{
    std::lock_guard lock(m_mtx);
    if (--m_inside == 0)
        m_cv.notify_all();
}

void CallbackGate::closeAndWait()
{
    std::unique_lock lock(m_mtx);
    m_closing = true;
    m_cv.wait(lock, [this] { return m_inside == 0; });
}

} // namespace TavixLog
