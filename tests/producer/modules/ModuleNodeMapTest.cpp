// The built-in descriptions load with our GenApi layer and their features
// read and write through the module ports; the features a selector selects
// follow it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakeHal.h"
#include "GenApi/GenApi.h"
#include "ModuleTestSupport.h"
#include "producer/api/ProtectedDeviceRegistry.h"
#include "producer/modules/DeviceGev.h"
#include "producer/modules/DeviceReg.h"
#include "producer/modules/InterfaceGev.h"
#include "producer/modules/InterfaceReg.h"
#include "producer/modules/System.h"
#include "producer/modules/SystemReg.h"
#include "producer/modules/ThreadPriority.h"

namespace {

using namespace GenTL;
using modulestest::FakeHal;

// A GenApi port over a module port; a refused access is counted and the
// buffer left as it was.
class ModulePort : public GenApi::IPort {
public:
    // Only a reference is kept, so the module must outlive the port.
    explicit ModulePort(IBaseModule& module) : m_module(module) {}
    // The port as a whole is open both ways, so limits on single features come from their nodes
    // and not from here.
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override
    {
        size_t size = static_cast<size_t>(length);
        // ReadPort may change size, so it gets a local copy. An error code is not passed on to the
        // node map as an exception, which is why the tests compare failures with 0 at their end.
        failures += m_module.ReadPort(static_cast<uint64_t>(address), buffer, &size) != 0 ? 1 : 0;
    }
    void Write(const void* buffer, int64_t address, int64_t length) override
    {
        size_t size = static_cast<size_t>(length);
        failures += m_module.WritePort(static_cast<uint64_t>(address), buffer, &size) != 0 ? 1 : 0;
    }
    int failures = 0;

private:
    IBaseModule& m_module;
};

struct NodeMapDeleter {
    // A node map is released through its IDestroy interface and not with delete. The cast goes
    // sideways from one interface of the object to the other. unique_ptr doesn't call the deleter
    // for a null map.
    void operator()(GenApi::INodeMap* map) const { dynamic_cast<GenApi::IDestroy*>(map)->Destroy(); }
};
using NodeMapPtr = std::unique_ptr<GenApi::INodeMap, NodeMapDeleter>;

// Builds the node map from the description the module serves at 0xF0F00000.
NodeMapPtr LoadServedDescription(IBaseModule& module, size_t length)
{
    // The caller passes the exact size of the document, so the string holds the XML with no
    // padding after it.
    std::string document(length, '\0');
    size_t size = length;
    // EXPECT is used because the ASSERT macros need a function that returns void.
    EXPECT_EQ(module.ReadPort(0xF0F00000, document.data(), &size), 0);
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, document.data(), document.size());
    return NodeMapPtr(factory.CreateNodeMap());
}

std::string Text(GenApi::INodeMap& map, const char* name)
{
    // ToString serves integers, enumerations and strings alike, so one helper can compare any
    // feature as text. The text is copied into the result before the temporary it points into is
    // gone.
    return GenApi::CValuePtr(map.GetNode(name))->ToString().c_str();
}

int64_t Integer(GenApi::INodeMap& map, const char* name)
{
    return GenApi::CIntegerPtr(map.GetNode(name))->GetValue();
}

class ModuleNodeMapTest : public modulestest::LibraryFixture {};

