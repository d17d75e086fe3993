/*
 * Implements a value type that owns one heap record of an interface's addresses. Copying
 * duplicates the record, so no two objects share one, and the text getters format the stored
 * numbers anew on each call.
 */
#include "Quarn/InterfaceInfo.h"

#include <utility>

#include "sdk/system/AddressText.h"
#include "sdk/system/InfoRecords.h"

namespace Quarn {

using GenICam_3_3_TAVIX::gcstring;

InterfaceInfo::InterfaceInfo() : m_pRecord(new InterfaceInfoRecord) {}

InterfaceInfo::InterfaceInfo(const InterfaceInfo& other) : m_pRecord(new InterfaceInfoRecord(*other.m_pRecord)) {}

InterfaceInfo::~InterfaceInfo()
{
    delete m_pRecord;
}

InterfaceInfo& InterfaceInfo::operator=(InterfaceInfo other)
{
    // The by-value parameter is already a copy, so its destructor frees the old record after the
    // swap.
    std::swap(m_pRecord, other.m_pRecord);
    return *this;
}

uint32_t InterfaceInfo::IpAddress() { return m_pRecord->ipAddress; }
gcstring InterfaceInfo::IpAddressStr() { return Ipv4Text(m_pRecord->ipAddress); }
uint32_t InterfaceInfo::SubnetMask() { return m_pRecord->subnetMask; }
gcstring InterfaceInfo::SubnetMaskStr() { return Ipv4Text(m_pRecord->subnetMask); }
uint64_t InterfaceInfo::MacAddress() { return m_pRecord->macAddress; }
gcstring InterfaceInfo::MacAddressStr() { return MacText(m_pRecord->macAddress); }

} // namespace Quarn
