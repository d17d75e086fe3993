// The system object against cameras in a test network: opening and closing
// the library, the interface list, discovery on every interface at once and on
// one, FORCEIP, unicast discovery, device creation and destruction, and the
// disconnect callback, also one that destroys devices.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "Quarn/GenApiCustom.h"
#include "Quarn/IImage.h"
#include "Quarn/Library.h"
#include "sdk/DeadlockWatchdog.h"
#include "sdk/SdkNetworkSession.h"
#include "sdk/StubDevice.h"
#include "sdk/nodes/NodeTestSupport.h"
#include "sdk/system/DeviceCbManager.h"
#include "sdk/system/InfoRecords.h"
#include "sim/GvcpProtocol.h"
#include "support/HostileFiles.h"

namespace {

using namespace std::chrono_literals;
using nodetest::Outcome;
using sdk_test::SdkNetworkSession;

const char kSimSerial[] = "SIM00007";
const char kAravisSerial[] = "ARV00007";

quarn::sim::SimulatorConfig SimConfig(const char* serial = kSimSerial)
{
    quarn::sim::SimulatorConfig config;
    config.serial = serial;
    return config;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The IPv4 addresses of the host namespace (first octet most significant).
std::set<uint32_t> HostAddresses(quarn::test::TestNetwork& network)
{
    std::set<uint32_t> addresses;
    const std::string shown = network.RunInHost({"ip", "-o", "-4", "addr", "show"}).output;
    for (size_t at = shown.find("inet "); at != std::string::npos; at = shown.find("inet ", at + 5)) {
        const std::string cidr = shown.substr(at + 5, shown.find('/', at) - at - 5);
        in_addr address{};
        if (inet_pton(AF_INET, cidr.c_str(), &address) == 1)
            addresses.insert(ntohl(address.s_addr));
    }
    return addresses;
}

std::vector<uint32_t> InterfaceAddresses(Quarn::ISystem& system)
{
    std::vector<uint32_t> addresses;
    for (Quarn::InterfaceInfo& iface : system.GetInterfaces())
        addresses.push_back(iface.IpAddress());
    return addresses;
}

Quarn::InterfaceInfo InterfaceOfLink(Quarn::ISystem& system, const quarn::test::TestLink& link)
{
    for (Quarn::InterfaceInfo& iface : system.GetInterfaces())
        if (iface.IpAddress() == link.hostAddressValue)
            return iface;
    ADD_FAILURE() << "no interface with " << link.hostAddress;
    return {};
}

class SystemNetworkTest : public testing::Test {
protected:
    void SetUp() override { QUARN_REQUIRE_TEST_NETWORK(); }
};

TEST_F(SystemNetworkTest, OpensClosesAndReopensAndRefusesASecondOpening)
{
    SdkNetworkSession session("quarn-sdk-system-open", 1);
    Quarn::ISystem& system = session.OpenSystem();
    const std::string second = Outcome([] { Quarn::OpenSystem(); });
    EXPECT_TRUE(StartsWith(second, "RuntimeException (GenTL::GC_ERR_RESOURCE_IN_USE): Library already initialized "
                                   "(must initialize only once) (Quarn, OpenSystem; GenTL::GCInitLib); "))
        << second;
    EXPECT_FALSE(system.GetInterfaces().empty());
    GenApi::INodeMap* systemMap = system.GetTLSystemNodeMap();
    ASSERT_NE(systemMap, nullptr);
    EXPECT_EQ(system.GetTLSystemNodeMap(), systemMap);
    EXPECT_EQ(Quarn::GetNodeValue<Quarn::gcstring>(systemMap, "TLVersion"), Quarn::GetVersion());

    class ForeignSystem : public Quarn::ISystem {
        std::vector<Quarn::InterfaceInfo> GetInterfaces() override { return {}; }
        bool UpdateDevices(uint64_t) override { return false; }
        bool UpdateDevices(Quarn::InterfaceInfo, uint64_t) override { return false; }
        std::vector<Quarn::DeviceInfo> GetDevices() override { return {}; }
        Quarn::IDevice* CreateDevice(Quarn::DeviceInfo) override { return nullptr; }
        void DestroyDevice(Quarn::IDevice*) override {}
        GenApi::INodeMap* GetTLSystemNodeMap() override { return nullptr; }
        GenApi::INodeMap* GetTLInterfaceNodeMap(Quarn::DeviceInfo) override { return nullptr; }
        void ForceIp(uint64_t, uint64_t, uint64_t, uint64_t) override {}
        void ForceIp(const char*, const char*, const char*, const char*) override {}
        void RegisterDeviceDisconnectCallback(Quarn::IDevice*, Quarn::IDisconnectCallback*) override {}
        void DeregisterDeviceDisconnectCallback(Quarn::IDisconnectCallback*) override {}
        void DeregisterAllDeviceDisconnectCallbacks() override {}
        void AddUnicastDiscoveryDevice(const char*) override {}
        void RemoveUnicastDiscoveryDevice(const char*) override {}
        std::vector<unsigned int> GetUnicastDiscoveryDevices() override { return {}; }
    } foreign;
    for (Quarn::ISystem* notOurs : {static_cast<Quarn::ISystem*>(nullptr), static_cast<Quarn::ISystem*>(&foreign)})
        EXPECT_EQ(Outcome([&] { Quarn::CloseSystem(notOurs); }),
                  "InvalidArgumentException: System is null (Quarn, CloseSystem)");
    EXPECT_FALSE(system.GetInterfaces().empty()); // still open

    session.CloseSystem();
    Quarn::ISystem& reopened = session.OpenSystem();
    EXPECT_FALSE(reopened.GetInterfaces().empty());
}

TEST_F(SystemNetworkTest, InterfacesFollowTheAddressesOfTheNamespace)
{
    SdkNetworkSession session("quarn-sdk-system-ifaces", 2);
    Quarn::ISystem& system = session.OpenSystem();
    quarn::test::TestNetwork& network = session.Network();
    const std::set<uint32_t> present = HostAddresses(network);
    const std::vector<uint32_t> listed = InterfaceAddresses(system);
    for (uint32_t address : listed)
        EXPECT_EQ(present.count(address), 1u) << std::hex << address;
    for (int link = 0; link < network.LinkCount(); ++link) {
        Quarn::InterfaceInfo iface = InterfaceOfLink(system, network.Link(link));
        EXPECT_EQ(iface.SubnetMask(), network.Link(link).subnetMaskValue);
        EXPECT_EQ(std::string(iface.SubnetMaskStr().c_str()), network.Link(link).subnetMask);
        EXPECT_EQ(std::string(iface.IpAddressStr().c_str()), network.Link(link).hostAddress);
        EXPECT_NE(iface.MacAddress(), 0u);
    }
    const uint64_t link0Mac = InterfaceOfLink(system, network.Link(0)).MacAddress();

    const quarn::test::TestLink& link = network.Link(0);
    const std::string extra = link.AddressInSubnet(5);
    ASSERT_EQ(network.RunInHost({"ip", "addr", "add", extra + "/28", "dev", link.hostInterface}).exitCode, 0);
    const uint32_t extraValue = link.hostAddressValue + 4;
    std::vector<Quarn::InterfaceInfo> after = system.GetInterfaces();
    const auto added = std::find_if(after.begin(), after.end(),
                                    [&](Quarn::InterfaceInfo& iface) { return iface.IpAddress() == extraValue; });
    ASSERT_NE(added, after.end());
    EXPECT_EQ(added->MacAddress(), link0Mac); // a further address of the same adapter
    EXPECT_EQ(after.size(), listed.size() + 1);

    ASSERT_EQ(network.RunInHost({"ip", "addr", "del", extra + "/28", "dev", link.hostInterface}).exitCode, 0);
    const std::vector<uint32_t> removed = InterfaceAddresses(system);
    EXPECT_EQ(std::count(removed.begin(), removed.end(), extraValue), 0);
    EXPECT_EQ(removed.size(), listed.size());
}

TEST_F(SystemNetworkTest, DiscoversTheAravisCameraAndTheSimulatorOnTwoInterfacesAtOnce)
{
    if (quarn::test::FindExecutable(quarn::test::kAravisFakeCamera).empty())
        GTEST_SKIP() << quarn::test::kAravisFakeCamera << " is not installed";
    SdkNetworkSession session("quarn-sdk-system-discover", 2);
    session.Network().SpawnAravisFakeCamera(0, kAravisSerial);
    quarn::sim::SimulatorConfig config = SimConfig();
    config.userName = "bench-left";
    session.StartSimulator(1, config);
    Quarn::ISystem& system = session.OpenSystem();

    EXPECT_TRUE(system.UpdateDevices(800));
    std::optional<Quarn::DeviceInfo> aravis = session.Find(kAravisSerial);
    std::optional<Quarn::DeviceInfo> sim = session.Find(kSimSerial);
    ASSERT_TRUE(aravis && sim);
    const quarn::test::TestLink& simLink = session.Network().Link(1);
    EXPECT_EQ(std::string(sim->ModelName().c_str()), "CamSim");
    EXPECT_EQ(std::string(sim->VendorName().c_str()), "Quarn Test Devices");
    EXPECT_EQ(std::string(sim->UserDefinedName().c_str()), "bench-left");
    EXPECT_EQ(std::string(sim->DeviceVersion().c_str()), "1.0.0");
    EXPECT_EQ(sim->IpAddress(), simLink.cameraAddressValue);
    EXPECT_EQ(sim->SubnetMask(), simLink.subnetMaskValue);
    EXPECT_EQ(std::string(sim->MacAddressStr().c_str()), "02:00:5e:00:00:01");
    EXPECT_TRUE(sim->IsPersistentIpConfigurationEnabled());
    EXPECT_EQ(aravis->IpAddress(), session.Network().Link(0).cameraAddressValue);

    // Each record leads to the interface that found it.
    GenApi::INodeMap* simInterface = system.GetTLInterfaceNodeMap(*sim);
    GenApi::INodeMap* aravisInterface = system.GetTLInterfaceNodeMap(*aravis);
    ASSERT_TRUE(simInterface && aravisInterface);
    EXPECT_EQ(Quarn::GetNodeValue<int64_t>(simInterface, "GevInterfaceSubnetIPAddress"), simLink.hostAddressValue);
    EXPECT_EQ(Quarn::GetNodeValue<int64_t>(aravisInterface, "GevInterfaceSubnetIPAddress"),
              session.Network().Link(0).hostAddressValue);

    // Nothing changed on the network: the same records, no change reported, the same interface objects.
    EXPECT_FALSE(system.UpdateDevices(800));
    EXPECT_EQ(system.GetDevices().size(), 2u);
    EXPECT_EQ(system.GetTLInterfaceNodeMap(*sim), simInterface);

    // A timeout of 0 is refused by every interface.
    const std::string refused = Outcome([&] { system.UpdateDevices(0); });
    EXPECT_TRUE(StartsWith(refused, "InvalidArgumentException (GC_ERR_INVALID_PARAMETER): Unable to update list of "
                                    "devices (System, UpdateDevices; GenTL::IFUpdateDeviceList); "))
        << refused;
}

TEST_F(SystemNetworkTest, DiscoveryOnOneInterfaceReopensEveryInterface)
{
    SdkNetworkSession session("quarn-sdk-system-one", 1);
    session.StartSimulator(0, SimConfig());
    Quarn::ISystem& system = session.OpenSystem();
    Quarn::IDevice* device = session.DiscoverAndCreate(kSimSerial);
    ASSERT_NE(device, nullptr);
    EXPECT_NE(device->GetTLInterfaceNodeMap(), nullptr);

    Quarn::InterfaceInfo iface = InterfaceOfLink(system, session.Network().Link(0));
    system.UpdateDevices(iface, 500);
    EXPECT_TRUE(session.Find(kSimSerial).has_value());
    EXPECT_EQ(device->GetTLInterfaceNodeMap(), nullptr); // its interface object is gone
    session.Destroy(device);

    Quarn::InterfaceInfo readdressed = iface;
    Quarn::InterfaceInfoAccess::Record(readdressed).ipAddress ^= 0xFF;
    EXPECT_EQ(Outcome([&] { system.UpdateDevices(readdressed, 500); }),
              "LogicalErrorException: Matching Interface not found (System, UpdateDevices)");
}

TEST_F(SystemNetworkTest, ForceIpMovesTheSimulatorAndRefusesTextsThatDoNotParse)
{
    SdkNetworkSession session("quarn-sdk-system-forceip", 1);
    quarn::sim::CameraSimulator& camera = session.StartSimulator(0, SimConfig());
    Quarn::ISystem& system = session.OpenSystem();
    const quarn::test::TestLink& link = session.Network().Link(0);
    const uint32_t before = camera.CurrentIp();

    struct BadText {
        const char* mac;
        const char* ip;
        const char* text;
    };
    const BadText bad[] = {
        {"02:00:5e:00:00", "192.0.2.5", "Bad MAC address"},       {"02:00:5e:00:00:01:02", "192.0.2.5", "Bad MAC address"},
        {"02:00:5e:00:00:01 ", "192.0.2.5", "Bad MAC address"},   {"", "192.0.2.5", "Bad MAC address"},
        {"0x2:0:5e:0:0:1", "192.0.2.5", "Bad MAC address"},       {"002:0:5e:0:0:1", "192.0.2.5", "Bad MAC address"},
        {nullptr, "192.0.2.5", "Bad MAC address"},                {"02:00:5e:00:00:01", "192.0.2", "Bad IP address"},
        {"02:00:5e:00:00:01", nullptr, "Bad IP address"},
    };
    for (const BadText& b : bad)
        EXPECT_EQ(Outcome([&] { system.ForceIp(b.mac, b.ip, link.subnetMask.c_str(), "0.0.0.0"); }),
                  std::string("InvalidArgumentException: ") + b.text + " (System, ForceIp)")
            << (b.mac ? b.mac : "null") << " " << (b.ip ? b.ip : "null");
    EXPECT_EQ(camera.CurrentIp(), before);

    const std::string target = link.AddressInSubnet(5);
    system.ForceIp("2:0:5E:0:0:1", target.c_str(), link.subnetMask.c_str(), "0.0.0.0");
    EXPECT_EQ(camera.CurrentIp(), link.hostAddressValue + 4);
    std::optional<Quarn::DeviceInfo> moved = session.Discover(kSimSerial);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(std::string(moved->IpAddressStr().c_str()), target);

    // A FORCEIP that no camera took is reported with the producer's code and text, in both forms.
    const std::string mask = link.subnetMask;
    const std::string elsewhere = link.AddressInSubnet(7);
    const struct {
        const char* name;
        std::function<void()> call;
        const char* failure;
    } unanswered[] = {
        {"no camera has the MAC",
         [&] { system.ForceIp(0x0200DEADBEEF, link.hostAddressValue + 6, link.subnetMaskValue, 0); },
         "TimeoutException (GC_ERR_TIMEOUT)"},
        {"no camera has the MAC, as text",
         [&] { system.ForceIp("02:00:de:ad:be:ef", elsewhere.c_str(), mask.c_str(), "0.0.0.0"); },
         "TimeoutException (GC_ERR_TIMEOUT)"},
        {"MAC 0, refused by the producer",
         [&] { system.ForceIp("0:0:0:0:0:0", elsewhere.c_str(), mask.c_str(), "0.0.0.0"); },
         "InvalidArgumentException (GC_ERR_INVALID_PARAMETER)"},
    };
    for (const auto& u : unanswered) {
        const std::string outcome = Outcome(u.call);
        EXPECT_TRUE(StartsWith(outcome, std::string(u.failure) + ": Unable to force the IP configuration (System, "
                                                                  "ForceIp; GenTL::IFForceIp); Error Stack:\n"))
            << u.name << ": " << outcome;
    }
    EXPECT_EQ(camera.CurrentIp(), link.hostAddressValue + 4);
}

TEST_F(SystemNetworkTest, ACameraBeyondTheBroadcastDomainIsFoundOnlyThroughTheUnicastList)
{
    SdkNetworkSession session("quarn-sdk-system-unicast", 1);
    const quarn::test::TestLink& link = session.Network().Link(0);
    // Another subnet than the host's, and a socket bound to the camera's own
    // address, which broadcasts do not reach: a camera behind a router.
    quarn::sim::SimulatorConfig config = SimConfig();
    config.ip = 0xC00002C8; // 192.0.2.200
    config.mask = 0xFFFFFFF0;
    config.bindAddress = config.ip;
    session.StartSimulator(0, config);
    ASSERT_EQ(session.Network().RunInHost({"ip", "route", "add", "192.0.2.192/28", "dev", link.hostInterface}).exitCode,
              0);
    Quarn::ISystem& system = session.OpenSystem();

    EXPECT_FALSE(session.Discover(kSimSerial, 300).has_value());
    system.AddUnicastDiscoveryDevice("192.0.2.200");
    system.AddUnicastDiscoveryDevice("192.0.2.200");
    EXPECT_EQ(system.GetUnicastDiscoveryDevices(), (std::vector<unsigned int>{0xC00002C8}));
    std::optional<Quarn::DeviceInfo> found = session.Discover(kSimSerial, 300);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->IpAddress(), 0xC00002C8u);

    system.RemoveUnicastDiscoveryDevice("192.0.2.201"); // never added: nothing changes
    EXPECT_EQ(system.GetUnicastDiscoveryDevices().size(), 1u);
    system.RemoveUnicastDiscoveryDevice(nullptr);
    EXPECT_TRUE(system.GetUnicastDiscoveryDevices().empty());

    for (const char* address : {"0.0.0.0", "255.255.255.255"})
        EXPECT_EQ(Outcome([&] { system.AddUnicastDiscoveryDevice(address); }),
                  "InvalidArgumentException: Invalid IP address specified. (System, GetBestRouteInterface)");
    EXPECT_TRUE(StartsWith(Outcome([&] { system.AddUnicastDiscoveryDevice("192.168.1"); }),
                           "InvalidArgumentException: Unable to parse remote IP address. Error: ["));
    EXPECT_TRUE(system.GetUnicastDiscoveryDevices().empty());
}

TEST_F(SystemNetworkTest, CreatesAndDestroysDevicesAndRefusesASecondCreationOfTheSameCamera)
{
    SdkNetworkSession session("quarn-sdk-system-create", 1);
    session.StartSimulator(0, SimConfig());
    Quarn::ISystem& system = session.OpenSystem();
    std::optional<Quarn::DeviceInfo> info = session.Discover(kSimSerial);
    ASSERT_TRUE(info.has_value());
    Quarn::IDevice* device = session.Create(*info);
    EXPECT_NE(device->GetNodeMap(), nullptr);
    EXPECT_NE(device->GetTLDeviceNodeMap(), nullptr);
    EXPECT_NE(device->GetTLStreamNodeMap(), nullptr);
    EXPECT_EQ(device->GetTLInterfaceNodeMap(), system.GetTLInterfaceNodeMap(*info));
    EXPECT_TRUE(device->IsConnected());

    const std::string twice = Outcome([&] { system.CreateDevice(*info); });
    EXPECT_TRUE(StartsWith(twice, "LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Failure opening device due to "
                                  "device already being open (System, CreateDevice; GenTL::IFOpenDevice); "))
        << twice;
    EXPECT_TRUE(device->IsConnected()); // the first device is untouched

    EXPECT_EQ(Outcome([&] { system.DestroyDevice(nullptr); }),
              "InvalidArgumentException: Device is null (System, DestroyDevice)");
    session.Destroy(device);
    Quarn::IDevice* again = session.Create(*info);
    EXPECT_NE(again->GetNodeMap(), nullptr);

    Quarn::DeviceInfo elsewhere = *info;
    Quarn::DeviceInfoAccess::Record(elsewhere).interfaceMacAddress ^= 1;
    EXPECT_EQ(Outcome([&] { system.CreateDevice(elsewhere); }),
              "LogicalErrorException: Camera Interface not found (System, CreateDevice)");
    EXPECT_EQ(Outcome([&] { system.GetTLInterfaceNodeMap(elsewhere); }),
              "LogicalErrorException: Camera Interface not found (System, GetTLInterfaceNodeMap)");
}

class CountingCallback : public Quarn::IDisconnectCallback {
public:
    void OnDeviceDisconnected(Quarn::IDevice* device) override
    {
        connectedAtCall = device->IsConnected();
        ++calls;
    }
    std::atomic<int> calls{0};
    std::atomic<bool> connectedAtCall{true};
};

quarn::sim::SimulatorConfig OneSecondHeartbeat()
{
    quarn::sim::SimulatorConfig config = SimConfig();
    config.heartbeatTimeoutMs = 1000;
    return config;
}

// The simulator's camera (by default with a one-second heartbeat), opened with
// control and watched by a disconnect callback.
struct WatchedCamera {
    explicit WatchedCamera(const std::string& prefix, const quarn::sim::SimulatorConfig& config = OneSecondHeartbeat())
        : session(prefix, 1)
    {
        camera = &session.StartSimulator(0, config);
        system = &session.OpenSystem();
        device = session.DiscoverAndCreate(kSimSerial);
        if (device != nullptr)
            system->RegisterDeviceDisconnectCallback(device, &callback);
    }

