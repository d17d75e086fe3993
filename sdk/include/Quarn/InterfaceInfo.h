#pragma once
// What the SDK knows of one network interface of the host: its IPv4 address,
// subnet mask and MAC address, as numbers and as text. Records come from
// ISystem::GetInterfaces; copies are independent values.
#include <GCBase/GCString.h>

#include <cstdint>

#include "Quarn/Export.h"

namespace Quarn {

struct InterfaceInfoRecord;
struct InterfaceInfoAccess;

class QUARN_API InterfaceInfo {
public:
    // A record with every value 0.
    InterfaceInfo();
    InterfaceInfo(const InterfaceInfo& other);

    // IPv4 values hold the first octet in the most significant byte.
    virtual uint32_t IpAddress();
    // Dotted decimal, such as "192.168.1.10".
    virtual GenICam_3_3_TAVIX::gcstring IpAddressStr();
    virtual uint32_t SubnetMask();
    virtual GenICam_3_3_TAVIX::gcstring SubnetMaskStr();
    // The 48-bit MAC in the low bits, its first octet in bits 47 to 40.
    virtual uint64_t MacAddress();
    // Six two-digit lower-case hexadecimal groups joined by ":".
    virtual GenICam_3_3_TAVIX::gcstring MacAddressStr();
    virtual ~InterfaceInfo();
    virtual InterfaceInfo& operator=(InterfaceInfo other);

private:
    friend struct InterfaceInfoAccess;
    InterfaceInfoRecord* m_pRecord;
};

} // namespace Quarn
