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

class UdpSocket {
public:
    UdpSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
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

bool NamespaceListed(const std::string& name) {
    const CommandResult list = RunCommand({"ip", "netns", "list"});
    return list.output.find(name) != std::string::npos;
}

TEST(TestNetwork, DeliversDatagramsOnEachLinkAndRemovesEverything) {
    QUARN_REQUIRE_TEST_NETWORK();
    std::vector<std::string> names;
    pid_t spawned = -1;
    {
        TestNetwork network(2);
        names.push_back(network.HostNamespace());
        for (int i = 0; i < network.LinkCount(); ++i) {
            const TestLink& link = network.Link(i);
            names.push_back(link.cameraNamespace);
            EXPECT_LE(link.hostInterface.size(), 15u);
            EXPECT_LE(link.cameraInterface.size(), 15u);

            // A socket belongs to the namespace its creating thread was in.
            UdpSocket receiver = [&] {
                auto inCamera = network.EnterCamera(i);
                return UdpSocket();
            }();
            const sockaddr_in bound = Address(link.cameraAddress, 40000);
            ASSERT_EQ(bind(receiver.Fd(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound), 0);
            UdpSocket hostSender = [&] {
                auto inHost = network.EnterHost();
                return UdpSocket();
            }();
            const sockaddr_in to = Address(link.cameraAddress, 40000);
            const char payload[] = "ping";
            ASSERT_EQ(sendto(hostSender.Fd(), payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&to),
                             sizeof to),
                      static_cast<ssize_t>(sizeof payload));
            char buffer[16] = {};
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            ASSERT_EQ(recvfrom(receiver.Fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength),
                      static_cast<ssize_t>(sizeof payload));
            EXPECT_STREQ(buffer, "ping");
            EXPECT_EQ(ntohl(from.sin_addr.s_addr), link.hostAddressValue);
        }
        spawned = network.SpawnInCamera(1, {"sleep", "30"}, 0).Pid();
        for (const auto& name : names) EXPECT_TRUE(NamespaceListed(name)) << name;
    }
    for (const auto& name : names) EXPECT_FALSE(NamespaceListed(name)) << name;
    EXPECT_NE(kill(spawned, 0), 0) << "the spawned process outlived the network";
}

TEST(TestNetwork, AddressPlanGivesEachLinkItsOwnSubnet) {
    QUARN_REQUIRE_TEST_NETWORK();
    TestNetwork network(3);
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
    EXPECT_THROW(network.Link(0).AddressInSubnet(15), std::out_of_range);
}

TEST(TestNetwork, RemovesNamespacesLeftByACrashedProcess) {
    QUARN_REQUIRE_TEST_NETWORK();
    // A child builds a network and dies without cleaning up.
    const pid_t child = fork();
    if (child == 0) {
        new TestNetwork(1);  // never destroyed
        _exit(0);
    }
    // Not reaped yet: while the child is a zombie its process ID is taken, so
    // that test processes running beside this one leave its namespaces alone.
    siginfo_t exited{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &exited, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(exited.si_code, CLD_EXITED);
    ASSERT_EQ(exited.si_status, 0);
    const std::string left = "quarn-" + std::to_string(child) + "-";
    const bool listed = NamespaceListed(left);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(listed);
    TestNetwork network(1);
    EXPECT_FALSE(NamespaceListed(left));
}

TEST(TestNetwork, SpawnReportsACameraThatNeverGetsReady) {
    QUARN_REQUIRE_TEST_NETWORK();
    TestNetwork network(1);
    try {
        network.SpawnInCamera(0, {"sh", "-c", "echo no camera here; exit 3"}, 3956, std::chrono::milliseconds(500));
        FAIL() << "a process that never bound the port was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no camera here"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace quarn::test
