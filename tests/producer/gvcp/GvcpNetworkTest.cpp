// The GVCP layer against real peers in the test network: the Aravis fake
// camera and our simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "GvcpNetworkFixture.h"
#include "quarntl/GenTL.h"
#include "sim/GvcpProtocol.h"

namespace gvcptest {
namespace {

using GenTL::DiscoveredDevice;

// Runs the GVCP layer over a test network against two kinds of camera, our simulator and the
// Aravis fake camera. Each test builds the network, starts its cameras, and then calls EnterHost,
// which moves the thread into the host namespace and creates the layer used from there on.
// Interface and device handles go into the fixture's lists, so that TearDown can close devices
// before interfaces and interfaces before the layer. The GvcpPeer tests run one register and
// memory script against both cameras, while the other tests cover discovery, interface listing and
// address changes.
constexpr const char* kSimSerial = "SIM0001";
constexpr const char* kAravisSerial = "ARV0001";

// Counts equal serial and address pairs, so a camera that answered twice gives 2. The tests rely
// on this to tell one answer from two.
size_t CountOf(const std::vector<DiscoveredDevice>& found, const DiscoveredDevice& device)
{
    return static_cast<size_t>(std::count(found.begin(), found.end(), device));
}

quarn::sim::SimulatorConfig SimConfig()
{
    quarn::sim::SimulatorConfig config;
    config.serial = kSimSerial;
    return config;
}

TEST_F(GvcpNetwork, DiscoversSimulatorAndAravisOnTwoInterfacesByBroadcastAndUnicast)
{
    BuildNetwork(2);
    StartSimulator(0, SimConfig());
    m_network->SpawnAravisFakeCamera(1, kAravisSerial);
    EnterHost();
    void* simInterface = OpenInterface(0);
    void* aravisInterface = OpenInterface(1);
    ASSERT_TRUE(simInterface && aravisInterface);

    // The address in a discovered pair is in network byte order, which is why CameraAddress
    // applies htonl. GetDevIPAddress below is compared with the plain host-order value instead.
    const DiscoveredDevice sim{kSimSerial, CameraAddress(0)};
    const DiscoveredDevice aravis{kAravisSerial, CameraAddress(1)};
    const auto onSim = Discover(simInterface);
    const auto onAravis = Discover(aravisInterface);
    EXPECT_EQ(CountOf(onSim, sim), 1u);
    // A camera on the other link must not show up here, since discovery belongs to one interface
    // handle.
    EXPECT_EQ(CountOf(onSim, aravis), 0u);
    EXPECT_EQ(CountOf(onAravis, aravis), 1u);

    std::string model;
    EXPECT_EQ(m_layer->GetModelName(simInterface, kSimSerial, model), 0);
    EXPECT_EQ(model, "CamSim");
    long ip = 0;
    EXPECT_EQ(m_layer->GetDevIPAddress(aravisInterface, kAravisSerial, ip), 0);
    EXPECT_EQ(static_cast<uint32_t>(ip), m_network->Link(1).cameraAddressValue);

    // Unicast: the listed camera answers twice, an address without camera costs a budget.
    const uint32_t silent = htonl(m_network->Link(0).cameraAddressValue + 7);
    // Each interface gets its own camera's address, in the same byte order as the discovered pair.
    for (void* adapter : {simInterface, aravisInterface})
        EXPECT_EQ(m_layer->AddUnicastDiscoveryDevice(adapter, adapter == simInterface ? sim.second : aravis.second), 0);
    EXPECT_EQ(m_layer->AddUnicastDiscoveryDevice(simInterface, silent), 0);
    // Two answers are expected, one to the broadcast and one to the unicast request. The layer
    // reports both, so callers of GetDevices have to cope with duplicates.
    EXPECT_EQ(CountOf(Discover(simInterface, 300), sim), 2u);
    EXPECT_EQ(CountOf(Discover(aravisInterface, 300), aravis), 2u);

    // Unicast alone finds a camera whose broadcast answer is lost.
    m_simulators[0]->Faults().Silence(1, quarn::sim::command::kDiscovery);
    // With one discovery request left unanswered, the count drops from 2 to 1 instead of to 0.
    EXPECT_EQ(CountOf(Discover(simInterface, 300), sim), 1u);
}

// The hardware address of a host-side interface as 12 lower-case digits.
std::string HostMacDigits(const quarn::test::TestNetwork& network, const std::string& interfaceName)
{
    const std::string shown = network.RunInHost({"ip", "-o", "link", "show", "dev", interfaceName}).output;
    const size_t at = shown.find("link/ether ");
    // An interface without an Ethernet address gives an empty string, which the caller catches by
    // checking for 12 digits.
    if (at == std::string::npos)
        return {};
    std::string digits;
    // The marker text is 11 characters long and the address after it 17, as in aa:bb:cc:dd:ee:ff.
    // Dropping the 5 colons leaves 12 digits.
    for (char c : shown.substr(at + 11, 17)) {
        if (c != ':')
            digits += c;
    }
    return digits;
}

TEST_F(GvcpNetwork, ListsInterfacesWithIdsFromTheirHardwareAddress)
{
    BuildNetwork(1);
    const quarn::test::TestLink& link = m_network->Link(0);
    // Both addresses are added before EnterHost, so they exist when the layer lists the
    // interfaces. This one gives the adapter a second address, and the next one does the same for
    // loopback.
    ASSERT_EQ(m_network->RunInHost({"ip", "addr", "add", link.AddressInSubnet(5) + "/28", "dev", link.hostInterface})
                  .exitCode,
              0);
    ASSERT_EQ(m_network->RunInHost({"ip", "addr", "add", "127.0.0.2/8", "dev", "lo"}).exitCode, 0);
    const std::string mac = HostMacDigits(*m_network, link.hostInterface);
    ASSERT_EQ(mac.size(), 12u);
    EnterHost();

    std::vector<std::string> ids = {"kept"};
    ASSERT_EQ(m_layer->GetInterfaces(ids), 0);
    EXPECT_EQ(ids.front(), "kept");  // appended, not replaced
    const auto count = [&ids](const std::string& id) { return std::count(ids.begin(), ids.end(), id); };
    EXPECT_EQ(count(mac), 1);
    EXPECT_EQ(count(mac + ":1"), 1);  // the second address of the same adapter
    EXPECT_EQ(count("000000000000"), 1);  // 127.0.0.2 is listed, 127.0.0.1 is not
    EXPECT_EQ(count("000000000000:1"), 0);

    void* adapter = nullptr;
    std::string upper = mac;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // Identifiers are matched by exact case. A hardware address made of decimal digits alone has
    // no upper-case form, so the check is skipped then.
    if (upper != mac) {
        EXPECT_EQ(m_layer->OpenInterface(upper, &adapter), GenTL::GC_ERR_INVALID_ID);
    }
    ASSERT_EQ(m_layer->OpenInterface(mac, &adapter), 0);
    m_adapters.push_back(adapter);
    long number = 0;
    EXPECT_EQ(m_layer->GetIPAddress(adapter, number), 0);
    EXPECT_EQ(static_cast<uint32_t>(number), link.hostAddressValue);
    EXPECT_EQ(m_layer->GetSubnetMask(adapter, number), 0);
    // A /28 prefix sets the top 28 bits, which leaves the last four clear: 0xFFFFFFF0.
    EXPECT_EQ(static_cast<uint32_t>(number), 0xFFFFFFF0u);
    EXPECT_EQ(m_layer->GetMACAddress(adapter, number), 0);
    // The hardware address comes back as one 48-bit number, so long has to be wider than 32 bits
    // here.
    EXPECT_EQ(number, std::stol(mac, nullptr, 16));
    std::string id;
    EXPECT_EQ(m_layer->GetInterfaceId(adapter, id), 0);
    EXPECT_EQ(id, mac);
    uint16_t port = 0;
    EXPECT_EQ(m_layer->GetDevPort(adapter, port), 0);
    EXPECT_EQ(port, 3956);
    EXPECT_EQ(m_layer->GetPort(adapter, port), 0);
    // 3956 above is the GVCP port on the device side, while the handle's own port must lie in the
    // dynamic range, which starts at 49152.
    EXPECT_GE(port, 49152);
}

// The flag selects both the camera to start and the serial to open. The name becomes part of the
// test name, so it must be unique and made of letters, digits or underscores.
struct Peer {
    const char* name;
    bool aravis;
};

class GvcpPeer : public GvcpNetwork, public ::testing::WithParamInterface<Peer> {
protected:
    // Starts the camera chosen by the parameter before entering the host namespace, then opens it
    // by the matching serial. The result is null when no interface matches the link, so callers
    // must check it.
    void* OpenPeer()
    {
        BuildNetwork(1);
        if (GetParam().aravis)
            m_network->SpawnAravisFakeCamera(0, kAravisSerial);
        else
            StartSimulator(0, SimConfig());
        EnterHost();
        return OpenCamera(0, GetParam().aravis ? kAravisSerial : kSimSerial);
    }
};

TEST_P(GvcpPeer, RegisterAndMemoryRoundTrips)
{
    void* camera = OpenPeer();
    ASSERT_NE(camera, nullptr);
    constexpr uint32_t kControlPrivilege = 0x0A00;
    constexpr uint32_t kHeartbeatTimeout = 0x0938;
    constexpr uint32_t kUserDefinedName = 0x00E8;
    // This has to come first, because a device takes register writes from the application that
    // holds control.
    ASSERT_EQ(m_layer->WriteReg(camera, kControlPrivilege, 0x2), 0);  // control access
    ASSERT_EQ(m_layer->WriteReg(camera, kHeartbeatTimeout, 4321), 0);
    uint32_t value = 0;
    ASSERT_EQ(m_layer->ReadReg(camera, kHeartbeatTimeout, value), 0);
    EXPECT_EQ(value, 4321u);

    // The Aravis fake camera answers one register per READREG.
    const size_t count = GetParam().aravis ? 1 : 2;
    uint32_t block[2] = {};
    ASSERT_EQ(m_layer->ReadRegBlock(camera, kHeartbeatTimeout, block, count), 0);
    EXPECT_EQ(block[0], 4321u);
    uint32_t next = 0;
    ASSERT_EQ(m_layer->ReadReg(camera, kHeartbeatTimeout + 4, next), 0);
    // For Aravis one register was requested, so block[1] was not filled and there is nothing to
    // compare.
    if (count == 2) {
        EXPECT_EQ(block[1], next);
    }

    // WriteReg takes a host-order value, but here the caller must swap: 2500 is 0x09C4 and has to
    // lie in memory as 00 00 09 C4.
    const uint32_t words[1] = {htonl(2500)};  // block writes send words as they lie in memory
    ASSERT_EQ(m_layer->WriteRegBlock(camera, kHeartbeatTimeout, words, 1), 0);
    ASSERT_EQ(m_layer->ReadReg(camera, kHeartbeatTimeout, value), 0);
    EXPECT_EQ(value, 2500u);

    const char name[6] = {'l', 'e', 'f', 't', '-', '1'};  // 6 bytes: padded to 8 on the wire
    ASSERT_EQ(m_layer->WriteMem(camera, kUserDefinedName, name, sizeof(name)), 0);
    char back[7] = {};
    ASSERT_EQ(m_layer->ReadMem(camera, kUserDefinedName, back, 6), 0);
    EXPECT_EQ(std::string(back, 6), std::string(name, 6));

    char url[64] = {};
    // Reading one byte less than the zeroed buffer keeps a terminator at the end, whatever the
    // camera returns.
    ASSERT_EQ(m_layer->ReadMem(camera, 0x0200, url, sizeof(url) - 1), 0);
    std::string text(url);
    std::transform(text.begin(), text.end(), text.begin(), ::tolower);
    // Searching backwards from position 0 can match only at the start of the text. The text was
    // lowered first because the case of the prefix may differ between cameras.
    EXPECT_EQ(text.rfind("local:", 0), 0u) << url;
    EXPECT_EQ(m_layer->WriteReg(camera, kControlPrivilege, 0), 0);  // release

    // The host adapter's hardware address is found from the device handle as well.
    long adapterMac = 0;
    // The two results start out different, so calls that left them untouched could not pass as
    // equal.
    long deviceMac = -1;
    EXPECT_EQ(m_layer->GetMACAddress(m_adapters.back(), adapterMac), 0);
    EXPECT_EQ(m_layer->GetMACAddress(camera, deviceMac), 0);
    EXPECT_EQ(deviceMac, adapterMac);

    bool connected = true;
    EXPECT_EQ(m_layer->IsConnected(camera, connected), 0);
    EXPECT_FALSE(connected);  // only the device module marks it connected
}

INSTANTIATE_TEST_SUITE_P(Peers, GvcpPeer, ::testing::Values(Peer{"simulator", false}, Peer{"aravis", true}),
                         [](const ::testing::TestParamInfo<Peer>& info) { return std::string(info.param.name); });

TEST_F(GvcpNetwork, ForceIpMovesTheSimulatorAndTickFrequencyIsRead)
{
    BuildNetwork(1);
    quarn::sim::SimulatorConfig config = SimConfig();
    config.mac = 0x0030530A1B2C;
    // The value needs more than 32 bits, so losing the high register would read back as 125.
    config.tickFrequency = (1ULL << 32) + 125;
    auto& simulator = StartSimulator(0, config);
    EnterHost();
    void* adapter = OpenInterface(0);
    ASSERT_NE(adapter, nullptr);
    Discover(adapter);
    uint64_t frequency = 0;
    EXPECT_EQ(m_layer->GetTimestampTickFrequency(adapter, kSimSerial, frequency), 0);
    EXPECT_EQ(frequency, (1ULL << 32) + 125);
    EXPECT_EQ(m_layer->GetTimestampTickFrequency(adapter, "sim0001", frequency), GenTL::GC_ERR_INVALID_ID);

    const uint32_t newAddress = m_network->Link(0).cameraAddressValue + 7;
    // Another camera's MAC: nobody answers.
    EXPECT_EQ(m_layer->ForceIP(adapter, 0x0030, 0x530A1B2D, newAddress, m_network->Link(0).subnetMaskValue, 0),
              GenTL::GC_ERR_TIMEOUT);
    EXPECT_EQ(m_layer->ForceIP(adapter, 0x0030, 0x530A1B2C, newAddress, m_network->Link(0).subnetMaskValue, 0), 0);
    EXPECT_EQ(simulator.CurrentIp(), newAddress);
    const auto requests = simulator.Server().Requests();
    // The search runs from the back to find the accepted request, not the earlier one sent for the
    // other hardware address.
    const auto forceIp = std::find_if(requests.rbegin(), requests.rend(),
                                      [](const auto& r) { return r.command == quarn::sim::command::kForceIp; });
    ASSERT_NE(forceIp, requests.rend());
    // The length field 0x38 is 56, which with the 8-byte header makes the 64 bytes set below. The
    // request identifier is copied from the logged request, and the gateway in the last four bytes
    // stays zero.
    std::vector<uint8_t> expected = {0x42, 0x11, 0x00, 0x04, 0x00, 0x38, 0, 0, 0x00, 0x00, 0x00, 0x30,
                                     0x53, 0x0A, 0x1B, 0x2C};
    expected.resize(64, 0);
    expected[6] = static_cast<uint8_t>(forceIp->requestId >> 8);
    expected[7] = static_cast<uint8_t>(forceIp->requestId);
    for (int i = 0; i < 4; ++i) {
        // The shift takes the highest byte first: 24, 16, 8, then 0. The new address starts at
        // byte 28 and the mask at byte 44.
        expected[28 + i] = static_cast<uint8_t>(newAddress >> (24 - 8 * i));
        expected[44 + i] = static_cast<uint8_t>(m_network->Link(0).subnetMaskValue >> (24 - 8 * i));
    }
    EXPECT_EQ(forceIp->datagram, expected);
    const auto discovery = std::find_if(requests.begin(), requests.end(),
                                        [](const auto& r) { return r.command == quarn::sim::command::kDiscovery; });
    ASSERT_NE(discovery, requests.end());
    EXPECT_EQ(discovery->datagram, (std::vector<uint8_t>{0x42, 0x11, 0x00, 0x02, 0x00, 0x00,
                                                         static_cast<uint8_t>(discovery->requestId >> 8),
                                                         static_cast<uint8_t>(discovery->requestId)}));
    EXPECT_EQ(discovery->requestId, 2);  // the interface handle's first identifier
    const auto found = Discover(adapter);
    EXPECT_EQ(CountOf(found, {kSimSerial, htonl(newAddress)}), 1u);

    void* camera = nullptr;
    // The adapter is already open, so the device is opened directly and added to the list by hand
    // for TearDown to close.
    ASSERT_EQ(m_layer->OpenDevice(adapter, kSimSerial, &camera), 0);
    m_devices.push_back(camera);
    uint32_t value = 0;
    EXPECT_EQ(m_layer->ReadReg(camera, 0x0024, value), 0);  // current IP register
    EXPECT_EQ(value, newAddress);
}

} // namespace
} // namespace gvcptest
