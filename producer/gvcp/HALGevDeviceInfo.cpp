// A camera's identity and network settings from its discovery acknowledge,
// and its timestamp tick frequency.
#include <string>

#include "producer/api/Error.h"
#include "producer/api/GLogger.h"
#include "producer/api/HLogger.h"
#include "producer/gvcp/HALGev.h"
#include "quarntl/GenTL.h"

namespace GenTL {

namespace {

namespace field = gvcp::discovery;

// The frequency is a 64-bit number spread over two 32-bit registers, joined in
// GetTimestampTickFrequency.
constexpr uint32_t kTickFrequencyHigh = 0x093C;
constexpr uint32_t kTickFrequencyLow = 0x0940;
// These bits are tested one by one in the current configuration word, so several can be set
// together: 0x6 answers true for DHCP and LLA and false for persistent IP.
constexpr uint32_t kPersistentIpBit = 0x1;
constexpr uint32_t kDhcpBit = 0x2;
constexpr uint32_t kLinkLocalBit = 0x4;

// The pointer goes through BaseHandle because handles are passed around as BaseHandle*. Null stays
// null and is left to the caller to test; the kind of handle is not checked, so it must be a
// device handle.
DeviceHandle* AsDevice(void* handle)
{
    return static_cast<DeviceHandle*>(static_cast<BaseHandle*>(handle));
}

std::string LongText(const uint8_t* payload, size_t offset)
{
    return gvcp::PayloadText(payload, offset, field::kLongTextWidth);
}

std::string ShortText(const uint8_t* payload, size_t offset)
{
    return gvcp::PayloadText(payload, offset, field::kShortTextWidth);
}

// Joins 16 high and 32 low bits: 0x0011 and 0x22334455 give 0x001122334455. The high part is
// widened to 64 bits first, because shifting an int by 32 is undefined.
long Mac(const uint8_t* payload)
{
    return static_cast<long>((static_cast<uint64_t>(gvcp::PayloadU16(payload, field::kMacHigh)) << 32) |
                             gvcp::PayloadU32(payload, field::kMacLow));
}

long Address(const uint8_t* payload, size_t offset)
{
    return static_cast<long>(gvcp::PayloadU32(payload, offset));
}

bool IpConfig(const uint8_t* payload, uint32_t bit)
{
    return (gvcp::PayloadU32(payload, field::kCurrentIpConfig) & bit) != 0;
}

// Answers from the payload the device handle copied at its open.
template <typename Value, typename Read>
int32_t ReadOpened(void* hDevice, Value& out, Read read)
{
    DeviceHandle* device = AsDevice(hDevice);
    if (!device)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    // No lock is needed here: a later discovery refills the interface's list, not this copy.
    out = read(device->m_discoveryRecord.data());
    return GC_ERR_SUCCESS;
}

} // namespace

// The first match wins, so of two records with the same id the one received earlier is used.
const DeviceData* HALGev::FindDevice(AdapterHandle* adapter, const std::string& deviceId) const
{
    for (const DeviceData& record : adapter->m_devices) {
        if (record.id == deviceId)
            return &record;
    }
    return nullptr;
}

// The read callback runs while m_devicesMutex is held, because GetDevices may clear the list from
// another thread. It must copy what it wants out of the payload and keep no pointer to it.
template <typename Read>
int32_t HALGev::ReadDiscovered(void* hInterface, const std::string& deviceId, Read read) const
{
    auto* adapter = static_cast<AdapterHandle*>(static_cast<BaseHandle*>(hInterface));
    if (!adapter)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    boost::lock_guard<boost::mutex> lock(adapter->m_devicesMutex);
    const DeviceData* record = FindDevice(adapter, deviceId);
    // Also the answer before the first discovery; the caller's output stays unchanged.
    if (!record)
        return RecordReplaceDefault(GC_ERR_INVALID_ID);
    read(record->payload.data());
    return GC_ERR_SUCCESS;
}

// Each use defines both overloads of a getter from one expression, which must name its input
// payload. Commas in the expression are allowed only inside parentheses, as in the calls below, or
// the preprocessor would see extra arguments.
#define QUARN_DEVICE_INFO_GETTERS(Name, Type, expression)                                               \
    int32_t HALGev::Name(void* hDevice, Type& out) const                                                \
    {                                                                                                   \
        return ReadOpened(hDevice, out, [](const uint8_t* payload) { return expression; });             \
    }                                                                                                   \
    int32_t HALGev::Name(void* hInterface, std::string deviceId, Type& out) const                       \
    {                                                                                                   \
        return ReadDiscovered(hInterface, deviceId, [&out](const uint8_t* payload) { out = expression; }); \
    }

QUARN_DEVICE_INFO_GETTERS(GetModelName, std::string, LongText(payload, field::kModel))
QUARN_DEVICE_INFO_GETTERS(GetVendorName, std::string, LongText(payload, field::kManufacturer))
QUARN_DEVICE_INFO_GETTERS(GetSerialNumber, std::string, ShortText(payload, field::kSerialNumber))
QUARN_DEVICE_INFO_GETTERS(GetUserDefinedName, std::string, ShortText(payload, field::kUserDefinedName))
QUARN_DEVICE_INFO_GETTERS(GetDeviceVersion, std::string, LongText(payload, field::kDeviceVersion))
QUARN_DEVICE_INFO_GETTERS(GetDevMACAddress, long, Mac(payload))
QUARN_DEVICE_INFO_GETTERS(GetDevIPAddress, long, Address(payload, field::kCurrentIp))
QUARN_DEVICE_INFO_GETTERS(GetDevSubnetMask, long, Address(payload, field::kSubnetMask))
QUARN_DEVICE_INFO_GETTERS(GetDevDefaultGateway, long, Address(payload, field::kGateway))
QUARN_DEVICE_INFO_GETTERS(GetDevIpConfigDHCP, bool, IpConfig(payload, kDhcpBit))
QUARN_DEVICE_INFO_GETTERS(GetDevIpConfigPersistentIp, bool, IpConfig(payload, kPersistentIpBit))
QUARN_DEVICE_INFO_GETTERS(GetDevIpConfigLLA, bool, IpConfig(payload, kLinkLocalBit))

#undef QUARN_DEVICE_INFO_GETTERS

int32_t HALGev::GetTimestampTickFrequency(void* hInterface, std::string deviceId, uint64_t& frequency) const
{
    if (!hInterface)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    void* channel = nullptr;
    // The frequency is read from registers, not from the discovery record, so a device handle is
    // opened just for the two reads.
    const int32_t opened = OpenDevice(hInterface, deviceId, &channel);
    if (opened != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGev::OpenInterface failed to open and bind socket", opened);
        GENTL_CHAIN(opened, "failed to open device ID=" + deviceId + " because device is not found");
        return opened;
    }
    uint32_t high = 0;
    uint32_t low = 0;
    // The low half is read only if the high half succeeded, and failure follows along so that the
    // chained text belongs to the read that failed.
    int32_t code = ReadReg(channel, kTickFrequencyHigh, high);
    const char* failure = ":IGNORABLE:failed to write to Timestamp Tick Frequency (0x093C) register";
    if (code == GC_ERR_SUCCESS) {
        code = ReadReg(channel, kTickFrequencyLow, low);
        failure = ":IGNORABLE:failed to read Timestamp Tick Frequency (0x0940) register";
    }
    // Closed before the result is examined, so that success and failure both release the handle.
    // The result of the close is not used; the code of the reads decides.
    CloseDevice(channel);
    if (code != GC_ERR_SUCCESS) {
        GLogger::Error("anonymous::GetTimestampTickFrequency ReadReg  failed with", code);
        GENTL_CHAIN(code, failure);
        // The failed read has recorded its error; the caller gets its code, never success.
        return code;
    }
    // With high 0 and low 0x3B9ACA00 this is 1000000000; with high 1 and low 0 it is 4294967296.
    // frequency is written only here, after both reads succeeded.
    frequency = (static_cast<uint64_t>(high) << 32) | low;
    return GC_ERR_SUCCESS;
}

} // namespace GenTL
