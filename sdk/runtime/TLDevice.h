/*
 * Declares the calls on one device handle, passed to TLBase at construction. A caller counts the
 * data streams, reads an ID by index and gives that ID to OpenDataStream, which hands back a raw
 * stream handle through its out parameter.
 */
#pragma once
// Consumer wrapper over the handle of a device module; see TLBase.
#include "sdk/runtime/TLBase.h"

namespace Quarn {

class TLDevice : public TLBase {
public:
    TLDevice() = default;
    explicit TLDevice(void* handle) : TLBase(handle) {}
    ~TLDevice() override;

    virtual int32_t Close();
    virtual int32_t GetInfo(int32_t infoCmd, int32_t* type, void* buffer, size_t* size);
    virtual int32_t GetPort(void** portHandle);
    virtual int32_t GetNumDataStreams(uint32_t* num);
    virtual int32_t GetDataStreamID(uint32_t index, char* id, size_t* size);
    virtual int32_t OpenDataStream(const char* id, void** streamHandle);
    virtual int32_t SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask, uint64_t actionTime);
};

} // namespace Quarn
