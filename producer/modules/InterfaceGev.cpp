/*
 * Drives one GigE Vision interface through the HAL in m_hal, which is given the adapter handle
 * m_adapter on each call. UpdateDeviceList fills the shared device list; OpenDevice accepts an ID
 * only if that list holds it, then opens a channel, wraps it in a DeviceGev and enters it in
 * g_openedDevicesRegistry. GetDeviceInfo picks a HAL getter from command tables, and its
 * access-status query goes through OpenDevice itself. m_discoveryMutex is taken before
 * m_devicesMutex, and this order must hold. Failures come back as codes, with a text recorded by
 * the GENTL macros or ChainFailure.
 */
#include "producer/modules/InterfaceGev.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "producer/api/Error.h"
#include "producer/api/GLogger.h"
#include "producer/api/GenTLHandle.h"
#include "producer/api/ProtectedDeviceRegistry.h"
#include "producer/gvcp/IHALGev.h"
#include "producer/modules/DeviceGev.h"
#include "producer/modules/InterfaceReg.h"

namespace GenTL {
namespace {

// Error text of GetDeviceInfo for a command it does not know. Nothing ties it to the tables below
// or to the switch, so a new command has to be added here by hand as well.
const char kDeviceInfoCommandList[] =
    "iInfoCmd must be one of :\n"
    "GenTL::DEVICE_INFO_ID, GenTL::DEVICE_INFO_TLTYPE, GenTL::DEVICE_INFO_DISPLAYNAME, \n"
    "GenTL::DEVICE_INFO_MODEL, GenTL::DEVICE_INFO_VENDOR, GenTL::DEVICE_INFO_SERIAL_NUMBER, \n"
    "GenTL::DEVICE_INFO_ACCESS_STATUS, GenTL::DEVICE_INFO_USER_DEFINED_NAME, GenTL::DEVICE_INFO_VERSION, \n"
    "GenTL::DEVICE_INFO_TIMESTAMP_FREQUENCY, GenTL::DEVICE_INFO_GEV_MAC_ADDRESS, \n"
    "GenTL::DEVICE_INFO_GEV_SUBNET_MASK, GenTL::DEVICE_INFO_GEV_IP_ADDRESS, \n"
    "GenTL::DEVICE_INFO_GEV_DEFAULT_GATEWAY, GenTL::DEVICE_INFO_GEV_CONFIG_DHCP, \n"
    "GenTL::DEVICE_INFO_GEV_CONFIG_PERSISTENT_IP, GenTL::DEVICE_INFO_GEV_CONFIG_LLA, \n"
    "GenTL::DEVICE_INFO_IS_CONNECTED";

using TextById = int32_t (IHALGev::*)(void*, std::string, std::string&) const;
using NumberById = int32_t (IHALGev::*)(void*, std::string, long&) const;
using FlagById = int32_t (IHALGev::*)(void*, std::string, bool&) const;

// One row ties a query command to the HAL getter that answers it and to the text chained when that
// getter fails. A further text query then needs a new row, not a new branch in GetDeviceInfo.
struct TextSource {
    int32_t command;
    TextById read;
    const char* failure;
};

// DEVICE_INFO_ID and DEVICE_INFO_SERIAL_NUMBER share one getter, so both queries give the same
// text and differ only in their failure message.
const TextSource kTextSources[] = {
    {DEVICE_INFO_ID, &IHALGev::GetSerialNumber, "GenTL::DEVICE_INFO_ID is not implemented"},
    {DEVICE_INFO_VENDOR, &IHALGev::GetVendorName, "GenTL::DEVICE_INFO_VENDOR is not implemented"},
    {DEVICE_INFO_MODEL, &IHALGev::GetModelName, "GenTL::DEVICE_INFO_MODEL is not implemented"},
    {DEVICE_INFO_USER_DEFINED_NAME, &IHALGev::GetUserDefinedName,
     "GenTL::DEVICE_INFO_USER_DEFINED_NAME is not implemented"},
    {DEVICE_INFO_SERIAL_NUMBER, &IHALGev::GetSerialNumber, "GenTL::DEVICE_INFO_SERIAL_NUMBER is not implemented"},
    {DEVICE_INFO_VERSION, &IHALGev::GetDeviceVersion, "GenTL::DEVICE_INFO_VERSION is not implemented"},
};

// The getters deliver a long whatever type the caller is answered with; wide decides that type.
// Changing it for a row changes the answer from 4 to 8 bytes or back, which callers with a fixed
// buffer notice.
struct NumberSource {
    int32_t command;
    NumberById read;
    bool wide;  // answered as INT64, else as UINT32
    const char* failure;
};

// Only the MAC address is wide: its 48 bits do not fit a UINT32, while an IPv4 address or mask
// fills exactly 32.
const NumberSource kNumberSources[] = {
    {DEVICE_INFO_GEV_IP_ADDRESS, &IHALGev::GetDevIPAddress, false,
     "GenTL::DEVICE_INFO_GEV_IP_ADDRESS is not implemented"},
    {DEVICE_INFO_GEV_SUBNET_MASK, &IHALGev::GetDevSubnetMask, false,
     "GenTL::DEVICE_INFO_GEV_SUBNET_MASK is not implemented"},
    {DEVICE_INFO_GEV_MAC_ADDRESS, &IHALGev::GetDevMACAddress, true,
     "GenTL::DEVICE_INFO_GEV_MAC_ADDRESS is not implemented"},
    {DEVICE_INFO_GEV_DEFAULT_GATEWAY, &IHALGev::GetDevDefaultGateway, false,
     "GenTL::DEVICE_INFO_GEV_DEFAULT_GATEWAY is not implemented"},
};

struct FlagSource {
    int32_t command;
    FlagById read;
    const char* failure;
};

const FlagSource kFlagSources[] = {
    {DEVICE_INFO_GEV_CONFIG_DHCP, &IHALGev::GetDevIpConfigDHCP, "GenTL::DEVICE_INFO_GEV_CONFIG_DHCP is not implemented"},
    {DEVICE_INFO_GEV_CONFIG_PERSISTENT_IP, &IHALGev::GetDevIpConfigPersistentIp,
     "GenTL::DEVICE_INFO_GEV_CONFIG_PERSISTENT_IP is not implemented"},
    {DEVICE_INFO_GEV_CONFIG_LLA, &IHALGev::GetDevIpConfigLLA, "GenTL::DEVICE_INFO_GEV_CONFIG_LLA is not implemented"},
    {DEVICE_INFO_IS_CONNECTED, &IHALGev::IsConnected, "GenTL::DEVICE_INFO_IS_CONNECTED is not implemented"},
};

// Searches a table from the front for the command; the first match wins, so a command should stand
// in one row only. N is deduced from the array, so a table can grow without a count to maintain.
// The returned pointer refers into the table, which therefore has to outlive it; the tables used
// here are static.
template <class Source, size_t N>
const Source* FindSource(const Source (&table)[N], int32_t command)
{
    for (const Source& source : table)
        if (source.command == command)
            return &source;
    // Null is an ordinary result: callers go on to the next table or to their fallback.
    return nullptr;
}

// Shared by the device queries so that they report under the name GetDeviceInfo. __LINE__ expands
// in this body, so the recorded line is the same for each caller and the text alone tells which
// query failed.
int32_t ChainFailure(int32_t code, const char* text)
{
    return RecordChain(code, OperationText("GetDeviceInfo", __LINE__, text));
}

} // namespace

// The three pointers are only stored, and the HAL is already used in this constructor, so hal must
// be valid here and for as long as the module lives.
InterfaceGev::InterfaceGev(IHALGev* hal, void* hParentTL, void* hAdapter)
    : m_hal(hal), m_adapter(hAdapter), m_parent(hParentTL)
{
    m_portInfo.m_module = "TLInterface";
    m_portInfo.m_portName = "InterfacePort";
    // The ID is more than a label: OpenDevice registers devices under it and Close removes them by
    // it, so it must not change after construction.
    const int32_t code = m_hal->GetInterfaceId(m_adapter, m_portInfo.m_id);
    if (code == 0) {
        m_displayName = "GigE Interface ( MAC:" + m_portInfo.m_id + " )";
    } else {
        // A failed read is logged and replaced by fixed texts instead of being raised, so the
        // module can still be listed and queried.
        GLogger::Error("GenTL::InterfaceGev::InterfaceGev failed set id", code);
        m_portInfo.m_id = "Failed to Get InterfaceId";
        m_displayName = "GigEInterface ( unknown MAC )";
    }
    m_schemaVersionMajor = 1;
    m_schemaVersionMinor = 0;
}

// Does not close the adapter. That happens in Close, which has to be called before the module is
// destroyed.
InterfaceGev::~InterfaceGev() = default;

// Nothing is left to open: the adapter handle came in through the constructor.
int32_t InterfaceGev::Open()
{
    return 0;
}

// Closes the adapter first and then drops this interface's registry entry, even when the HAL
// reported an error. A failed close therefore leaves no entry behind under this ID, and the HAL's
// code is still what the caller gets.
int32_t InterfaceGev::Close()
{
    const int32_t code = m_hal->CloseInterface(m_adapter);
    if (code != 0)
        GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    g_openedDevicesRegistry.PopInterfaceEntry(m_portInfo.m_id);
    if (code != 0)
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    return 0;
}

// Runs a discovery and swaps its result in. The list is replaced only after the HAL succeeded, so
// on failure callers keep seeing the previous one and *changed is not written.
int32_t InterfaceGev::UpdateDeviceList(bool* changed, uint64_t timeoutMs)
{
    if (timeoutMs == 0)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "input iTimeout==0");
    std::vector<DiscoveredDevice> found;
    // The clamp keeps the value within a 32-bit long, the size on Windows. A timeout of 5000000000
    // ms becomes 2147483647 ms, where a plain cast could turn it into a negative or much shorter
    // wait.
    const long timeout = static_cast<long>(std::min<uint64_t>(timeoutMs, 0x7FFFFFFF));
    // Locked before the HAL touches its records and held until the list is replaced, so no device
    // query or open sees new records beside the old list. Only m_discoveryMutex is held during the
    // network wait, so GetNumDevices and GetDeviceID still answer from the old list meanwhile.
    std::unique_lock discovery(m_discoveryMutex);
    const int32_t code = m_hal->GetDevices(m_adapter, found, timeout);
    if (code != 0) {
        discovery.unlock();
        GLogger::Error("GenTL::InterfaceGev::UpdateDeviceList failed to update device list", code);
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    }
    const bool differs = ReplaceDevices(std::move(found));
    discovery.unlock();
    // A null pointer is allowed and means that the caller does not want to know.
    if (changed != nullptr)
        *changed = differs;
    return 0;
}