TEST_F(ModuleNodeMapTest, SystemFeaturesReadThroughTheSystemPort)
{
    // Allocated with new because the system module deletes it.
    auto* hal = new FakeHal();
    hal->interfaces = {"02005e000001", "02005e000002", "02005e000003"};
    System system(hal);
    ASSERT_EQ(system.Open(), 0);
    // The size comes from the compiled-in document, while the bytes come through the module's
    // port, as a consumer would get them.
    NodeMapPtr map = LoadServedDescription(static_cast<ISystem&>(system), SystemReg::Document().size());
    ModulePort port(static_cast<ISystem&>(system));
    ASSERT_TRUE(map->Connect(&port, "TLPort"));
    EXPECT_EQ(Text(*map, "TLID"), "TAVIX_GenTL_1_5");
    EXPECT_EQ(Text(*map, "TLType"), "GigEVision");
    EXPECT_EQ(Integer(*map, "GenTLVersionMinor"), 5);
    // The selector counts from 0, so three interfaces give a maximum of 2 and the value 1 names
    // the second one.
    EXPECT_EQ(GenApi::CIntegerPtr(map->GetNode("InterfaceSelector"))->GetMax(), 2);
    GenApi::CIntegerPtr(map->GetNode("InterfaceSelector"))->SetValue(1);
    EXPECT_EQ(Text(*map, "InterfaceID"), "02005e000002");
    GenApi::CEnumerationPtr(map->GetNode("ThreadSelection"))->FromString("HeartbeatThread");
    // Relies on the static priorities being Normal, which SelectedFeatureTest restores after
    // changing them.
    EXPECT_EQ(Text(*map, "ThreadPriority"), "Normal");
    // NA means not available and NI not implemented. Asking for either mode must not cause a
    // refused port access, as the failure count below shows.
    EXPECT_EQ(map->GetNode("GevInterfaceMACAddress")->GetAccessMode(), GenApi::NA);
    EXPECT_EQ(map->GetNode("DriverVersion")->GetAccessMode(), GenApi::NI);
    EXPECT_EQ(port.failures, 0);
    EXPECT_EQ(system.Close(), 0);
}

TEST_F(ModuleNodeMapTest, InterfaceFeaturesReadThroughTheInterfacePort)
{
    FakeHal hal;
    hal.devices = {{"CAM1", 1}, {"CAM2", 2}, {"CAM3", 3}};
    void* adapter = nullptr;
    ASSERT_EQ(hal.OpenInterface("02005e000001", &adapter), 0);
    InterfaceGev iface(&hal, nullptr, adapter);
    NodeMapPtr map = LoadServedDescription(static_cast<IInterface&>(iface), InterfaceReg::Document().size());
    ModulePort port(static_cast<IInterface&>(iface));
    ASSERT_TRUE(map->Connect(&port, "InterfacePort"));
    // The device list must be renewed before the selector is used, since its range and the
    // features it selects depend on that list.
    GenApi::CCommandPtr(map->GetNode("DeviceUpdateList"))->Execute();
    EXPECT_EQ(Text(*map, "InterfaceType"), "GigEVision");
    // The interface ID read as one hexadecimal number.
    EXPECT_EQ(Integer(*map, "GevInterfaceMACAddress"), 0x02005E000001);
    EXPECT_EQ(GenApi::CIntegerPtr(map->GetNode("DeviceSelector"))->GetMax(), 2);
    GenApi::CIntegerPtr(map->GetNode("DeviceSelector"))->SetValue(2);
    EXPECT_EQ(Text(*map, "DeviceID"), "CAM3");
    // The address is packed with its first octet highest, so 0xC0000202 is 192.0.2.2.
    EXPECT_EQ(Integer(*map, "GevDeviceIPAddress"), 0xC0000202);
    EXPECT_EQ(port.failures, 0);
    EXPECT_EQ(iface.Close(), 0);
}

