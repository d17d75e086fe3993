/*
 * Gives each system register its own pure virtual accessor, which keeps the set of registers apart
 * from the code that answers them. A Get accessor fills a writable buffer and a Set accessor
 * consumes a const one; both take the access length through size and return an int32_t code.
 * ModuleRegBase is instantiated with this class and is granted access to its private register
 * layout, while a derived class supplies the behaviour. No data members are declared here, so
 * selections and other state belong to the implementation.
 */
#pragma once
// Register map of the system module's port: the register space behind the
// system's built-in GenApi description, dispatched to one accessor per register.
#include <cstddef>
#include <cstdint>

#include "producer/modules/ModuleRegBase.h"

namespace GenTL {

// The class hands itself to ModuleRegBase as template argument, so the base can work with
// SystemReg accessors without knowing the implementing class. Each accessor added here as pure
// virtual also needs an override in SystemRegImpl, or that class becomes abstract and can no
// longer be created.
class SystemReg : public ModuleRegBase<SystemReg> {
public:
    virtual int32_t GetTLID(void* buffer, size_t* size) = 0;
    virtual int32_t GetTLVendorName(void* buffer, size_t* size) = 0;
    virtual int32_t GetTLModelName(void* buffer, size_t* size) = 0;
    virtual int32_t GetTLVersion(void* buffer, size_t* size) = 0;
    virtual int32_t GetTLFileName(void* buffer, size_t* size) = 0;
    virtual int32_t GetTLDisplayName(void* buffer, size_t* size) = 0;
    virtual int32_t GetTLPath(void* buffer, size_t* size) = 0;
    virtual int32_t GetTLType_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGenTLVersionMajor_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGenTLVersionMinor_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGenTLSFNCVersionMajor_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGenTLSFNCVersionMinor_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGenTLSFNCVersionSubMinor_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevVersionMajor_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevVersionMinor_Reg(void* buffer, size_t* size) = 0;
    // There is no matching Get: the write itself starts the action, and the implementation ignores
    // the bytes written.
    virtual int32_t SetInterfaceUpdateList_Reg(const void* buffer, size_t* size) = 0;
    // The selector decides which interface the ID and GEV value accessors below describe, so a
    // client writes it before reading them.
    virtual int32_t GetInterfaceSelector_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetInterfaceSelector_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetInterfaceSelector_Min_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetInterfaceSelector_Max_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetInterfaceID(void* buffer, size_t* size) = 0;
    virtual int32_t GetInterfaceID_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevInterfaceMACAddress_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevInterfaceMACAddress_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevInterfaceDefaultIPAddress_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevInterfaceDefaultIPAddress_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevInterfaceDefaultSubnetMask_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetGevInterfaceDefaultSubnetMask_Available_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetActionCommandFireCommand_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetActionCommandDeviceKey_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetActionCommandDeviceKey_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetActionCommandGroupKey_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetActionCommandGroupKey_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetActionCommandGroupMask_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetActionCommandGroupMask_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetActionCommandTargetIP_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetActionCommandTargetIP_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetActionCommandExecuteTime_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetActionCommandExecuteTime_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetThreadSelection_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetThreadSelection_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetThreadPriority_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetThreadPriority_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetWriteDriverLogToFilePath_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetWriteDriverLogToFilePath_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetDriverVersion_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t GetWindowsDriverFeatures_Implemented_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetWriteDriverLogToFileCommand_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t GetLwfDriverLogLevel_Reg(void* buffer, size_t* size) = 0;
    virtual int32_t SetLwfDriverLogLevel_Reg(const void* buffer, size_t* size) = 0;
    virtual int32_t SetClearDriverLogCommand_Reg(const void* buffer, size_t* size) = 0;

protected:
    // Being protected, the destructor stops outside code from deleting an object through a
    // SystemReg pointer; destruction goes through the implementing class.
    ~SystemReg() = default;

private:
    // Layout() is private, so the base needs this friendship to reach it.
    friend class ModuleRegBase<SystemReg>;
    // Static and returned by const reference: the layout describes the class, not one object, and
    // callers cannot alter it.
    static const ModuleRegLayout<SystemReg>& Layout();
};

} // namespace GenTL
