/*
 * Checks that ProtectedDeviceRegistry keeps two views of what is open: interfaces with a handle
 * and an ordered device list, and a map of devices by ID alone. Each test starts with an empty
 * registry, fills it through the Add calls and compares what the Peek, Pop and ID-list calls then
 * return. Refused adds are checked a second time through PendingEntries(), which yields the code
 * and text they recorded.
 */
#include "FrameTestSupport.h"

namespace {

using namespace GenTL;
using frametest::Entry;
using frametest::PendingEntries;
using Ids = std::vector<std::string>;

class RegistryTest : public frametest::LibraryTest {
protected:
    ProtectedDeviceRegistry m_registry;
    int m_a = 0, m_b = 0, m_c = 0, m_d = 0; // their addresses serve as handles
    // Four distinct non-null values, so a comparison shows which registration an entry came from,
    // and none can pass for the nullptr of an empty entry.
    void* const hA = &m_a;
    void* const hB = &m_b;
    void* const hC = &m_c;
    void* const hD = &m_d;
};

TEST_F(RegistryTest, SecondInterfaceEntryIsRefusedAndKeepsTheFirst)
{
    ASSERT_EQ(m_registry.AddInterfaceEntry("ifA", hA), GC_ERR_SUCCESS);
    EXPECT_EQ(m_registry.AddInterfaceEntry("ifA", hB), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(PendingEntries(),
              (std::vector<Entry>{{GC_ERR_RESOURCE_IN_USE, "AddInterfaceEntry(): interface ID=ifA is already open"}}));
    EXPECT_EQ(m_registry.PeekInterfaceEntry("ifA").m_handle, hA);
    EXPECT_TRUE(m_registry.IsInterfaceAlreadyOpen("ifA"));
    EXPECT_FALSE(m_registry.IsInterfaceAlreadyOpen("ifB"));
}

TEST_F(RegistryTest, DeviceEntryRefusals)
{
    EXPECT_EQ(m_registry.AddDeviceEntry("ifX", "new", hA), GC_ERR_INVALID_ID);
    EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_INVALID_ID, "AddDeviceEntry(): interface ID=ifX not "
                                                                        "found in the registry of opened interfaces"}}));
    EXPECT_TRUE(m_registry.AllDeviceIDs().empty());

    ASSERT_EQ(m_registry.AddInterfaceEntry("ifA", hA), GC_ERR_SUCCESS);
    ASSERT_EQ(m_registry.AddInterfaceEntry("ifB", hB), GC_ERR_SUCCESS);
    ASSERT_EQ(m_registry.AddDeviceEntry("ifA", "cam1", hC), GC_ERR_SUCCESS);
    // A device ID is unique across interfaces, not per interface. The refusal must leave both
    // views alone: the map still gives hC, and ifB lists no device.
    EXPECT_EQ(m_registry.AddDeviceEntry("ifB", "cam1", hD), GC_ERR_RESOURCE_IN_USE) << "through another interface";
    // Only the second refusal is expected here, so the earlier PendingEntries() call has to have
    // consumed the first one.
    EXPECT_EQ(PendingEntries(),
              (std::vector<Entry>{{GC_ERR_RESOURCE_IN_USE, "AddDeviceEntry(): device ID=cam1 is already open"}}));
    EXPECT_EQ(m_registry.PeekDeviceEntry("cam1").m_handle, hC);
    EXPECT_TRUE(m_registry.PeekInterfaceEntry("ifB").m_devices.empty());
}

TEST_F(RegistryTest, RemovedInterfaceLeavesItsDevicesInTheDeviceMap)
{
    m_registry.AddInterfaceEntry("ifA", hA);
    m_registry.AddDeviceEntry("ifA", "cam1", hC);
    const ProtectedDeviceRegistry::Entry popped = m_registry.PopInterfaceEntry("ifA");
    EXPECT_EQ(popped.m_handle, hA);
    ASSERT_EQ(popped.m_devices.size(), 1u);
    EXPECT_EQ(popped.m_devices[0].m_id, "cam1");

    EXPECT_EQ(m_registry.AllDeviceIDs(), Ids{"cam1"});
    EXPECT_EQ(m_registry.PeekDeviceEntry("cam1").m_handle, hC);
    EXPECT_TRUE(m_registry.IsDeviceAlreadyOpen("cam1"));

    // Only the device map knows it now: a new registration replaces that entry.
    m_registry.AddInterfaceEntry("ifB", hB);
    // Accepted although cam1 is still in the device map, unlike the refusal in
    // DeviceEntryRefusals, where ifA was still registered and listed the device.
    ASSERT_EQ(m_registry.AddDeviceEntry("ifB", "cam1", hD), GC_ERR_SUCCESS);
    EXPECT_EQ(m_registry.PeekDeviceEntry("cam1").m_handle, hD);
    ASSERT_EQ(m_registry.PeekInterfaceEntry("ifB").m_devices.size(), 1u);
}

