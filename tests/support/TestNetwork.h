#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/ScopedNetns.h"
#include "support/Subprocess.h"

namespace quarn::test {

// One veth link between the host namespace and a camera namespace. Link i uses the
// subnet 192.0.2.(16 i)/28: the host end has .16i+1, the camera end .16i+2, and
// .16i+3 to .16i+14 are free for tests (FORCEIP targets, extra addresses; hosts
// added to the link take them from the top).
struct TestLink {
    std::string hostInterface;    // veth end in the host namespace
    std::string cameraInterface;  // veth end in the camera namespace
    std::string cameraNamespace;  // name as listed by `ip netns list`
    std::string hostAddress;      // dotted decimal
    std::string cameraAddress;
    std::string subnetMask;       // "255.255.255.240"
    std::string broadcastAddress;
    int prefixLength = 28;
    uint32_t hostAddressValue = 0;    // host byte order, first octet most significant
    uint32_t cameraAddressValue = 0;
    uint32_t subnetMaskValue = 0;

    // Address .16i+n of this link's subnet, 0 < n < 15.
    std::string AddressInSubnet(int n) const;
};

// A further host namespace on a link (TestNetwork::AddHost): its veth end and the
// camera's meet on a bridge in the camera namespace.
struct TestHost {
    int link = 0;
    std::string hostNamespace;  // name as listed by `ip netns list`
    std::string interface;      // its veth end
    std::string address;        // dotted decimal, in the link's subnet
    uint32_t addressValue = 0;  // host byte order, first octet most significant
};

// Typical end-to-end test:
//
//   QUARN_REQUIRE_TEST_NETWORK();                       // skips without root or netns support
//   quarn::test::TestNetwork network(2);                // host + two camera namespaces
//   auto simulator = quarn::sim::StartSimulator(network, 0);  // in-process camera on link 0
//   network.SpawnAravisFakeCamera(1, "ARV0001");        // external camera on link 1
//   auto inHost = network.EnterHost();                  // code under test runs here from now on
//
// A throw-away network of namespaces for one test: a "host" namespace holding one end
// of every veth pair and one "camera" namespace per pair. Names carry the process ID
// and a counter, so parallel test processes never collide. The destructor stops the
// processes spawned through it and removes every namespace and link, also when the
// test failed; namespaces left behind by crashed processes are removed on the next
// construction. Construction throws std::runtime_error when the set-up fails.
class TestNetwork {
public:
    static constexpr int kMaxLinks = 16;

    explicit TestNetwork(int linkCount = 1);
    ~TestNetwork();
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;

    // True when this process may create namespaces and veth pairs (root, iproute2,
    // kernel support); otherwise *why says what is missing. Probed once per process.
    static bool Available(std::string* why);

    int LinkCount() const { return static_cast<int>(links_.size()); }
    const TestLink& Link(int i) const { return links_.at(static_cast<size_t>(i)); }

    // Adds another host namespace on the link, so that the camera there is seen
    // by two (or more) hosts, as on a switch. The link's camera end moves onto
    // a bridge, which becomes the camera's interface (cameraInterface): add
    // hosts before starting the link's camera. The new host takes the address
    // .16i+14 of the link's subnet, the next one .16i+13, and so on. Returns
    // the host's number: 0 is the first host namespace, the one of every link.
    int AddHost(int link);
    const TestHost& Host(int host) const { return hosts_.at(static_cast<size_t>(host - 1)); }
    const std::string& HostNamespace(int host = 0) const {
        return host == 0 ? hostNamespace_ : Host(host).hostNamespace;
    }
    static std::string NamespacePath(const std::string& name) { return "/run/netns/" + name; }

    // Moves the calling thread into a host (or a camera) namespace until the guard
    // ends. Sockets and threads created meanwhile belong to that namespace for good.
    [[nodiscard]] ScopedNetns EnterHost(int host = 0) const { return ScopedNetns(NamespacePath(HostNamespace(host))); }
    [[nodiscard]] ScopedNetns EnterCamera(int link) const { return ScopedNetns(NamespacePath(Link(link).cameraNamespace)); }

    // Runs a command to completion in a camera (or host) namespace (e.g. {"ip", "addr", ...}).
    CommandResult RunInCamera(int link, const std::vector<std::string>& argv) const;
    CommandResult RunInHost(const std::vector<std::string>& argv, int host = 0) const;

    // Starts an external camera in a camera namespace and waits until it has bound
    // readyUdpPort there (0: do not wait). The process is stopped by the destructor;
    // throws std::runtime_error with the process output when it does not get ready.
    SpawnedProcess& SpawnInCamera(int link, const std::vector<std::string>& argv, unsigned readyUdpPort = 3956,
                                  std::chrono::milliseconds readyTimeout = std::chrono::seconds(10));

    // Starts the Aravis fake GigE Vision camera on the link's camera interface.
    SpawnedProcess& SpawnAravisFakeCamera(int link, const std::string& serial);

private:
    void Build(int linkCount);
    void BridgeCamera(int link);
    static void AwaitRunning(const std::string& ns, const std::string& interface);
    void TearDown() noexcept;
    static void RemoveNamespacesOfDeadProcesses();

    std::string prefix_;     // namespace names: quarn-<pid>-<counter>-...
    std::string vethStem_;   // veth names (at most 15 characters): q{h,c}<pid>-<counter>-<link>
    std::string hostNamespace_;
    std::vector<TestLink> links_;
    std::vector<TestHost> hosts_;           // the hosts added to links, host 1 first
    std::vector<std::string> bridgedLinks_;  // bridge name per link, empty while it has none
    std::vector<std::string> createdNamespaces_;
    std::vector<std::unique_ptr<SpawnedProcess>> processes_;
};

// Name of the Aravis fake camera executable.
inline constexpr const char* kAravisFakeCamera = "arv-fake-gv-camera-0.8";

}  // namespace quarn::test

// Skips the current test, with the reason, when the test network cannot be built.
#define QUARN_REQUIRE_TEST_NETWORK()                                                 \
    do {                                                                             \
        std::string quarnNetworkWhy_;                                                \
        if (!::quarn::test::TestNetwork::Available(&quarnNetworkWhy_))               \
            GTEST_SKIP() << "test network unavailable: " << quarnNetworkWhy_;        \
    } while (false)
