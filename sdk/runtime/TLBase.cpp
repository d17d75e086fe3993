/*
 * Forwards port, URL and event operations to the producer's GenTL functions, with the stored
 * handle as first argument. Size and count pointers go straight through, so the caller sets the
 * capacity before a call and reads back what the producer left there. The returned code is the
 * only sign of failure, and callers must check it.
 */
#include "sdk/runtime/TLBase.h"

namespace Quarn {

int32_t TLBase::ReadPort(uint64_t address, void* buffer, size_t* size)
{
    return GenTL::GCReadPort(m_handle, address, buffer, size);
}

int32_t TLBase::WritePort(uint64_t address, const void* buffer, size_t* size)
{
    return GenTL::GCWritePort(m_handle, address, buffer, size);
}

int32_t TLBase::GetPortURL(char* url, size_t* size)
{
    return GenTL::GCGetPortURL(m_handle, url, size);
}

int32_t TLBase::GetPortInfo(int32_t infoCmd, int32_t* type, void* buffer, size_t* size)
{
    return GenTL::GCGetPortInfo(m_handle, infoCmd, type, buffer, size);
}

int32_t TLBase::RegisterEvent(int32_t eventType, void** eventHandle)
{
    return GenTL::GCRegisterEvent(m_handle, eventType, eventHandle);
}

int32_t TLBase::UnregisterEvent(int32_t eventType)
{
    return GenTL::GCUnregisterEvent(m_handle, eventType);
}

int32_t TLBase::GetNumPortURLs(uint32_t* num)
{
    return GenTL::GCGetNumPortURLs(m_handle, num);
}

int32_t TLBase::GetPortURLInfo(uint32_t index, int32_t infoCmd, int32_t* type, void* buffer, size_t* size)
{
    return GenTL::GCGetPortURLInfo(m_handle, index, infoCmd, type, buffer, size);
}

int32_t TLBase::ReadPortStacked(GenTL::S_PORT_REGISTER_STACK_ENTRY* entries, size_t* numEntries)
{
    return GenTL::GCReadPortStacked(m_handle, entries, numEntries);
}

int32_t TLBase::WritePortStacked(GenTL::S_PORT_REGISTER_STACK_ENTRY* entries, size_t* numEntries)
{
    return GenTL::GCWritePortStacked(m_handle, entries, numEntries);
}

// Lends the raw handle for direct GenTL calls, as ReadFromPort makes with GCReadPort; the wrapper
// goes on holding it.
void* TLBase::GetHandle()
{
    return m_handle;
}

} // namespace Quarn