int32_t InterfaceGev::UpdateDeviceList(bool8_t* changed, uint64_t timeoutMs)
{
    bool flag = false;
    // The conditional has type bool*, which selects the other overload. A bare nullptr would fit
    // both overloads and not compile.
    const int32_t code = UpdateDeviceList(changed != nullptr ? &flag : nullptr, timeoutMs);
    if (code == 0 && changed != nullptr)
        *changed = flag ? 1 : 0;
    return code;
}

// Waits only for the short list lock, not for a running discovery. The count can be out of date by
// the next call, so a loop over the indices must expect GetDeviceID to refuse one.
int32_t InterfaceGev::GetNumDevices(uint32_t* count) const
{
    if (count == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piNumDevices==nullptr");
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    *count = static_cast<uint32_t>(m_devices.size());
    return 0;
}

int32_t InterfaceGev::GetDeviceID(uint32_t index, char* id, size_t* size) const
{
    // Works on a copy, so the range check, the message and the returned ID come from the same list
    // even if a discovery replaces m_devices meanwhile.
    const DeviceList devices = Devices();
    if (index >= devices.size()) {
        // Keeps size() - 1 from wrapping round to a huge number when the list is empty. With three
        // devices the text names 2 as the largest index.
        const std::string largest = devices.empty() ? "(none)" : std::to_string(devices.size() - 1);
        return GENTL_REPLACE(GC_ERR_INVALID_INDEX, "iIndex==" + std::to_string(index) +
                                                       " is invalid; iIndex must be 0 <= iIndex <=" + largest);
    }
    if (size == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piSize==nullptr");
    const std::string& text = devices[index].first;
    // The terminating NUL counts: an ID of four characters needs 5 bytes, and a buffer of 4 is
    // refused.
    const size_t required = text.size() + 1;
    // A null buffer asks for the size only, so callers can query first, allocate and call again.
    if (id == nullptr) {
        *size = required;
        return 0;
    }
    // *size is left as it was here; the needed size appears in the message only, so the caller
    // learns it as a number through the null-buffer call.
    if (*size < required) {
        return GENTL_REPLACE(GC_ERR_BUFFER_TOO_SMALL, "*piSize=" + std::to_string(*size) + " < idSize=" +
                                                          std::to_string(required) + ". *piSize must be >= idSize");
    }
    std::memcpy(id, text.c_str(), required);
    *size = required;
    return 0;
}

// Answers the three numeric GigE commands from the adapter and leaves the others to the base
// class, which knows the ID, display name and transport type.
int32_t InterfaceGev::GetInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size)
{
    using AdapterNumber = int32_t (IHALGev::*)(void*, long&) const;
    struct AdapterSource {
        int32_t command;
        AdapterNumber read;
        const char* failure;
    };
    static const AdapterSource kAdapterSources[] = {
        {INTERFACE_INFO_GEV_MAC_ADDRESS, &IHALGev::GetMACAddress,
         "GenTL::INTERFACE_INFO_GEV_MAC_ADDRESS is not implemented"},
        {INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS, &IHALGev::GetIPAddress,
         "GenTL::INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS is not implemented"},
        {INTERFACE_INFO_GEV_SUBNET_MASK, &IHALGev::GetSubnetMask,
         "GenTL::INTERFACE_INFO_GEV_SUBNET_MASK is not implemented"},
    };
    const AdapterSource* source = FindSource(kAdapterSources, cmd);
    if (source == nullptr)
        return Interface::GetInfo(cmd, type, buffer, size);
    long value = 0;
    const int32_t code = (m_hal->*source->read)(m_adapter, value);
    if (code != 0)
        return GENTL_CHAIN(code, source->failure);
    // All three values go out as INT64, the IPv4 address and mask included, unlike the device
    // queries, which answer those as UINT32.
    return m_info.SetInfo(static_cast<int64_t>(value), type, buffer, size, false);
}

int32_t InterfaceGev::GetParentTL(void** phSystem) const
{
    if (phSystem == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "pParentTL==nullptr");
    *phSystem = m_parent;
    return 0;
}

// Builds for instance "Cam ( 123 ) ", with a space at the end. The model is required, while a
// missing serial number is only logged and replaced by a placeholder.
int32_t InterfaceGev::DeviceDisplayName(const std::string& id, std::string& name) const
{
    std::string model;
    const int32_t code = m_hal->GetModelName(m_adapter, id, model);
    if (code != 0)
        return ChainFailure(code, "GenTL::DEVICE_INFO_DISPLAYNAME is not implemented");
    std::string serial;
    const int32_t serialCode = m_hal->GetSerialNumber(m_adapter, id, serial);
    if (serialCode != 0) {
        GLogger::Error("InterfaceGev::GetDeviceInfo coud not get serial number", serialCode);
        serial = "Unknown Serial Number";
    }
    name = model + " ( " + serial + " ) ";
    return 0;
}

// The access that another application leaves to us, read from the camera's
// privilege register without writing it: read-only beside control access, no
// access beside exclusive access (whose camera may refuse even the read).
// Nothing when no other application holds the camera or it is not listed; an
// unknown status when the register cannot be read.
std::optional<int32_t> InterfaceGev::AccessBesideAnotherHolder(const char* id) const
{
    void* channel = nullptr;
    // A camera that cannot be opened gives no answer here, which sends TestAccess on to its test
    // opens.
    if (m_hal->OpenDevice(m_adapter, id, &channel) != 0)
        return std::nullopt;
    uint32_t ccp = 0;
    const int32_t code = m_hal->ReadReg(channel, DeviceGev::kCcpRegister, ccp);
    // Closed before the result is judged, so that none of the returns below leaves the channel
    // open.
    m_hal->CloseDevice(channel);
    // Exclusive access is tested before control: with both bits set the answer is no access, not
    // read-only.
    if (code == GC_ERR_ACCESS_DENIED || (code == 0 && (ccp & DeviceGev::kCcpExclusive) != 0))
        return DEVICE_ACCESS_STATUS_NOACCESS;
    if (code != 0)
        return DEVICE_ACCESS_STATUS_UNKNOWN;
    if ((ccp & DeviceGev::kCcpControl) != 0)
        return DEVICE_ACCESS_STATUS_READONLY;
    return std::nullopt;
}

// Test opens find the access of a free camera. One that another application
// holds is only looked at: a test open with control would take the control
// away from it on a camera that lets it, and its close would leave the
// camera with no controller.
int32_t InterfaceGev::TestAccess(const char* id) const
{
    // A camera in our own registry is not looked at, as the holder found would be this process.
    // OpenDevice refuses such an ID for both attempts below, so the result is then the unknown
    // status.
    if (!g_openedDevicesRegistry.IsDeviceAlreadyOpen(id)) {
        if (const std::optional<int32_t> status = AccessBesideAnotherHolder(id))
            return *status;
    }
    // The order matters: control is tried first, because a free camera would also accept a
    // read-only open and then be reported as read-only.
    for (const auto& [flags, status] : {std::pair{int32_t{DEVICE_ACCESS_CONTROL}, DEVICE_ACCESS_STATUS_READWRITE},
                                        std::pair{int32_t{DEVICE_ACCESS_READONLY}, DEVICE_ACCESS_STATUS_READONLY}}) {
        void* device = nullptr;
        if (OpenDevice(id, flags, &device, nullptr) == 0) {
            // The probe must not stay open, or it would hold the camera and block the caller's
            // real open.
            DevClose(device);
            return status;
        }
    }
    return DEVICE_ACCESS_STATUS_UNKNOWN;
}

int32_t InterfaceGev::GetDeviceInfo(const char* id, int32_t cmd, int32_t* type, void* buffer, size_t* size) const
{
    if (id == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "sDeviceID==nullptr");
    // Held for the whole query, so a discovery waits for it. The access-status command can open
    // the camera up to three times under this lock: once to look at the register and twice as test
    // opens.
    std::lock_guard discovery(m_discoveryMutex);
    if (const TextSource* source = FindSource(kTextSources, cmd)) {
        std::string text;
        const int32_t code = (m_hal->*source->read)(m_adapter, id, text);
        if (code != 0)
            return ChainFailure(code, source->failure);
        return m_info.SetInfo(text, type, buffer, size, false);
    }
    // The cast to int64_t or uint32_t below is what selects the SetInfo overload, and with it the
    // data type reported to the caller.
    if (const NumberSource* source = FindSource(kNumberSources, cmd)) {
        long value = 0;
        const int32_t code = (m_hal->*source->read)(m_adapter, id, value);
        if (code != 0)
            return ChainFailure(code, source->failure);
        if (source->wide)
            return m_info.SetInfo(static_cast<int64_t>(value), type, buffer, size, false);
        return m_info.SetInfo(static_cast<uint32_t>(value), type, buffer, size, false);
    }
    if (const FlagSource* source = FindSource(kFlagSources, cmd)) {
        bool value = false;
        const int32_t code = (m_hal->*source->read)(m_adapter, id, value);
        if (code != 0)
            return ChainFailure(code, source->failure);
        return m_info.SetInfo(value, type, buffer, size, false);
    }
    switch (cmd) {
    case DEVICE_INFO_TLTYPE: return m_info.SetInfo(m_portInfo.m_tlType, type, buffer, size, false);
    case DEVICE_INFO_DISPLAYNAME: {
        std::string name;
        const int32_t code = DeviceDisplayName(id, name);
        // DeviceDisplayName has already chained its failure, so the code is passed on without a
        // second record.
        return code != 0 ? code : m_info.SetInfo(name, type, buffer, size, false);
    }
    case DEVICE_INFO_ACCESS_STATUS: return m_info.SetInfo(int32_t{TestAccess(id)}, type, buffer, size, false);
    case DEVICE_INFO_TIMESTAMP_FREQUENCY: {
        uint64_t frequency = 0;
        const int32_t code = m_hal->GetTimestampTickFrequency(m_adapter, id, frequency);
        if (code != 0)
            return ChainFailure(code, "GenTL::DEVICE_INFO_TIMESTAMP_FREQUENCY is not implemented");
        return m_info.SetInfo(frequency, type, buffer, size, false);
    }
    default: return GENTL_REPLACE(GC_ERR_INVALID_INDEX, kDeviceInfoCommandList);
    }
}

std::string InterfaceGev::NotListedText(const std::string& id, const DeviceList& devices)
{
    std::string text = "device ID=" + id + " not found in the list of devices.\n";
    if (devices.empty())
        text += "\t\t\t\t\t  The list of devices is empty. No devices is connected this interface.";
    text += "\t\t\t\t\t  The list of devices has the following device(s):\n";
    for (const auto& entry : devices)
        text += "\t\t\t\t\t\t" + entry.first + "\n";
    return text;
}

// Each check that needs no camera comes before the HAL call, so those failures have nothing to
// undo. From the opened channel on, each failure path has to release what was built so far and set
// *phDevice to null.
int32_t InterfaceGev::OpenDevice(const char* id, const int32_t& flags, void** phDevice, void* hParentIF) const
{
    if (id == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "sDeviceID==nullptr");
    if (phDevice == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "pDevHandle==nullptr");
    // The GVCP layer opens the camera at the address of its discovery record.
    std::lock_guard discovery(m_discoveryMutex);
    const std::string deviceId(id);
    const DeviceList devices = Devices();
    // IDs are compared character by character, so the caller has to pass one exactly as
    // GetDeviceID gave it.
    const bool listed = std::any_of(devices.begin(), devices.end(),
                                    [&](const auto& entry) { return entry.first == deviceId; });
    if (!listed) {
        const std::string text = NotListedText(deviceId, devices);
        GLogger::Error(("GenTL::InterfaceGev::OpenDevice " + text).c_str(), GC_ERR_INVALID_ID);
        return GENTL_REPLACE(GC_ERR_INVALID_ID, text);
    }
    if (g_openedDevicesRegistry.IsDeviceAlreadyOpen(deviceId)) {
        const std::string text = "device ID=" + deviceId + " is already open";
        GLogger::Error(("GenTL::InterfaceGev::OpenDevice " + text).c_str(), GC_ERR_RESOURCE_IN_USE);
        return GENTL_REPLACE(GC_ERR_RESOURCE_IN_USE, text);
    }
    void* channel = nullptr;
    int32_t code = m_hal->OpenDevice(m_adapter, deviceId, &channel);
    if (code != 0) {
        GLogger::Error("GenTL::InterfaceGev::OpenDevice Failed calling  m_pHwInterface->OpenDevice with err", code);
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    }
    auto* device = new DeviceGev(m_hal, m_portInfo.m_id, hParentIF, channel);
    // The handle comes before Open because Open is given its value. It is made for the IDevice
    // view of the object, so code that resolves it must expect an IDevice.
    AllocateHandle(phDevice, static_cast<IDevice*>(device));
    code = device->Open(flags, *phDevice);
    if (code != 0) {
        GLogger::Error("GenTL::InterfaceGev::OpenDevice Failed calling m_pDevice->Open() with err", code);
        // Undoes the steps by hand: object, channel, then handle. A failure to free the handle is
        // only recorded; the caller gets the code from Open, which is the actual cause.
        delete device;
        // The control channel belongs to this failed device alone.
        m_hal->CloseDevice(channel);
        const int32_t freeCode = DeleteHandle(*phDevice);
        if (freeCode != 0)
            GENTL_CHAIN(freeCode, Error::DefaultMessageOf(freeCode));
        *phDevice = nullptr;
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    }
    // Registered only once the device is open, so a failed open leaves no entry that would make
    // the next attempt end in GC_ERR_RESOURCE_IN_USE.
    code = g_openedDevicesRegistry.AddDeviceEntry(m_portInfo.m_id, deviceId, *phDevice);
    if (code != 0) {
        GLogger::Error("GenTL::InterfaceGev::OpenDevice failed to register the device", code);
        // The device is fully open by now, so it goes through the normal close. If that fails too,
        // its code replaces the registration code.
        const int32_t closeCode = DevClose(*phDevice);
        *phDevice = nullptr;
        if (closeCode != 0)
            return GENTL_CHAIN(closeCode, Error::DefaultMessageOf(closeCode));
        return code;
    }
    return 0;
}

// Zero is refused for the MAC, address and mask, while a gateway of 0 is passed on. The device
// list is not touched, so it shows the old address until the next discovery.
int32_t InterfaceGev::ForceIp(uint64_t mac, uint32_t ip, uint32_t mask, uint32_t gateway)
{
    if (mac == 0)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "mac==0");
    if (ip == 0)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "ip==0");
    if (mask == 0)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "subnet==0");
    // Splits the 48-bit MAC into its upper 16 and lower 32 bits: 0x001122334455 becomes 0x0011 and
    // 0x22334455. Bits above the 48th are dropped by the cast.
    const int32_t code = m_hal->ForceIP(m_adapter, static_cast<uint16_t>(mac >> 32),
                                        static_cast<uint32_t>(mac & 0xFFFFFFFFu), ip, mask, gateway);
    if (code != 0) {
        GLogger::Error("GenTL::InterfaceGev::ForceIp failed to update device ip", code);
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    }
    return 0;
}

