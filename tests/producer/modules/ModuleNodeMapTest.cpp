// The built-in descriptions load with our GenApi layer and their features
// read and write through the module ports.
#include <gtest/gtest.h>

#include <memory>
#include <string>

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

namespace {

using namespace GenTL;
using modulestest::FakeHal;

// A GenApi port over a module port; a refused access is counted and the
// buffer left as it was.
class ModulePort : public GenApi::IPort {
public:
    explicit ModulePort(IBaseModule& module) : m_module(module) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override
    {
        size_t size = static_cast<size_t>(length);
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
    void operator()(GenApi::INodeMap* map) const { dynamic_cast<GenApi::IDestroy*>(map)->Destroy(); }
};
using NodeMapPtr = std::unique_ptr<GenApi::INodeMap, NodeMapDeleter>;

// Builds the node map from the description the module serves at 0xF0F00000.
NodeMapPtr LoadServedDescription(IBaseModule& module, size_t length)
{
    std::string document(length, '\0');
    size_t size = length;
    EXPECT_EQ(module.ReadPort(0xF0F00000, document.data(), &size), 0);
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, document.data(), document.size());
    return NodeMapPtr(factory.CreateNodeMap());
}

std::string Text(GenApi::INodeMap& map, const char* name)
{
    return GenApi::CValuePtr(map.GetNode(name))->ToString().c_str();
}

int64_t Integer(GenApi::INodeMap& map, const char* name)
{
    return GenApi::CIntegerPtr(map.GetNode(name))->GetValue();
}

class ModuleNodeMapTest : public modulestest::LibraryFixture {};

TEST_F(ModuleNodeMapTest, SystemFeaturesReadThroughTheSystemPort)
{
    auto* hal = new FakeHal();
    hal->interfaces = {"02005e000001", "02005e000002", "02005e000003"};
    System system(hal);
    ASSERT_EQ(system.Open(), 0);
    NodeMapPtr map = LoadServedDescription(static_cast<ISystem&>(system), SystemReg::Document().size());
    ModulePort port(static_cast<ISystem&>(system));
    ASSERT_TRUE(map->Connect(&port, "TLPort"));
    EXPECT_EQ(Text(*map, "TLID"), "TAVIX_GenTL_1_5");
    EXPECT_EQ(Text(*map, "TLType"), "GigEVision");
    EXPECT_EQ(Integer(*map, "GenTLVersionMinor"), 5);
    EXPECT_EQ(GenApi::CIntegerPtr(map->GetNode("InterfaceSelector"))->GetMax(), 2);
    GenApi::CIntegerPtr(map->GetNode("InterfaceSelector"))->SetValue(1);
    EXPECT_EQ(Text(*map, "InterfaceID"), "02005e000002");
    GenApi::CEnumerationPtr(map->GetNode("ThreadSelection"))->FromString("HeartbeatThread");
    EXPECT_EQ(Text(*map, "ThreadPriority"), "Normal");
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
    GenApi::CCommandPtr(map->GetNode("DeviceUpdateList"))->Execute();
    EXPECT_EQ(Text(*map, "InterfaceType"), "GigEVision");
    EXPECT_EQ(Integer(*map, "GevInterfaceMACAddress"), 0x02005E000001);
    EXPECT_EQ(GenApi::CIntegerPtr(map->GetNode("DeviceSelector"))->GetMax(), 2);
    GenApi::CIntegerPtr(map->GetNode("DeviceSelector"))->SetValue(2);
    EXPECT_EQ(Text(*map, "DeviceID"), "CAM3");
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
    ASSERT_EQ(device.Open(DEVICE_ACCESS_READONLY, &device), 0);
    NodeMapPtr map = LoadServedDescription(static_cast<IDevice&>(device), DeviceReg::Document().size());
    ModulePort port(static_cast<IDevice&>(device));
    ASSERT_TRUE(map->Connect(&port, "DevicePort"));
    EXPECT_EQ(Text(*map, "DeviceSerialNumber"), "CAM1");
    EXPECT_EQ(Text(*map, "DeviceType"), "GigEVision");
    EXPECT_EQ(Text(*map, "DeviceAccessStatus"), "ReadOnly");
    EXPECT_EQ(Integer(*map, "GevDeviceSubnetMask"), 0xFFFFFFF0);
    GenApi::CEnumerationPtr(map->GetNode("DeviceAccessStatus"))->FromString("ReadWrite");
    EXPECT_EQ(hal.registers[0x0A00], 2u) << "ReadWrite takes control";
    EXPECT_EQ(map->GetNode("GevDeviceGateway")->GetAccessMode(), GenApi::NA);
    EXPECT_EQ(port.failures, 0);
    EXPECT_EQ(device.Close(), 0);
}

} // namespace
