/*
 * Answers the device module's registers by translating them into calls on the Device it was given.
 * Identity, address and state registers go through GetInfo and SetInfo with a DEVICE_INFO command,
 * action command parameters through the Device's own getters and setters, and the switchover key
 * through DeviceGev. The stream selector is held in this class and decides which stream
 * GetStreamID describes. A few registers have fixed answers that the feature description relies
 * on.
 */
#include "producer/modules/DeviceRegImpl.h"

#include "producer/api/Error.h"
#include "producer/modules/Device.h"
#include "producer/modules/DeviceGev.h"
#include "producer/modules/RegisterTable.h"
#include "quarntl/GenTL.h"

namespace GenTL {
namespace {

// Byte widths the accessors hand to the register helpers: 8, 4, 1 and 2. The table declares the
// integer registers as 8 bytes long regardless, so the two are not interchangeable.
constexpr size_t kWide = sizeof(int64_t);
constexpr size_t kNarrow = sizeof(int32_t);
constexpr size_t kFlag = 1;
constexpr size_t kKey = sizeof(uint16_t);

} // namespace

// The device must be non-null and outlive this object, since the accessors go straight through the
// stored pointer.
DeviceRegImpl::DeviceRegImpl(Device* device) : m_device(device) {}

// The data type GetInfo reports is dropped, as a text register has no use for it. Buffer and size
// go through untouched, so length handling and error codes are the device's.
int32_t DeviceRegImpl::ReadInfoText(int32_t command, void* buffer, size_t* size)
{
    int32_t type = 0;
    return m_device->GetInfo(command, &type, buffer, size);
}

// Fetches into a zeroed 8-byte local first, so a shorter answer leaves the remaining bytes at 0.
// An INT32 answer of -1 arrives as 0xFFFFFFFF and would read as 4294967295 without the cast below.
// The caller's buffer is not touched when the device reports an error.
int32_t DeviceRegImpl::ReadInfoInteger(int32_t command, size_t width, void* buffer, size_t* size)
{
    int32_t type = 0;
    uint64_t value = 0;
    size_t valueSize = sizeof value;
    const int32_t code = m_device->GetInfo(command, &type, &value, &valueSize);
    if (code != 0)
        return code;
    // INT32 answers are sign-extended to the register's 8 bytes.
    const int64_t whole = type == INFO_DATATYPE_INT32 ? static_cast<int32_t>(value) : static_cast<int64_t>(value);
    return AnswerRegisterInteger(whole, width, buffer, size);
}

int32_t DeviceRegImpl::WriteInfoInteger(int32_t command, const void* buffer, const size_t* size)
{
    int64_t value = 0;
    // Bytes that cannot be taken as an integer go to SetInfo as they came, with their own length,
    // so the device decides on the result. Otherwise the value is widened to 8 bytes to fit
    // INFO_DATATYPE_INT64.
    if (!TakeRegisterInteger(buffer, *size, value))
        return m_device->SetInfo(command, INFO_DATATYPE_INT64, buffer, *size);
    return m_device->SetInfo(command, INFO_DATATYPE_INT64, &value, sizeof value);
}

int32_t DeviceRegImpl::GetDeviceID(void* buffer, size_t* size) { return ReadInfoText(DEVICE_INFO_ID, buffer, size); }

int32_t DeviceRegImpl::GetDeviceSerialNumber(void* buffer, size_t* size)
{
    return ReadInfoText(DEVICE_INFO_SERIAL_NUMBER, buffer, size);
}

int32_t DeviceRegImpl::GetDeviceUserID(void* buffer, size_t* size)
{
    return ReadInfoText(DEVICE_INFO_USER_DEFINED_NAME, buffer, size);
}

int32_t DeviceRegImpl::GetDeviceVendorName(void* buffer, size_t* size)
{
    return ReadInfoText(DEVICE_INFO_VENDOR, buffer, size);
}

int32_t DeviceRegImpl::GetDeviceModelName(void* buffer, size_t* size)
{
    return ReadInfoText(DEVICE_INFO_MODEL, buffer, size);
}

int32_t DeviceRegImpl::GetDeviceVersion(void* buffer, size_t* size)
{
    return ReadInfoText(DEVICE_INFO_VERSION, buffer, size);
}

int32_t DeviceRegImpl::GetDeviceType_Reg(void* buffer, size_t* size)
{
    // 0 is the GigEVision entry of the DeviceType enumeration.
    return AnswerRegisterInteger(0, kWide, buffer, size);
}

int32_t DeviceRegImpl::GetDeviceDisplayName(void* buffer, size_t* size)
{
    return ReadInfoText(DEVICE_INFO_DISPLAYNAME, buffer, size);
}

int32_t DeviceRegImpl::GetDeviceAccessStatus_Reg(void* buffer, size_t* size)
{
    return ReadInfoInteger(DEVICE_INFO_ACCESS_STATUS, kNarrow, buffer, size);
}

int32_t DeviceRegImpl::SetDeviceAccessStatus_Reg(const void* buffer, size_t* size)
{
    return WriteInfoInteger(DEVICE_INFO_ACCESS_STATUS, buffer, size);
}

int32_t DeviceRegImpl::GetDeviceEndianessMechanism_Reg(void* buffer, size_t* size)
{
    return ReadInfoInteger(DEVICE_INFO_ENDIANESS_MECHANISM, kWide, buffer, size);
}

int32_t DeviceRegImpl::SetDeviceEndianessMechanism_Reg(const void* buffer, size_t* size)
{
    return WriteInfoInteger(DEVICE_INFO_ENDIANESS_MECHANISM, buffer, size);
}

int32_t DeviceRegImpl::GetGevDeviceIPAddress_Reg(void* buffer, size_t* size)
{
    return ReadInfoInteger(DEVICE_INFO_GEV_IP_ADDRESS, kWide, buffer, size);
}

int32_t DeviceRegImpl::GetGevDeviceSubnetMask_Reg(void* buffer, size_t* size)
{
    return ReadInfoInteger(DEVICE_INFO_GEV_SUBNET_MASK, kNarrow, buffer, size);
}

int32_t DeviceRegImpl::GetGevDeviceMACAddress_Reg(void* buffer, size_t* size)
{
    return ReadInfoInteger(DEVICE_INFO_GEV_MAC_ADDRESS, kWide, buffer, size);
}

int32_t DeviceRegImpl::GetGevDeviceGateway_Reg(void*, size_t*)
{
    // Neither argument is touched; the availability register answers 0 to match.
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t DeviceRegImpl::GetGevDeviceGateway_Available_Reg(void* buffer, size_t* size)
{
    return AnswerRegisterInteger(0, kNarrow, buffer, size);
}

int32_t DeviceRegImpl::GetStreamSelector_Reg(void* buffer, size_t* size)
{
    return AnswerRegisterInteger(m_streamSelector, kWide, buffer, size);
}

int32_t DeviceRegImpl::SetStreamSelector_Reg(const void* buffer, size_t* size)
{
    // The stream count is fetched on each write, so the accepted range follows the device's
    // current streams.
    uint32_t count = 0;
    const int32_t code = m_device->GetNumDataStreams(&count);
    if (code != 0)
        return RecordReplaceDefault(code);
    const int32_t written = WriteSelector(count, -1, buffer, size, m_streamSelector);
    // Only a refused index goes through RecordReplaceDefault; other codes are returned as
    // WriteSelector gave them.
    return written == GC_ERR_INVALID_INDEX ? RecordReplaceDefault(written) : written;
}

// A selector of -1 becomes 4294967295 in the cast, far above a real stream index, and so reaches
// the device as an out-of-range value.
int32_t DeviceRegImpl::GetStreamID(void* buffer, size_t* size)
{
    // The device refuses an index outside its current streams (-1 included).
    return m_device->GetDataStreamID(static_cast<uint32_t>(m_streamSelector), static_cast<char*>(buffer), size);
}

int32_t DeviceRegImpl::GetStreamID_Available_Reg(void* buffer, size_t* size)
{
    return AnswerRegisterInteger(0, kNarrow, buffer, size);
}

// The written bytes are ignored, so the write itself is the trigger. The parameters are read at
// this moment and have to be set beforehand; the locals start at 0, which is what goes out for a
// value the device does not fill in. The returned code is that of the send alone.
int32_t DeviceRegImpl::SetActionCommandFireCommand_Reg(const void*, size_t*)
{
    uint32_t deviceKey = 0;
    uint32_t groupKey = 0;
    uint32_t groupMask = 0;
    uint64_t executeTime = 0;
    m_device->GetActionCommandDeviceKey(&deviceKey);
    m_device->GetActionCommandGroupKey(&groupKey);
    m_device->GetActionCommandGroupMask(&groupMask);
    m_device->GetActionCommandExecuteTime(&executeTime);
    return m_device->SendActionCommand(deviceKey, groupKey, groupMask, executeTime);
}

int32_t DeviceRegImpl::GetActionCommandDeviceKey_Reg(void* buffer, size_t* size)
{
    return ReadOwnedValue<uint32_t>(m_device, &Device::GetActionCommandDeviceKey, buffer, size);
}

int32_t DeviceRegImpl::SetActionCommandDeviceKey_Reg(const void* buffer, size_t* size)
{
    return WriteOwnedValue<uint32_t>(m_device, &Device::SetActionCommandDeviceKey, buffer, size);
}

int32_t DeviceRegImpl::GetActionCommandGroupKey_Reg(void* buffer, size_t* size)
{
    return ReadOwnedValue<uint32_t>(m_device, &Device::GetActionCommandGroupKey, buffer, size);
}

int32_t DeviceRegImpl::SetActionCommandGroupKey_Reg(const void* buffer, size_t* size)
{
    return WriteOwnedValue<uint32_t>(m_device, &Device::SetActionCommandGroupKey, buffer, size);
}

int32_t DeviceRegImpl::GetActionCommandGroupMask_Reg(void* buffer, size_t* size)
{
    return ReadOwnedValue<uint32_t>(m_device, &Device::GetActionCommandGroupMask, buffer, size);
}

int32_t DeviceRegImpl::SetActionCommandGroupMask_Reg(const void* buffer, size_t* size)
{
    return WriteOwnedValue<uint32_t>(m_device, &Device::SetActionCommandGroupMask, buffer, size);
}

int32_t DeviceRegImpl::GetActionCommandExecuteTime_Reg(void* buffer, size_t* size)
{
    return ReadOwnedValue<uint64_t>(m_device, &Device::GetActionCommandExecuteTime, buffer, size);
}

int32_t DeviceRegImpl::SetActionCommandExecuteTime_Reg(const void* buffer, size_t* size)
{
    return WriteOwnedValue<uint64_t>(m_device, &Device::SetActionCommandExecuteTime, buffer, size);
}

int32_t DeviceRegImpl::GetMultipartFeatures_Implemented_Enable_Reg(void* buffer, size_t* size)
{
    return ReadInfoInteger(DEVICE_INFO_MULTIPART_FEATURES_IMPLEMENTED_ENABLE, kFlag, buffer, size);
}

int32_t DeviceRegImpl::SetMultipartFeatures_Implemented_Enable_Reg(const void* buffer, size_t* size)
{
    // The raw bytes are passed on as BOOL8 without the decoding WriteInfoInteger does, so SetInfo
    // decides which lengths it accepts.
    return m_device->SetInfo(DEVICE_INFO_MULTIPART_FEATURES_IMPLEMENTED_ENABLE, INFO_DATATYPE_BOOL8, buffer, *size);
}

int32_t DeviceRegImpl::GetStreamMultipartEnable_Reg(void* buffer, size_t* size)
{
    return ReadInfoInteger(DEVICE_INFO_STREAM_MULTIPART_ENABLE, kFlag, buffer, size);
}

int32_t DeviceRegImpl::SetStreamMultipartEnable_Reg(const void* buffer, size_t* size)
{
    return m_device->SetInfo(DEVICE_INFO_STREAM_MULTIPART_ENABLE, INFO_DATATYPE_BOOL8, buffer, *size);
}

int32_t DeviceRegImpl::GetCcpSwitchoverKey_Reg(void* buffer, size_t* size)
{
    // Checked before the cast, so a buffer under 2 bytes gets this code whatever the device class,
    // and *size stays as it was.
    if (*size < kKey)
        return GC_ERR_BUFFER_TOO_SMALL;
    // The switchover key belongs to DeviceGev and not to the Device interface, hence the cast;
    // another device class gives a null pointer here.
    auto* device = dynamic_cast<DeviceGev*>(m_device);
    if (device == nullptr)
        return GC_ERR_INVALID_HANDLE;
    uint16_t key = 0;
    device->GetCcpSwitchoverKey(&key);
    return ReadValueRegister(key, kKey, buffer, size);
}

int32_t DeviceRegImpl::SetCcpSwitchoverKey_Reg(const void* buffer, size_t* size)
{
    uint64_t value = 0;
    const int32_t code = TakeValueRegister(buffer, size, kKey, value);
    if (code != 0)
        return code;
    auto* device = dynamic_cast<DeviceGev*>(m_device);
    if (device == nullptr)
        return GC_ERR_INVALID_HANDLE;
    // Narrowed into a local because the setter takes a pointer to a 16-bit key; 0x1234 passes
    // unchanged, and only the low 16 bits are kept.
    uint16_t key = static_cast<uint16_t>(value);
    return device->SetCcpSwitchoverKey(&key);
}

} // namespace GenTL