TEST_F(ModuleNodeMapTest, DeviceFeaturesReadAndWriteThroughTheDevicePort)
{
    FakeHal hal;
    void* channel = nullptr;
    ASSERT_EQ(hal.OpenDevice(nullptr, "CAM1", &channel), 0);
    DeviceGev device(&hal, "02005e000001", nullptr, channel);
    // Opened read-only so that the later write of ReadWrite is a real change of access.
    ASSERT_EQ(device.Open(DEVICE_ACCESS_READONLY, &device), 0);
    NodeMapPtr map = LoadServedDescription(static_cast<IDevice&>(device), DeviceReg::Document().size());
    ModulePort port(static_cast<IDevice&>(device));
    ASSERT_TRUE(map->Connect(&port, "DevicePort"));
    EXPECT_EQ(Text(*map, "DeviceSerialNumber"), "CAM1");
    EXPECT_EQ(Text(*map, "DeviceType"), "GigEVision");
    EXPECT_EQ(Text(*map, "DeviceAccessStatus"), "ReadOnly");
    // The value must arrive as the positive number 4294967280. A sign-extended 32-bit read would
    // give -16.
    EXPECT_EQ(Integer(*map, "GevDeviceSubnetMask"), 0xFFFFFFF0);
    // Writing this feature changes the access of the open device. The proof is taken from the fake
    // camera's register and not from reading the feature back.
    GenApi::CEnumerationPtr(map->GetNode("DeviceAccessStatus"))->FromString("ReadWrite");
    EXPECT_EQ(hal.registers[0x0A00], 2u) << "ReadWrite takes control";
    EXPECT_EQ(map->GetNode("GevDeviceGateway")->GetAccessMode(), GenApi::NA);
    EXPECT_EQ(port.failures, 0);
    EXPECT_EQ(device.Close(), 0);
}

// Answers by device ID with values of that device alone, so that every
// device of a discovery shows values of its own.
class DistinctDevicesHal : public FakeHal {
public:
    int32_t GetVendorName(void*, std::string id, std::string& name) const override { return Named("Vendor", id, name); }
    int32_t GetModelName(void*, std::string id, std::string& name) const override { return Named("Model", id, name); }
    int32_t GetUserDefinedName(void*, std::string id, std::string& name) const override
    {
        return Named("User", id, name);
    }
    // CAM2 gets 0xC0000212, which the map shows as 192.0.2.18.
    int32_t GetDevIPAddress(void*, std::string id, long& ip) const override { return Numbered(0xC0000210, id, ip); }
    int32_t GetDevSubnetMask(void*, std::string id, long& mask) const override
    {
        return Numbered(0xFFFFFF00, id, mask);
    }
    int32_t GetDevMACAddress(void*, std::string id, long& mac) const override
    {
        return Numbered(0x02005E0000A0, id, mac);
    }

private:
    // The digit that ends every device ID of these tests.
    static long Digit(const std::string& id) { return id.back() - '0'; }
    // Joins the prefix and the ID, so Vendor and CAM1 give VendorCAM1. A value from the wrong
    // device or the wrong getter is then visible in the text.
    static int32_t Named(const char* what, const std::string& id, std::string& name)
    {
        name = what + id;
        return 0;
    }
    // Adds the last digit of the ID to the base: CAM1 turns 0x02005E0000A0 into 0x02005E0000A1.
    // Only one digit counts, so CAM12 would get the same values as CAM2. The MAC base needs a long
    // of more than 32 bits.
    static int32_t Numbered(long base, const std::string& id, long& value)
    {
        value = base + Digit(id);
        return 0;
    }
};

// The system module or an interface module, whose maps select over a list
// (interfaces or devices), over a fake GVCP layer whose list the test sets.
class ListModule {
public:
    // Builds one module and leaves the pointers of the other kind null; any kind other than
    // "system" gives an interface module. The steps run in order: open the module, wrap it in a
    // port, load the map through the module, then connect the map to the port. Checks are EXPECT
    // because ASSERT can't be used in a constructor.
    explicit ListModule(const std::string& kind) : m_isSystem(kind == "system")
    {
        IBaseModule* module = nullptr;
        size_t length = 0;
        if (m_isSystem) {
            m_systemHal = new FakeHal();
            m_system = std::make_unique<System>(m_systemHal);
            EXPECT_EQ(m_system->Open(), 0);
            module = static_cast<ISystem*>(m_system.get());
            length = SystemReg::Document().size();
        } else {
            void* adapter = nullptr;
            EXPECT_EQ(m_interfaceHal.OpenInterface("02005e000001", &adapter), 0);
            m_interface = std::make_unique<InterfaceGev>(&m_interfaceHal, nullptr, adapter);
            module = static_cast<IInterface*>(m_interface.get());
            length = InterfaceReg::Document().size();
        }
        m_port = std::make_unique<ModulePort>(*module);
        m_map = LoadServedDescription(*module, length);
        EXPECT_TRUE(m_map->Connect(m_port.get(), m_isSystem ? "TLPort" : "InterfacePort"));
    }
    ~ListModule()
    {
        // The map refers to the port, and the port to the module, so the map goes first. It is
        // reset by hand because Close runs in this body, before any member is destroyed.
        m_map.reset();
        EXPECT_EQ(m_isSystem ? m_system->Close() : m_interface->Close(), 0);
    }

