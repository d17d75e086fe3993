/*
 * Builds networks of veth pairs between a host namespace and one namespace per camera, by feeding
 * batches of commands to ip. The constructor first clears namespaces left by dead processes, then
 * derives names from the process ID and a counter, and builds; if that throws, it tears down what
 * was made. AddHost later attaches further hosts, which turns the camera's end of the link into a
 * bridge. Programs run inside a namespace through a descriptor of it that the forked child enters.
 * createdNamespaces_, links_, hosts_ and processes_ record what exists, and TearDown works from
 * them, processes first.
 */
#include "support/TestNetwork.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <utility>

namespace quarn::test {
namespace {

// Tells apart the networks of one process; the process ID in the names tells apart those of
// different processes.
std::atomic<unsigned> g_networkCounter{0};

// Writes the number in base 36, last digit first, each put in front of the others: 32768 becomes
// "pa8". The loop body runs before its test, so 0 gives "0". The short form matters because Linux
// limits interface names to 15 characters, and these also hold a two-letter prefix, the counter
// and an index.
std::string ToBase36(unsigned long value) {
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string text;
    do {
        text.insert(text.begin(), digits[value % 36]);
        value /= 36;
    } while (value != 0);
    return text;
}

std::string Dotted(uint32_t value) {
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
           std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

// Build cuts this /24 into /28 subnets, one per link, so there is room for 16 links.
constexpr uint32_t kTestNetBase = (192u << 24) | (0u << 16) | (2u << 8);  // 192.0.2.0

CommandResult RunInNamespace(const std::string& name, const std::vector<std::string>& argv) {
    const int fd = open(TestNetwork::NamespacePath(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return CommandResult{-1, "cannot open namespace " + name};
    CommandResult result = RunCommand(argv, fd);
    // The child has its own copy of the descriptor, so closing it here doesn't affect the command.
    close(fd);
    return result;
}

// Turns a failed batch into an exception that carries ip's output and the commands, since the
// caller would otherwise go on with a half-configured namespace.
void CheckedIpBatch(const std::string& ns, const std::vector<std::string>& lines) {
    const CommandResult result = RunIpBatch(ns, lines);
    if (result.exitCode == 0) return;
    std::string commands;
    for (const auto& line : lines) commands += "\n  " + line;
    throw std::runtime_error("ip -batch" + (ns.empty() ? std::string() : " in " + ns) + " failed (" +
                             std::to_string(result.exitCode) + "): " + result.output + "commands:" + commands);
}

// True when the interface of the namespace is up with a carrier.
bool LinkRunning(const std::string& ns, const std::string& interface) {
    int fd = -1;
    try {
        // A socket belongs to the namespace it was created in. The guard's scope ends right after
        // the socket call, which puts the thread back, yet the ioctl below still asks about the
        // interface in the other namespace.
        ScopedNetns inside(TestNetwork::NamespacePath(ns));
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    } catch (const std::exception&) {
        return false;
    }
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", interface.c_str());
    const bool running = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING);
    if (fd >= 0) close(fd);
    return running;
}

}  // namespace

std::string TestLink::AddressInSubnet(int n) const {
    // Host parts 0 and 15 are the subnet's own address and its broadcast address, which leaves 1
    // to 14. On the second link, n = 5 gives 192.0.2.21.
    if (n <= 0 || n >= 15) throw std::out_of_range("host part outside the /28 subnet");
    return Dotted((hostAddressValue & subnetMaskValue) + static_cast<uint32_t>(n));
}

TestNetwork::TestNetwork(int linkCount) {
    if (linkCount < 1 || linkCount > kMaxLinks) throw std::invalid_argument("link count out of range");
    // Must come before this network's names are created: on the first call, names with this
    // process's own ID count as leftovers and are removed.
    RemoveNamespacesOfDeadProcesses();
    const unsigned counter = g_networkCounter++;
    const pid_t pid = getpid();
    prefix_ = "quarn-" + std::to_string(pid) + "-" + std::to_string(counter);
    vethStem_ = ToBase36(static_cast<unsigned long>(pid)) + "-" + ToBase36(counter) + "-";
    try {
        Build(linkCount);
    } catch (...) {
        // The destructor doesn't run when the constructor throws, so the cleanup is called here.
        TearDown();
        throw;
    }
}

TestNetwork::~TestNetwork() { TearDown(); }

void TestNetwork::Build(int linkCount) {
    hostNamespace_ = prefix_ + "-host";
    for (int i = 0; i < linkCount; ++i) {
        TestLink link;
        link.cameraNamespace = prefix_ + "-cam" + std::to_string(i);
        link.hostInterface = "qh" + vethStem_ + std::to_string(i);
        link.cameraInterface = "qc" + vethStem_ + std::to_string(i);
        const uint32_t subnet = kTestNetBase + 16u * static_cast<uint32_t>(i);
        link.hostAddressValue = subnet + 1;
        link.cameraAddressValue = subnet + 2;
        link.subnetMaskValue = 0xFFFFFFF0u;
        link.hostAddress = Dotted(link.hostAddressValue);
        link.cameraAddress = Dotted(link.cameraAddressValue);
        link.subnetMask = Dotted(link.subnetMaskValue);
        link.broadcastAddress = Dotted(subnet + 15);
        links_.push_back(link);
    }
    // Every name is listed before anything is created, so that a failure half-way
    // through still removes whatever was made.
    createdNamespaces_.push_back(hostNamespace_);
    for (const TestLink& link : links_) createdNamespaces_.push_back(link.cameraNamespace);

    std::vector<std::string> root;
    // Namespaces come first in the batch because the link commands name them. Both veth ends are
    // created straight inside their namespaces, so they needn't be moved there afterwards.
    for (const auto& name : createdNamespaces_) root.push_back("netns add " + name);
    for (const TestLink& link : links_)
        root.push_back("link add " + link.hostInterface + " netns " + hostNamespace_ + " type veth peer name " +
                       link.cameraInterface + " netns " + link.cameraNamespace);
    CheckedIpBatch("", root);

    std::vector<std::string> host{"link set lo up"};
    for (const TestLink& link : links_) {
        host.push_back("addr add " + link.hostAddress + "/" + std::to_string(link.prefixLength) + " broadcast " +
                       link.broadcastAddress + " dev " + link.hostInterface);
        host.push_back("link set " + link.hostInterface + " up");
    }
    CheckedIpBatch(hostNamespace_, host);
    for (const TestLink& link : links_) {
        // A camera on a flat link answers any host address: everything is routed out of
        // its only interface, which also lets it answer after FORCEIP moved it elsewhere.
        CheckedIpBatch(link.cameraNamespace,
                       {"link set lo up",
                        "addr add " + link.cameraAddress + "/" + std::to_string(link.prefixLength) + " broadcast " +
                            link.broadcastAddress + " dev " + link.cameraInterface,
                        "link set " + link.cameraInterface + " up", "route add default dev " + link.cameraInterface});
    }
    // A veth end has a carrier only while its peer is up too, so the wait starts after both sides
    // have been configured.
    for (const TestLink& link : links_) {
        AwaitRunning(link.cameraNamespace, link.cameraInterface);
        AwaitRunning(hostNamespace_, link.hostInterface);
    }
    // An empty name means that the link has no bridge yet; AddHost tests for that.
    bridgedLinks_.assign(links_.size(), std::string());
}

// Polls every 2 ms for up to 5 seconds, because setting a link up doesn't mean that it already
// carries traffic.
void TestNetwork::AwaitRunning(const std::string& ns, const std::string& interface) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!LinkRunning(ns, interface)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("link " + interface + " in " + ns + " did not come up");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Moves the camera's address and route from its veth end onto a bridge that
// has that end as its first port.
void TestNetwork::BridgeCamera(int link) {
    TestLink& where = links_.at(static_cast<size_t>(link));
    const std::string bridge = "qb" + vethStem_ + std::to_string(link);
    // The address must leave the veth end before it is given to the bridge, since a bridge port no
    // longer handles IP itself. With forward_delay 0 the ports forward at once instead of first
    // going through the listening and learning delays. "route replace" works whether or not
    // flushing the address took the old default route with it.
    CheckedIpBatch(where.cameraNamespace,
                   {"link add " + bridge + " type bridge forward_delay 0", "addr flush dev " + where.cameraInterface,
                    "link set " + where.cameraInterface + " master " + bridge, "link set " + bridge + " up",
                    "addr add " + where.cameraAddress + "/" + std::to_string(where.prefixLength) + " broadcast " +
                        where.broadcastAddress + " dev " + bridge,
                    "route replace default dev " + bridge});
    // Recorded after the batch succeeded. From here on cameraInterface names the bridge, so
    // programs started later, such as the fake camera, use the interface that holds the address.
    bridgedLinks_.at(static_cast<size_t>(link)) = bridge;
    where.cameraInterface = bridge;
    AwaitRunning(where.cameraNamespace, bridge);
}

int TestNetwork::AddHost(int link) {
    const TestLink& where = Link(link);
    const int number = static_cast<int>(hosts_.size()) + 1;
    int onLink = 0;
    for (const TestHost& host : hosts_) onLink += host.link == link ? 1 : 0;
    TestHost host;
    host.link = link;
    host.hostNamespace = prefix_ + "-host" + std::to_string(number);
    host.interface = "qa" + vethStem_ + std::to_string(number);
    host.addressValue = (where.hostAddressValue & where.subnetMaskValue) + 14u - static_cast<uint32_t>(onLink);
    host.address = Dotted(host.addressValue);
    if (host.addressValue <= where.cameraAddressValue) throw std::out_of_range("no address left on the link");
    // The camera's single veth end can't take a second peer, so the first added host makes a
    // bridge necessary; later hosts on the link reuse it.
    if (bridgedLinks_.at(static_cast<size_t>(link)).empty()) BridgeCamera(link);
    const std::string port = "qp" + vethStem_ + std::to_string(number);
    // Listed before the batch runs, so that TearDown deletes the namespace even when a later step
    // throws.
    createdNamespaces_.push_back(host.hostNamespace);
    CheckedIpBatch("", {"netns add " + host.hostNamespace,
                        "link add " + host.interface + " netns " + host.hostNamespace + " type veth peer name " + port +
                            " netns " + where.cameraNamespace});
    const std::string& bridge = bridgedLinks_.at(static_cast<size_t>(link));
    // The far end of the new pair becomes another port of the camera's bridge and gets no address
    // of its own.
    CheckedIpBatch(where.cameraNamespace, {"link set " + port + " master " + bridge, "link set " + port + " up"});
    CheckedIpBatch(host.hostNamespace, {"link set lo up",
                                        "addr add " + host.address + "/" + std::to_string(where.prefixLength) +
                                            " broadcast " + where.broadcastAddress + " dev " + host.interface,
                                        "link set " + host.interface + " up"});
    AwaitRunning(host.hostNamespace, host.interface);
    // Added last, so a host whose set-up failed isn't counted when numbers and addresses are given
    // out.
    hosts_.push_back(host);
    return number;
}

// Also runs after a Build that stopped half-way, so the batches continue past commands that fail
// for things never created, and their results are ignored. The lists are emptied as it goes, which
// leaves nothing to do for a second call.
void TestNetwork::TearDown() noexcept {
    // Destroying the entries stops the programs, which would otherwise keep their namespaces
    // alive.
    processes_.clear();
    // The links go first: a thread still inside a namespace keeps it, and its veth end, alive.
    std::vector<std::string> links;
    // Deleting one end of a veth pair removes the other as well, so the host's ends are enough.
    for (const TestLink& link : links_) links.push_back("link del " + link.hostInterface);
    if (!links.empty()) RunIpBatch(hostNamespace_, links, true);
    for (const TestHost& host : hosts_) RunIpBatch(host.hostNamespace, {"link del " + host.interface}, true);
    hosts_.clear();
    std::vector<std::string> namespaces;
    for (auto it = createdNamespaces_.rbegin(); it != createdNamespaces_.rend(); ++it)
        namespaces.push_back("netns del " + *it);
    if (!namespaces.empty()) RunIpBatch("", namespaces, true);
    createdNamespaces_.clear();
    links_.clear();
}

// Finds leftovers by the process ID in their names: "quarn-1234-0-cam1" belongs to process 1234,
// as strtol starts after the prefix and stops at the next dash.
void TestNetwork::RemoveNamespacesOfDeadProcesses() {
    static std::mutex onlyOne;
    static bool firstInThisProcess = true;
    // Held until the removal is done: another thread's constructor waits here, so it can't create
    // namespaces while this process's own names still count as stale.
    std::lock_guard lock(onlyOne);
    // Before this process made any, names with its own process ID come from an earlier
    // process that had the same ID.
    const bool ownAreStale = std::exchange(firstInThisProcess, false);
    DIR* dir = opendir("/run/netns");
    if (dir == nullptr) return;
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("quarn-", 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + 6, nullptr, 10);
        // Signal 0 delivers nothing and just checks that the process exists. ESRCH alone means
        // that it is gone; a refusal with EPERM means that it is running. The test for a positive
        // ID keeps out names without a number, for which kill(0, ...) would address this process's
        // own group.
        const bool dead = pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        if (dead || (ownAreStale && pid == getpid())) stale.push_back(name);
    }
    closedir(dir);
    std::vector<std::string> removals;
    for (const auto& name : stale) removals.push_back("netns del " + name);
    if (!removals.empty()) RunIpBatch("", removals, true);
}

CommandResult TestNetwork::RunInCamera(int link, const std::vector<std::string>& argv) const {
    return RunInNamespace(Link(link).cameraNamespace, argv);
}

CommandResult TestNetwork::RunInHost(const std::vector<std::string>& argv, int host) const {
    return RunInNamespace(HostNamespace(host), argv);
}

// Starts a program in the camera's namespace and, unless readyUdpPort is 0, returns only once that
// port is bound. The returned reference stays usable while further programs are added, as the
// object lives on the heap, and ends with TearDown.
SpawnedProcess& TestNetwork::SpawnInCamera(int link, const std::vector<std::string>& argv, unsigned readyUdpPort,
                                           std::chrono::milliseconds readyTimeout) {
    const int fd = open(NamespacePath(Link(link).cameraNamespace).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open namespace " + Link(link).cameraNamespace);
    std::unique_ptr<SpawnedProcess> process;
    try {
        process = std::make_unique<SpawnedProcess>(argv, fd);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    if (readyUdpPort != 0 && !process->WaitForUdpPort(readyUdpPort, readyTimeout)) {
        // Stopped before its output is read, so that the message includes what the program wrote
        // while ending.
        process->Stop();
        throw std::runtime_error(argv[0] + " did not bind UDP port " + std::to_string(readyUdpPort) +
                                 "; its output: " + process->Output());
    }
    processes_.push_back(std::move(process));
    return *processes_.back();
}

SpawnedProcess& TestNetwork::SpawnAravisFakeCamera(int link, const std::string& serial) {
    return SpawnInCamera(link, {kAravisFakeCamera, "-i", Link(link).cameraInterface, "-s", serial});
}

// Decides once per process, and later calls reuse the answer and its reason. After the cheap
// checks it builds a real network with one link, because even root may be denied namespaces or
// veth pairs; the text of the exception then becomes the reason.
bool TestNetwork::Available(std::string* why) {
    static std::once_flag once;
    static bool available = false;
    static std::string reason;
    std::call_once(once, [] {
        if (geteuid() != 0) {
            reason = "needs root to create network namespaces and veth pairs";
            return;
        }
        if (FindExecutable("ip").empty()) {
            reason = "the `ip` command of iproute2 is not installed";
            return;
        }
        try {
            TestNetwork probe(1);
            available = true;
        } catch (const std::exception& e) {
            reason = e.what();
        }
    });
    if (!available && why != nullptr) *why = reason;
    return available;
}

}  // namespace quarn::test
