#include "producer/evs/NewEvsTriggerEvent.h"

#include "producer/stream/DataStream.h"
#include "producer/stream/StreamErrors.h"

namespace GenTL {

NewEvsTriggerEvent::NewEvsTriggerEvent(DataStream* stream)
    : Event(kEventType, kRecordSize, 256), m_pStream(stream)
{
}

NewEvsTriggerEvent::~NewEvsTriggerEvent()
{
    EndWaits();
    m_pStream = nullptr;
}

int32_t NewEvsTriggerEvent::TakeRecord(void* buffer, size_t*, uint64_t timeoutMs)
{
    // The record fills the first 24 bytes; the caller's size and further bytes stay as they are.
    const int32_t result = m_pStream->WaitOnNewEvsTrigger(buffer, timeoutMs);
    if (result != GC_ERR_SUCCESS)
        return RecordChain(result, OperationText("GetData", __LINE__, Error::DefaultMessageOf(result)));
    ++m_numFired;
    return GC_ERR_SUCCESS;
}

int32_t NewEvsTriggerEvent::Kill() const
{
    return m_pStream->KillWaitForNewEvsTrigger();
}

void NewEvsTriggerEvent::AbortWaits()
{
    m_pStream->AbortEvsTriggerWaits();
}

} // namespace GenTL
