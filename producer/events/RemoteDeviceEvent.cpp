#include "producer/events/RemoteDeviceEvent.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "producer/api/Error.h"
#include "producer/api/InfoUtility.h"
#include "producer/events/MCBuffer.h"
#include "producer/events/MessageChannel.h"

// Records the operation's name with the code's default text.
#define EVENT_NOT_IMPLEMENTED() \
    GENTL_REPLACE(::GenTL::GC_ERR_NOT_IMPLEMENTED, ::GenTL::Error::DefaultMessageOf(::GenTL::GC_ERR_NOT_IMPLEMENTED))

namespace GenTL {

RemoteDeviceEvent::RemoteDeviceEvent(MessageChannel* channel)
    : Event(EVENT_REMOTE_DEVICE, kSizeMax, kInfoDataSizeMax), m_pChannel(channel)
{
}

RemoteDeviceEvent::~RemoteDeviceEvent()
{
    EndWaits();
    m_pChannel = nullptr;
}

int32_t RemoteDeviceEvent::ReadPort(uint64_t, void*, size_t*) { return EVENT_NOT_IMPLEMENTED(); }
int32_t RemoteDeviceEvent::WritePort(uint64_t, const void*, size_t*) { return EVENT_NOT_IMPLEMENTED(); }
int32_t RemoteDeviceEvent::GetPortURL(char*, size_t*) const { return EVENT_NOT_IMPLEMENTED(); }
int32_t RemoteDeviceEvent::GetPortInfo(int32_t, int32_t*, void*, size_t*) { return EVENT_NOT_IMPLEMENTED(); }
int32_t RemoteDeviceEvent::RegisterEvent(int32_t, void**) { return EVENT_NOT_IMPLEMENTED(); }
int32_t RemoteDeviceEvent::UnregisterEvent(int32_t) { return EVENT_NOT_IMPLEMENTED(); }
int32_t RemoteDeviceEvent::GetNumPortURLs(uint32_t*) { return EVENT_NOT_IMPLEMENTED(); }
int32_t RemoteDeviceEvent::GetPortURLInfo(uint32_t, int32_t, int32_t*, void*, size_t*)
{
    return EVENT_NOT_IMPLEMENTED();
}
int32_t RemoteDeviceEvent::ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*) { return EVENT_NOT_IMPLEMENTED(); }
int32_t RemoteDeviceEvent::WritePortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return EVENT_NOT_IMPLEMENTED();
}

int32_t RemoteDeviceEvent::GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout)
{
    if (piSize == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    if (pBuffer == nullptr) {
        *piSize = m_eventSizeMax;
        return GC_ERR_SUCCESS;
    }
    if (*piSize < m_eventSizeMax) {
        return RecordReplaceDefault(GC_ERR_BUFFER_TOO_SMALL);
    }
    {
        std::lock_guard<std::mutex> lock(m_callsMutex);
        if (m_ending) {
            return RecordReplace(GC_ERR_ABORT, "the event is being unregistered");
        }
        ++m_activeCalls;
    }
    const int32_t code = TakePacket(pBuffer, piSize, iTimeout);
    // Last touch of this object: an unregistration may delete it right after.
    std::lock_guard<std::mutex> lock(m_callsMutex);
    --m_activeCalls;
    m_callsDone.notify_all();
    return code;
}

int32_t RemoteDeviceEvent::TakePacket(void* pBuffer, size_t* piSize, uint64_t iTimeout)
{
    void* handle = nullptr;
    int32_t code = m_pChannel->WaitOnNewBuffer(&handle, iTimeout);
    if (code != GC_ERR_SUCCESS) {
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    }
    const MCBuffer* buffer = CastHandleTo<MCBuffer>(handle);
    const uint64_t length = std::min(buffer->m_sizeFilled, std::min<uint64_t>(buffer->m_size, *piSize));
    std::memcpy(pBuffer, buffer->m_pMemory, length);
    *piSize = length;
    code = m_pChannel->QueueBuffer(handle);
    if (code != GC_ERR_SUCCESS) {
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    }
    ++m_numFired;
    return GC_ERR_SUCCESS;
}

void RemoteDeviceEvent::EndWaits()
{
    std::unique_lock<std::mutex> lock(m_callsMutex);
    m_ending = true;
    while (m_activeCalls > 0) {
        lock.unlock();
        // Repeated: a caller may enter the channel's wait just after a kill.
        m_pChannel->KillWaitForNewBuffer();
        lock.lock();
        m_callsDone.wait_for(lock, std::chrono::milliseconds(5));
    }
}

int32_t RemoteDeviceEvent::GetDataInfo(const void* pInBuffer, size_t iInSize, int32_t iInfoCmd, int32_t* piType,
                                       void* pOutBuffer, size_t* piOutSize) const
{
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
        const uint64_t count = m_pChannel->NumAwaitingDelivery();
        m_numInQueue = count;
        return InfoUtility().SetInfo(count, piType, pBuffer, piSize, false);
    }
    return Event::GetInfo(iInfoCmd, piType, pBuffer, piSize);
}

int32_t RemoteDeviceEvent::Flush() const { return m_pChannel->Flush(); }

int32_t RemoteDeviceEvent::Kill() const { return m_pChannel->KillWaitForNewBuffer(); }

} // namespace GenTL
