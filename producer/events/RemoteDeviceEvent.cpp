/*
 * Delivers the channel's filled buffers to event readers as data records. TakeRecord waits on the
 * channel, copies the packet out and queues the buffer again, so the grab thread can refill it.
 * The class keeps no queue of its own: the waiting count, flush and kill all go to the channel,
 * which must outlive the event.
 */
#include "producer/events/RemoteDeviceEvent.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "producer/api/Error.h"
#include "producer/api/InfoUtility.h"
#include "producer/events/MCBuffer.h"
#include "producer/events/MessageChannel.h"

namespace GenTL {
namespace {

// A failure passed on from the channel gets the event's own entry, under the
// operation the consumer called.
int32_t ChainUnderGetData(int32_t code, int line)
{
    // The line passed in is the caller's, so the entry points at the call that failed and not at
    // this helper.
    return RecordChain(code, OperationText("GetData", line, Error::DefaultMessageOf(code)));
}

} // namespace

RemoteDeviceEvent::RemoteDeviceEvent(MessageChannel* channel)
    : Event(EVENT_REMOTE_DEVICE, kSizeMax, kInfoDataSizeMax), m_pChannel(channel)
{
}

RemoteDeviceEvent::~RemoteDeviceEvent()
{
    // AbortWaits reaches waiting readers through m_pChannel, so the pointer is cleared only after
    // the waits have ended.
    EndWaits();
    m_pChannel = nullptr;
}

int32_t RemoteDeviceEvent::TakeRecord(void* pBuffer, size_t* piSize, uint64_t iTimeout)
{
    void* handle = nullptr;
    int32_t code = m_pChannel->WaitOnNewBuffer(&handle, iTimeout);
    if (code != GC_ERR_SUCCESS) {
        return ChainUnderGetData(code, __LINE__);
    }
    const MCBuffer* buffer = CastHandleTo<MCBuffer>(handle);
    // The smallest of three limits wins: 100 bytes filled, a 576-byte buffer and room for 64 give
    // 64. The rest is not kept for a later call, because the buffer is queued again below.
    const uint64_t length = std::min(buffer->m_sizeFilled, std::min<uint64_t>(buffer->m_size, *piSize));
    std::memcpy(pBuffer, buffer->m_pMemory, length);
    *piSize = length;
    // Must follow the copy, as the grab thread may overwrite the buffer once it is queued. On
    // failure the caller already has the bytes and their length, but the record is not counted in
    // m_numFired.
    code = m_pChannel->QueueBuffer(handle);
    if (code != GC_ERR_SUCCESS) {
        return ChainUnderGetData(code, __LINE__);
    }
    ++m_numFired;
    return GC_ERR_SUCCESS;
}

void RemoteDeviceEvent::AbortWaits()
{
    m_pChannel->KillWaitForNewBuffer();
}

int32_t RemoteDeviceEvent::GetDataInfo(const void* pInBuffer, size_t iInSize, int32_t iInfoCmd, int32_t* piType,
                                       void* pOutBuffer, size_t* piOutSize) const
{
    // Only the presence of the input record is checked; its bytes are not read, and the answers
    // are fixed texts.
    if (pInBuffer == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    }
    if (iInSize == 0 || piType == nullptr || piOutSize == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    const InfoUtility info;
    switch (iInfoCmd) {
    case EVENT_DATA_ID: return info.SetInfo(std::string("New Buffer Event"), piType, pOutBuffer, piOutSize, false);
    case EVENT_DATA_VALUE:
        return info.SetInfo(std::string("No buffer data value"), piType, pOutBuffer, piOutSize, false);
    case EVENT_DATA_NUMID: return RecordReplaceDefault(GC_ERR_NOT_AVAILABLE);
    default: return RecordReplaceDefault(GC_ERR_INVALID_INDEX);
    }
}

int32_t RemoteDeviceEvent::GetInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize)
{
    if (iInfoCmd == EVENT_NUM_IN_QUEUE) {
        // Asks the channel at each query, as the grab thread changes the count independently of
        // this object.
        const uint64_t count = m_pChannel->NumAwaitingDelivery();
        m_numInQueue = count;
        return InfoUtility().SetInfo(count, piType, pBuffer, piSize, false);
    }
    return Event::GetInfo(iInfoCmd, piType, pBuffer, piSize);
}

int32_t RemoteDeviceEvent::Flush() const { return m_pChannel->Flush(); }

int32_t RemoteDeviceEvent::Kill() const { return m_pChannel->KillWaitForNewBuffer(); }

} // namespace GenTL
