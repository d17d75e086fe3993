/*
 * Adapts a stream's output queue to the event interface. After the base class has checked
 * GetData's arguments, TakeRecord waits on the stream and writes a 16-byte record of buffer handle
 * and user pointer. Queue length, flush and kill are answered through the same stream, which must
 * therefore outlive the event.
 */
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
    // Has to run here: once the base destructor starts, virtual calls no longer reach this class's
    // AbortWaits.
    EndWaits();
    m_pStream = nullptr;
}

int32_t NewBufferEvent::TakeRecord(void* buffer, size_t* size, uint64_t timeoutMs)
{
    void* handle = nullptr;
    const int32_t result = m_pStream->WaitOnNewBuffer(&handle, timeoutMs);
    if (result != GC_ERR_SUCCESS) {
        return RecordChain(result, OperationText("GetData", __LINE__, Error::NameOf(result)));
    }
    Buffer* delivered = BufferStateMachine::BufferOf(handle);
    // A handle that maps to no buffer is still delivered, with a null user pointer.
    void* userPointer = delivered != nullptr ? delivered->m_pPrivate : nullptr;
    std::memcpy(buffer, &handle, sizeof handle);
    // With 8-byte pointers the handle fills bytes 0 to 7 and the user pointer 8 to 15; memcpy asks
    // no alignment of the caller's buffer.
    std::memcpy(static_cast<uint8_t*>(buffer) + 8, &userPointer, sizeof userPointer);
    *size = kRecordSize;
    ++m_numFired;
    return GC_ERR_SUCCESS;
}

void NewBufferEvent::AbortWaits()
{
    if (BufferStateMachine* machine = m_pStream->GetBufferStateMachine()) {
        machine->AbortAllWaits();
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
        // Refreshed only for this query, just before the base class reports it.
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
