/*
 * Keeps an interface's device list and supplies the answers for operations that this class does
 * not carry out. The list is replaced as a whole and handed out as a copy, both under
 * m_devicesMutex, and the replacement reports whether the contents changed. Apart from GetInfo and
 * GetPortInfo, the module calls here fail with an error that names the supported interface kind.
 */
#include "producer/modules/Interface.h"

#include <algorithm>

#include "producer/api/Error.h"

namespace GenTL {
namespace {

const char kOnlyGev[] = "only GEV interfaces are supported";

const char kInfoCommandList[] =
    "iInfoCmd must be one of :\n"
    "GenTL::INTERFACE_INFO_ID, GenTL::INTERFACE_INFO_TLTYPE, \n"
    "GenTL::INTERFACE_INFO_DISPLAYNAME, GenTL::INTERFACE_INFO_GEV_MAC_ADDRESS, \n"
    "GenTL::INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS, GenTL::INTERFACE_INFO_GEV_SUBNET_MASK";

} // namespace

bool tpl_compare(std::pair<std::string, uint32_t> a, std::pair<std::string, uint32_t> b)
{
    // Both parts must match exactly; the string comparison is case-sensitive.
    return a.first == b.first && a.second == b.second;
}

// m_registers receives this while the Interface is still under construction, so its constructor
// must not use members declared after it.
Interface::Interface() : m_registers(this) {}

Interface::DeviceList Interface::Devices() const
{
    // The copy is made before the lock is released, so callers can walk their list while another
    // thread replaces the stored one.
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    return m_devices;
}

bool Interface::ReplaceDevices(DeviceList devices)
{
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    // Order does not matter but duplicates do. {A, B} equals {B, A}, while {A, A, B} differs from
    // {A, B, B} because A occurs twice against once. With equal sizes, checking the new entries is
    // enough: if their counts match, the old list has no room for others.
    bool same = devices.size() == m_devices.size();
    for (size_t i = 0; same && i < devices.size(); ++i) {
        auto equal = [&](const auto& entry) { return tpl_compare(entry, devices[i]); };
        same = std::count_if(devices.begin(), devices.end(), equal) ==
               std::count_if(m_devices.begin(), m_devices.end(), equal);
    }
    // Swapped even when the contents are equal, so the new order is taken over. The old entries
    // move into the parameter, which is destroyed after the lock is released.
    m_devices.swap(devices);
    return !same;
}

Interface::~Interface() = default;

// The refusals leave the caller's buffers, sizes and output pointers untouched, so callers must
// test the code before reading them.
int32_t Interface::ReadPort(uint64_t, void*, size_t*) { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Interface::WritePort(uint64_t, const void*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev);
}
int32_t Interface::GetPortURL(char*, size_t*) const { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Interface::GetPortInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size)
{
    return BaseModule::GetPortInfo(cmd, type, buffer, size);
}
int32_t Interface::RegisterEvent(int32_t, void**) { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Interface::UnregisterEvent(int32_t) { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Interface::GetNumPortURLs(uint32_t*) { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Interface::GetPortURLInfo(uint32_t, int32_t, int32_t*, void*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev);
}
int32_t Interface::ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev);
}
int32_t Interface::WritePortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev);
}
int32_t Interface::Open() { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Interface::Close() { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
// Both overloads refuse alike, whichever flag type the caller uses, and the stored list is not
// changed.
int32_t Interface::UpdateDeviceList(bool8_t*, uint64_t) { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Interface::UpdateDeviceList(bool*, uint64_t) { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Interface::GetParentTL(void**) const { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Interface::GetNumDevices(uint32_t*) const { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t Interface::GetDeviceID(uint32_t, char*, size_t*) const
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev);
}
int32_t Interface::GetDeviceInfo(const char*, int32_t, int32_t*, void*, size_t*) const
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev);
}
int32_t Interface::OpenDevice(const char*, const int32_t&, void**, void*) const
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev);
}
int32_t Interface::ForceIp(uint64_t, uint32_t, uint32_t, uint32_t)
{
    // Address forcing and unicast discovery answer GC_ERR_NOT_AVAILABLE, unlike the
    // GC_ERR_NOT_IMPLEMENTED of the calls above.
    return GENTL_REPLACE(GC_ERR_NOT_AVAILABLE, kOnlyGev);
}
int32_t Interface::AddUnicastDiscoveryDevice(uint32_t) { return GENTL_REPLACE(GC_ERR_NOT_AVAILABLE, kOnlyGev); }
int32_t Interface::RemoveUnicastDiscoveryDevice(uint32_t) { return GENTL_REPLACE(GC_ERR_NOT_AVAILABLE, kOnlyGev); }
int32_t Interface::GetUnicastDiscoveryDevices(uint32_t*, uint32_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_AVAILABLE, kOnlyGev);
}

int32_t Interface::GetInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size)
{
    switch (cmd) {
    case INTERFACE_INFO_ID: return m_info.SetInfo(m_portInfo.m_id, type, buffer, size, false);
    case INTERFACE_INFO_DISPLAYNAME: return m_info.SetInfo(m_displayName, type, buffer, size, false);
    case INTERFACE_INFO_TLTYPE: return m_info.SetInfo(m_portInfo.m_tlType, type, buffer, size, false);
    // The GEV address and mask commands named in the message have no case here, so they end in
    // this error too.
    default: return GENTL_REPLACE(GC_ERR_INVALID_INDEX, kInfoCommandList);
    }
}

} // namespace GenTL
