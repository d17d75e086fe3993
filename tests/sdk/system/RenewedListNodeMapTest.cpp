// The system renews its lists itself (UpdateDevices, GetInterfaces), without
// the node maps that show them: an interface map's device selector and the
// system map's interface selector then show the renewed list, each index its
// own entry, also where the map had read the list before.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Quarn/Library.h"
#include "sdk/SdkNetworkSession.h"

namespace {

const char kFirstSerial[] = "SIM00051";
const char kSecondSerial[] = "SIM00052";

quarn::sim::SimulatorConfig CameraConfig(const char* serial, uint64_t mac)
{
    quarn::sim::SimulatorConfig config;
    config.serial = serial;
    config.mac = mac;
    return config;
}

// Starts a camera in a further namespace on a link (TestNetwork::AddHost), so
// that a second camera answers on the interface of the link's own camera.
std::unique_ptr<quarn::sim::CameraSimulator> StartOnAddedHost(const quarn::test::TestNetwork& network, int host,
                                                              quarn::sim::SimulatorConfig config)
{
    const quarn::test::TestHost& where = network.Host(host);
    config.ip = where.addressValue;
    config.mask = network.Link(where.link).subnetMaskValue;
    config.changeAddress = quarn::sim::InterfaceAddressChanger(where.interface);
    const quarn::test::ScopedNetns inHost = network.EnterHost(host);
    auto camera = std::make_unique<quarn::sim::CameraSimulator>(std::move(config));
    camera->Start();
    return camera;
}

// (serial number, IPv4 address) of each camera
using Listing = std::vector<std::pair<std::string, int64_t>>;

// What the interface map shows at each value of its device selector, in the
// list's order, as a consumer lists it: the range first, then each index. The
// device ID is the serial number; a mismatch is a failure.
Listing ListedCameras(GenApi::INodeMap& map)
{
    GenApi::CIntegerPtr selector = map.GetNode("DeviceSelector");
    GenApi::CStringPtr serial = map.GetNode("DeviceSerialNumber");
    GenApi::CStringPtr id = map.GetNode("DeviceID");
    GenApi::CIntegerPtr ip = map.GetNode("GevDeviceIPAddress");
    Listing listed;
    const int64_t last = selector->GetMax();
    for (int64_t index = 0; index <= last; ++index) {
        selector->SetValue(index);
        listed.emplace_back(serial->GetValue().c_str(), ip->GetValue());
        EXPECT_EQ(std::string(id->GetValue().c_str()), listed.back().first) << "at index " << index;
    }
    return listed;
}

Listing Sorted(Listing listing)
{
    std::sort(listing.begin(), listing.end());
    return listing;
}

// The interface IDs of the system map, each read at its selector value, the
// range read first.
std::vector<std::string> InterfaceIds(GenApi::INodeMap& map)
{
    GenApi::CIntegerPtr selector = map.GetNode("InterfaceSelector");
    GenApi::CStringPtr id = map.GetNode("InterfaceID");
    std::vector<std::string> ids;
    const int64_t last = selector->GetMax();
    for (int64_t index = 0; index <= last; ++index) {
        selector->SetValue(index);
        ids.push_back(id->GetValue().c_str());
    }
    return ids;
}

std::set<std::string> AsSet(const std::vector<std::string>& texts)
{
    return {texts.begin(), texts.end()};
}

class RenewedListNodeMapTest : public testing::Test {
protected:
    void SetUp() override { QUARN_REQUIRE_TEST_NETWORK(); }
};

TEST_F(RenewedListNodeMapTest, TheInterfaceMapShowsTheCamerasOfEachDiscovery)
{
    sdk_test::SdkNetworkSession session("quarn-sdk-renewed-devices", 1);
    quarn::test::TestNetwork& network = session.Network();
    const int secondHost = network.AddHost(0); // before the link's camera starts
    quarn::sim::CameraSimulator& first = session.StartSimulator(0, CameraConfig(kFirstSerial, 0x02005E000051));
    Quarn::ISystem& system = session.OpenSystem();
    const std::optional<Quarn::DeviceInfo> firstInfo = quarn::test::RetryDiscovery(
        [&](uint64_t discoveryMs) { return session.Discover(kFirstSerial, discoveryMs); });
    ASSERT_TRUE(firstInfo.has_value());
    GenApi::INodeMap* map = system.GetTLInterfaceNodeMap(*firstInfo);
    ASSERT_NE(map, nullptr);
    const int64_t firstIp = network.Link(0).cameraAddressValue;
    const int64_t secondIp = network.Host(secondHost).addressValue;
    EXPECT_EQ(ListedCameras(*map), (Listing{{kFirstSerial, firstIp}}));
    GenApi::CIntegerPtr selector = map->GetNode("DeviceSelector");
    EXPECT_EQ(selector->GetMax(), 0);

    // A second camera on the same interface.
    const std::unique_ptr<quarn::sim::CameraSimulator> second =
        StartOnAddedHost(network, secondHost, CameraConfig(kSecondSerial, 0x02005E000052));
    ASSERT_TRUE(quarn::test::RetryDiscovery([&](uint64_t discoveryMs) {
        system.UpdateDevices(discoveryMs);
        return session.Find(kFirstSerial).has_value() && session.Find(kSecondSerial).has_value();
    }));
    ASSERT_EQ(system.GetTLInterfaceNodeMap(*firstInfo), map) << "the same interface, with what its map read before";
    EXPECT_EQ(selector->GetMax(), 1);
    EXPECT_EQ(Sorted(ListedCameras(*map)), (Listing{{kFirstSerial, firstIp}, {kSecondSerial, secondIp}}));
    EXPECT_EQ(selector->GetMax(), 1);

    // The first camera goes away; the selector still names the list's last
    // index, which the shorter list no longer has.
    first.Stop();
    ASSERT_TRUE(quarn::test::RetryDiscovery([&](uint64_t discoveryMs) {
        system.UpdateDevices(discoveryMs);
        return !session.Find(kFirstSerial).has_value() && session.Find(kSecondSerial).has_value();
    }));
    ASSERT_EQ(system.GetTLInterfaceNodeMap(*firstInfo), map);
    EXPECT_EQ(selector->GetMax(), 0);
    EXPECT_EQ(selector->GetValue(), 1);
    for (const char* feature : {"DeviceSerialNumber", "DeviceID", "GevDeviceIPAddress"})
        EXPECT_FALSE(GenApi::IsReadable(map->GetNode(feature))) << feature << ": the selector names no camera now";
    EXPECT_EQ(ListedCameras(*map), (Listing{{kSecondSerial, secondIp}}));
}

TEST_F(RenewedListNodeMapTest, TheSystemMapShowsTheInterfacesOfEachListing)
{
    sdk_test::SdkNetworkSession session("quarn-sdk-renewed-interfaces", 1);
    Quarn::ISystem& system = session.OpenSystem();
    GenApi::INodeMap* map = system.GetTLSystemNodeMap();
    ASSERT_NE(map, nullptr);
    const std::vector<std::string> before = InterfaceIds(*map);
    ASSERT_EQ(before.size(), system.GetInterfaces().size());
    GenApi::CIntegerPtr selector = map->GetNode("InterfaceSelector");
    const int64_t beforeMax = static_cast<int64_t>(before.size()) - 1;
    EXPECT_EQ(selector->GetMax(), beforeMax);

    // A further address of the link's adapter is a further interface.
    const quarn::test::TestLink& link = session.Network().Link(0);
    const std::string extra = link.AddressInSubnet(5) + "/" + std::to_string(link.prefixLength);
    ASSERT_EQ(session.Network().RunInHost({"ip", "addr", "add", extra, "dev", link.hostInterface}).exitCode, 0);
    ASSERT_EQ(system.GetInterfaces().size(), before.size() + 1);
    EXPECT_EQ(selector->GetMax(), beforeMax + 1);
    const std::vector<std::string> added = InterfaceIds(*map);
    EXPECT_EQ(added.size(), before.size() + 1);
    EXPECT_EQ(AsSet(added).size(), added.size()) << "each index its own interface";
    for (const std::string& id : before)
        EXPECT_EQ(AsSet(added).count(id), 1u) << id;
    EXPECT_EQ(selector->GetMax(), beforeMax + 1);

    // Gone again: the selector still names the list's last index.
    ASSERT_EQ(session.Network().RunInHost({"ip", "addr", "del", extra, "dev", link.hostInterface}).exitCode, 0);
    ASSERT_EQ(system.GetInterfaces().size(), before.size());
    EXPECT_EQ(selector->GetMax(), beforeMax);
    EXPECT_FALSE(GenApi::IsReadable(map->GetNode("InterfaceID"))) << "the selector names no interface now";
    EXPECT_EQ(AsSet(InterfaceIds(*map)), AsSet(before));
}

} // namespace
