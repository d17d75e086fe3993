// Device and interface records: text forms of their addresses and value
// semantics of copies and assignments.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "Quarn/DeviceInfo.h"
#include "Quarn/InterfaceInfo.h"
#include "sdk/system/InfoRecords.h"

namespace {

using Quarn::DeviceInfo;
using Quarn::DeviceInfoAccess;
using Quarn::InterfaceInfo;
using Quarn::InterfaceInfoAccess;

struct AddressCase {
    uint32_t value;
    const char* text;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of AddressCase.
void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << c.text;
}

class Ipv4Text : public testing::TestWithParam<AddressCase> {};

// Each case goes through all five address fields of the two records. For 0xC0A8010A the octets
// from the top are C0 = 192, A8 = 168, 01 = 1 and 0A = 10.
TEST_P(Ipv4Text, IsDottedDecimalWithTheFirstOctetMostSignificantInEveryField)
{
    const AddressCase& c = GetParam();
    DeviceInfo device;
    // The record is a reference into the device, so what is written here is what the device's own
    // accessors read below.
    auto& record = DeviceInfoAccess::Record(device);
    record.ipAddress = c.value;
    record.subnetMask = c.value;
    record.defaultGateway = c.value;
    EXPECT_EQ(std::string(device.IpAddressStr().c_str()), c.text);
    EXPECT_EQ(std::string(device.SubnetMaskStr().c_str()), c.text);
    EXPECT_EQ(std::string(device.DefaultGatewayStr().c_str()), c.text);
    InterfaceInfo iface;
    InterfaceInfoAccess::Record(iface).ipAddress = c.value;
    InterfaceInfoAccess::Record(iface).subnetMask = c.value;
    EXPECT_EQ(std::string(iface.IpAddressStr().c_str()), c.text);
    EXPECT_EQ(std::string(iface.SubnetMaskStr().c_str()), c.text);
}

// 0 and 0xFFFFFFFF read the same in either byte order; the other two values reveal a swap, as
// 0xFFFFFF00 would turn into 0.255.255.255.
INSTANTIATE_TEST_SUITE_P(Values, Ipv4Text,
                         testing::Values(AddressCase{0xC0A8010A, "192.168.1.10"}, AddressCase{0, "0.0.0.0"},
                                         AddressCase{0xFFFFFFFF, "255.255.255.255"},
                                         AddressCase{0xFFFFFF00, "255.255.255.0"}));

struct MacCase {
    uint64_t value;
    const char* text;
};

// The value is printed and not the text, because two of the cases share one text and could not be
// told apart by it.
void PrintTo(const MacCase& c, std::ostream* os)
{
    *os << std::hex << c.value;
}

class MacText : public testing::TestWithParam<MacCase> {};

// Only the text form drops the upper bits: 0xFFFF0A1B2C3D4E5F is written as 0a:1b:2c:3d:4e:5f,
// while MacAddress() must return all 64 bits unchanged.
TEST_P(MacText, IsSixLowerCaseHexPairsAndIgnoresTheTopSixteenBits)
{
    const MacCase& c = GetParam();
    DeviceInfo device;
    DeviceInfoAccess::Record(device).macAddress = c.value;
    InterfaceInfo iface;
    InterfaceInfoAccess::Record(iface).macAddress = c.value;
    EXPECT_EQ(std::string(device.MacAddressStr().c_str()), c.text);
    EXPECT_EQ(std::string(iface.MacAddressStr().c_str()), c.text);
    EXPECT_EQ(device.MacAddress(), c.value);
    EXPECT_EQ(iface.MacAddress(), c.value);
}

// The leading 0a and the all-zero address check that each byte is padded to two digits.
INSTANTIATE_TEST_SUITE_P(Values, MacText,
                         testing::Values(MacCase{0x0A1B2C3D4E5F, "0a:1b:2c:3d:4e:5f"},
                                         MacCase{0, "00:00:00:00:00:00"},
                                         MacCase{0xFFFF0A1B2C3D4E5F, "0a:1b:2c:3d:4e:5f"},
                                         MacCase{0xFFFFFFFFFFFF, "ff:ff:ff:ff:ff:ff"}));

TEST(DeviceInfo, DefaultRecordIsEmptyAndZero)
{
    DeviceInfo device;
    EXPECT_TRUE(device.ModelName().empty());
    EXPECT_TRUE(device.VendorName().empty());
    EXPECT_TRUE(device.SerialNumber().empty());
    EXPECT_TRUE(device.UserDefinedName().empty());
    EXPECT_TRUE(device.DeviceVersion().empty());
    EXPECT_EQ(device.IpAddress(), 0u);
    EXPECT_EQ(device.MacAddress(), 0u);
    EXPECT_FALSE(device.IsDHCPConfigurationEnabled());
    InterfaceInfo iface;
    EXPECT_EQ(iface.IpAddress(), 0u);
    EXPECT_EQ(iface.SubnetMask(), 0u);
    EXPECT_EQ(iface.MacAddress(), 0u);
}

TEST(DeviceInfo, CopiesAndAssignmentsAreIndependentOfTheirSource)
{
    // The target outlives the inner block, so the checks after it run when the source and the copy
    // are already destroyed; text still borrowed from either would be dangling by then.
    DeviceInfo target;
    {
        DeviceInfo source;
        auto& record = DeviceInfoAccess::Record(source);
        record.modelName = "CamSim";
        record.serialNumber = "SN1";
        record.ipAddress = 0xC0000202;
        record.llaEnabled = true;
        record.deviceId = "SN1";
        // Copy construction and assignment are separate operations, and both have to happen before
        // the source is changed below.
        DeviceInfo copy(source);
        target = source;
        // This reaches the source through the live reference; a copy that shared its record would
        // show "changed" too.
        record.modelName = "changed";
        EXPECT_EQ(std::string(copy.ModelName().c_str()), "CamSim");
        EXPECT_EQ(std::string(DeviceInfoAccess::Record(copy).deviceId.c_str()), "SN1");
    }
    EXPECT_EQ(std::string(target.ModelName().c_str()), "CamSim");
    EXPECT_EQ(std::string(target.SerialNumber().c_str()), "SN1");
    EXPECT_EQ(target.IpAddress(), 0xC0000202u);
    EXPECT_TRUE(target.IsLLAConfigurationEnabled());

    // Assigning through a reference avoids the warning some compilers give for a plain
    // self-assignment. An assignment that released its own record before copying would lose the
    // name here.
    DeviceInfo& self = target;
    target = self;
    EXPECT_EQ(std::string(target.ModelName().c_str()), "CamSim");
}

TEST(InterfaceInfo, CopiesAndAssignmentsAreIndependentOfTheirSource)
{
    InterfaceInfo target;
    {
        InterfaceInfo source;
        // The values fill the record in the order address, subnet mask, MAC address, as the checks
        // below read them back.
        InterfaceInfoAccess::Record(source) = {0xC0000201, 0xFFFFFFF0, 0x02005E000001};
        InterfaceInfo copy(source);
        // The target is assigned from the copy and not from the source, so its values have passed
        // through both operations.
        target = copy;
        InterfaceInfoAccess::Record(source).ipAddress = 1;
        EXPECT_EQ(copy.IpAddress(), 0xC0000201u);
    }
    EXPECT_EQ(target.IpAddress(), 0xC0000201u);
    EXPECT_EQ(target.SubnetMask(), 0xFFFFFFF0u);
    InterfaceInfo& self = target;
    target = self;
    // The MAC address is read only after the self-assignment, so it has to survive that as well.
    EXPECT_EQ(target.MacAddress(), 0x02005E000001u);
}

} // namespace
