/*
 * Declares the calls on one interface handle: finding and opening its devices, and managing device
 * addresses and unicast discovery. OpenDevice gives the caller a raw handle, not a wrapper object.
 */
#pragma once
// Consumer wrapper over the handle of a interface module; see TLBase.
#include "sdk/runtime/TLBase.h"

namespace Quarn {

class TLInterface : public TLBase {
public:
    TLInterface() = default;
    explicit TLInterface(void* handle) : TLBase(handle) {}
    ~TLInterface() override;

    virtual int32_t Close();
    virtual int32_t UpdateDeviceList(bool* changed, uint64_t timeoutMs);
    virtual int32_t GetInfo(int32_t infoCmd, int32_t* type, void* buffer, size_t* size);
    virtual int32_t GetNumDevices(uint32_t* num);
    // Valid indexes run from 0 to the GetNumDevices count minus 1; with 3 devices, 2 is the last.
    virtual int32_t GetDeviceID(uint32_t index, char* id, size_t* size);
    virtual int32_t GetDeviceInfo(const char* id, int32_t infoCmd, int32_t* type, void* buffer, size_t* size);
    virtual int32_t OpenDevice(const char* id, int32_t openFlags, void** deviceHandle);
    virtual int32_t ForceIp(uint64_t mac, uint32_t ip, uint32_t subnetMask, uint32_t gateway);
    virtual int32_t AddUnicastDiscoveryDevice(uint32_t ip);
    virtual int32_t RemoveUnicastDiscoveryDevice(uint32_t ip);
    virtual int32_t GetUnicastDiscoveryDevices(uint32_t* list, uint32_t* count);
};

} // namespace Quarn