// Changes the HAL's list for this adapter only. m_devices stays as it is until the next
// UpdateDeviceList.
int32_t InterfaceGev::AddUnicastDiscoveryDevice(uint32_t ip)
{
    const int32_t code = m_hal->AddUnicastDiscoveryDevice(m_adapter, ip);
    if (code != 0) {
        GLogger::Error("GenTL::InterfaceGev::AddUnicastDiscoveryDevice failed", code);
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    }
    return 0;
}

int32_t InterfaceGev::RemoveUnicastDiscoveryDevice(uint32_t ip)
{
    const int32_t code = m_hal->RemoveUnicastDiscoveryDevice(m_adapter, ip);
    if (code != 0) {
        GLogger::Error("GenTL::InterfaceGev::RemoveUnicastDiscoveryDevice failed", code);
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    }
    return 0;
}

int32_t InterfaceGev::GetUnicastDiscoveryDevices(uint32_t* ips, uint32_t* count)
{
    const int32_t code = m_hal->GetUnicastDiscoveryDevices(m_adapter, ips, count);
    if (code != 0) {
        GLogger::Error("GenTL::InterfaceGev::GetUnicastDiscoveryDevices failed", code);
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    }
    return 0;
}

// Together with WritePort this gives access to the interface's register map, where a read or write
// of an address runs code of this module, for instance to select a device.
int32_t InterfaceGev::ReadPort(uint64_t address, void* buffer, size_t* size)
{
    return m_registers.DispatchRead(address, buffer, size);
}

