// An application of the SDK: it sees only the installed public headers and
// links only the shared library. In a test network it opens, closes and reopens
// the library, lists interfaces, discovers the Aravis fake camera and our
// camera simulator (run as its own process) on two interfaces, opens both,
// reads and writes features, moves the simulator with FORCEIP, and closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Quarn/Quarn.h"
#include "support/TemporaryDirectory.h"
#include "support/TestNetwork.h"

namespace {

// The serials tell the two cameras apart in the device list, so they must differ.
const char kSimSerial[] = "APPSIM01";
const char kAravisSerial[] = "APPARV01";

std::optional<Quarn::DeviceInfo> Find(Quarn::ISystem& system, const std::string& serial)
{
    // Returns a copy of the first match, which therefore does not follow later updates of the
    // device list.
    for (Quarn::DeviceInfo& device : system.GetDevices())
        if (serial == device.SerialNumber().c_str())
            return device;
    return std::nullopt;
}

// Does nothing when called: the test uses it only to register and deregister a callback.
class Watcher : public Quarn::IDisconnectCallback {
public:
    void OnDeviceDisconnected(Quarn::IDevice*) override {}
};

TEST(PublicApi, AnApplicationDiscoversOpensAndConfiguresCameras)
{
    QUARN_REQUIRE_TEST_NETWORK();
    if (quarn::test::FindExecutable(quarn::test::kAravisFakeCamera).empty())
        GTEST_SKIP() << quarn::test::kAravisFakeCamera << " is not installed";
    quarn::test::TemporaryDirectory directory("quarn-sdk-application");
    quarn::test::TestNetwork network(2);
    network.SpawnAravisFakeCamera(0, kAravisSerial);
    network.SpawnInCamera(1, {QUARN_CAMSIM_PATH, "-i", network.Link(1).cameraInterface, "-s", kSimSerial});
    auto inHost = network.EnterHost();

    Quarn::ISystem* system = Quarn::OpenSystem();
    Quarn::CloseSystem(system);
    // The pointer from the first opening is dead after CloseSystem, so the variable is filled
    // again before any use.
    system = Quarn::OpenSystem();
    EXPECT_EQ(std::string(Quarn::GetVersion().c_str()), "0.1.104.0");
    EXPECT_GT(Quarn::CalculateMaximumNumberOfBuffers(1 << 20), 0u);

    std::vector<std::string> addresses;
    for (Quarn::InterfaceInfo& iface : system->GetInterfaces())
        addresses.push_back(iface.IpAddressStr().c_str());
    // Exactly one: a missing interface counts 0 and one listed twice counts 2, and both fail.
    for (int link = 0; link < 2; ++link)
        EXPECT_EQ(std::count(addresses.begin(), addresses.end(), network.Link(link).hostAddress), 1);

    EXPECT_TRUE(system->UpdateDevices(800));
    std::optional<Quarn::DeviceInfo> sim = Find(*system, kSimSerial);
    std::optional<Quarn::DeviceInfo> aravis = Find(*system, kAravisSerial);
    // Both are dereferenced below, so the test stops here if either camera was not found.
    ASSERT_TRUE(sim && aravis);
    EXPECT_EQ(std::string(sim->IpAddressStr().c_str()), network.Link(1).cameraAddress);
    EXPECT_EQ(std::string(aravis->IpAddressStr().c_str()), network.Link(0).cameraAddress);

    Quarn::IDevice* camera = system->CreateDevice(*sim);
    // A local object that the system is told about, so it is deregistered before the camera is
    // destroyed and well before it goes out of scope.
    Watcher watcher;
    system->RegisterDeviceDisconnectCallback(camera, &watcher);
    EXPECT_TRUE(camera->IsConnected());
    Quarn::SetNodeValue<int64_t>(camera->GetNodeMap(), "Width", 320);
    EXPECT_EQ(Quarn::GetNodeValue<int64_t>(camera->GetNodeMap(), "Width"), 320);
    EXPECT_EQ(Quarn::GetNodeValue<Quarn::gcstring>(camera->GetTLDeviceNodeMap(), "DeviceSerialNumber"), kSimSerial);
    EXPECT_NE(camera->GetTLStreamNodeMap(), nullptr);
    EXPECT_NE(camera->GetTLInterfaceNodeMap(), nullptr);
    camera->DownloadXml();
    EXPECT_TRUE(std::filesystem::exists(std::string(kSimSerial) + ".xml"));
    system->DeregisterDeviceDisconnectCallback(&watcher);
    system->DestroyDevice(camera);

    Quarn::IDevice* fake = system->CreateDevice(*aravis);
    Quarn::SetNodeValue<int64_t>(fake->GetNodeMap(), "GainRaw", 5);
    EXPECT_EQ(Quarn::GetNodeValue<int64_t>(fake->GetNodeMap(), "GainRaw"), 5);
    // Nothing wrote this camera's width, so 512 is its own value. It also shows that the 320
    // written to the simulator did not end up here.
    EXPECT_EQ(Quarn::GetNodeValue<int64_t>(fake->GetNodeMap(), "Width"), 512);
    system->DestroyDevice(fake);

    const std::string moved = network.Link(1).AddressInSubnet(6);
    system->ForceIp(sim->MacAddressStr().c_str(), moved.c_str(), network.Link(1).subnetMask.c_str(), "0.0.0.0");
    system->UpdateDevices(800);
    // The earlier copy still holds the old address, so the device is looked up again after the
    // update.
    sim = Find(*system, kSimSerial);
    ASSERT_TRUE(sim.has_value());
    EXPECT_EQ(std::string(sim->IpAddressStr().c_str()), moved);
    Quarn::CloseSystem(system);
}

} // namespace
