#include "producer/stream/NewBufferEvent.h"

#include <chrono>
#include <cstring>

#include "producer/api/InfoUtility.h"
#include "producer/stream/Buffer.h"
#include "producer/stream/BufferStateMachine.h"
#include "producer/stream/DataStream.h"
#include "producer/stream/StreamErrors.h"

namespace GenTL {

NewBufferEvent::NewBufferEvent(DataStream* stream)
    : Event(EVENT_NEW_BUFFER, kRecordSize, 256), m_pStream(stream)
{
}

NewBufferEvent::~NewBufferEvent()
{
    EndWaits();
    m_pStream = nullptr;
}

int32_t NewBufferEvent::ReadPort(uint64_t, void*, size_t*) { return STREAM_NOT_IMPLEMENTED(); }
int32_t NewBufferEvent::WritePort(uint64_t, const void*, size_t*) { return STREAM_NOT_IMPLEMENTED(); }
int32_t NewBufferEvent::GetPortURL(char*, size_t*) const { return STREAM_NOT_IMPLEMENTED(); }
int32_t NewBufferEvent::GetPortInfo(int32_t, int32_t*, void*, size_t*)
{
    return STREAM_NOT_IMPLEMENTED();
}
int32_t NewBufferEvent::RegisterEvent(int32_t, void**) { return STREAM_NOT_IMPLEMENTED(); }
int32_t NewBufferEvent::UnregisterEvent(int32_t) { return STREAM_NOT_IMPLEMENTED(); }
int32_t NewBufferEvent::GetNumPortURLs(uint32_t*) { return STREAM_NOT_IMPLEMENTED(); }
int32_t NewBufferEvent::GetPortURLInfo(uint32_t, int32_t, int32_t*, void*, size_t*)
{
    return STREAM_NOT_IMPLEMENTED();
}
int32_t NewBufferEvent::ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return STREAM_NOT_IMPLEMENTED();
}
int32_t NewBufferEvent::WritePortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return STREAM_NOT_IMPLEMENTED();
}

int32_t NewBufferEvent::GetData(void* buffer, size_t* size, uint64_t timeoutMs)
{
    if (size == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    if (buffer == nullptr) {
        *size = kRecordSize;
        return GC_ERR_SUCCESS;
    }
    if (*size < kRecordSize) {
        return RecordReplaceDefault(GC_ERR_BUFFER_TOO_SMALL);
    }
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        if (m_ending) {
            return RecordReplace(GC_ERR_ABORT, "the event is being unregistered");
        }
        ++m_activeWaits;
    }
    void* handle = nullptr;
    int32_t result = m_pStream->WaitOnNewBuffer(&handle, timeoutMs);
    if (result != GC_ERR_SUCCESS) {
        STREAM_CHAIN_NAME(result);
    } else {
        Buffer* delivered = BufferStateMachine::BufferOf(handle);
        void* userPointer = delivered != nullptr ? delivered->m_pPrivate : nullptr;
        std::memcpy(buffer, &handle, sizeof handle);
        std::memcpy(static_cast<uint8_t*>(buffer) + 8, &userPointer, sizeof userPointer);
        *size = kRecordSize;
        ++m_numFired;
    }
    // Last touch of this object: an unregistration may delete it right after.
    std::lock_guard<std::mutex> lock(m_waitMutex);
    --m_activeWaits;
    m_waitsDone.notify_all();
    return result;
}

void NewBufferEvent::EndWaits()
{
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_ending = true;
    while (m_activeWaits > 0) {
        lock.unlock();
        // Repeated, because a waiter may enter the stream's wait just after an abort.
        if (BufferStateMachine* machine = m_pStream->GetBufferStateMachine()) {
            machine->AbortAllWaits();
        }
        lock.lock();
        m_waitsDone.wait_for(lock, std::chrono::milliseconds(5));
    }
}

int32_t NewBufferEvent::GetDataInfo(const void* data, size_t dataSize, int32_t command,
                                    int32_t* type, void* out, size_t* outSize) const
{
    if (data == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    }
    if (dataSize == 0 || type == nullptr || outSize == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    InfoUtility info;
    switch (command) {
    case EVENT_DATA_ID:
        return info.SetInfo(std::string("New Buffer Event"), type, out, outSize, false);
    case EVENT_DATA_VALUE:
        return info.SetInfo(std::string("No buffer data value"), type, out, outSize, false);
    case EVENT_DATA_NUMID: return RecordReplaceDefault(GC_ERR_NOT_AVAILABLE);
    default: return RecordReplaceDefault(GC_ERR_INVALID_INDEX);
    }
}

int32_t NewBufferEvent::GetInfo(int32_t command, int32_t* type, void* buffer, size_t* size)
{
    if (command == EVENT_NUM_IN_QUEUE) {
        m_numInQueue = m_pStream->GetBufferStateMachine()->GetOutputBufferQueueSize();
    }
    return Event::GetInfo(command, type, buffer, size);
}

int32_t NewBufferEvent::Flush() const
{
    return m_pStream->FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD);
}

int32_t NewBufferEvent::Kill() const
{
    return m_pStream->KillWaitForNewBuffer();
}

} // namespace GenTL