    CountingCallback callback;  // outlives the session, which ends the watch
    SdkNetworkSession session;
    quarn::sim::CameraSimulator* camera = nullptr;
    Quarn::ISystem* system = nullptr;
    Quarn::IDevice* device = nullptr;
};

TEST_F(SystemNetworkTest, TheDisconnectCallbackFiresWhenTheCameraGoesSilent)
{
    WatchedCamera watched("quarn-sdk-system-disconnect");
    ASSERT_NE(watched.device, nullptr);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(watched.callback.calls, 0);

    watched.camera->Faults().Silence(1000000);
    ASSERT_TRUE(sdk_test::WaitUntil([&] { return watched.callback.calls == 1; }, 8s));
    EXPECT_FALSE(watched.callback.connectedAtCall);
    EXPECT_FALSE(watched.device->IsConnected());

    // The silence outlasted the camera's heartbeat timeout: it dropped our
    // control, so the device stays disconnected while it stays open.
    watched.camera->Faults().Clear();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(watched.callback.calls, 1);
    EXPECT_FALSE(watched.device->IsConnected());
    watched.system->DeregisterDeviceDisconnectCallback(&watched.callback);
}

// A camera that drops the control (as after a pause of the holder longer than
// the heartbeat timeout) refuses the heartbeat: the device is then reported as
// one that went silent, so that the application's recovery runs.
TEST_F(SystemNetworkTest, ACameraThatDropsControlIsReportedDisconnectedAndOpensAgain)
{
    WatchedCamera watched("quarn-sdk-system-control-lost");
    ASSERT_NE(watched.device, nullptr);
    const auto writeWidth = [&](int64_t width) {
        return Outcome([&] { Quarn::SetNodeValue<int64_t>(watched.device->GetNodeMap(), "Width", width); });
    };
    EXPECT_EQ(writeWidth(320), "ok");

    watched.camera->DropControl();
    ASSERT_TRUE(sdk_test::WaitUntil([&] { return watched.callback.calls == 1; }, 8s));
    EXPECT_FALSE(watched.callback.connectedAtCall);
    EXPECT_FALSE(watched.device->IsConnected());
    const std::string refused = writeWidth(256);
    EXPECT_NE(refused.find("AccessException (GC_ERR_ACCESS_DENIED): Unable to write port: the camera refused the "
                           "command with GVCP status 0x8006 (GEV_STATUS_ACCESS_DENIED) (Port, Write; "
                           "GenTL::GCWritePort)"),
              std::string::npos)
        << refused;

    watched.system->DeregisterDeviceDisconnectCallback(&watched.callback);
    watched.session.Destroy(watched.device);
    watched.device = watched.session.DiscoverAndCreate(kSimSerial);
    ASSERT_NE(watched.device, nullptr);
    EXPECT_TRUE(watched.device->IsConnected());
    EXPECT_EQ(writeWidth(256), "ok");
    EXPECT_EQ(watched.camera->Registers().Peek(quarn::sim::feature::kWidth), 256u);
}

// Reads a register that no cache keeps every 200 ms until it is stopped, as an
// application does that polls a feature; failures are expected while the
// camera is silent.
class PollingReader {
public:
    explicit PollingReader(Quarn::IDevice* device)
        : m_thread([this, device] {
              while (m_reading) {
                  try {
                      Quarn::GetNodeValue<int64_t>(device->GetNodeMap(), "PayloadSize");
                  } catch (const GenICam_3_3_TAVIX::GenericException&) {
                  }
                  std::this_thread::sleep_for(200ms);
              }
          })
    {
    }
    ~PollingReader()
    {
        m_reading = false;
        m_thread.join();
    }

private:
    std::atomic<bool> m_reading{true};
    std::thread m_thread;
};

// The heartbeat's writes of its timeout register that reached the camera (the
// application's go as WRITEMEM), of one value when it is given.
size_t HeartbeatWrites(const quarn::sim::CameraSimulator& camera, std::optional<uint32_t> value = std::nullopt)
{
    size_t count = 0;
    for (const quarn::sim::RequestRecord& request : camera.Server().Requests()) {
        const std::vector<uint8_t>& bytes = request.datagram;
        if (request.command != quarn::sim::command::kWriteReg || bytes.size() < 16 || bytes[8] != 0 ||
            bytes[9] != 0 || bytes[10] != 0x09 || bytes[11] != 0x38)
            continue;
        const uint32_t written = uint32_t{bytes[12]} << 24 | uint32_t{bytes[13]} << 16 | uint32_t{bytes[14]} << 8 |
                                 bytes[15];
        count += !value || written == *value;
    }
    return count;
}

// A camera that stalls for less than its heartbeat timeout while the
// application reads from it is reported lost once the GVCP layer gives it up,
// and connected again once it accepts the heartbeat and still grants us
// control. A camera that restarted during the stall has dropped our control:
// it stays lost, also when it takes writes from an application without
// control.
TEST_F(SystemNetworkTest, ACameraAnsweringAgainAfterAStallIsConnectedAgainUnlessItRestarted)
{
    const struct {
        const char* name;
        bool restarts;
        bool writesNeedControl;
    } cases[] = {
        {"stall", false, true},
        {"restart", true, true},
        {"restart, writes taken from anyone", true, false},
    };
    constexpr uint32_t kHeartbeatTimeoutMs = 3000;
    constexpr auto kHeartbeatPeriod = std::chrono::milliseconds(kHeartbeatTimeoutMs / 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SdkNetworkSession session("quarn-sdk-system-stall", 1);
        quarn::sim::SimulatorConfig config = SimConfig();
        config.heartbeatTimeoutMs = kHeartbeatTimeoutMs;
        config.writesNeedControl = c.writesNeedControl;
        quarn::sim::CameraSimulator& camera = session.StartSimulator(0, config);
        Quarn::ISystem& system = session.OpenSystem();
        Quarn::IDevice* device = session.DiscoverAndCreate(kSimSerial);
        ASSERT_NE(device, nullptr);
        CountingCallback callback;
        system.RegisterDeviceDisconnectCallback(device, &callback);
        {
            PollingReader reader(device);
            camera.Faults().Silence(1000000);
            ASSERT_TRUE(sdk_test::WaitUntil([&] { return callback.calls == 1; }, 5s));
            EXPECT_FALSE(callback.connectedAtCall);
            if (c.restarts)
                camera.DropControl();
            camera.Faults().Clear();
            if (c.restarts) {
                // Two heartbeat passes reach the camera, and the poller looks after them.
                const size_t before = HeartbeatWrites(camera);
                ASSERT_TRUE(sdk_test::WaitUntil([&] { return HeartbeatWrites(camera) >= before + 2; }, 3 * kHeartbeatPeriod));
                std::this_thread::sleep_for(Quarn::DeviceCbManager::kPollPeriod + 200ms);
                EXPECT_FALSE(device->IsConnected());
                EXPECT_EQ(callback.calls, 1);
            } else {
                EXPECT_TRUE(sdk_test::WaitUntil([&] { return device->IsConnected(); }, 2 * kHeartbeatPeriod));
                EXPECT_TRUE(sdk_test::WaitUntil([&] { return callback.calls == 2; }, 2s));
                EXPECT_TRUE(callback.connectedAtCall);
                EXPECT_EQ(camera.Privilege().Expiries(), 0);
            }
        }
        system.DeregisterDeviceDisconnectCallback(&callback);
        EXPECT_EQ(callback.calls, c.restarts ? 1 : 2);
    }
}

// The heartbeat keeps to a heartbeat timeout that the application lowers from
// a long one, raised a moment before or found at the open: the camera, which
// drops our control and its stream when the timeout passes without a
// heartbeat, streams on for three times the short timeout with nothing else
// sent, and no loss is reported.
TEST_F(SystemNetworkTest, AHeartbeatTimeoutLoweredFromALongOneKeepsControlAndImages)
{
    constexpr uint32_t kLongMs = 20000;
    constexpr uint32_t kShortMs = 1000;
    const struct {
        const char* name;
        uint32_t atOpenMs;
        bool raisedFirst;
    } cases[] = {
        {"raised, then lowered", 3000, true},
        {"found long at the open, lowered right after it", kLongMs, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quarn::sim::SimulatorConfig config = SimConfig();
        config.heartbeatTimeoutMs = c.atOpenMs;
        config.frameRate = 10.0;
        WatchedCamera watched("quarn-sdk-system-lowered", config);
        Quarn::IDevice* device = watched.device;
        ASSERT_NE(device, nullptr);
        const quarn::sim::CameraSimulator& camera = *watched.camera;
        const auto setTimeout = [&](uint32_t timeoutMs) {
            Quarn::SetNodeValue<int64_t>(device->GetNodeMap(), "GevHeartbeatTimeout", timeoutMs);
        };
        if (c.raisedFirst) {
            setTimeout(kLongMs);
            // The heartbeat has read the long timeout and written it back.
            ASSERT_TRUE(sdk_test::WaitUntil([&] { return HeartbeatWrites(camera, kLongMs) > 0; }, 5s));
        }
        setTimeout(kShortMs);
        device->StartStream(4);

        // No wait for the next image outlasts the short timeout.
        std::string outcome = "ok";
        int images = 0;
        const auto end = std::chrono::steady_clock::now() + 3 * std::chrono::milliseconds(kShortMs);
        while (outcome == "ok" && std::chrono::steady_clock::now() < end) {
            outcome = Outcome([&] { device->RequeueBuffer(device->GetImage(kShortMs)); });
            images += outcome == "ok";
        }
        EXPECT_EQ(outcome, "ok") << "after " << images << " images";
        EXPECT_EQ(camera.Privilege().Expiries(), 0);
        EXPECT_TRUE(camera.Privilege().Primary().has_value());
        EXPECT_TRUE(device->IsConnected());
        EXPECT_EQ(watched.callback.calls, 0);
        watched.system->DeregisterDeviceDisconnectCallback(&watched.callback);
    }
}

// A camera killed while it streams is reported lost; its stop and its close
// then send each command once, so that an application recovering from the
// loss does not wait for every retry against a camera that is gone.
TEST_F(SystemNetworkTest, ALostCameraIsStoppedAndDestroyedWithinASecond)
{
    for (const bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "StopStream, then DestroyDevice" : "DestroyDevice");
        SdkNetworkSession session("quarn-sdk-system-lost-destroy", 1);
        quarn::sim::SimulatorConfig config = SimConfig();
        config.heartbeatTimeoutMs = 1000;
        quarn::sim::CameraSimulator& camera = session.StartSimulator(0, config);
        session.OpenSystem();
        Quarn::IDevice* device = session.DiscoverAndCreate(kSimSerial);
        ASSERT_NE(device, nullptr);
        device->StartStream(4);
        camera.Stop();
        ASSERT_TRUE(sdk_test::WaitUntil([&] { return !device->IsConnected(); }, 5s));
        if (stopFirst) {
            const auto stopping = std::chrono::steady_clock::now();
            try {
                device->StopStream();
            } catch (const GenICam_3_3_TAVIX::GenericException&) {
                // The camera's side of the stop fails; the host's side is done.
            }
            EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);
        }
        const auto destroying = std::chrono::steady_clock::now();
        session.Destroy(device);
        EXPECT_LT(std::chrono::steady_clock::now() - destroying, 1s);
    }
}

