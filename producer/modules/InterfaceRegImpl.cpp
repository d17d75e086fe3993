/*
 * Answers the interface module's registers by turning each access into a query on the owning
 * Interface, a constant, or an operation on the device selector. Text registers hand the caller's
 * buffer straight to the interface, while integers pass through a local 64-bit value and are then
 * answered at the register's width. Device registers go from the selector's index to a device ID
 * and from there to the requested info. The list is counted anew for each access that depends on
 * its length, so no count is kept here that could go stale.
 */
#include "producer/modules/InterfaceRegImpl.h"

#include "producer/api/Error.h"
#include "producer/modules/Interface.h"
#include "producer/modules/RegisterTable.h"
#include "quarntl/GenTL.h"

namespace GenTL {
namespace {

// Register widths in bytes, 8 and 4; the width an accessor answers with has to agree with the
// length its register is described with.
constexpr size_t kWide = sizeof(int64_t);
constexpr size_t kNarrow = sizeof(int32_t);
constexpr size_t kDeviceIdCapacity = 512;

} // namespace

InterfaceRegImpl::InterfaceRegImpl(Interface* owner) : m_interface(owner) {}

int32_t InterfaceRegImpl::GetInterfaceID(void* buffer, size_t* size)
{
    // GetInfo reports the data type through this out parameter; it is dropped because the
    // register's type is fixed by its description.
    int32_t type = 0;
    return m_interface->GetInfo(INTERFACE_INFO_ID, &type, buffer, size);
}

int32_t InterfaceRegImpl::GetInterfaceDisplayName(void* buffer, size_t* size)
{
    int32_t type = 0;
    return m_interface->GetInfo(INTERFACE_INFO_DISPLAYNAME, &type, buffer, size);
}

int32_t InterfaceRegImpl::GetInterfaceType_Reg(void* buffer, size_t* size)
{
    // Constant, so it also answers on a map constructed without an interface.
    return AnswerRegisterInteger(0, kWide, buffer, size);
}

int32_t InterfaceRegImpl::GetGevInterfaceGatewaySelector_Reg(void*, size_t*)
{
    // The gateway registers have no value behind them. Their _Available_Reg counterparts answer 0,
    // which tells a consumer not to come here; one that does gets GC_ERR_NOT_IMPLEMENTED with its
    // default message, and buffer and size stay untouched.
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t InterfaceRegImpl::SetGevInterfaceGatewaySelector_Reg(const void*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t InterfaceRegImpl::GetGevInterfaceGatewaySelector_Available_Reg(void* buffer, size_t* size)
{
    return AnswerRegisterInteger(0, kNarrow, buffer, size);
}

int32_t InterfaceRegImpl::GetGevInterfaceGateway_Reg(void*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t InterfaceRegImpl::GetGevInterfaceGateway_Available_Reg(void* buffer, size_t* size)
{
    return AnswerRegisterInteger(0, kNarrow, buffer, size);
}

// Fetches into a local first, so the caller's buffer and size are checked against the 8-byte
// register by AnswerRegisterInteger and not by GetInfo. A failed query returns its code before the
// caller's buffer is touched.
int32_t InterfaceRegImpl::ReadInterfaceInteger(int32_t command, void* buffer, size_t* size)
{
    int32_t type = 0;
    // Starts at zero so that bytes a shorter answer does not fill are defined.
    int64_t value = 0;
    size_t valueSize = sizeof value;
    const int32_t code = m_interface->GetInfo(command, &type, &value, &valueSize);
    if (code != 0)
        return code;
    return AnswerRegisterInteger(value, kWide, buffer, size);
}

int32_t InterfaceRegImpl::GetGevInterfaceMACAddress_Reg(void* buffer, size_t* size)
{
    return ReadInterfaceInteger(INTERFACE_INFO_GEV_MAC_ADDRESS, buffer, size);
}

int32_t InterfaceRegImpl::GetGevInterfaceSubnetSelector_Reg(void*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t InterfaceRegImpl::SetGevInterfaceSubnetSelector_Reg(const void*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t InterfaceRegImpl::GetGevInterfaceSubnetSelector_Available_Reg(void* buffer, size_t* size)
{
    return AnswerRegisterInteger(0, kNarrow, buffer, size);
}

int32_t InterfaceRegImpl::GetGevInterfaceSubnetIPAddress_Reg(void* buffer, size_t* size)
{
    return ReadInterfaceInteger(INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS, buffer, size);
}

int32_t InterfaceRegImpl::GetGevInterfaceSubnetMask_Reg(void* buffer, size_t* size)
{
    return ReadInterfaceInteger(INTERFACE_INFO_GEV_SUBNET_MASK, buffer, size);
}

// Any write refreshes the device list, whatever its content. The changed flag is dropped and the
// selector is left as it is, so after a refresh that shortens the list it may point past the end;
// the availability registers then answer 0 until a valid index is written.
int32_t InterfaceRegImpl::SetDeviceUpdateList_Reg(const void*, size_t*)
{
    bool changed = false;
    return m_interface->UpdateDeviceList(&changed, 100);
}

// Pairs the count with the code of the call, so a failed count reaches the selector as an error
// and is not mistaken for an empty list.
ListLength InterfaceRegImpl::CountDevices() const
{
    uint32_t devices = 0;
    const int32_t code = m_interface->GetNumDevices(&devices);
    return {code, devices};
}

int32_t InterfaceRegImpl::GetDeviceSelector_Reg(void* buffer, size_t* size)
{
    return m_deviceSelector.Read(buffer, size);
}

int32_t InterfaceRegImpl::SetDeviceSelector_Reg(const void* buffer, size_t* size)
{
    // Counted at the moment of the write: with 3 devices, indexes 0 to 2 are accepted.
    return m_deviceSelector.Write(CountDevices(), buffer, size);
}

int32_t InterfaceRegImpl::GetDeviceSelector_Min_Reg(void* buffer, size_t* size)
{
    return m_deviceSelector.ReadMin(buffer, size);
}

int32_t InterfaceRegImpl::GetDeviceSelector_Max_Reg(void* buffer, size_t* size)
{
    return m_deviceSelector.ReadMax(CountDevices(), buffer, size);
}

// Shared by the registers whose availability depends on nothing but the selector still naming a
// listed device.
int32_t InterfaceRegImpl::AnswerSelectedAvailable(void* buffer, size_t* size)
{
    return m_deviceSelector.ReadAvailable(CountDevices(), buffer, size);
}

// Resolves the index to an ID, then asks for the info by that ID, since GetDeviceInfo takes no
// index. Text getters pass the caller's buffer through, so the size rules they see are those of
// GetDeviceInfo.
int32_t InterfaceRegImpl::ReadSelectedDevice(int32_t command, void* buffer, size_t* size)
{
    // The interface refuses a selector beyond its current list, which may
    // have shrunk since the selector was written.
    char id[kDeviceIdCapacity] = {};
    // Goes in as the capacity of the ID buffer, so it has to be set before the call.
    size_t idSize = sizeof id;
    // The narrowing loses nothing: accepted selectors lie below a count that was itself a
    // uint32_t.
    const int32_t code = m_interface->GetDeviceID(static_cast<uint32_t>(m_deviceSelector.Value()), id, &idSize);
    if (code != 0)
        return code;
    int32_t type = 0;
    return m_interface->GetDeviceInfo(id, command, &type, buffer, size);
}

// Integer form of ReadSelectedDevice: reads into a zeroed 64-bit local, then answers with the 4 or
// 8 bytes the register has.
int32_t InterfaceRegImpl::ReadSelectedDeviceInteger(int32_t command, size_t width, void* buffer, size_t* size)
{
    int64_t value = 0;
    size_t valueSize = sizeof value;
    const int32_t code = ReadSelectedDevice(command, &value, &valueSize);
    if (code != 0)
        return code;
    // Drops the upper half so that a 4-byte value counts as unsigned: 0xFFFFFFFFC0A80001 becomes
    // 0xC0A80001, not a negative number.
    if (width == kNarrow)
        value = static_cast<uint32_t>(value);
    return AnswerRegisterInteger(value, width, buffer, size);
}

int32_t InterfaceRegImpl::GetDeviceID(void* buffer, size_t* size)
{
    return ReadSelectedDevice(DEVICE_INFO_ID, buffer, size);
}

int32_t InterfaceRegImpl::GetDeviceID_Available_Reg(void* buffer, size_t* size)
{
    return AnswerSelectedAvailable(buffer, size);
}

int32_t InterfaceRegImpl::GetDeviceVendorName(void* buffer, size_t* size)
{
    return ReadSelectedDevice(DEVICE_INFO_VENDOR, buffer, size);
}

int32_t InterfaceRegImpl::GetDeviceVendorName_Available_Reg(void* buffer, size_t* size)
{
    return AnswerSelectedAvailable(buffer, size);
}

int32_t InterfaceRegImpl::GetDeviceModelName(void* buffer, size_t* size)
{
    return ReadSelectedDevice(DEVICE_INFO_MODEL, buffer, size);
}

int32_t InterfaceRegImpl::GetDeviceModelName_Available_Reg(void* buffer, size_t* size)
{
    return AnswerSelectedAvailable(buffer, size);
}

int32_t InterfaceRegImpl::GetDeviceAccessStatus_Reg(void* buffer, size_t* size)
{
    return ReadSelectedDeviceInteger(DEVICE_INFO_ACCESS_STATUS, kNarrow, buffer, size);
}

int32_t InterfaceRegImpl::GetDeviceAccessStatus_Available_Reg(void* buffer, size_t* size)
{
    // Unlike its neighbours this does not follow the selector; it answers 0 even while a device is
    // selected.
    return AnswerRegisterInteger(0, kNarrow, buffer, size);
}

int32_t InterfaceRegImpl::GetDeviceSerialNumber(void* buffer, size_t* size)
{
    return ReadSelectedDevice(DEVICE_INFO_SERIAL_NUMBER, buffer, size);
}

int32_t InterfaceRegImpl::GetDeviceSerialNumber_Available_Reg(void* buffer, size_t* size)
{
    return AnswerSelectedAvailable(buffer, size);
}

int32_t InterfaceRegImpl::GetDeviceUserID(void* buffer, size_t* size)
{
    return ReadSelectedDevice(DEVICE_INFO_USER_DEFINED_NAME, buffer, size);
}

int32_t InterfaceRegImpl::GetDeviceUserID_Available_Reg(void* buffer, size_t* size)
{
    return AnswerSelectedAvailable(buffer, size);
}

int32_t InterfaceRegImpl::GetGevDeviceIPAddress_Reg(void* buffer, size_t* size)
{
    return ReadSelectedDeviceInteger(DEVICE_INFO_GEV_IP_ADDRESS, kNarrow, buffer, size);
}

int32_t InterfaceRegImpl::GetGevDeviceIPAddress_Available_Reg(void* buffer, size_t* size)
{
    return AnswerSelectedAvailable(buffer, size);
}

int32_t InterfaceRegImpl::GetGevDeviceSubnetMask_Reg(void* buffer, size_t* size)
{
    return ReadSelectedDeviceInteger(DEVICE_INFO_GEV_SUBNET_MASK, kNarrow, buffer, size);
}

int32_t InterfaceRegImpl::GetGevDeviceSubnetMask_Available_Reg(void* buffer, size_t* size)
{
    return AnswerSelectedAvailable(buffer, size);
}

int32_t InterfaceRegImpl::GetGevDeviceMACAddress_Reg(void* buffer, size_t* size)
{
    // A MAC address has 48 bits and needs the wide register; at kNarrow, AA:BB:CC:DD:EE:FF would
    // be cut to CC:DD:EE:FF.
    return ReadSelectedDeviceInteger(DEVICE_INFO_GEV_MAC_ADDRESS, kWide, buffer, size);
}

int32_t InterfaceRegImpl::GetGevDeviceMACAddress_Available_Reg(void* buffer, size_t* size)
{
    return AnswerSelectedAvailable(buffer, size);
}

} // namespace GenTL
