#pragma once
// What discovery found of one camera: identity, IPv4 configuration, MAC
// address and IP-configuration flags. Records come from ISystem::GetDevices and
// go back to ISystem::CreateDevice, which opens the camera they describe;
// copies are independent values.
#include <GCBase/GCString.h>

#include <cstdint>

#include "Quarn/Export.h"

namespace Quarn {

struct DeviceInfoRecord;
struct DeviceInfoAccess;

class QUARN_API DeviceInfo {
public:
    // A record with empty texts and every number and flag 0.
    DeviceInfo();
    DeviceInfo(const DeviceInfo& other);

    virtual GenICam_3_3_TAVIX::gcstring ModelName();
    virtual GenICam_3_3_TAVIX::gcstring VendorName();
    virtual GenICam_3_3_TAVIX::gcstring SerialNumber();
    // IPv4 values hold the first octet in the most significant byte; the text
    // forms are dotted decimal.
    virtual uint32_t IpAddress();
    virtual GenICam_3_3_TAVIX::gcstring IpAddressStr();
    virtual uint32_t SubnetMask();
    virtual GenICam_3_3_TAVIX::gcstring SubnetMaskStr();
    virtual uint32_t DefaultGateway();
    virtual GenICam_3_3_TAVIX::gcstring DefaultGatewayStr();
    // The 48-bit MAC in the low bits, its first octet in bits 47 to 40; the
    // text is six two-digit lower-case hexadecimal groups joined by ":".
    virtual uint64_t MacAddress();
    virtual GenICam_3_3_TAVIX::gcstring MacAddressStr();
    virtual GenICam_3_3_TAVIX::gcstring UserDefinedName();
    virtual bool IsDHCPConfigurationEnabled();
    virtual bool IsPersistentIpConfigurationEnabled();
    virtual bool IsLLAConfigurationEnabled();
    virtual GenICam_3_3_TAVIX::gcstring DeviceVersion();
    virtual ~DeviceInfo();
    virtual DeviceInfo& operator=(DeviceInfo other);

private:
    friend struct DeviceInfoAccess;
    DeviceInfoRecord* m_pRecord;
};

} // namespace Quarn
