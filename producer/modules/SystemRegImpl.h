/*
 * Declares the concrete register map that a system module creates over its System. The overrides
 * hold no copies of system data: they ask the System on each access and keep just two selections
 * between calls. One picks the interface whose details are read, the other picks the worker thread
 * whose priority is read or written. Because these selections persist, a select-then-access pair
 * forms one logical operation, and two clients sharing an object would see each other's selection.
 */
#pragma once
// The system module's register map: fixed answers, the interface selector and
// the thread selection of its own, everything else forwarded to the system.
#include <cstdint>

#include "producer/modules/ListSelector.h"
#include "producer/modules/SystemReg.h"

namespace GenTL {

// A forward declaration is enough for the pointer member; the full definition is needed just in
// the source file.
class System;

// Implements every accessor of SystemReg; override makes the compiler report a signature that
// drifts from the base.
class SystemRegImpl : public SystemReg {
public:
    // Leaves m_system null. Accessors that call the system need an object built with the other
    // constructor.
    SystemRegImpl() = default;
    explicit SystemRegImpl(System* system);
    // Virtual, so a class derived from this one is destroyed correctly through a SystemRegImpl
    // pointer. The System is not deleted.
    virtual ~SystemRegImpl() = default;

    int32_t GetTLID(void* buffer, size_t* size) override;
    int32_t GetTLVendorName(void* buffer, size_t* size) override;
    int32_t GetTLModelName(void* buffer, size_t* size) override;
    int32_t GetTLVersion(void* buffer, size_t* size) override;
    int32_t GetTLFileName(void* buffer, size_t* size) override;
    int32_t GetTLDisplayName(void* buffer, size_t* size) override;
    int32_t GetTLPath(void* buffer, size_t* size) override;
    int32_t GetTLType_Reg(void* buffer, size_t* size) override;
    int32_t GetGenTLVersionMajor_Reg(void* buffer, size_t* size) override;
    int32_t GetGenTLVersionMinor_Reg(void* buffer, size_t* size) override;
    int32_t GetGenTLSFNCVersionMajor_Reg(void* buffer, size_t* size) override;
    int32_t GetGenTLSFNCVersionMinor_Reg(void* buffer, size_t* size) override;
    int32_t GetGenTLSFNCVersionSubMinor_Reg(void* buffer, size_t* size) override;
    int32_t GetGevVersionMajor_Reg(void* buffer, size_t* size) override;
    int32_t GetGevVersionMinor_Reg(void* buffer, size_t* size) override;
    int32_t SetInterfaceUpdateList_Reg(const void* buffer, size_t* size) override;
    int32_t GetInterfaceSelector_Reg(void* buffer, size_t* size) override;
    int32_t SetInterfaceSelector_Reg(const void* buffer, size_t* size) override;
    int32_t GetInterfaceSelector_Min_Reg(void* buffer, size_t* size) override;
    int32_t GetInterfaceSelector_Max_Reg(void* buffer, size_t* size) override;
    int32_t GetInterfaceID(void* buffer, size_t* size) override;
    int32_t GetInterfaceID_Available_Reg(void* buffer, size_t* size) override;
    int32_t GetGevInterfaceMACAddress_Reg(void* buffer, size_t* size) override;
    int32_t GetGevInterfaceMACAddress_Available_Reg(void* buffer, size_t* size) override;
    int32_t GetGevInterfaceDefaultIPAddress_Reg(void* buffer, size_t* size) override;
    int32_t GetGevInterfaceDefaultIPAddress_Available_Reg(void* buffer, size_t* size) override;
    int32_t GetGevInterfaceDefaultSubnetMask_Reg(void* buffer, size_t* size) override;
    int32_t GetGevInterfaceDefaultSubnetMask_Available_Reg(void* buffer, size_t* size) override;
    int32_t SetActionCommandFireCommand_Reg(const void* buffer, size_t* size) override;
    int32_t GetActionCommandDeviceKey_Reg(void* buffer, size_t* size) override;
    int32_t SetActionCommandDeviceKey_Reg(const void* buffer, size_t* size) override;
    int32_t GetActionCommandGroupKey_Reg(void* buffer, size_t* size) override;
    int32_t SetActionCommandGroupKey_Reg(const void* buffer, size_t* size) override;
    int32_t GetActionCommandGroupMask_Reg(void* buffer, size_t* size) override;
    int32_t SetActionCommandGroupMask_Reg(const void* buffer, size_t* size) override;
    int32_t GetActionCommandTargetIP_Reg(void* buffer, size_t* size) override;
    int32_t SetActionCommandTargetIP_Reg(const void* buffer, size_t* size) override;
    int32_t GetActionCommandExecuteTime_Reg(void* buffer, size_t* size) override;
    int32_t SetActionCommandExecuteTime_Reg(const void* buffer, size_t* size) override;
    // Selection and priority work as a pair: writing 1 to the selection and then 3 to the priority
    // sets the event thread to Critical.
    int32_t GetThreadSelection_Reg(void* buffer, size_t* size) override;
    int32_t SetThreadSelection_Reg(const void* buffer, size_t* size) override;
    int32_t GetThreadPriority_Reg(void* buffer, size_t* size) override;
    int32_t SetThreadPriority_Reg(const void* buffer, size_t* size) override;
    int32_t GetWriteDriverLogToFilePath_Reg(void* buffer, size_t* size) override;
    int32_t SetWriteDriverLogToFilePath_Reg(const void* buffer, size_t* size) override;
    int32_t GetDriverVersion_Reg(void* buffer, size_t* size) override;
    int32_t GetWindowsDriverFeatures_Implemented_Reg(void* buffer, size_t* size) override;
    int32_t SetWriteDriverLogToFileCommand_Reg(const void* buffer, size_t* size) override;
    int32_t GetLwfDriverLogLevel_Reg(void* buffer, size_t* size) override;
    int32_t SetLwfDriverLogLevel_Reg(const void* buffer, size_t* size) override;
    int32_t SetClearDriverLogCommand_Reg(const void* buffer, size_t* size) override;

private:
    // Shared route for text registers, with command being a TL_INFO value.
    int32_t ReadInfoText(int32_t command, void* buffer, size_t* size);
    // Shared route for numeric information, answered as four bytes.
    int32_t ReadInfoInteger(int32_t command, void* buffer, size_t* size);
    // Expects an INTERFACE_INFO command and applies it to the currently selected interface; the
    // answer is eight bytes wide.
    int32_t ReadSelectedInterfaceInfo(int32_t command, void* buffer, size_t* size);
    // Not const-free by accident of state: it changes no member, but queries the system on each
    // call.
    ListLength CountInterfaces();

    // Borrowed, not owned; null after default construction.
    System* m_system = nullptr;
    // Holds an index rather than an interface ID, so after a list refresh the same value may
    // denote a different interface.
    ListSelector m_interfaceSelector;
    // Stays within 0 to 2, which is what makes the result of ThreadPriority::SettingOf usable
    // without a null check. The initial 0 is the grab thread.
    int64_t m_threadSelection = 0;
};

} // namespace GenTL