TEST_F(SystemNetworkTest, DestroyingADeviceEndsItsDisconnectWatch)
{
    SdkNetworkSession session("quarn-sdk-system-watch", 1);
    session.StartSimulator(0, SimConfig());
    Quarn::ISystem& system = session.OpenSystem();
    Quarn::IDevice* device = session.DiscoverAndCreate(kSimSerial);
    ASSERT_NE(device, nullptr);
    CountingCallback callback;
    system.RegisterDeviceDisconnectCallback(device, &callback);
    session.Destroy(device); // without deregistering first
    std::this_thread::sleep_for(700ms); // a pass that would have asked the destroyed device
    EXPECT_EQ(callback.calls, 0);
    // The registration went with the device: the callback object is free again.
    Quarn::IDevice* other = session.DiscoverAndCreate(kSimSerial);
    system.RegisterDeviceDisconnectCallback(other, &callback);
    system.DeregisterAllDeviceDisconnectCallbacks();
}

TEST_F(SystemNetworkTest, ADisconnectCallbackMayDestroyItsOwnDeviceAndAnotherAndTheCameraOpensAgainLater)
{
    sdk_test::DeadlockWatchdog watchdog("destroying devices from a disconnect callback", 120s);
    SdkNetworkSession session("quarn-sdk-system-cb-destroy", 2);
    quarn::sim::SimulatorConfig lostConfig = SimConfig("SIMLOST1");
    lostConfig.heartbeatTimeoutMs = 1000;
    quarn::sim::CameraSimulator& lostCamera = session.StartSimulator(0, lostConfig);
    quarn::sim::SimulatorConfig otherConfig = SimConfig("SIMOTHER");
    otherConfig.mac = 0x02005E000002;
    session.StartSimulator(1, otherConfig);
    Quarn::ISystem& system = session.OpenSystem();
    Quarn::IDevice* lost = session.DiscoverAndCreate("SIMLOST1");
    Quarn::IDevice* other = session.DiscoverAndCreate("SIMOTHER");
    ASSERT_TRUE(lost != nullptr && other != nullptr);

    class DestroyingCallback : public Quarn::IDisconnectCallback {
    public:
        explicit DestroyingCallback(SdkNetworkSession& session) : m_session(session) {}
        void OnDeviceDisconnected(Quarn::IDevice* device) override
        {
            m_session.Destroy(other);
            m_session.Destroy(device);
            ++calls;
        }
        Quarn::IDevice* other = nullptr;
        std::atomic<int> calls{0};

    private:
        SdkNetworkSession& m_session;
    } destroying(session);
    destroying.other = other;
    CountingCallback otherCallback;
    system.RegisterDeviceDisconnectCallback(lost, &destroying);
    system.RegisterDeviceDisconnectCallback(other, &otherCallback);

    lostCamera.Faults().Silence(1000000);
    ASSERT_TRUE(sdk_test::WaitUntil([&] { return destroying.calls == 1; }, 30s));
    EXPECT_EQ(otherCallback.calls, 0);

    lostCamera.Faults().Clear();
    Quarn::IDevice* again = session.DiscoverAndCreate("SIMLOST1");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->IsConnected());
    // The other device's registration went with it: its callback object is free again.
    system.RegisterDeviceDisconnectCallback(again, &otherCallback);
    system.DeregisterDeviceDisconnectCallback(&otherCallback);
    session.Destroy(again);
    session.CloseSystem();
    EXPECT_EQ(destroying.calls, 1);
}