    GenApi::INodeMap& Map() { return *m_map; }
    int Failures() const { return m_port->failures; }

    // Lists the entries of these numbers, in this order, in the fake layer
    // ("02005e00000<n>" interfaces, "CAM<n>" devices) and renews the module's
    // list through its map, or with the module's own update (as
    // TLUpdateInterfaceList and IFUpdateDeviceList do), which invalidates
    // nothing in the map.
    void Renew(const std::vector<int>& numbers, bool throughMap = true)
    {
        std::vector<std::string> interfaces;
        std::vector<DiscoveredDevice> devices;
        // Both lists are built, but only the one for this module is used. The order is kept: {3,
        // 2, 1} puts CAM3 at index 0. Numbers should stay below 10, as DistinctDevicesHal looks at
        // the last digit only.
        for (int n : numbers) {
            interfaces.push_back("02005e00000" + std::to_string(n));
            devices.emplace_back("CAM" + std::to_string(n), n);
        }
        if (m_isSystem)
            m_systemHal->interfaces = interfaces;
        else
            m_interfaceHal.devices = devices;
        if (throughMap) {
            // Executing the command lets the map know that the list has changed, besides having
            // the module renew it.
            GenApi::CCommandPtr(m_map->GetNode(m_isSystem ? "InterfaceUpdateList" : "DeviceUpdateList"))->Execute();
            return;
        }
        bool changed = false;
        // Here the map isn't told, so a value it had cached from the old list could show up in a
        // later read.
        EXPECT_EQ(m_isSystem ? m_system->UpdateInterfaceList(&changed, 100)
                             : m_interface->UpdateDeviceList(&changed, 100),
                  0);
    }

private:
    bool m_isSystem;
    FakeHal* m_systemHal = nullptr;  // the system module's, which deletes it
    std::unique_ptr<System> m_system;
    // Declared before m_interface, which holds a pointer to it, so that it is destroyed after the
    // interface.
    DistinctDevicesHal m_interfaceHal;
    std::unique_ptr<InterfaceGev> m_interface;
    std::unique_ptr<ModulePort> m_port;
    NodeMapPtr m_map;
};

// One selector of a module's map, a feature it selects and, for each value
// written to the selector, the value that feature must show.
struct SelectedFeature {
    const char* map;  // "system" or "interface"
    const char* selector;
    const char* feature;
    // For a list selector the pairs must stand in index order, since ListRenewalTest takes the
    // value of entry n from position n - 1.
    std::vector<std::pair<const char*, const char*>> entries;
};

void PrintTo(const SelectedFeature& selected, std::ostream* os)
{
    *os << selected.selector << "/" << selected.feature;
}

