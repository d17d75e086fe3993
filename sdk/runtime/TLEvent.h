#pragma once
// Consumer wrapper over the handle of a event; see TLBase.
#include "sdk/runtime/TLBase.h"

namespace Quarn {

class TLEvent : public TLBase {
public:
    TLEvent() = default;
    explicit TLEvent(void* handle) : TLBase(handle) {}
    ~TLEvent() override;

    virtual int32_t GetData(void* buffer, size_t* size, uint64_t timeoutMs);
    virtual int32_t GetDataInfo(const void* buffer, size_t size, int32_t infoCmd, int32_t* type, void* out, size_t* outSize);
    virtual int32_t GetInfo(int32_t infoCmd, int32_t* type, void* buffer, size_t* size);
    virtual int32_t Flush();
    virtual int32_t Kill();
};

} // namespace Quarn
