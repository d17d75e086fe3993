#pragma once
// Register map of the interface module's port: the register space behind its built-in
// GenApi description, dispatched to one accessor per register.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "producer/modules/ModuleDescription.h"

namespace GenTL {

class InterfaceReg {
public:
    int32_t DispatchRead(uint64_t address, void* buffer, size_t* size);
    int32_t DispatchWrite(uint64_t address, const void* buffer, size_t* size);

    // The register space, the description document served at 0xF0F00000 and
    // the port URL that names it.
    static std::vector<Description::RegisterInfo> Registers();
    static const std::string& Document();
    static const std::string& PortUrl();

    virtual int32_t GetInterfaceID(void* buffer, size_t* size) = 0;
    virtual int32_t GetInterfaceDisplayName(void* buffer, size_t* size) = 0;
    virtual int32_t GetInterfaceType_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevInterfaceGatewaySelector_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetGevInterfaceGatewaySelector_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetGevInterfaceGatewaySelector_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevInterfaceGateway_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevInterfaceGateway_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevInterfaceMACAddress_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevInterfaceSubnetSelector_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetGevInterfaceSubnetSelector_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetGevInterfaceSubnetSelector_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevInterfaceSubnetIPAddress_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevInterfaceSubnetMask_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetDeviceUpdateList_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceSelector_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetDeviceSelector_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceSelector_Min_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceSelector_Max_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceID(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceID_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceVendorName(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceVendorName_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceModelName(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceModelName_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceAccessStatus_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceAccessStatus_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceSerialNumber(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceSerialNumber_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceUserID(void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceUserID_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevDeviceIPAddress_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevDeviceIPAddress_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevDeviceSubnetMask_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevDeviceSubnetMask_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevDeviceMACAddress_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevDeviceMACAddress_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetLocalTLXML_Reg(void* buffer, size_t* size) = 0;

protected:
    ~InterfaceReg() = default;
};

} // namespace GenTL