// The device values follow from DistinctDevicesHal and the thread priorities from
// SelectedFeatureTest::SetUp. Within a row no two values are equal, so a read that ignored the
// selector can't pass.
const SelectedFeature kSelectedFeatures[] = {
    {"system", "InterfaceSelector", "InterfaceID",
     {{"0", "02005e000001"}, {"1", "02005e000002"}, {"2", "02005e000003"}}},
    {"system", "ThreadSelection", "ThreadPriority",
     {{"GrabThread", "BelowNormal"}, {"EventThread", "AboveNormal"}, {"HeartbeatThread", "Critical"}}},
    {"interface", "DeviceSelector", "DeviceID", {{"0", "CAM1"}, {"1", "CAM2"}, {"2", "CAM3"}}},
    {"interface", "DeviceSelector", "DeviceSerialNumber", {{"0", "CAM1"}, {"1", "CAM2"}, {"2", "CAM3"}}},
    {"interface", "DeviceSelector", "DeviceVendorName",
     {{"0", "VendorCAM1"}, {"1", "VendorCAM2"}, {"2", "VendorCAM3"}}},
    {"interface", "DeviceSelector", "DeviceModelName",
     {{"0", "ModelCAM1"}, {"1", "ModelCAM2"}, {"2", "ModelCAM3"}}},
    {"interface", "DeviceSelector", "DeviceUserID", {{"0", "UserCAM1"}, {"1", "UserCAM2"}, {"2", "UserCAM3"}}},
    {"interface", "DeviceSelector", "GevDeviceIPAddress",
     {{"0", "192.0.2.17"}, {"1", "192.0.2.18"}, {"2", "192.0.2.19"}}},
    {"interface", "DeviceSelector", "GevDeviceSubnetMask",
     {{"0", "255.255.255.1"}, {"1", "255.255.255.2"}, {"2", "255.255.255.3"}}},
    {"interface", "DeviceSelector", "GevDeviceMACAddress",
     {{"0", "02:00:5E:00:00:A1"}, {"1", "02:00:5E:00:00:A2"}, {"2", "02:00:5E:00:00:A3"}}},
};

class SelectedFeatureTest : public ModuleNodeMapTest, public testing::WithParamInterface<SelectedFeature> {
protected:
    // The three priorities differ from each other and from Normal, so a default value can't be
    // mistaken for the selected one.
    void SetUp() override
    {
        ModuleNodeMapTest::SetUp();
        ThreadPriority::m_priorityGrabThread = ThreadPriority::BelowNormal;
        ThreadPriority::m_priorityEventThread = ThreadPriority::AboveNormal;
        ThreadPriority::m_priorityHeartbeatThread = ThreadPriority::Critical;
    }
    // The priorities are static and outlive the test. Left at Critical, the heartbeat priority
    // would break the system test above when both run in one process.
    void TearDown() override
    {
        ThreadPriority::m_priorityGrabThread = ThreadPriority::Normal;
        ThreadPriority::m_priorityEventThread = ThreadPriority::Normal;
        ThreadPriority::m_priorityHeartbeatThread = ThreadPriority::Normal;
        ModuleNodeMapTest::TearDown();
    }
};

// Each selector value is written in turn, forwards and back, and the feature
// read after each write; the first read fills the feature's cache.
TEST_P(SelectedFeatureTest, EachSelectorValueReadsItsOwnEntry)
{
    const SelectedFeature& selected = GetParam();
    ListModule module(selected.map);
    // Three entries cover the indexes 0 to 2 used by the table. The ThreadSelection row doesn't
    // depend on the list.
    module.Renew({1, 2, 3});
    std::vector<std::pair<const char*, const char*>> order = selected.entries;
    // Index selectors are written as 0, 1, 2, 2, 1, 0. The way back returns to values already read
    // once, and the repeated 2 checks that writing the same value again does no harm.
    order.insert(order.end(), selected.entries.rbegin(), selected.entries.rend());
    for (const auto& [selectorValue, featureValue] : order) {
        // FromString takes both an index such as 1 and an enumeration entry such as GrabThread, so
        // one test serves both kinds of selector.
        GenApi::CValuePtr(module.Map().GetNode(selected.selector))->FromString(selectorValue);
        EXPECT_EQ(Text(module.Map(), selected.feature), featureValue) << selected.selector << " = " << selectorValue;
    }
    EXPECT_EQ(module.Failures(), 0);
}

// Test names must be unique and may hold only letters, digits and underscores. Selector and
// feature together, as in DeviceSelector_DeviceID, meet both rules.
INSTANTIATE_TEST_SUITE_P(ModuleMaps, SelectedFeatureTest, testing::ValuesIn(kSelectedFeatures),
                         [](const testing::TestParamInfo<SelectedFeature>& info) {
                             return std::string(info.param.selector) + "_" + info.param.feature;
                         });

