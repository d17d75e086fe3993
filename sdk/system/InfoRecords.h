/*
 * Keeps the values as plain members that start at zero, false or empty, and lets internal code
 * reach them by reference through the access structs.
 */
#pragma once
// The private records behind DeviceInfo and InterfaceInfo, and the access the
// system object uses to fill them.
#include <GCBase/GCString.h>

#include <cstdint>

#include "Quarn/DeviceInfo.h"
#include "Quarn/InterfaceInfo.h"

namespace Quarn {

struct InterfaceInfoRecord {
    uint32_t ipAddress = 0;
    uint32_t subnetMask = 0;
    uint64_t macAddress = 0;
};

struct DeviceInfoRecord {
    GenICam_3_3_TAVIX::gcstring modelName;
    GenICam_3_3_TAVIX::gcstring vendorName;
    GenICam_3_3_TAVIX::gcstring serialNumber;
    GenICam_3_3_TAVIX::gcstring deviceId;
    GenICam_3_3_TAVIX::gcstring userDefinedName;
    uint32_t ipAddress = 0;
    uint32_t subnetMask = 0;
    uint64_t macAddress = 0;
    uint32_t defaultGateway = 0;
    bool dhcpEnabled = false;
    bool persistentIpEnabled = false;
    bool llaEnabled = false;
    uint64_t interfaceMacAddress = 0;
    uint32_t interfaceIpAddress = 0;
    GenICam_3_3_TAVIX::gcstring deviceVersion;
};

struct InterfaceInfoAccess {
    static InterfaceInfoRecord& Record(InterfaceInfo& info) { return *info.m_pRecord; }
};

// Writes through the reference show in the getters of `info` at once. Do not keep it across an
// assignment to `info`, which replaces and deletes the record.
struct DeviceInfoAccess {
    static DeviceInfoRecord& Record(DeviceInfo& info) { return *info.m_pRecord; }
};

} // namespace Quarn
