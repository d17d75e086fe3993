#pragma once
// Register map of the device module's port: the register space behind its built-in
// GenApi description, dispatched to one accessor per register.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "producer/modules/ModuleDescription.h"

namespace GenTL {

class DeviceReg {
public:
    int32_t DispatchRead(uint64_t address, void* buffer, size_t* size);
    int32_t DispatchWrite(uint64_t address, const void* buffer, size_t* size);

    // The register space, the description document served at 0xF0F00000 and
    // the port URL that names it.
    static std::vector<Description::RegisterInfo> Registers();
    static const std::string& Document();
    static const std::string& PortUrl();

    virtual int32_t GetDeviceID(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceSerialNumber(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceUserID(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceVendorName(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceModelName(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceVersion(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceType_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceDisplayName(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceAccessStatus_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetDeviceAccessStatus_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceEndianessMechanism_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetDeviceEndianessMechanism_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetGevDeviceIPAddress_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevDeviceSubnetMask_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevDeviceMACAddress_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevDeviceGateway_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevDeviceGateway_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamSelector_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetStreamSelector_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamID(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamID_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetActionCommandFireCommand_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetActionCommandDeviceKey_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetActionCommandDeviceKey_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetActionCommandGroupKey_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetActionCommandGroupKey_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetActionCommandGroupMask_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetActionCommandGroupMask_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetActionCommandExecuteTime_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetActionCommandExecuteTime_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetMultipartFeatures_Implemented_Enable_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetMultipartFeatures_Implemented_Enable_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamMultipartEnable_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetStreamMultipartEnable_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetCcpSwitchoverKey_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetCcpSwitchoverKey_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetLocalTLXML_Reg(void* buffer, size_t* size) = 0;

protected:
    ~DeviceReg() = default;
};

} // namespace GenTL