// Renewals that lengthen the list, reorder it and shorten it, through the
// map's update command or by the module alone: the selector's range and every
// feature it selects follow the new list, also where they were read before it
// and the selector was not written since.
struct RenewedList {
    const char* map;
    const char* selector;
    bool throughMap;
};

void PrintTo(const RenewedList& renewed, std::ostream* os)
{
    *os << renewed.map << (renewed.throughMap ? " through the map" : " by the module");
}

class ListRenewalTest : public ModuleNodeMapTest, public testing::WithParamInterface<RenewedList> {
protected:
    // The rows of kSelectedFeatures that the list selector selects.
    static std::vector<SelectedFeature> Selected(const char* selector)
    {
        // DeviceSelector picks eight rows and InterfaceSelector one. The ThreadSelection row is
        // left out because no list stands behind it.
        std::vector<SelectedFeature> rows;
        for (const SelectedFeature& row : kSelectedFeatures)
            if (std::string(row.selector) == selector)
                rows.push_back(row);
        return rows;
    }
};

TEST_P(ListRenewalTest, TheSelectorsRangeAndEntriesFollowTheRenewedList)
{
    const RenewedList& renewed = GetParam();
    const std::vector<SelectedFeature> rows = Selected(renewed.selector);
    // With no rows the loops below would check nothing and the test would pass, for example after
    // a selector was renamed.
    ASSERT_FALSE(rows.empty());
    // The value each feature shows for list entry n.
    const auto entry = [](const SelectedFeature& row, int n) { return row.entries.at(n - 1).second; };
    ListModule module(renewed.map);
    module.Renew({1}, renewed.throughMap);
    GenApi::CIntegerPtr selector = module.Map().GetNode(renewed.selector);
    // The selector stays at 0 until the longer list has been checked. The reads that follow give
    // the map a chance to cache the values and the range of the short list.
    selector->SetValue(0);
    for (const SelectedFeature& row : rows)
        EXPECT_EQ(Text(module.Map(), row.feature), entry(row, 1)) << row.feature;
    EXPECT_EQ(selector->GetMax(), 0);

    // The list grows and is reversed, so index 0 now means entry 3. A cached value would still
    // show entry 1, and a cached range would still end at 0.
    module.Renew({3, 2, 1}, renewed.throughMap);
    EXPECT_EQ(selector->GetMax(), 2);
    for (const SelectedFeature& row : rows)
        EXPECT_EQ(Text(module.Map(), row.feature), entry(row, 3)) << row.feature << " of the new first entry";
    if (selector->GetMax() == 2) { // a stale range has failed above; writing 2 would throw
        // Index 2 now names entry 1. It also leaves the selector beyond the end of the list that
        // comes next.
        selector->SetValue(2);
        for (const SelectedFeature& row : rows)
            EXPECT_EQ(Text(module.Map(), row.feature), entry(row, 1)) << row.feature;
    }

    // One entry remains while the selector still holds 2, so the maximum drops to 0 below the
    // selector's own value.
    module.Renew({1}, renewed.throughMap);
    EXPECT_EQ(selector->GetMax(), 0);
    // The features must report themselves unreadable. Together with the failure count below, this
    // shows that the map learns it without a refused port access.
    for (const SelectedFeature& row : rows)
        EXPECT_FALSE(GenApi::IsReadable(module.Map().GetNode(row.feature)))
            << row.feature << ": the selector names no entry now";
    EXPECT_EQ(module.Failures(), 0);
}

// Both modules are run with both ways of renewal. The suffix keeps the names apart, as in system
// and system_renewedByTheModule.
INSTANTIATE_TEST_SUITE_P(ModuleMaps, ListRenewalTest,
                         testing::Values(RenewedList{"system", "InterfaceSelector", true},
                                         RenewedList{"interface", "DeviceSelector", true},
                                         RenewedList{"system", "InterfaceSelector", false},
                                         RenewedList{"interface", "DeviceSelector", false}),
                         [](const testing::TestParamInfo<RenewedList>& info) {
                             return std::string(info.param.map) + (info.param.throughMap ? "" : "_renewedByTheModule");
                         });

} // namespace
