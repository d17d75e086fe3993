/*
 * Answers register reads and writes by one of three routes: a constant, a value held in this
 * object or in ThreadPriority, or a call on the System behind m_system. Reads of system
 * information pass through small helpers that pick the info command and the register width.
 * Interface registers depend on m_interfaceSelector, and the thread priority register on
 * m_threadSelection, so the selecting write has to come first. Command registers ignore their data
 * and act on being written. A code of 0 means success, and codes from the system are handed back
 * unchanged.
 */
#include "producer/modules/SystemRegImpl.h"

#include <cstring>
#include <string>

#include "producer/api/Error.h"
#include "producer/modules/RegisterTable.h"
#include "producer/modules/System.h"
#include "producer/modules/ThreadPriority.h"
#include "quarntl/GenTL.h"

namespace GenTL {
namespace {

// Register widths in bytes: 8 for wide and 4 for narrow registers.
constexpr size_t kWide = sizeof(int64_t);
constexpr size_t kNarrow = sizeof(int32_t);
constexpr size_t kInterfaceIdCapacity = 512;

// Registers that hold a 64-bit value refuse narrower accesses, recorded.
int32_t TakeWideValue(const void* buffer, const size_t* size, uint64_t& value)
{
    // A longer access passes, but just its first 8 bytes are used. On refusal value keeps what the
    // caller put there.
    if (*size < kWide)
        return RecordReplaceDefault(GC_ERR_BUFFER_TOO_SMALL);
    // Copying bytes avoids reading through a cast pointer, since a void buffer promises no
    // alignment for a uint64_t.
    std::memcpy(&value, buffer, kWide);
    return 0;
}

} // namespace

// The pointer is kept without taking ownership, so the System must outlive this object.
SystemRegImpl::SystemRegImpl(System* system) : m_system(system) {}

// GetInfo writes straight into the caller's buffer and receives the caller's size pointer, so
// length handling rests with the system. The reported data type is dropped because the register's
// type is fixed by its place in the map.
int32_t SystemRegImpl::ReadInfoText(int32_t command, void* buffer, size_t* size)
{
    INFO_DATATYPE type = 0;
    return m_system->GetInfo(command, &type, buffer, size);
}

int32_t SystemRegImpl::GetTLID(void* buffer, size_t* size)
{
    return ReadInfoText(TL_INFO_ID, buffer, size);
}

int32_t SystemRegImpl::GetTLVendorName(void* buffer, size_t* size)
{
    return ReadInfoText(TL_INFO_VENDOR, buffer, size);
}

int32_t SystemRegImpl::GetTLModelName(void* buffer, size_t* size)
{
    return ReadInfoText(TL_INFO_MODEL, buffer, size);
}

int32_t SystemRegImpl::GetTLVersion(void* buffer, size_t* size)
{
    return ReadInfoText(TL_INFO_VERSION, buffer, size);
}

int32_t SystemRegImpl::GetTLFileName(void* buffer, size_t* size)
{
    return ReadInfoText(TL_INFO_NAME, buffer, size);
}

int32_t SystemRegImpl::GetTLDisplayName(void* buffer, size_t* size)
{
    return ReadInfoText(TL_INFO_DISPLAYNAME, buffer, size);
}

int32_t SystemRegImpl::GetTLPath(void* buffer, size_t* size)
{
    return ReadInfoText(TL_INFO_PATHNAME, buffer, size);
}

// A constant 0, answered as a wide register without asking the system.
int32_t SystemRegImpl::GetTLType_Reg(void* buffer, size_t* size)
{
    return AnswerRegisterInteger(0, kWide, buffer, size);
}

// Fetches the number into a local first and then answers it as a 4-byte register. The caller's
// buffer and size are therefore untouched when GetInfo fails.
int32_t SystemRegImpl::ReadInfoInteger(int32_t command, void* buffer, size_t* size)
{
    INFO_DATATYPE type = 0;
    uint32_t value = 0;
    size_t valueSize = sizeof value;
    const int32_t code = m_system->GetInfo(command, &type, &value, &valueSize);
    if (code != 0)
        return code;
    return AnswerRegisterInteger(value, kNarrow, buffer, size);
}

int32_t SystemRegImpl::GetGenTLVersionMajor_Reg(void* buffer, size_t* size)
{
    return ReadInfoInteger(TL_INFO_GENTL_VER_MAJOR, buffer, size);
}

int32_t SystemRegImpl::GetGenTLVersionMinor_Reg(void* buffer, size_t* size)
{
    return ReadInfoInteger(TL_INFO_GENTL_VER_MINOR, buffer, size);
}

// The three SFNC version parts are constants that together read 1.1.1; unlike the GenTL version
// above, they do not come from GetInfo.
int32_t SystemRegImpl::GetGenTLSFNCVersionMajor_Reg(void* buffer, size_t* size)
{
    return AnswerRegisterInteger(1, kWide, buffer, size);
}

int32_t SystemRegImpl::GetGenTLSFNCVersionMinor_Reg(void* buffer, size_t* size)
{
    return AnswerRegisterInteger(1, kWide, buffer, size);
}

int32_t SystemRegImpl::GetGenTLSFNCVersionSubMinor_Reg(void* buffer, size_t* size)
{
    return AnswerRegisterInteger(1, kWide, buffer, size);
}

// Major 2 and minor 0 are constants too, giving GEV version 2.0.
int32_t SystemRegImpl::GetGevVersionMajor_Reg(void* buffer, size_t* size)
{
    return AnswerRegisterInteger(2, kWide, buffer, size);
}

int32_t SystemRegImpl::GetGevVersionMinor_Reg(void* buffer, size_t* size)
{
    return AnswerRegisterInteger(0, kWide, buffer, size);
}

// Any write refreshes the interface list. Whether the list changed is discarded, so the writer
// learns just the result code; the selector keeps its value across the refresh.
int32_t SystemRegImpl::SetInterfaceUpdateList_Reg(const void*, size_t*)
{
    bool changed = false;
    return m_system->UpdateInterfaceList(&changed, 100);
}

// Bundles the result code with the count so that the selector receives a failed count as a failure
// rather than as an empty list. It is called anew for each access that depends on the list length,
// so no stale count is stored.
ListLength SystemRegImpl::CountInterfaces()
{
    uint32_t interfaces = 0;
    const int32_t code = m_system->GetNumInterfaces(&interfaces);
    return {code, interfaces};
}

int32_t SystemRegImpl::GetInterfaceSelector_Reg(void* buffer, size_t* size)
{
    return m_interfaceSelector.Read(buffer, size);
}

// The selector gets the current interface count along with the written value, since the permitted
// range follows the list.
int32_t SystemRegImpl::SetInterfaceSelector_Reg(const void* buffer, size_t* size)
{
    return m_interfaceSelector.Write(CountInterfaces(), buffer, size);
}

// The minimum does not depend on the list, so the system is not asked for a count.
int32_t SystemRegImpl::GetInterfaceSelector_Min_Reg(void* buffer, size_t* size)
{
    return m_interfaceSelector.ReadMin(buffer, size);
}

int32_t SystemRegImpl::GetInterfaceSelector_Max_Reg(void* buffer, size_t* size)
{
    return m_interfaceSelector.ReadMax(CountInterfaces(), buffer, size);
}

int32_t SystemRegImpl::GetInterfaceID(void* buffer, size_t* size)
{
    // The system refuses an index beyond its current list, which may have
    // shrunk since the selector was written.
    return m_system->GetInterfaceID(static_cast<uint32_t>(m_interfaceSelector.Value()), static_cast<char*>(buffer),
                                    size);
}

int32_t SystemRegImpl::GetInterfaceID_Available_Reg(void* buffer, size_t* size)
{
    return m_interfaceSelector.ReadAvailable(CountInterfaces(), buffer, size);
}

// Resolves the selector in two steps: index to interface ID, then ID to the requested information.
// Either step can fail, and its code is returned before the caller's buffer is touched.
int32_t SystemRegImpl::ReadSelectedInterfaceInfo(int32_t command, void* buffer, size_t* size)
{
    char id[kInterfaceIdCapacity] = {};
    // Passes the capacity of 512 bytes in; an ID has to fit there together with its terminator.
    size_t idSize = sizeof id;
    int32_t code = m_system->GetInterfaceID(static_cast<uint32_t>(m_interfaceSelector.Value()), id, &idSize);
    if (code != 0)
        return code;
    INFO_DATATYPE type = 0;
    // Starting at zero matters when the system fills fewer than eight bytes: on a little-endian
    // machine a 4-byte answer of 0x0A000001 then reads back as the same 64-bit number.
    int64_t value = 0;
    size_t valueSize = sizeof value;
    code = m_system->GetInterfaceInfo(id, command, &type, &value, &valueSize);
    if (code != 0)
        return code;
    return AnswerRegisterInteger(value, kWide, buffer, size);
}

int32_t SystemRegImpl::GetGevInterfaceMACAddress_Reg(void* buffer, size_t* size)
{
    return ReadSelectedInterfaceInfo(INTERFACE_INFO_GEV_MAC_ADDRESS, buffer, size);
}

// Answers a constant 0 in four bytes, consulting neither the selector nor the system. The IP
// address and subnet mask counterparts below do the same.
int32_t SystemRegImpl::GetGevInterfaceMACAddress_Available_Reg(void* buffer, size_t* size)
{
    return AnswerRegisterInteger(0, kNarrow, buffer, size);
}

int32_t SystemRegImpl::GetGevInterfaceDefaultIPAddress_Reg(void* buffer, size_t* size)
{
    return ReadSelectedInterfaceInfo(INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS, buffer, size);
}

int32_t SystemRegImpl::GetGevInterfaceDefaultIPAddress_Available_Reg(void* buffer, size_t* size)
{
    return AnswerRegisterInteger(0, kNarrow, buffer, size);
}

int32_t SystemRegImpl::GetGevInterfaceDefaultSubnetMask_Reg(void* buffer, size_t* size)
{
    return ReadSelectedInterfaceInfo(INTERFACE_INFO_GEV_SUBNET_MASK, buffer, size);
}

int32_t SystemRegImpl::GetGevInterfaceDefaultSubnetMask_Available_Reg(void* buffer, size_t* size)
{
    return AnswerRegisterInteger(0, kNarrow, buffer, size);
}

// The write is the trigger and its data is ignored. The command is built from the five parameters
// held by the system, so the device key, group key, group mask, target address and execute time
// must be written through their own registers beforehand.
int32_t SystemRegImpl::SetActionCommandFireCommand_Reg(const void*, size_t*)
{
    uint32_t deviceKey = 0;
    uint32_t groupKey = 0;
    uint32_t groupMask = 0;
    uint32_t targetIp = 0;
    uint64_t executeTime = 0;
    m_system->GetActionCommandDeviceKey(&deviceKey);
    m_system->GetActionCommandGroupKey(&groupKey);
    m_system->GetActionCommandGroupMask(&groupMask);
    m_system->GetActionCommandTargetIP(&targetIp);
    m_system->GetActionCommandExecuteTime(&executeTime);
    return m_system->SendActionCommand(deviceKey, groupKey, groupMask, targetIp, executeTime);
}

// The action command parameters live in the system, not here. The template argument names the
// value type and the member pointer the System method that supplies it, so the pair must agree.
int32_t SystemRegImpl::GetActionCommandDeviceKey_Reg(void* buffer, size_t* size)
{
    return ReadOwnedValue<uint32_t>(m_system, &System::GetActionCommandDeviceKey, buffer, size);
}

int32_t SystemRegImpl::SetActionCommandDeviceKey_Reg(const void* buffer, size_t* size)
{
    return WriteOwnedValue<uint32_t>(m_system, &System::SetActionCommandDeviceKey, buffer, size);
}

int32_t SystemRegImpl::GetActionCommandGroupKey_Reg(void* buffer, size_t* size)
{
    return ReadOwnedValue<uint32_t>(m_system, &System::GetActionCommandGroupKey, buffer, size);
}

int32_t SystemRegImpl::SetActionCommandGroupKey_Reg(const void* buffer, size_t* size)
{
    return WriteOwnedValue<uint32_t>(m_system, &System::SetActionCommandGroupKey, buffer, size);
}

int32_t SystemRegImpl::GetActionCommandGroupMask_Reg(void* buffer, size_t* size)
{
    return ReadOwnedValue<uint32_t>(m_system, &System::GetActionCommandGroupMask, buffer, size);
}

int32_t SystemRegImpl::SetActionCommandGroupMask_Reg(const void* buffer, size_t* size)
{
    return WriteOwnedValue<uint32_t>(m_system, &System::SetActionCommandGroupMask, buffer, size);
}

int32_t SystemRegImpl::GetActionCommandTargetIP_Reg(void* buffer, size_t* size)
{
    return ReadOwnedValue<uint32_t>(m_system, &System::GetActionCommandTargetIP, buffer, size);
}

int32_t SystemRegImpl::SetActionCommandTargetIP_Reg(const void* buffer, size_t* size)
{
    return WriteOwnedValue<uint32_t>(m_system, &System::SetActionCommandTargetIP, buffer, size);
}

// Execute time is the one action parameter of 64 bits; the keys, mask and address use uint32_t.
int32_t SystemRegImpl::GetActionCommandExecuteTime_Reg(void* buffer, size_t* size)
{
    return ReadOwnedValue<uint64_t>(m_system, &System::GetActionCommandExecuteTime, buffer, size);
}

int32_t SystemRegImpl::SetActionCommandExecuteTime_Reg(const void* buffer, size_t* size)
{
    return WriteOwnedValue<uint64_t>(m_system, &System::SetActionCommandExecuteTime, buffer, size);
}

// Reads this object's own selection; the system is not involved.
int32_t SystemRegImpl::GetThreadSelection_Reg(void* buffer, size_t* size)
{
    if (*size < kWide)
        return RecordReplaceDefault(GC_ERR_BUFFER_TOO_SMALL);
    std::memcpy(buffer, &m_threadSelection, kWide);
    return 0;
}

int32_t SystemRegImpl::SetThreadSelection_Reg(const void* buffer, size_t* size)
{
    uint64_t value = 0;
    const int32_t code = TakeWideValue(buffer, size, value);
    if (code != 0)
        return code;
    // Comparing as unsigned rejects negative input with one test: a written -1 becomes
    // 0xFFFFFFFFFFFFFFFF, which is above 2. Values 0 to 2 pass, and a refused write keeps the
    // previous selection.
    if (value > ThreadPriority::HeartbeatThread)
        return RecordReplaceDefault(GC_ERR_INVALID_VALUE);
    m_threadSelection = static_cast<int64_t>(value);
    return 0;
}

int32_t SystemRegImpl::GetThreadPriority_Reg(void* buffer, size_t* size)
{
    if (*size < kWide)
        return RecordReplaceDefault(GC_ERR_BUFFER_TOO_SMALL);
    // SettingOf cannot answer null here, because the selection starts at 0 and its setter admits
    // just 0 to 2. Widening that range requires a matching case in SettingOf.
    std::memcpy(buffer, ThreadPriority::SettingOf(m_threadSelection), kWide);
    return 0;
}

// Stores a level for the selected thread kind in the process-wide settings, shared by all
// instances of this class. Nothing is rescheduled here; ApplyThreadPrioritySetting affects the
// thread that calls it.
int32_t SystemRegImpl::SetThreadPriority_Reg(const void* buffer, size_t* size)
{
    uint64_t value = 0;
    const int32_t code = TakeWideValue(buffer, size, value);
    if (code != 0)
        return code;
    // Levels 0 to 3 pass; as with the selection, a negative number turns into a huge unsigned one
    // and is refused.
    if (value > ThreadPriority::Critical)
        return RecordReplaceDefault(GC_ERR_INVALID_VALUE);
    *ThreadPriority::SettingOf(m_threadSelection) = static_cast<int64_t>(value);
    return 0;
}

// The size goes in by value as the capacity, so the caller's size is not updated.
int32_t SystemRegImpl::GetWriteDriverLogToFilePath_Reg(void* buffer, size_t* size)
{
    return m_system->GetDriverLogFilename(static_cast<char*>(buffer), *size);
}

int32_t SystemRegImpl::SetWriteDriverLogToFilePath_Reg(const void* buffer, size_t* size)
{
    // The written bytes need not end in a NUL: take at most the written size.
    const char* text = static_cast<const char*>(buffer);
    // An 8-byte write holding "a.log", a NUL and two more bytes yields "a.log", while a 5-byte
    // write without a NUL yields all five characters. The string then supplies the terminator that
    // c_str() needs.
    const std::string name(text, strnlen(text, *size));
    return m_system->SetDriverLogFilename(name.c_str());
}

int32_t SystemRegImpl::GetDriverVersion_Reg(void* buffer, size_t* size)
{
    return m_system->GetDriverVersion(static_cast<char*>(buffer), *size);
}

int32_t SystemRegImpl::GetWindowsDriverFeatures_Implemented_Reg(void* buffer, size_t* size)
{
    return AnswerRegisterInteger(0, kNarrow, buffer, size);
}

int32_t SystemRegImpl::SetWriteDriverLogToFileCommand_Reg(const void*, size_t*)
{
    return m_system->WriteDriverLogToFile();
}

int32_t SystemRegImpl::GetLwfDriverLogLevel_Reg(void* buffer, size_t* size)
{
    // Checked before the system is asked, so a short buffer causes no driver query.
    if (*size < kNarrow)
        return RecordReplaceDefault(GC_ERR_BUFFER_TOO_SMALL);
    uint32_t level = 0;
    const int32_t code = m_system->GetLwfDriverLogLevel(&level);
    // The buffer is filled on success alone; on failure it keeps its contents and the system's
    // code is returned.
    if (code == 0)
        std::memcpy(buffer, &level, kNarrow);
    return code;
}

int32_t SystemRegImpl::SetLwfDriverLogLevel_Reg(const void* buffer, size_t* size)
{
    if (*size < kNarrow)
        return RecordReplaceDefault(GC_ERR_BUFFER_TOO_SMALL);
    // The system takes a pointer to a uint32_t, so the bytes go into an aligned local rather than
    // being passed on by cast.
    uint32_t level = 0;
    std::memcpy(&level, buffer, kNarrow);
    return m_system->SetLwfDriverLogLevel(&level);
}

// Writing any data clears the log; buffer and size are not looked at.
int32_t SystemRegImpl::SetClearDriverLogCommand_Reg(const void*, size_t*)
{
    return m_system->ClearDriverLog();
}

} // namespace GenTL
