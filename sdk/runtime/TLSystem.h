#pragma once
// Consumer wrapper over the handle of a system module; see TLBase.
#include "sdk/runtime/TLBase.h"

namespace Quarn {

class TLSystem : public TLBase {
public:
    TLSystem() = default;
    explicit TLSystem(void* handle) : TLBase(handle) {}
    ~TLSystem() override;

    // Opens the system module and keeps its new handle.
    virtual int32_t Open();
    virtual int32_t Close();
    virtual int32_t GetInfo(int32_t infoCmd, int32_t* type, void* buffer, size_t* size);
    virtual int32_t GetNumInterfaces(uint32_t* num);
    virtual int32_t GetInterfaceID(uint32_t index, char* id, size_t* size);
    virtual int32_t GetInterfaceInfo(const char* id, int32_t infoCmd, int32_t* type, void* buffer, size_t* size);
    virtual int32_t OpenInterface(const char* id, void** interfaceHandle);
    virtual int32_t UpdateInterfaceList(bool* changed, uint64_t timeoutMs);
};

} // namespace Quarn
