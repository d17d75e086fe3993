/*
 * Fixes the set of registers a consumer can reach on the interface module, as an abstract class
 * with one pure virtual per register and direction. Get accessors fill a caller's buffer, Set
 * accessors take a const one, and each returns an int32_t code. The getters from GetDeviceID on
 * describe the entry that the device selector names, so a reader writes the selector first and
 * reads them afterwards.
 */
#pragma once
// Register map of the interface module's port: the register space behind its built-in
// GenApi description, dispatched to one accessor per register.
#include <cstddef>
#include <cstdint>

#include "producer/modules/ModuleRegBase.h"

namespace GenTL {

// Passes itself to the base as template argument, which lets the base name this map's own Layout()
// at compile time instead of through a virtual call.
class InterfaceReg : public ModuleRegBase<InterfaceReg> {
public:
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
    // Has no Get counterpart: the write itself is the action, and InterfaceRegImpl ignores the
    // bytes written.
    virtual int32_t SetDeviceUpdateList_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetDeviceSelector_Reg(void* buffer, size_t* size) = 0;
    // Changes state shared by the device getters below: after a write they answer for another
    // device, also for other threads using the same map.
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

protected:
    // Protected and not virtual, so a map cannot be deleted through an InterfaceReg pointer;
    // deletion goes through the implementing class, whose destructor is virtual.
    ~InterfaceReg() = default;

private:
    // Layout() is private; without this grant the base could not call it.
    friend class ModuleRegBase<InterfaceReg>;
    // Static, so the layout describes the register space alone and cannot depend on a particular
    // interface.
    static const ModuleRegLayout<InterfaceReg>& Layout();
};

} // namespace GenTL
