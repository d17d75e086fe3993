// The system module's action command on a host with two network interfaces,
// seen from the camera side by plain UDP listeners that count what arrives.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quarntl/GenTL.h"
#include "sim/GvcpProtocol.h"
#include "support/ConsumerSession.h"

namespace {

using namespace GenTL;

constexpr uint64_t kFireRegister = 0x4000;
constexpr uint64_t kDeviceKeyRegister = 0x4200;
constexpr uint64_t kTargetRegister = 0x4500;
// Reached through a route over link 1 only: neither link's subnet holds it.
constexpr const char* kRoutedAddress = "192.0.2.100";

uint32_t Dotted(const char* text)
{
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return ntohl(address.s_addr);
}

// Dotted decimal of an address in host byte order.
std::string DottedText(uint32_t address)
{
    const in_addr value{htonl(address)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

uint32_t BigEndian32(const uint8_t* bytes)
{
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

bool IsAction(const uint8_t* header)
{
    const uint16_t command = static_cast<uint16_t>((header[2] << 8) | header[3]);
    return header[0] == quarn::sim::kCommandKey && command == quarn::sim::command::kAction;
}

// A socket on the GVCP port of every address of one camera namespace, so that
// unicast, directed and limited broadcasts all reach it.
class ActionListener {
public:
    ActionListener(const quarn::test::TestNetwork& network, int link)
    {
        const auto inCamera = network.EnterCamera(link);
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(quarn::sim::kGvcpPort);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
        // Datagrams cross a veth pair in microseconds: this long a silence
        // means no further copy is on its way.
        const timeval quiet{0, 300000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
    }
    ~ActionListener() { ::close(m_fd); }
    ActionListener(const ActionListener&) = delete;
    ActionListener& operator=(const ActionListener&) = delete;

    bool Bound() const { return m_bound; }

    // The source addresses (first octet most significant) of the ACTION
    // commands with this device key that arrive before the line goes quiet.
    std::vector<uint32_t> Collect(uint32_t deviceKey) const
    {
        std::vector<uint32_t> sources;
        for (;;) {
            uint8_t bytes[600];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t size =
                ::recvfrom(m_fd, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (size < 0)
                return sources;
            if (size >= 20 && IsAction(bytes) && BigEndian32(bytes + 8) == deviceKey)
                sources.push_back(ntohl(from.sin_addr.s_addr));
        }
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};

class SystemActionNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        m_session.EnterTemporaryDirectory("quarn-action-net");
        quarn::test::TestNetwork& network = m_session.BuildNetwork(2);
        for (int link = 0; link < network.LinkCount(); ++link) {
            m_listeners.push_back(std::make_unique<ActionListener>(network, link));
            ASSERT_TRUE(m_listeners.back()->Bound()) << "link " << link;
        }
        // A camera behind a gateway: the host reaches it only through its route.
        const std::string gateway = network.Link(1).cameraAddress;
        ASSERT_EQ(network.RunInHost({"ip", "route", "add", std::string(kRoutedAddress) + "/32", "via", gateway})
                      .exitCode,
                  0);
        ASSERT_EQ(network.RunInCamera(1, {"ip", "addr", "add", std::string(kRoutedAddress) + "/32", "dev", "lo"})
                      .exitCode,
                  0);
        ASSERT_NO_FATAL_FAILURE(m_session.OpenLibrary());
        ASSERT_NO_FATAL_FAILURE(m_session.OpenSystem());
    }

    int32_t WriteSystemRegister(uint64_t address, uint64_t value)
    {
        size_t size = sizeof value;
        return GCWritePort(m_session.System(), address, &value, &size);
    }

    struct Fire {
        const char* what;
        uint32_t target;
        size_t expected[2];  // datagrams at the camera of link 0 and of link 1
    };

    // Fires each action and counts its datagrams at both cameras: a copy that
    // reaches a camera leaves from the host's address on the camera's own link.
    void FireEach(const std::vector<Fire>& fires)
    {
        const quarn::test::TestNetwork& network = m_session.Network();
        uint32_t deviceKey = 0x5A000000;
        for (const Fire& fire : fires) {
            SCOPED_TRACE(fire.what);
            ++deviceKey;  // tells this fire's datagrams from a late copy of the one before
            ASSERT_EQ(WriteSystemRegister(kDeviceKeyRegister, deviceKey), GC_ERR_SUCCESS);
            ASSERT_EQ(WriteSystemRegister(kTargetRegister, fire.target), GC_ERR_SUCCESS);
            ASSERT_EQ(WriteSystemRegister(kFireRegister, 1), GC_ERR_SUCCESS);
            for (int link = 0; link < network.LinkCount(); ++link) {
                const std::vector<uint32_t> sources = m_listeners[static_cast<size_t>(link)]->Collect(deviceKey);
                EXPECT_EQ(sources.size(), fire.expected[link]) << "at the camera of link " << link;
                for (const uint32_t source : sources)
                    EXPECT_EQ(DottedText(source), network.Link(link).hostAddress) << "at the camera of link " << link;
            }
        }
    }

    quarn::test::ConsumerSession m_session;
    std::vector<std::unique_ptr<ActionListener>> m_listeners;
};

TEST_F(SystemActionNetworkTest, OneFireReachesEachCameraOnceWhateverTheTarget)
{
    const quarn::test::TestNetwork& network = m_session.Network();
    const quarn::test::TestLink& link0 = network.Link(0);
    FireEach({
        {"unicast to the camera of link 0", link0.cameraAddressValue, {1, 0}},
        {"unicast to the camera of link 1", network.Link(1).cameraAddressValue, {0, 1}},
        {"directed broadcast of link 0", link0.hostAddressValue | ~link0.subnetMaskValue, {1, 0}},
        {"limited broadcast", 0xFFFFFFFFu, {1, 1}},
        {"routed beyond both subnets", Dotted(kRoutedAddress), {0, 1}},
    });
}

// The host also holds an address on link 1 in a /24 that encloses the
// subnets of both links: each camera is then in two of the host's networks,
// and a fire leaves from the narrower one, its own link's.
TEST_F(SystemActionNetworkTest, AFireLeavesFromTheNarrowestOfTheHostsNetworksThatHoldTheTarget)
{
    const quarn::test::TestNetwork& network = m_session.Network();
    const quarn::test::TestLink& link0 = network.Link(0);
    const quarn::test::TestLink& link1 = network.Link(1);
    ASSERT_EQ(network.RunInHost({"ip", "addr", "add", link1.AddressInSubnet(5) + "/24", "dev", link1.hostInterface})
                  .exitCode,
              0);
    FireEach({
        {"unicast to the camera of link 0", link0.cameraAddressValue, {1, 0}},
        {"unicast to the camera of link 1", link1.cameraAddressValue, {0, 1}},
        {"directed broadcast of link 0", link0.hostAddressValue | ~link0.subnetMaskValue, {1, 0}},
    });
}

} // namespace
