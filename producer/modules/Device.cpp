/*
 * Gives a device module its default behaviour: the port access, event, open, close and stream
 * operations refuse with GC_ERR_NOT_IMPLEMENTED, so a derived class has to override what its
 * transport supports. Real answers come from stored state: GetInfo serves the general DEVICE_INFO
 * fields, and the action-command getters and setters copy single values in and out. A derived
 * class fills those fields. The code here takes no lock of its own, so callers that share a device
 * between threads have to order their accesses themselves.
 */
#include "producer/modules/Device.h"

#include "producer/api/Error.h"

namespace GenTL {
namespace {

// Shared by the refusing operations below, so that an application which reaches the base
// implementation gets the same explanation from each of them.
const char kOnlyGev[] = "only GEV devices are supported";

// Error text for GetInfo's default branch. It names the ten commands of the switch there, so a
// command added to the switch belongs in this list too.
const char kInfoCommandList[] =
    "iInfoCmd must be one of :\n"
    "GenTL::DEVICE_INFO_ID, GenTL::DEVICE_INFO_TLTYPE, \n"
    "GenTL::DEVICE_INFO_DISPLAYNAME, GenTL::DEVICE_INFO_MODEL, \n"
    "GenTL::DEVICE_INFO_VENDOR, GenTL::DEVICE_INFO_SERIAL_NUMBER, \n"
    "GenTL::DEVICE_INFO_ACCESS_STATUS, GenTL::DEVICE_INFO_USER_DEFINED_NAME, \n"
    "GenTL::DEVICE_INFO_VERSION, GenTL::DEVICE_INFO_TIMESTAMP_FREQUENCY";

// Copies one value after checking both ends. The getters pass the caller's pointer as the target
// and the setters pass it as the source, so one test refuses a null argument in either direction
// and leaves the field and the caller's variable untouched.
template <class T>
int32_t CopyValue(const T* from, T* to)
{
    if (from == nullptr || to == nullptr)
        return GC_ERR_INVALID_HANDLE;
    *to = *from;
    return 0;
}

} // namespace

// The register map gets a pointer back to this device. It is the last member declared, so the
// other fields of this class are already constructed when its constructor runs.
Device::Device() : m_registers(this) {}

Device::~Device() = default;

int32_t Device::ReadPort(uint64_t, void*, size_t*) { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Device::WritePort(uint64_t, const void*, size_t*) { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Device::GetPortURL(char*, size_t*) const { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
// Unlike its neighbours this one does not refuse: port information comes from BaseModule, whatever
// the transport.
int32_t Device::GetPortInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size)
{
    return BaseModule::GetPortInfo(cmd, type, buffer, size);
}
int32_t Device::RegisterEvent(int32_t, void**) { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Device::UnregisterEvent(int32_t) { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Device::GetNumPortURLs(uint32_t*) { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Device::GetPortURLInfo(uint32_t, int32_t, int32_t*, void*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev);
}
int32_t Device::ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev);
}
int32_t Device::WritePortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev);
}
int32_t Device::Open(int32_t, void*) { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Device::Close() { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Device::GetPort(void**) { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Device::GetNumDataStreams(uint32_t*) const { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Device::GetDataStreamID(uint32_t, char*, size_t*) const
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev);
}
int32_t Device::OpenDataStream(const char*, void**) const { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Device::OpenDataStream(const char*, void**, IHALGvsp*) const
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev);
}
int32_t Device::GetParentIF(void**) const { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Device::SetInfo(int32_t, int32_t, const void*, size_t) { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Device::SendActionCommand(uint32_t, uint32_t, uint32_t, uint64_t) const
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev);
}

// Picks the field for the command and lets m_info write value, type and size to the caller.
// SetInfo is called with strings, 32-bit and 64-bit numbers, so changing a field's type also
// changes what the application receives. DeviceGev falls back to this method for commands it does
// not know, which makes the default branch the final refusal for both classes.
int32_t Device::GetInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) const
{
    switch (cmd) {
    case DEVICE_INFO_ID: return m_info.SetInfo(m_portInfo.m_id, type, buffer, size, false);
    case DEVICE_INFO_VENDOR: return m_info.SetInfo(m_portInfo.m_vendor, type, buffer, size, false);
    case DEVICE_INFO_MODEL: return m_info.SetInfo(m_portInfo.m_model, type, buffer, size, false);
    case DEVICE_INFO_TLTYPE: return m_info.SetInfo(m_portInfo.m_tlType, type, buffer, size, false);
    case DEVICE_INFO_DISPLAYNAME: return m_info.SetInfo(m_displayName, type, buffer, size, false);
    case DEVICE_INFO_ACCESS_STATUS: return m_info.SetInfo(m_accessStatus, type, buffer, size, false);
    case DEVICE_INFO_USER_DEFINED_NAME: return m_info.SetInfo(m_userDefinedName, type, buffer, size, false);
    case DEVICE_INFO_SERIAL_NUMBER: return m_info.SetInfo(m_serialNumber, type, buffer, size, false);
    case DEVICE_INFO_VERSION: return m_info.SetInfo(m_portInfo.m_version, type, buffer, size, false);
    case DEVICE_INFO_TIMESTAMP_FREQUENCY: return m_info.SetInfo(m_timestampFrequency, type, buffer, size, false);
    default: return GENTL_REPLACE(GC_ERR_INVALID_INDEX, kInfoCommandList);
    }
}

// The setters only store the value. Nothing is sent to a camera until SendActionCommand is called,
// which takes its keys and time as arguments rather than from these fields.
int32_t Device::GetActionCommandDeviceKey(uint32_t* value) const { return CopyValue(&m_actionDeviceKey, value); }
int32_t Device::SetActionCommandDeviceKey(uint32_t* value) { return CopyValue<uint32_t>(value, &m_actionDeviceKey); }
int32_t Device::GetActionCommandGroupKey(uint32_t* value) const { return CopyValue(&m_actionGroupKey, value); }
int32_t Device::SetActionCommandGroupKey(uint32_t* value) { return CopyValue<uint32_t>(value, &m_actionGroupKey); }
int32_t Device::GetActionCommandGroupMask(uint32_t* value) const { return CopyValue(&m_actionGroupMask, value); }
int32_t Device::SetActionCommandGroupMask(uint32_t* value) { return CopyValue<uint32_t>(value, &m_actionGroupMask); }
int32_t Device::GetActionCommandTargetIP(uint32_t* value) const { return CopyValue(&m_actionTargetIp, value); }
int32_t Device::SetActionCommandTargetIP(uint32_t* value) { return CopyValue<uint32_t>(value, &m_actionTargetIp); }
int32_t Device::GetActionCommandExecuteTime(uint64_t* value) const { return CopyValue(&m_actionExecuteTime, value); }
int32_t Device::SetActionCommandExecuteTime(uint64_t* value)
{
    return CopyValue<uint64_t>(value, &m_actionExecuteTime);
}

} // namespace GenTL
