// Node maps of the producer's system, interface, device and stream modules,
// built over their ports with a camera simulator in a test network.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Quarn/GenApiCustom.h"
#include "platform/genapi/GenApiTestSupport.h"
#include "sdk/runtime/NodeMapUtility.h"
#include "sdk/runtime/TLDataStream.h"
#include "sdk/runtime/TLDevice.h"
#include "sdk/runtime/TLInterface.h"
#include "sdk/runtime/TLSystem.h"
#include "sim/SimulatorInNetwork.h"
#include "support/ConsumerSession.h"

namespace {

using GenICam::gcstring;
using quarn::test::QueryText;

const char kSerial[] = "SIM00042";

// A module's node map with the port it reads through.
struct ModuleMap {
    // The port member is declared before the map, so it is already built when InitNodeMap takes
    // it, and it is destroyed after the map that reads through it. Swapping the two declarations
    // would break both.
    explicit ModuleMap(Quarn::TLBase* module) : port(module), map(Quarn::InitNodeMap(module, port)) {}
    Quarn::Port port;
    genapi_test::NodeMapPtr map;
};

class ModuleNodeMapsNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        m_session.EnterTemporaryDirectory("quarn-sdk-maps-net");
        m_session.BuildNetwork(1);
        quarn::sim::SimulatorConfig config;
        config.serial = kSerial;
        m_session.StartSimulator(0, config);
        // The session steps build on one another: the network first, then the simulator on link 0,
        // then the library. A fatal failure in OpenLibrary ends SetUp here, and the test body is
        // then not run.
        ASSERT_NO_FATAL_FAILURE(m_session.OpenLibrary());
    }

    // The interface whose host address is the link's.
    std::unique_ptr<Quarn::TLInterface> OpenCameraInterface(Quarn::TLSystem& system)
    {
        bool changed = false;
        EXPECT_EQ(system.UpdateInterfaceList(&changed, 100), GenTL::GC_ERR_SUCCESS);
        uint32_t count = 0;
        EXPECT_EQ(system.GetNumInterfaces(&count), GenTL::GC_ERR_SUCCESS);
        // Tries the listed interfaces in turn. One that cannot be opened is passed over, since the
        // machine may have others that have nothing to do with the test link.
        for (uint32_t i = 0; i < count; ++i) {
            // The id is asked for by index, but opening goes by id, so the text has to be fetched
            // first.
            const std::string id = QueryText([&](char* t, size_t* s) { return system.GetInterfaceID(i, t, s); });
            void* handle = nullptr;
            if (system.OpenInterface(id.c_str(), &handle) != GenTL::GC_ERR_SUCCESS)
                continue;
            auto iface = std::make_unique<Quarn::TLInterface>(handle);
            // The address is read into 64 bits and compared as 32, the width of the link's host
            // address. On a match the open interface passes to the caller; otherwise it is closed
            // before the next one is tried.
            int64_t ip = 0;
            size_t size = sizeof ip;
            int32_t type = 0;
            if (iface->GetInfo(GenTL::INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS, &type, &ip, &size) == 0 &&
                static_cast<uint32_t>(ip) == m_session.Network().Link(0).hostAddressValue)
                return iface;
            iface->Close();
        }
        // Callers check for null with ASSERT_NE before they use the interface.
        return nullptr;
    }

    quarn::test::ConsumerSession m_session;
};