int32_t InterfaceGev::WritePort(uint64_t address, const void* buffer, size_t* size)
{
    return m_registers.DispatchWrite(address, buffer, size);
}

int32_t InterfaceGev::GetPortURL(char* url, size_t* size) const
{
    // The answer carries the text, its NUL and one more zero byte.
    return Description::AnswerPortUrl(InterfaceReg::PortUrl(), 2, url, size);
}

// Names BaseModule explicitly to pass over the override in Interface, which lies between the two
// classes. GetPortURLInfo does the same.
int32_t InterfaceGev::GetPortInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size)
{
    return BaseModule::GetPortInfo(cmd, type, buffer, size);
}

// One description exists, the one whose URL GetPortURL returns.
int32_t InterfaceGev::GetNumPortURLs(uint32_t* count)
{
    if (count == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piNumURLs==nullptr");
    *count = 1;
    return 0;
}

int32_t InterfaceGev::GetPortURLInfo(uint32_t index, int32_t cmd, int32_t* type, void* buffer, size_t* size)
{
    return BaseModule::GetPortURLInfo(index, cmd, type, buffer, size);
}

// Interfaces offer no events. The handle pointer is not written, so callers must go by the
// returned code.
int32_t InterfaceGev::RegisterEvent(int32_t, void**)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t InterfaceGev::UnregisterEvent(int32_t)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

// Stacked access is refused as a whole: no entry is processed and the count stays unchanged, so
// callers have to use single ReadPort and WritePort calls.
int32_t InterfaceGev::ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t InterfaceGev::WritePortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

} // namespace GenTL
