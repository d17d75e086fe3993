/*
 * Sets the contract between the register table and the code that answers for each register. The
 * table points at the virtual members declared here, so a call through one of its entries lands in
 * the derived class's body. The access of a row decides which halves exist: an RO register has
 * only a getter, a WO register only a setter, and an RW register both. A new accessor has no
 * effect until a table row names it.
 */
#pragma once
// Register map of the device module's port: the register space behind its built-in
// GenApi description, dispatched to one accessor per register.
#include <cstddef>
#include <cstdint>

#include "producer/modules/ModuleRegBase.h"

namespace GenTL {

// Passes itself to the base as template argument, so the base can find this class's Layout() at
// compile time, without a virtual call.
class DeviceReg : public ModuleRegBase<DeviceReg> {
public:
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
    // Feeds the availability of the gateway feature, so its answer has to agree with what
    // GetGevDeviceGateway_Reg can deliver.
    virtual int32_t GetGevDeviceGateway_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamSelector_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetStreamSelector_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamID(void* buffer, size_t* size) = 0;
    virtual int32_t GetStreamID_Available_Reg(void* buffer, size_t* size) = 0;
    // Has no matching getter because the row is write-only; the table holds a null read entry for
    // it.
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

protected:
    // Protected and non-virtual: outside code cannot delete an object through a DeviceReg pointer,
    // so a derived object has to be destroyed as its own type.
    ~DeviceReg() = default;

private:
    // Layout() is private, and the base class needs this to call it.
    friend class ModuleRegBase<DeviceReg>;
    static const ModuleRegLayout<DeviceReg>& Layout();
};

} // namespace GenTL
