/*
 * Hands event records to waiting consumers and lets an event be taken down while consumers still
 * wait on it. GetData checks the buffer, counts the caller in, leaves the wait itself to
 * TakeRecord of the derived event and counts the caller out. EndWaits bars new waiters and aborts
 * the present ones until the count is 0. The count and the ending flag are guarded by m_waitMutex.
 */
#include "producer/stream/Event.h"

#include <chrono>

#include "producer/api/InfoUtility.h"
#include "producer/stream/StreamErrors.h"

namespace GenTL {

Event::Event(int32_t eventType, uint64_t eventSizeMax, uint64_t infoDataSizeMax)
    : m_eventType(eventType), m_eventSizeMax(eventSizeMax), m_infoDataSizeMax(infoDataSizeMax)
{
}

int32_t Event::ReadPort(uint64_t, void*, size_t*) { return STREAM_NOT_IMPLEMENTED(); }
int32_t Event::WritePort(uint64_t, const void*, size_t*) { return STREAM_NOT_IMPLEMENTED(); }
int32_t Event::GetPortURL(char*, size_t*) const { return STREAM_NOT_IMPLEMENTED(); }
int32_t Event::GetPortInfo(int32_t, int32_t*, void*, size_t*) { return STREAM_NOT_IMPLEMENTED(); }
int32_t Event::RegisterEvent(int32_t, void**) { return STREAM_NOT_IMPLEMENTED(); }
int32_t Event::UnregisterEvent(int32_t) { return STREAM_NOT_IMPLEMENTED(); }
int32_t Event::GetNumPortURLs(uint32_t*) { return STREAM_NOT_IMPLEMENTED(); }
int32_t Event::GetPortURLInfo(uint32_t, int32_t, int32_t*, void*, size_t*) { return STREAM_NOT_IMPLEMENTED(); }
int32_t Event::ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*) { return STREAM_NOT_IMPLEMENTED(); }
int32_t Event::WritePortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*) { return STREAM_NOT_IMPLEMENTED(); }

// The hook that GetData calls for the actual wait; a derived event has to replace it to deliver
// anything.
int32_t Event::TakeRecord(void*, size_t*, uint64_t) { return STREAM_NOT_IMPLEMENTED(); }

int32_t Event::GetData(void* buffer, size_t* size, uint64_t timeoutMs)
{
    if (size == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    // A size query is not counted as a wait, so it is answered even while the event is ending.
    if (buffer == nullptr) {
        *size = m_eventSizeMax;
        return GC_ERR_SUCCESS;
    }
    // The buffer must hold the largest possible record, whatever the next one needs: with a
    // maximum of 64 bytes, a buffer of 32 is refused even if the record has only 16.
    if (*size < m_eventSizeMax) {
        return RecordReplaceDefault(GC_ERR_BUFFER_TOO_SMALL);
    }
    {
        // The flag is tested and the waiter counted under one lock, so EndWaits either sees this
        // waiter or keeps it out. The lock is released before TakeRecord, or a blocked waiter
        // would hold up everyone else.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        if (m_ending) {
            return RecordReplace(GC_ERR_ABORT, "the event is being unregistered");
        }
        ++m_activeWaits;
    }
    const int32_t result = TakeRecord(buffer, size, timeoutMs);
    // Last touch of this object: an unregistration may delete it right after.
    std::lock_guard<std::mutex> lock(m_waitMutex);
    --m_activeWaits;
    m_waitsDone.notify_all();
    return result;
}

int Event::ActiveWaits()
{
    std::lock_guard<std::mutex> lock(m_waitMutex);
    return m_activeWaits;
}

// Must not be called from inside TakeRecord, as that thread's own wait would keep the count above
// 0.
void Event::EndWaits()
{
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_ending = true;
    while (m_activeWaits > 0) {
        // AbortWaits runs without the lock, so waiters can count themselves out meanwhile.
        lock.unlock();
        // Repeated, because a waiter may enter its wait just after an abort.
        AbortWaits();
        lock.lock();
        // Ends early when a waiter leaves; otherwise after 5 ms the loop checks the count and
        // aborts again.
        m_waitsDone.wait_for(lock, std::chrono::milliseconds(5));
    }
}

int32_t Event::GetDataInfo(const void*, size_t, int32_t, int32_t*, void*, size_t*) const
{
    return STREAM_NOT_IMPLEMENTED();
}

int32_t Event::Flush() const { return STREAM_NOT_IMPLEMENTED(); }

int32_t Event::Kill() const { return STREAM_NOT_IMPLEMENTED(); }

int32_t Event::GetInfo(int32_t command, int32_t* type, void* buffer, size_t* size)
{
    InfoUtility info;
    switch (command) {
    case EVENT_EVENT_TYPE: return info.SetInfo(m_eventType, type, buffer, size, false);
    case EVENT_NUM_IN_QUEUE:
        return info.SetInfo(static_cast<uint64_t>(m_numInQueue), type, buffer, size, false);
    case EVENT_NUM_FIRED:
        return info.SetInfo(static_cast<uint64_t>(m_numFired), type, buffer, size, false);
    case EVENT_SIZE_MAX: return info.SetInfo(m_eventSizeMax, type, buffer, size, false);
    case EVENT_INFO_DATA_SIZE_MAX: return info.SetInfo(m_infoDataSizeMax, type, buffer, size, false);
    default:
        return GENTL_REPLACE(GC_ERR_INVALID_INDEX,
                             "iInfoCmd must be one of :\nGenTL::EVENT_EVENT_TYPE, "
                             "GenTL::EVENT_NUM_IN_QUEUE, GenTL::EVENT_NUM_FIRED, "
                             "\nGenTL::EVENT_SIZE_MAX, GenTL::EVENT_INFO_DATA_SIZE_MAX");
    }
}

} // namespace GenTL
