/*
 * Passes system calls to the GenTL producer and returns its codes unchanged. Open or the
 * constructor supplies m_handle, which the other calls use; UpdateInterfaceList comes before
 * counting interfaces, reading their IDs and opening one.
 */
#include "sdk/runtime/TLSystem.h"

namespace Quarn {

TLSystem::~TLSystem()
{
    m_handle = nullptr;
}

int32_t TLSystem::Open()
{
    // The producer writes straight into m_handle, replacing any value there, so an open module has
    // to be closed before opening again.
    return GenTL::TLOpen(&m_handle);
}

int32_t TLSystem::Close()
{
    return GenTL::TLClose(m_handle);
}

int32_t TLSystem::GetInfo(int32_t infoCmd, int32_t* type, void* buffer, size_t* size)
{
    return GenTL::TLGetInfo(m_handle, infoCmd, type, buffer, size);
}

int32_t TLSystem::GetNumInterfaces(uint32_t* num)
{
    return GenTL::TLGetNumInterfaces(m_handle, num);
}

int32_t TLSystem::GetInterfaceID(uint32_t index, char* id, size_t* size)
{
    return GenTL::TLGetInterfaceID(m_handle, index, id, size);
}

int32_t TLSystem::GetInterfaceInfo(const char* id, int32_t infoCmd, int32_t* type, void* buffer, size_t* size)
{
    return GenTL::TLGetInterfaceInfo(m_handle, id, infoCmd, type, buffer, size);
}

int32_t TLSystem::OpenInterface(const char* id, void** interfaceHandle)
{
    return GenTL::TLOpenInterface(m_handle, id, interfaceHandle);
}

int32_t TLSystem::UpdateInterfaceList(bool* changed, uint64_t timeoutMs)
{
    // The producer answers in a GenTL bool8_t; the caller's bool sees only 0 or 1.
    GenTL::bool8_t answer = 0;
    const int32_t code = GenTL::TLUpdateInterfaceList(m_handle, changed ? &answer : nullptr, timeoutMs);
    // The caller's flag is written only on success, so it means nothing new after an error code.
    if (code == GenTL::GC_ERR_SUCCESS && changed != nullptr)
        *changed = answer != 0;
    return code;
}

} // namespace Quarn