TEST_F(RegistryTest, PopDeviceKeepsTheOrderOfTheOthers)
{
    m_registry.AddInterfaceEntry("ifA", hA);
    // Added out of sorted order so that the two views differ: without cam1 the interface lists
    // cam3, cam2, while the device map gives cam2, cam3.
    for (const char* id : {"cam3", "cam1", "cam2"}) {
        m_registry.AddDeviceEntry("ifA", id, hB);
    }
    const ProtectedDeviceRegistry::DeviceEntry popped = m_registry.PopDeviceEntry("cam1");
    EXPECT_EQ(popped.m_id, "cam1");
    EXPECT_EQ(popped.m_handle, hB);
    Ids listed;
    for (const auto& device : m_registry.PeekInterfaceEntry("ifA").m_devices) {
        listed.push_back(device.m_id);
    }
    EXPECT_EQ(listed, (Ids{"cam3", "cam2"}));
    EXPECT_EQ(m_registry.AllDeviceIDs(), (Ids{"cam2", "cam3"}));
    EXPECT_FALSE(m_registry.IsDeviceAlreadyOpen("cam1"));
}

TEST_F(RegistryTest, UnknownIdsGiveEmptyEntries)
{
    // The second pass shows that popping an unknown ID left no entry behind.
    for (int i = 0; i < 2; ++i) {
        const auto device = m_registry.PopDeviceEntry("nobody");
        EXPECT_EQ(device.m_handle, nullptr);
        EXPECT_TRUE(device.m_id.empty());
        const auto iface = m_registry.PopInterfaceEntry("nowhere");
        EXPECT_EQ(iface.m_handle, nullptr);
        EXPECT_TRUE(iface.m_devices.empty());
    }
    // A lookup that inserted a default entry, as operator[] of std::map does, would show up in the
    // ID lists below.
    EXPECT_EQ(m_registry.PeekDeviceEntry("nobody").m_handle, nullptr);
    EXPECT_FALSE(m_registry.IsDeviceAlreadyOpen("nobody"));
    EXPECT_TRUE(m_registry.AllDeviceIDs().empty()) << "a peek adds nothing";
    EXPECT_TRUE(m_registry.AllInterfaceIDs().empty());
    // Unlike a refused add, a miss records no error.
    EXPECT_TRUE(PendingEntries().empty());
}

TEST_F(RegistryTest, IdsComeOutInByteOrder)
{
    for (const char* id : {"b0c0ffee0001:1", "b0c0ffee0001", "B0c0ffee0001", "a"}) {
        m_registry.AddInterfaceEntry(id, hA);
    }
    // Uppercase B (0x42) sorts before a (0x61) and b (0x62), and an ID that is a prefix of another
    // comes first.
    EXPECT_EQ(m_registry.AllInterfaceIDs(), (Ids{"B0c0ffee0001", "a", "b0c0ffee0001", "b0c0ffee0001:1"}));
}

TEST_F(RegistryTest, ConstructionFromAnInterfaceMapFillsTheDeviceMap)
{
    std::map<std::string, ProtectedDeviceRegistry::Entry> interfaces;
    interfaces["ifA"] = {hA, {{"cam1", hC}, {"cam2", hC}}};
    // cam1 sits under both interfaces, which AddDeviceEntry() would refuse. The map is walked in
    // key order, so ifB comes after ifA and hD replaces hC.
    interfaces["ifB"] = {hB, {{"cam1", hD}}};
    ProtectedDeviceRegistry registry(interfaces);
    EXPECT_EQ(registry.AllDeviceIDs(), (Ids{"cam1", "cam2"}));
    EXPECT_EQ(registry.PeekDeviceEntry("cam1").m_handle, hD) << "the later interface's entry wins";
}

} // namespace