TEST_F(ModuleNodeMapsNetworkTest, BuildsEveryModulesNodeMapConnectedUnderItsPortName)
{
    // Works down the module tree: system, interface, device, stream. Each module is opened through
    // its parent, so the order of the steps is fixed, and an ASSERT guards each handle before the
    // next step needs it.
    Quarn::TLSystem system;
    ASSERT_EQ(system.Open(), GenTL::GC_ERR_SUCCESS);
    ModuleMap systemMap(&system);
    ASSERT_NE(systemMap.map, nullptr);
    EXPECT_NE(systemMap.map->GetNode("TLPort"), nullptr);

    std::unique_ptr<Quarn::TLInterface> iface = OpenCameraInterface(system);
    ASSERT_NE(iface, nullptr);
    {
        // The inner block ends the map's life before the test goes on with the interface. The
        // device and stream blocks do the same, so that no map still refers to a module when that
        // module is closed.
        ModuleMap interfaceMap(iface.get());
        ASSERT_NE(interfaceMap.map, nullptr);
        EXPECT_NE(interfaceMap.map->GetNode("InterfacePort"), nullptr);
        // GetInfo also reports a data type, which QueryText has no place for, so the lambda takes
        // it in a local variable. The value the node gives must equal the one from the direct
        // query.
        const std::string id = QueryText([&](char* t, size_t* s) {
            int32_t type = 0;
            return iface->GetInfo(GenTL::INTERFACE_INFO_ID, &type, t, s);
        });
        EXPECT_EQ(Quarn::GetNodeValue<gcstring>(interfaceMap.map.get(), "InterfaceID"), id);
    }
    bool changed = false;
    // The device list has to be filled before the camera is opened by its serial number.
    ASSERT_EQ(iface->UpdateDeviceList(&changed, 1000), GenTL::GC_ERR_SUCCESS);
    void* deviceHandle = nullptr;
    ASSERT_EQ(iface->OpenDevice(kSerial, GenTL::DEVICE_ACCESS_CONTROL, &deviceHandle), GenTL::GC_ERR_SUCCESS);
    Quarn::TLDevice device(deviceHandle);
    {
        ModuleMap deviceMap(&device);
        ASSERT_NE(deviceMap.map, nullptr);
        EXPECT_NE(deviceMap.map->GetNode("DevicePort"), nullptr);
        EXPECT_EQ(Quarn::GetNodeValue<gcstring>(deviceMap.map.get(), "DeviceSerialNumber"), kSerial);
    }

    uint32_t streams = 0;
    ASSERT_EQ(device.GetNumDataStreams(&streams), GenTL::GC_ERR_SUCCESS);
    // Without a stream the last part cannot run. The device is closed first because GTEST_SKIP
    // returns from the test at once.
    if (streams == 0) {
        EXPECT_EQ(device.Close(), GenTL::GC_ERR_SUCCESS);
        GTEST_SKIP() << "system, interface and device maps checked; the producer's device lists no data stream yet";
    }
    const std::string streamId = QueryText([&](char* t, size_t* s) { return device.GetDataStreamID(0, t, s); });
    void* streamHandle = nullptr;
    ASSERT_EQ(device.OpenDataStream(streamId.c_str(), &streamHandle), GenTL::GC_ERR_SUCCESS);
    Quarn::TLDataStream stream(streamHandle);
    {
        ModuleMap streamMap(&stream);
        ASSERT_NE(streamMap.map, nullptr);
        EXPECT_NE(streamMap.map->GetNode("StreamPort"), nullptr);
        EXPECT_EQ(Quarn::GetNodeValue<gcstring>(streamMap.map.get(), "StreamID"), streamId);
    }
    // The stream is closed before the device it was opened from.
    EXPECT_EQ(stream.Close(), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(device.Close(), GenTL::GC_ERR_SUCCESS);
}

TEST_F(ModuleNodeMapsNetworkTest, APlainWrapperOverTheRemoteDevicePortReachesTheCameraRegisters)
{
    Quarn::TLSystem system;
    ASSERT_EQ(system.Open(), GenTL::GC_ERR_SUCCESS);
    std::unique_ptr<Quarn::TLInterface> iface = OpenCameraInterface(system);
    ASSERT_NE(iface, nullptr);
    bool changed = false;
    ASSERT_EQ(iface->UpdateDeviceList(&changed, 1000), GenTL::GC_ERR_SUCCESS);
    void* deviceHandle = nullptr;
    ASSERT_EQ(iface->OpenDevice(kSerial, GenTL::DEVICE_ACCESS_CONTROL, &deviceHandle), GenTL::GC_ERR_SUCCESS);
    Quarn::TLDevice device(deviceHandle);
    void* portHandle = nullptr;
    // This handle stands for the camera's own port, not for the device module. Wrapped in a plain
    // TLBase, its reads and writes reach the camera's registers.
    ASSERT_EQ(device.GetPort(&portHandle), GenTL::GC_ERR_SUCCESS);
    Quarn::TLBase remote(portHandle);

    // Bootstrap version register: major 2, minor 0, big-endian.
    uint8_t version[4] = {};
    size_t size = sizeof version;
    EXPECT_EQ(remote.ReadPort(0x0000, version, &size), GenTL::GC_ERR_SUCCESS);
    // The four bytes hold two 16-bit numbers, high byte first: 0, 2 is major 2 and 0, 0 is minor
    // 0.
    EXPECT_EQ(std::vector<uint8_t>(version, version + 4), (std::vector<uint8_t>{0, 2, 0, 0}));

    // User-defined name: written and read back through the same wrapper.
    const uint8_t name[16] = {'q', 'u', 'a', 'r', 'n', '-', 'u', 's', 'e', 'r'};
    // The name has ten characters and the array sixteen bytes, so six zeros follow, and the
    // comparison covers them too. The size is set anew before each call because the port functions
    // take it by pointer and may change it.
    size = sizeof name;
    EXPECT_EQ(remote.WritePort(0x00E8, name, &size), GenTL::GC_ERR_SUCCESS);
    uint8_t readBack[16] = {};
    size = sizeof readBack;
    EXPECT_EQ(remote.ReadPort(0x00E8, readBack, &size), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(std::memcmp(readBack, name, sizeof name), 0);

    // The port handle is no device handle: the device's own operations refuse it.
    Quarn::TLDevice wrongKind(portHandle);
    uint32_t streams = 0;
    EXPECT_EQ(wrongKind.GetNumDataStreams(&streams), GenTL::GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(device.Close(), GenTL::GC_ERR_SUCCESS);
}

} // namespace
