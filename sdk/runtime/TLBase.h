#pragma once
// Consumer wrapper over one GenTL handle: each operation passes the held handle
// and the caller's arguments to the producer function of the same name and
// returns the producer's code unchanged. Wrappers never check, translate or
// throw, and never close the handle they hold.
#include <cstddef>
#include <cstdint>

#include "quarntl/GenTL.h"

namespace Quarn {

class TLBase {
public:
    TLBase() = default;
    explicit TLBase(void* handle) : m_handle(handle) {}
    virtual ~TLBase() = default;

    virtual int32_t ReadPort(uint64_t address, void* buffer, size_t* size);
    virtual int32_t WritePort(uint64_t address, const void* buffer, size_t* size);
    virtual int32_t GetPortURL(char* url, size_t* size);
    virtual int32_t GetPortInfo(int32_t infoCmd, int32_t* type, void* buffer, size_t* size);
    virtual int32_t RegisterEvent(int32_t eventType, void** eventHandle);
    virtual int32_t UnregisterEvent(int32_t eventType);
    virtual int32_t GetNumPortURLs(uint32_t* num);
    virtual int32_t GetPortURLInfo(uint32_t index, int32_t infoCmd, int32_t* type, void* buffer, size_t* size);
    virtual int32_t ReadPortStacked(GenTL::S_PORT_REGISTER_STACK_ENTRY* entries, size_t* numEntries);
    virtual int32_t WritePortStacked(GenTL::S_PORT_REGISTER_STACK_ENTRY* entries, size_t* numEntries);
    virtual void* GetHandle();

protected:
    void* m_handle = nullptr;
};

} // namespace Quarn
