/*
 * Forwards each event call to the GenTL producer with the stored m_handle and returns the
 * producer's code unchanged, so callers must check it.
 */
#include "sdk/runtime/TLEvent.h"

namespace Quarn {

TLEvent::~TLEvent()
{
    m_handle = nullptr;
}

int32_t TLEvent::GetData(void* buffer, size_t* size, uint64_t timeoutMs)
{
    return GenTL::EventGetData(m_handle, buffer, size, timeoutMs);
}

int32_t TLEvent::GetDataInfo(const void* buffer, size_t size, int32_t infoCmd, int32_t* type, void* out, size_t* outSize)
{
    return GenTL::EventGetDataInfo(m_handle, buffer, size, infoCmd, type, out, outSize);
}

int32_t TLEvent::GetInfo(int32_t infoCmd, int32_t* type, void* buffer, size_t* size)
{
    return GenTL::EventGetInfo(m_handle, infoCmd, type, buffer, size);
}

int32_t TLEvent::Flush()
{
    return GenTL::EventFlush(m_handle);
}

// By the GenTL standard this ends one waiting GetData, which then returns GC_ERR_ABORT.
int32_t TLEvent::Kill()
{
    return GenTL::EventKill(m_handle);
}

} // namespace Quarn