TEST_F(SystemNetworkTest, ADestructionRefusedByTheStreamStopKeepsTheDisconnectCallbacks)
{
    SdkNetworkSession session("quarn-sdk-system-cb-kept", 1);
    Quarn::ISystem& system = session.OpenSystem();
    class UnstoppableDevice : public sdk_test::StubDevice {
    public:
        bool IsConnected() override { return true; }
        void StopStream() override { throw GenICam_3_3_TAVIX::AccessException("no control", "Test", 1); }
    } device;
    CountingCallback callback;
    system.RegisterDeviceDisconnectCallback(&device, &callback);
    EXPECT_THROW(system.DestroyDevice(&device), GenICam_3_3_TAVIX::AccessException);
    const std::string again = Outcome([&] { system.RegisterDeviceDisconnectCallback(&device, &callback); });
    EXPECT_EQ(again.rfind("LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Callback already registered", 0), 0u)
        << again;
    system.DeregisterDeviceDisconnectCallback(&callback);
}

TEST_F(SystemNetworkTest, ConfigurationFilesThatCannotBeUsedNeitherBlockNorGetLost)
{
    SdkNetworkSession session("quarn-sdk-system-files", 1);
    session.StartSimulator(0, SimConfig());
    for (const char* name : {"tavix_log.conf", "TavixGentl.cfg"})
        quarn::test::MakeHostileFile(quarn::test::HostileFile::Fifo, name, "", 0);
    const std::string malformed = R"({"SN1":{"StreamSelector":2},"SN2":{"StreamSelector":3},})";
    std::ofstream("persist.json") << malformed;
    {
        sdk_test::DeadlockWatchdog watchdog("OpenSystem and CloseSystem beside FIFOs", 60s);
        session.OpenSystem();
        Quarn::IDevice* device = session.DiscoverAndCreate(kSimSerial);
        ASSERT_NE(device, nullptr);
        session.Destroy(device);
        session.CloseSystem();
    }
    std::ifstream file("persist.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), malformed);
    for (const char* name : {"tavix_log.conf", "TavixGentl.cfg"})
        EXPECT_TRUE(std::filesystem::is_fifo(name)) << name;
}

} // namespace
