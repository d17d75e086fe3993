/*
 * These tests build real networks of namespaces and check them from outside: datagrams cross the
 * links, `ip` output shows names and addresses, and signals probe for processes. Sockets are
 * created inside a namespace and used after the guard has ended, so one thread can hold both ends
 * of a link. Tests of clean-up collect names or process IDs while a network exists and look for
 * them again once it is gone. Each test skips itself when namespaces cannot be created.
 */
#include "support/TestNetwork.h"

#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarn::test {
namespace {

// Owns one IPv4 datagram socket. The lambdas below return it as a temporary, which C++17
// constructs directly in the caller's variable, so no copy is made and the descriptor is closed
// once.
class UdpSocket {
public:
    UdpSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        // One second at most per receive, so a lost datagram becomes a failed expectation instead
        // of a hanging test.
        timeval timeout{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~UdpSocket() { close(fd_); }
    int Fd() const { return fd_; }

private:
    int fd_;
};

sockaddr_in Address(const std::string& dotted, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, dotted.c_str(), &address.sin_addr);
    return address;
}

// Matches any part of the listing, so a prefix such as "quarn-<pid>-" finds every namespace name
// that process left.
bool NamespaceListed(const std::string& name) {
    const CommandResult list = RunCommand({"ip", "netns", "list"});
    return list.output.find(name) != std::string::npos;
}

// Sends a datagram from a host namespace to the camera address of the link; the
// source address (host byte order) with which it arrived there, 0 when it did not.
uint32_t PingCamera(const TestNetwork& network, int link, int host) {
    // Incremented before use: the first call binds 40001 and each later call takes a fresh port.
    static uint16_t port = 40000;
    const TestLink& where = network.Link(link);
    // A socket belongs to the namespace its creating thread was in.
    UdpSocket receiver = [&] {
        auto inCamera = network.EnterCamera(link);
        return UdpSocket();
    }();
    const sockaddr_in bound = Address(where.cameraAddress, ++port);
    // The guard is gone, but the socket still belongs to the camera namespace, where this address
    // is local.
    if (bind(receiver.Fd(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) return 0;
    UdpSocket sender = [&] {
        auto inHost = network.EnterHost(host);
        return UdpSocket();
    }();
    const char payload[] = "ping";
    // The size counts the terminating zero, 5 bytes in all, which lets the receiver compare the
    // buffer as a C string. The sender is unbound, so the kernel picks the source address from the
    // route in its namespace.
    if (sendto(sender.Fd(), payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) !=
        static_cast<ssize_t>(sizeof payload))
        return 0;
    char buffer[16] = {};
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t received =
        recvfrom(receiver.Fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    const bool arrived = received == static_cast<ssize_t>(sizeof payload) && std::string(buffer) == "ping";
    return arrived ? ntohl(from.sin_addr.s_addr) : 0;
}

TEST(TestNetwork, DeliversDatagramsOnEachLinkAndRemovesEverything) {
    QUARN_REQUIRE_TEST_NETWORK();
    std::vector<std::string> names;
    pid_t spawned = -1;
    {
        // The inner scope makes the destructor run before the checks that follow it; names and
        // process ID are kept outside.
        TestNetwork network(2);
        names.push_back(network.HostNamespace());
        for (int i = 0; i < network.LinkCount(); ++i) {
            const TestLink& link = network.Link(i);
            names.push_back(link.cameraNamespace);
            EXPECT_LE(link.hostInterface.size(), 15u);
            EXPECT_LE(link.cameraInterface.size(), 15u);
            EXPECT_EQ(PingCamera(network, i, 0), link.hostAddressValue);
        }
        // Port 0 skips the readiness wait, since sleep binds no port. Its 30 seconds ensure that
        // it does not simply end by itself before the check.
        spawned = network.SpawnInCamera(1, {"sleep", "30"}, 0).Pid();
        for (const auto& name : names) EXPECT_TRUE(NamespaceListed(name)) << name;
    }
    for (const auto& name : names) EXPECT_FALSE(NamespaceListed(name)) << name;
    // Signal 0 delivers nothing and only tests whether the process ID exists. A zombie still
    // counts as existing, so the process must have been reaped as well as stopped.
    EXPECT_NE(kill(spawned, 0), 0) << "the spawned process outlived the network";
}

TEST(TestNetwork, AddedHostsReachTheCameraOfTheirLinkThroughABridge) {
    QUARN_REQUIRE_TEST_NETWORK();
    std::vector<std::string> names;
    {
        TestNetwork network(2);
        EXPECT_EQ(network.AddHost(1), 1);
        EXPECT_EQ(network.AddHost(1), 2);
        const TestLink& link = network.Link(1);
        EXPECT_LE(link.cameraInterface.size(), 15u);
        // Link 1 starts at .16: its own host is 16+1 = 17, the first added host 16+14 = 30, the
        // second 16+13 = 29.
        const struct {
            int host;
            const char* address;
        } hosts[] = {{0, "192.0.2.17"}, {1, "192.0.2.30"}, {2, "192.0.2.29"}};
        for (const auto& row : hosts) {
            SCOPED_TRACE(row.host);
            const uint32_t address = row.host == 0 ? link.hostAddressValue : network.Host(row.host).addressValue;
            EXPECT_EQ(row.host == 0 ? link.hostAddress : network.Host(row.host).address, row.address);
            EXPECT_EQ(PingCamera(network, 1, row.host), address);
            names.push_back(network.HostNamespace(row.host));
        }
        EXPECT_EQ(PingCamera(network, 0, 0), network.Link(0).hostAddressValue) << "the other link is as it was";
        const CommandResult addresses = network.RunInHost({"ip", "-o", "-4", "addr", "show"}, 2);
        EXPECT_NE(addresses.output.find("192.0.2.29/28"), std::string::npos) << addresses.output;
    }
    for (const auto& name : names) EXPECT_FALSE(NamespaceListed(name)) << name;
}

TEST(TestNetwork, AddressPlanGivesEachLinkItsOwnSubnet) {
    QUARN_REQUIRE_TEST_NETWORK();
    TestNetwork network(3);
    // Spare is n = 5 on each link, for link 2: 16*2+5 = 37.
    const struct {
        int link;
        const char* host;
        const char* camera;
        const char* spare;
    } expected[] = {{0, "192.0.2.1", "192.0.2.2", "192.0.2.5"},
                    {1, "192.0.2.17", "192.0.2.18", "192.0.2.21"},
                    {2, "192.0.2.33", "192.0.2.34", "192.0.2.37"}};
    for (const auto& row : expected) {
        const TestLink& link = network.Link(row.link);
        EXPECT_EQ(link.hostAddress, row.host);
        EXPECT_EQ(link.cameraAddress, row.camera);
        EXPECT_EQ(link.AddressInSubnet(5), row.spare);
        EXPECT_EQ(link.subnetMask, "255.255.255.240");
        const CommandResult addresses = network.RunInCamera(row.link, {"ip", "-o", "-4", "addr", "show"});
        EXPECT_NE(addresses.output.find(std::string(row.camera) + "/28"), std::string::npos) << addresses.output;
    }
    // 15 is the first value past the range; in a /28 it is the broadcast address.
    EXPECT_THROW(network.Link(0).AddressInSubnet(15), std::out_of_range);
}

TEST(TestNetwork, RemovesNamespacesLeftByACrashedProcess) {
    QUARN_REQUIRE_TEST_NETWORK();
    // A child builds a network and dies without cleaning up.
    const pid_t child = fork();
    if (child == 0) {
        new TestNetwork(1);  // never destroyed
        // Ends the child at once, without exit handlers or the rest of the test run it inherited
        // from the parent.
        _exit(0);
    }
    // Not reaped yet: while the child is a zombie its process ID is taken, so
    // that test processes running beside this one leave its namespaces alone.
    siginfo_t exited{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &exited, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(exited.si_code, CLD_EXITED);
    ASSERT_EQ(exited.si_status, 0);
    const std::string left = "quarn-" + std::to_string(child) + "-";
    // Must be read before waitpid frees the process ID, after which another test process may
    // remove the namespaces. The result is asserted only later, so that a failure here still
    // leaves the child reaped.
    const bool listed = NamespaceListed(left);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(listed);
    // Construction does the removal, and the child's ID no longer exists by now, so its namespaces
    // count as left behind.
    TestNetwork network(1);
    EXPECT_FALSE(NamespaceListed(left));
}

TEST(TestNetwork, SpawnReportsACameraThatNeverGetsReady) {
    QUARN_REQUIRE_TEST_NETWORK();
    TestNetwork network(1);
    try {
        // The shell prints and exits without binding the port; the short limit bounds the wait.
        // The exception must carry the output of the process.
        network.SpawnInCamera(0, {"sh", "-c", "echo no camera here; exit 3"}, 3956, std::chrono::milliseconds(500));
        FAIL() << "a process that never bound the port was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no camera here"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace quarn::test
