/*
 * Gives value semantics to a device description kept in a heap record. Each object owns one record
 * of its own, which the constructors allocate, assignment exchanges and the destructor frees. The
 * getters read that record at the time of the call, and address texts are built from the stored
 * numbers each time.
 */
#include "Quarn/DeviceInfo.h"

#include <utility>

#include "sdk/system/AddressText.h"
#include "sdk/system/InfoRecords.h"

namespace Quarn {

using GenICam_3_3_TAVIX::gcstring;

DeviceInfo::DeviceInfo() : m_pRecord(new DeviceInfoRecord) {}

// Copies the record rather than the pointer, which two destructors would otherwise delete.
DeviceInfo::DeviceInfo(const DeviceInfo& other) : m_pRecord(new DeviceInfoRecord(*other.m_pRecord)) {}

DeviceInfo::~DeviceInfo()
{
    delete m_pRecord;
}

// Taking `other` by value finishes the copy before this object changes, so a failed allocation
// leaves it as it was and self-assignment works.
DeviceInfo& DeviceInfo::operator=(DeviceInfo other)
{
    // The old record leaves with `other`, whose destructor deletes it.
    std::swap(m_pRecord, other.m_pRecord);
    return *this;
}

gcstring DeviceInfo::ModelName() { return m_pRecord->modelName; }
gcstring DeviceInfo::VendorName() { return m_pRecord->vendorName; }
gcstring DeviceInfo::SerialNumber() { return m_pRecord->serialNumber; }
uint32_t DeviceInfo::IpAddress() { return m_pRecord->ipAddress; }
gcstring DeviceInfo::IpAddressStr() { return Ipv4Text(m_pRecord->ipAddress); }
uint32_t DeviceInfo::SubnetMask() { return m_pRecord->subnetMask; }
gcstring DeviceInfo::SubnetMaskStr() { return Ipv4Text(m_pRecord->subnetMask); }
uint32_t DeviceInfo::DefaultGateway() { return m_pRecord->defaultGateway; }
gcstring DeviceInfo::DefaultGatewayStr() { return Ipv4Text(m_pRecord->defaultGateway); }
uint64_t DeviceInfo::MacAddress() { return m_pRecord->macAddress; }
gcstring DeviceInfo::MacAddressStr() { return MacText(m_pRecord->macAddress); }
gcstring DeviceInfo::UserDefinedName() { return m_pRecord->userDefinedName; }
bool DeviceInfo::IsDHCPConfigurationEnabled() { return m_pRecord->dhcpEnabled; }
bool DeviceInfo::IsPersistentIpConfigurationEnabled() { return m_pRecord->persistentIpEnabled; }
bool DeviceInfo::IsLLAConfigurationEnabled() { return m_pRecord->llaEnabled; }
gcstring DeviceInfo::DeviceVersion() { return m_pRecord->deviceVersion; }

} // namespace Quarn
