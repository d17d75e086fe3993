/*
 * Drives a simulated GigE Vision camera over real UDP sockets and compares its answers byte for
 * byte with what the protocol asks. Fixture tests build a network, start a simulator on its link,
 * send GVCP datagrams through a test client and then check both the reply and the simulator's own
 * registers and records. State carries over between requests: control taken, registers written or
 * an address moved by one step decide the answer to the next, so the tables of steps depend on
 * their order. Separate tests cover external camera programs, two links side by side, and the
 * chunk data layout, which needs no network.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pugixml.hpp>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "sim/ChunkLayout.h"
#include "sim/GvspPackets.h"
#include "sim/SimulatorInNetwork.h"
#include "sim/WireBytes.h"
#include "support/TestNetwork.h"

namespace quarn::sim {
namespace {

using namespace std::chrono_literals;
using quarn::test::TestNetwork;
using Bytes = std::vector<uint8_t>;

// Splits at white space and reads each word as base 16, so "42 01" gives the two bytes 0x42 and
// 0x01. The cast keeps the low eight bits, hence one word per byte; a word that is not hexadecimal
// makes std::stoul throw.
Bytes Hex(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    for (std::string word; in >> word;) bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    return bytes;
}

// Leaves a blank after each byte, the last one included. Comparisons therefore pass both sides
// through this function, or use a literal that ends in a blank.
std::string ToHex(const Bytes& bytes) {
    std::string text;
    // Room for two digits, the blank and the terminating NUL.
    char word[4];
    for (uint8_t b : bytes) {
        std::snprintf(word, sizeof word, "%02X ", b);
        text += word;
    }
    return text;
}

uint32_t Ip(const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return ntohl(address.s_addr);
}

// Reads a big-endian word and gives 0 when fewer than four bytes remain at the offset, so a short
// acknowledge fails an expectation instead of being read past its end. Where 0 is itself the
// expected value, the size has to be checked separately.
uint32_t U32At(const Bytes& bytes, size_t offset) {
    return offset + 4 <= bytes.size() ? LoadU32(bytes.data() + offset) : 0;
}

// Cuts a fixed-width text field at its first NUL. A field filled to its full width has none;
// find() then returns npos and the whole width is kept. The caller must make sure that offset +
// width lies within the bytes, since nothing is checked here.
std::string TextAt(const Bytes& bytes, size_t offset, size_t width) {
    std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes.begin() + static_cast<std::ptrdiff_t>(offset + width));
    return text.substr(0, text.find('\0'));
}

// One datagram as the client saw it, with the sender's address in host byte order. The arrival
// time is taken after the datagram is read from the socket, so it can be later than the moment it
// reached the host, but not earlier.
struct Received {
    Bytes bytes;
    uint32_t from = 0;
    bool broadcast = false;  // arrived addressed to 255.255.255.255
    std::chrono::steady_clock::time_point arrival;
};

// A minimal GVCP application in the host namespace: one socket bound to the host
// address for sending and unicast answers, one wildcard socket on the same port for
// broadcast answers.
class TestClient {
public:
    // Both sockets are created inside the host namespace and stay tied to it, so the later calls
    // work whichever namespace the thread is in. The namespace is entered for the length of the
    // constructor.
    TestClient(const TestNetwork& network, int link) {
        auto inHost = network.EnterHost();
        const int on = 1;
        for (int& fd : fds_) {
            fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // Set on both sockets before either is bound, because the second bind uses a port that
            // the first socket already holds.
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            // Without this option the kernel refuses a send to 255.255.255.255.
            setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        }
        // Port 0 lets the kernel choose a free port, which getsockname reads back for the second
        // socket. Several clients can thus exist side by side, as the control privilege test
        // needs.
        sockaddr_in local = Address(network.Link(link).hostAddressValue, 0);
        socklen_t length = sizeof local;
        if (bind(fds_[0], reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            getsockname(fds_[0], reinterpret_cast<sockaddr*>(&local), &length) != 0)
            throw std::runtime_error("client bind failed");
        port_ = ntohs(local.sin_port);
        sockaddr_in any = Address(INADDR_ANY, port_);
        if (bind(fds_[1], reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
            throw std::runtime_error("client wildcard bind failed");
    }
    ~TestClient() {
        for (int fd : fds_) close(fd);
    }

    uint16_t Port() const { return port_; }

    // ASSERT_EQ returns from the enclosing function, so this one has to be void. A failed send is
    // recorded as a test failure but ends Send alone; the caller carries on.
    void Send(const Bytes& datagram, uint32_t to, uint16_t port = kGvcpPort) const {
        const sockaddr_in address = Address(to, port);
        ASSERT_EQ(sendto(fds_[0], datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                         sizeof address),
                  static_cast<ssize_t>(datagram.size()));
    }

    // Waits for one datagram on either socket. A timeout and a socket error both give nullopt, so
    // a test that expects silence cannot distinguish them.
    std::optional<Received> Receive(std::chrono::milliseconds timeout) const {
        pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        // When both sockets are readable the unicast one goes first, whatever the order of
        // arrival. The other datagram stays queued for the next call.
        const int index = (fds[0].revents & POLLIN) ? 0 : 1;
        Received received;
        // Larger than the biggest acknowledge these tests ask for, 548 bytes for a READMEM of 536.
        // The buffer is cut to the received length below, so size checks see the true datagram
        // size.
        received.bytes.resize(2048);
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(fds_[index], received.bytes.data(), received.bytes.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) return std::nullopt;
        received.bytes.resize(static_cast<size_t>(n));
        received.from = ntohl(from.sin_addr.s_addr);
        received.broadcast = index == 1;
        received.arrival = std::chrono::steady_clock::now();
        return received;
    }

    // Waits for up to `count` datagrams, at most `limit` in all.
    std::vector<Received> ReceiveCount(size_t count, std::chrono::milliseconds limit) const {
        std::vector<Received> all;
        // The deadline is fixed once and each wait gets what is left of it, so a series of
        // datagrams cannot stretch the limit. A count of 0 skips the loop and returns at once,
        // which the silence fault relies on.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (all.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than a millisecond left counts as 0 and ends the
            // wait.
            if (left.count() <= 0) break;
            if (auto one = Receive(left)) all.push_back(std::move(*one));
        }
        return all;
    }

    // Stays for the full window even after datagrams have arrived. That makes it the means to show
    // that nothing further comes, at the cost of the whole window on each call.
    std::vector<Received> ReceiveFor(std::chrono::milliseconds window) const {
        std::vector<Received> all;
        const auto end = std::chrono::steady_clock::now() + window;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            if (auto one = Receive(left)) all.push_back(std::move(*one));
        }
        return all;
    }

    // Returns the next datagram to arrive without comparing request IDs. An answer still on its
    // way from an earlier request would be taken for this one, so tests collect or wait out what
    // they provoked before they call it again.
    std::optional<Received> Transact(const Bytes& request, uint32_t to, std::chrono::milliseconds timeout = 1000ms) const {
        Send(request, to);
        return Receive(timeout);
    }

private:
    static sockaddr_in Address(uint32_t ip, uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(ip);
        address.sin_port = htons(port);
        return address;
    }

    // The order matters: Receive reports a datagram as broadcast when it came from index 1, the
    // wildcard socket.
    int fds_[2] = {-1, -1};
    uint16_t port_ = 0;
};

// Gives each test its own network with one link, and at most one simulator at a time on it.
class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUARN_REQUIRE_TEST_NETWORK();
        network_ = std::make_unique<TestNetwork>(1);
    }

    // The new simulator is started before the assignment destroys the one held so far. A test that
    // starts a second camera must therefore reset camera_ first, or both would exist on the same
    // link at once. The returned reference lasts until camera_ is reset or replaced.
    CameraSimulator& StartCamera(SimulatorConfig config = {}) {
        camera_ = StartSimulator(*network_, 0, std::move(config));
        return *camera_;
    }
    // The address the link was given, not the one the camera has now: a configured address or a
    // FORCEIP changes the camera but not this value.
    uint32_t CameraIp() const { return network_->Link(0).cameraAddressValue; }

    std::unique_ptr<TestNetwork> network_;
    std::unique_ptr<CameraSimulator> camera_;  // declared after the network: stopped first
};

// The eight header bytes are the key 0x42, the flags, the command, the length of what follows the
// header, and the request ID. Flag 0x01 asks for an acknowledge. ID 7 and address 0 give "42 01 00
// 80 00 04 00 07 00 00 00 00".
Bytes ReadRegRequest(uint16_t id, uint32_t address) {
    return WireWriter().U8(0x42).U8(0x01).U16(0x0080).U16(4).U16(id).U32(address).Take();
}

// One pair of address and value, hence the length 8. The command takes further pairs as well; the
// hand-written requests in the table of register commands use that.
Bytes WriteRegRequest(uint16_t id, uint32_t address, uint32_t value) {
    return WireWriter().U8(0x42).U8(0x01).U16(0x0082).U16(8).U16(id).U32(address).U32(value).Take();
}

// The count shares its word with 16 reserved bits in front of it. It has to be a multiple of 4 and
// at most 536, the largest read that fits in one acknowledge.
Bytes ReadMemRequest(uint16_t id, uint32_t address, uint16_t count) {
    return WireWriter().U8(0x42).U8(0x01).U16(0x0084).U16(8).U16(id).U32(address).U16(0).U16(count).Take();
}

TEST_F(SimulatorTest, DiscoveryAnswersBroadcastAndUnicastWithTheStandardLayout) {
    SimulatorConfig config;
    config.serial = "SERIAL-0123456789";  // 17 characters: the field keeps 16
    config.userName = "left camera";
    config.mac = 0x00305300ABCD;
    CameraSimulator& camera = StartCamera(config);
    TestClient client(*network_, 0);
    const struct {
        const char* name;
        const char* request;
        uint32_t to;
    } cases[] = {{"broadcast", "42 11 00 02 00 00 00 01", INADDR_BROADCAST},
                 {"unicast", "42 01 00 02 00 00 00 02", CameraIp()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ack = client.Transact(Hex(c.request), c.to);
        ASSERT_TRUE(ack.has_value());
        // 8 header bytes and a body of 248, the 0xF8 in the expected header. The offsets below
        // count from the start of the datagram, so each is 8 more than the offset in the body.
        ASSERT_EQ(ack->bytes.size(), 256u);
        EXPECT_EQ(ack->from, CameraIp());
        EXPECT_FALSE(ack->broadcast);
        const Bytes header(ack->bytes.begin(), ack->bytes.begin() + 8);
        // Character 22 is the last digit of the request text. Appended to "00 0" it turns into the
        // request ID, so the request that ends in 02 expects 00 02 in its answer.
        EXPECT_EQ(ToHex(header), ToHex(Hex("00 00 00 03 00 F8 00 0" + std::string(c.request).substr(22))));
        const Bytes& a = ack->bytes;
        EXPECT_EQ(U32At(a, 8), 0x00020000u) << "version 2.0";
        EXPECT_EQ(U32At(a, 12), 0x80000001u) << "device mode";
        // The MAC address fills the low six of eight bytes: its upper 16 bits stand at 18 and 19,
        // after two bytes that are skipped here, and the lower 32 bits follow.
        EXPECT_EQ(ToHex(Bytes(a.begin() + 18, a.begin() + 24)), "00 30 53 00 AB CD ");
        EXPECT_EQ(U32At(a, 24), 0x7u) << "IP configuration options";
        EXPECT_EQ(U32At(a, 28), 0x1u) << "current IP configuration";
        EXPECT_EQ(U32At(a, 44), CameraIp());
        EXPECT_EQ(U32At(a, 60), 0xFFFFFFF0u);
        EXPECT_EQ(TextAt(a, 80, 32), camera.Config().manufacturer);
        EXPECT_EQ(TextAt(a, 112, 32), camera.Config().model);
        EXPECT_EQ(TextAt(a, 144, 32), camera.Config().deviceVersion);
        // The 16 characters fill the field, so it holds no NUL and TextAt returns its full width.
        EXPECT_EQ(TextAt(a, 224, 16), "SERIAL-012345678");
        EXPECT_EQ(TextAt(a, 240, 16), "left camera");
    }
    EXPECT_EQ(camera.Server().RequestCount(command::kDiscovery), 2u);
}

TEST_F(SimulatorTest, CameraInAnotherSubnetBroadcastsItsDiscoveryAnswerWhenAllowed) {
    SimulatorConfig config;
    // With the mask ending in 240 this address lies in the block from .64 to .79, away from the
    // link's own subnet. That makes the flag in the request matter for how the answer travels.
    config.ip = Ip("192.0.2.70");
    config.mask = Ip("255.255.255.240");
    StartCamera(config);
    TestClient client(*network_, 0);
    // Without the flag the answer goes to the requester directly (the camera's on-link
    // route reaches it, as a camera on the same wire would).
    const struct {
        const char* request;
        bool broadcast;
    } cases[] = {{"42 11 00 02 00 00 00 01", true}, {"42 01 00 02 00 00 00 02", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // Both requests go out as broadcasts, so the flag is the one thing that differs between
        // the two cases. The first, with 0x11, must come back as a broadcast and the second, with
        // 0x01, as unicast.
        const auto ack = client.Transact(Hex(c.request), INADDR_BROADCAST, 500ms);
        ASSERT_TRUE(ack.has_value());
        EXPECT_EQ(ack->broadcast, c.broadcast);
        EXPECT_EQ(ack->from, Ip("192.0.2.70"));
        EXPECT_EQ(U32At(ack->bytes, 44), Ip("192.0.2.70"));
    }
}

// One camera, one application: each request and the acknowledge it must produce, in order.
TEST_F(SimulatorTest, RegisterAndMemoryCommandsGiveTheStandardAcknowledges) {
    StartCamera();
    TestClient client(*network_, 0);
    // 136 addresses of 4 bytes make 544, the 02 20 in the header, where 540 is the most a message
    // may carry. The ID 00 16 has to match the acknowledge in the table.
    std::string oversized = "42 01 00 80 02 20 00 16";  // READREG of 136 registers: 4 bytes too long
    for (int i = 0; i < 136; ++i) oversized += " 00 00 00 00";
    // An acknowledge holds the status, the command plus one, the body length and the request ID.
    // The steps build on each other: without control taken first the writes would be refused.
    // Width 0x100 and height 0x80 give 256 * 128 = 32768, the payload size 00 00 80 00 read next.
    // When a later register in a list fails, the reply keeps what came before: the values already
    // read, or for a write the index 1 of the failing pair.
    const struct {
        const char* what;
        const char* request;
        const char* ack;  // empty: no acknowledge may arrive
    } steps[] = {
        {"take control", "42 01 00 82 00 08 00 01 00 00 0A 00 00 00 00 02", "00 00 00 83 00 04 00 01 00 00 00 01"},
        {"read version", "42 01 00 80 00 04 00 02 00 00 00 00", "00 00 00 81 00 04 00 02 00 02 00 00"},
        {"read three registers", "42 01 00 80 00 0C 00 03 00 00 00 00 00 00 09 04 00 00 0A 00",
         "00 00 00 81 00 0C 00 03 00 02 00 00 00 00 00 01 00 00 00 02"},
        {"write width and height", "42 01 00 82 00 10 00 04 00 00 A0 00 00 00 01 00 00 00 A0 04 00 00 00 80",
         "00 00 00 83 00 04 00 04 00 00 00 02"},
        {"payload size follows", "42 01 00 80 00 04 00 05 00 00 A0 14", "00 00 00 81 00 04 00 05 00 00 80 00"},
        {"unmapped address", "42 01 00 80 00 04 00 06 00 00 0F FC", "80 03 00 81 00 00 00 06"},
        {"values before a failure", "42 01 00 80 00 08 00 07 00 00 00 00 00 00 0F FC",
         "80 03 00 81 00 04 00 07 00 02 00 00"},
        {"misaligned address", "42 01 00 80 00 04 00 08 00 00 00 02", "80 05 00 81 00 00 00 08"},
        {"read-only second write", "42 01 00 82 00 10 00 09 00 00 A0 08 00 00 00 04 00 00 00 00 00 00 00 01",
         "80 04 00 83 00 04 00 09 00 00 00 01"},
        {"write-only register", "42 01 00 80 00 04 00 0A 00 00 09 0C", "80 06 00 81 00 00 00 0A"},
        {"read memory", "42 01 00 84 00 08 00 0B 00 00 00 48 00 00 00 08",
         "00 00 00 85 00 0C 00 0B 00 00 00 48 51 75 61 72 6E 20 54 65"},
        {"write memory", "42 01 00 86 00 08 00 0C 00 00 00 E8 63 61 6D 31", "00 00 00 87 00 04 00 0C 00 00 00 04"},
        {"memory written", "42 01 00 84 00 08 00 0D 00 00 00 E8 00 00 00 04",
         "00 00 00 85 00 08 00 0D 00 00 00 E8 63 61 6D 31"},
        {"count not a multiple of 4", "42 01 00 84 00 08 00 0E 00 00 00 48 00 00 00 06",
         "80 02 00 85 00 04 00 0E 00 00 00 48"},
        {"count beyond one message", "42 01 00 84 00 08 00 0F 00 01 00 00 00 00 02 1C",
         "80 02 00 85 00 04 00 0F 00 01 00 00"},
        {"largest read", "42 01 00 84 00 08 00 10 00 01 00 00 00 00 02 18", nullptr},
        {"unknown command", "42 01 00 42 00 00 00 11", "80 01 00 43 00 00 00 11"},
        {"no acknowledge asked", "42 00 00 82 00 08 00 12 00 00 A0 0C 00 00 00 06", ""},
        {"unacknowledged write done", "42 01 00 80 00 04 00 13 00 00 A0 0C", "00 00 00 81 00 04 00 13 00 00 00 06"},
        {"length beyond the datagram", "42 01 00 80 00 08 00 14 00 00 00 00", "80 0E 00 81 00 00 00 14"},
        {"longer than one message", oversized.c_str(), "80 0E 00 81 00 00 00 16"},
        {"not a GVCP command", "43 01 00 80 00 04 00 15 00 00 00 00", ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The null check has to stand before the dereference, as one step has no expected text. A
        // step that must stay silent uses up its whole timeout, so it gets the shorter one.
        const auto ack = client.Transact(Hex(step.request), CameraIp(), step.ack && !*step.ack ? 200ms : 1000ms);
        if (step.ack == nullptr) {  // only the size is known: 536 bytes of the description
            ASSERT_TRUE(ack.has_value());
            // Header, the address echoed back, and the data. The length in the header leaves the
            // header itself out: 4 + 536 = 540, or 0x21C.
            EXPECT_EQ(ack->bytes.size(), 8u + 4u + 536u);
            EXPECT_EQ(ToHex(Bytes(ack->bytes.begin(), ack->bytes.begin() + 8)), ToHex(Hex("00 00 00 85 02 1C 00 10")));
        } else if (*step.ack == '\0') {
            EXPECT_FALSE(ack.has_value());
        } else {
            ASSERT_TRUE(ack.has_value());
            EXPECT_EQ(ToHex(ack->bytes), ToHex(Hex(step.ack)));
        }
    }
}

// Returns the content of an archive that holds exactly one entry. An unreadable archive, another
// number of entries or a short read gives an empty string.
std::string Unzip(const Bytes& archive) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads straight from the caller's bytes, which
    // must outlive the open archive.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    std::string content;
    if (zip != nullptr && zip_get_num_entries(zip, 0) == 1) {
        zip_stat_t stat;
        zip_stat_index(zip, 0, 0, &stat);
        // The size here is the uncompressed one, so a complete read returns exactly that many
        // bytes, and anything else clears the result.
        content.resize(stat.size);
        zip_file_t* file = zip_fopen_index(zip, 0, 0);
        if (file == nullptr || zip_fread(file, content.data(), content.size()) != static_cast<zip_int64_t>(stat.size))
            content.clear();
        if (file) zip_fclose(file);
    }
    // An opened archive owns its source, and closing it releases both. The source is freed by hand
    // only when opening failed; doing both would free it twice.
    if (zip) zip_close(zip);
    else if (source) zip_source_free(source);
    zip_error_fini(&error);
    return content;
}

// Reads a URL register and the file it points at, the way a producer would.
std::pair<std::string, Bytes> FetchDescription(const TestClient& client, uint32_t camera, uint32_t urlRegister) {
    uint16_t id = 100;
    const auto urlAck = client.Transact(ReadMemRequest(id++, urlRegister, 512), camera);
    // A full answer is the 8-byte header, the 4-byte address and the 512 bytes of the register.
    // Otherwise both results are empty; later failures still return the URL, so the caller can
    // print it.
    if (!urlAck || urlAck->bytes.size() != 12 + 512) return {};
    const std::string url = TextAt(urlAck->bytes, 12, 512);
    // Local:<name>;<address>;<length>
    const size_t first = url.find(';'), second = url.find(';', first + 1);
    // rfind with position 0 tests whether the text starts with "Local:". Both semicolons have to
    // be present before the parts between them are cut out.
    if (url.rfind("Local:", 0) != 0 || first == std::string::npos || second == std::string::npos) return {url, {}};
    // Address and length are written in hexadecimal, so both conversions need base 16.
    const uint32_t address = static_cast<uint32_t>(std::stoul(url.substr(first + 1, second - first - 1), nullptr, 16));
    const size_t length = std::stoul(url.substr(second + 1), nullptr, 16);
    Bytes file;
    while (file.size() < length) {
        // READMEM wants a multiple of 4, so the rest is rounded up and then held to 512. A file of
        // 1001 bytes is read as 512 and then 492, since (489 + 3) & ~3 = 492.
        const uint16_t chunk = static_cast<uint16_t>(std::min<size_t>(512, (length - file.size() + 3) & ~size_t{3}));
        const auto ack = client.Transact(ReadMemRequest(id++, address + static_cast<uint32_t>(file.size()), chunk), camera);
        // The first word holds status 0 and the READMEM acknowledge command together, so one
        // comparison rejects both an error and a foreign answer.
        if (!ack || ack->bytes.size() != 12u + chunk || U32At(ack->bytes, 0) != 0x00000085) return {url, {}};
        file.insert(file.end(), ack->bytes.begin() + 12, ack->bytes.end());
    }
    // Drops the bytes read past the end by rounding up: 1004 read become the 1001 announced.
    // Without this the XML comparison or the zip reader would see extra bytes.
    file.resize(length);
    return {url, file};
}

TEST_F(SimulatorTest, UrlRegistersLeadToTheDescriptionPlainAndZipped) {
    for (DescriptionForm first : {DescriptionForm::kZipped, DescriptionForm::kPlain}) {
        SCOPED_TRACE(first == DescriptionForm::kZipped ? "zipped first" : "plain first");
        SimulatorConfig config;
        config.firstUrl = first;
        config.model = "CamSim \"A&B\" <2>";  // must come out escaped in the XML
        // The camera of the previous pass has to be gone before the next one starts on the same
        // link with the same address and port.
        camera_.reset();
        CameraSimulator& camera = StartCamera(config);
        TestClient client(*network_, 0);
        for (uint32_t urlRegister : {reg::kFirstUrl, reg::kSecondUrl}) {
            const auto [url, file] = FetchDescription(client, CameraIp(), urlRegister);
            ASSERT_FALSE(file.empty()) << url;
            const bool zipped = url.find(".zip;") != std::string::npos;
            // True when both sides agree: with the zipped form first, the first register names the
            // zip file and the second the plain one; with the plain form first it is the other way
            // round.
            EXPECT_EQ(zipped, (urlRegister == reg::kFirstUrl) == (first == DescriptionForm::kZipped)) << url;
            const std::string xml = zipped ? Unzip(file) : std::string(file.begin(), file.end());
            // Both routes must give the same text as the simulator holds in memory, which also
            // proves that reading in pieces and unzipping lost nothing.
            EXPECT_EQ(xml, camera.Description().xml);
            pugi::xml_document document;
            ASSERT_TRUE(document.load_string(xml.c_str())) << url;
            const auto root = document.child("RegisterDescription");
            // The parser resolves the escapes, so the attribute equals the raw model name only if
            // the quotes, the ampersand and the angle brackets were escaped properly.
            EXPECT_STREQ(root.attribute("ModelName").value(), camera.Config().model.c_str());
            for (const char* feature : {"Width", "Height", "PixelFormat", "PayloadSize", "AcquisitionStart"})
                EXPECT_TRUE(root.find_child_by_attribute("Name", feature)) << feature;
        }
    }
}

TEST_F(SimulatorTest, ControlPrivilegeGuardsWritesAndExpiresWithoutHeartbeat) {
    CameraSimulator& camera = StartCamera();
    TestClient primary(*network_, 0), other(*network_, 0);
    // The status is the upper half of the first word. No answer gives -1, which no 16-bit status
    // can equal, so a missing reply never passes for one.
    const auto status = [&](const TestClient& app, const Bytes& request) {
        const auto ack = app.Transact(request, CameraIp());
        return ack ? static_cast<int>(U32At(ack->bytes, 0) >> 16) : -1;
    };
    // Runs from top to bottom as one story, each step relying on the privilege the earlier ones
    // left. Control access keeps others from writing but lets them read; exclusive access refuses
    // their reads too. The last step shortens the heartbeat to 600 ms, which sets the scale for
    // the sleeps below.
    const struct {
        const char* what;
        const TestClient* app;
        Bytes request;
        int status;
    } steps[] = {
        {"write without control", &primary, WriteRegRequest(1, feature::kWidth, 320), status::kAccessDenied},
        {"take control", &primary, WriteRegRequest(2, reg::kControlPrivilege, ccp::kControl), 0},
        {"write with control", &primary, WriteRegRequest(3, feature::kWidth, 320), 0},
        {"other application writes", &other, WriteRegRequest(4, feature::kWidth, 64), status::kAccessDenied},
        {"other application takes control", &other, WriteRegRequest(5, reg::kControlPrivilege, ccp::kControl),
         status::kAccessDenied},
        {"other application reads", &other, ReadRegRequest(6, feature::kWidth), 0},
        {"exclusive access", &primary, WriteRegRequest(7, reg::kControlPrivilege, ccp::kExclusive), 0},
        {"other application may not read", &other, ReadRegRequest(8, feature::kWidth), status::kAccessDenied},
        {"back to control access", &primary, WriteRegRequest(9, reg::kControlPrivilege, ccp::kControl), 0},
        {"short heartbeat", &primary, WriteRegRequest(10, reg::kHeartbeatTimeout, 600), 0},
    };
    for (const auto& step : steps) EXPECT_EQ(status(*step.app, step.request), step.status) << step.what;
    // The other application's refused write of 64 must not have reached the register.
    EXPECT_EQ(camera.Registers().Peek(feature::kWidth), 320u);

    std::this_thread::sleep_for(300ms);  // within the heartbeat: a read keeps it alive
    EXPECT_EQ(status(primary, ReadRegRequest(11, reg::kControlPrivilege)), 0);
    // The two sleeps add up to 600 ms since the last write, which would reach the timeout. The
    // read between them restarts the count, so just 300 ms of silence have passed when the
    // privilege is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(camera.Privilege().Value(), ccp::kControl);
    EXPECT_EQ(camera.Privilege().Expiries(), 0);
    // Poke sets the registers from inside the process. It sends no command, so it neither needs
    // the privilege nor prolongs the heartbeat.
    camera.Registers().Poke(feature::kAcquisitionActive, 1);  // as after AcquisitionStart to a stream channel
    camera.Registers().Poke(reg::kStreamChannelPort, 50000);
    // Together with the 300 ms before it, this makes about a second of silence against a timeout
    // of 600 ms.
    std::this_thread::sleep_for(700ms);  // silent for longer than the heartbeat
    EXPECT_EQ(camera.Privilege().Value(), 0u);
    EXPECT_EQ(camera.Privilege().Expiries(), 1);
    EXPECT_EQ(camera.Registers().Peek(feature::kAcquisitionActive), 0u) << "the stream ends with the control";
    EXPECT_EQ(camera.Registers().Peek(reg::kStreamChannelPort), 0u);
    // Losing control by expiry must be felt by the former holder, and the next line shows that the
    // privilege is free for another application to take.
    EXPECT_EQ(status(primary, WriteRegRequest(12, feature::kWidth, 128)), status::kAccessDenied);
    EXPECT_EQ(status(other, WriteRegRequest(13, reg::kControlPrivilege, ccp::kControl)), 0);
    // With the heartbeat disabled the privilege outlasts any silence.
    EXPECT_EQ(status(other, WriteRegRequest(14, reg::kGvcpConfiguration, gvcpbit::kConfigHeartbeatDisable)), 0);
    // Longer than the 600 ms timeout, which is still in force as a register value. The privilege
    // therefore survives because of the disable bit, and the expiry count stays at 1.
    std::this_thread::sleep_for(900ms);
    EXPECT_EQ(camera.Privilege().Value(), ccp::kControl);
    EXPECT_EQ(camera.Privilege().Expiries(), 1);
    // A camera that drops control refuses its former holder.
    camera.DropControl();
    EXPECT_EQ(status(other, WriteRegRequest(15, feature::kWidth, 64)), status::kAccessDenied);
    // Reading stays open to anyone while no application holds exclusive access, so a former holder
    // can find out that its control is gone.
    EXPECT_EQ(status(other, ReadRegRequest(16, reg::kControlPrivilege)), 0);
    EXPECT_EQ(camera.Registers().Peek(reg::kControlPrivilege), 0u);
    EXPECT_FALSE(camera.Privilege().Primary().has_value());
}

TEST_F(SimulatorTest, ScriptedFaultsBendTheAcknowledges) {
    SimulatorConfig config;
    config.writesNeedControl = false;
    CameraSimulator& camera = StartCamera(config);
    TestClient client(*network_, 0);
    // Builds a fault aimed at READREG. The optional function fills in the fields that matter for
    // its kind; the others keep their defaults.
    const auto fault = [](FaultKind kind, std::function<void(Fault&)> set = {}) {
        Fault f;
        f.kind = kind;
        f.command = command::kReadReg;
        if (set) set(f);
        return f;
    };
    const char* answer = "00 00 00 81 00 04 00 07 00 02 00 00";  // READREG of the version with request ID 7
    // Lists the datagrams each fault must produce for the same request. Pending times appear as
    // milliseconds: 1000 is 00 00 03 E8 and 150 is 00 00 00 96. Three pending acknowledges 100 ms
    // apart put the last at about 200 ms, so 190 leaves a little slack. The replaced answer is
    // written with ID 0 and must arrive with the request's ID 7.
    const struct {
        const char* what;
        Fault fault;
        std::vector<const char*> acks;       // what arrives, in order
        std::chrono::milliseconds notBefore;  // the last one not earlier than this
    } cases[] = {
        {"silence", fault(FaultKind::kSilence), {}, 0ms},
        {"wrong request ID", fault(FaultKind::kWrongRequestId), {"00 00 00 81 00 04 00 08 00 02 00 00"}, 0ms},
        {"stale then right",
         fault(FaultKind::kWrongRequestId, [](Fault& f) { f.wrongId = 6, f.thenCorrectAck = true; }),
         {"00 00 00 81 00 04 00 06 00 02 00 00", answer}, 0ms},
        {"status", fault(FaultKind::kStatus, [](Fault& f) { f.status = status::kBusy; }), {"80 07 00 81 00 00 00 07"}, 0ms},
        {"status with the body", fault(FaultKind::kStatus, [](Fault& f) { f.status = 0x8003, f.keepBody = true; }),
         {"80 03 00 81 00 04 00 07 00 02 00 00"}, 0ms},
        {"short", fault(FaultKind::kShortAck, [](Fault& f) { f.length = 10; }), {"00 00 00 81 00 04 00 07 00 02"}, 0ms},
        {"duplicate", fault(FaultKind::kDuplicateAck), {answer, answer}, 0ms},
        {"delayed", fault(FaultKind::kDelayAck, [](Fault& f) { f.delay = 250ms; }), {answer}, 200ms},
        {"pending", fault(FaultKind::kPendingAck, [](Fault& f) { f.pendingMs = 1000, f.delay = 250ms; }),
         {"00 00 00 89 00 04 00 07 00 00 03 E8", answer}, 200ms},
        {"stream of pending acknowledges",
         fault(FaultKind::kPendingAck,
               [](Fault& f) { f.pendingMs = 150, f.pendingCount = 3, f.pendingInterval = 100ms, f.withholdAnswer = true; }),
         {"00 00 00 89 00 04 00 07 00 00 00 96", "00 00 00 89 00 04 00 07 00 00 00 96",
          "00 00 00 89 00 04 00 07 00 00 00 96"},
         190ms},
        {"replaced", fault(FaultKind::kReplaceAck, [](Fault& f) { f.rawAck = Hex("00 00 00 83 00 04 00 00 00 00 00 01"); }),
         {"00 00 00 83 00 04 00 07 00 00 00 01"}, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        camera.Faults().Add(c.fault);
        Fault other = c.fault;
        other.command = command::kWriteReg;  // a fault for another command leaves READREG alone
        camera.Faults().Add(other);
        const auto start = std::chrono::steady_clock::now();
        client.Send(ReadRegRequest(7, reg::kVersion), CameraIp());
        // For the silent case the count is 0 and this returns at once; the 150 ms window that
        // follows is what shows the silence.
        const auto acks = client.ReceiveCount(c.acks.size(), 2000ms);
        ASSERT_EQ(acks.size(), c.acks.size());
        EXPECT_TRUE(client.ReceiveFor(150ms).empty()) << "more acknowledges than expected";
        for (size_t i = 0; i < acks.size(); ++i) EXPECT_EQ(ToHex(acks[i].bytes), ToHex(Hex(c.acks[i]))) << i;
        if (c.notBefore.count() > 0) {
            // The answer leaves only after the delay; a pending acknowledge before it at once.
            EXPECT_GE(acks.back().arrival - start, c.notBefore);
            // With several datagrams the first must come before the delay is over. Otherwise a
            // camera that held back the pending acknowledge along with the answer would pass as
            // well.
            if (acks.size() > 1) {
                EXPECT_LT(acks.front().arrival - start, c.notBefore);
            }
        }
        // Removes the copy aimed at WRITEREG. No such command was sent, so it would otherwise stay
        // queued into the next case.
        camera.Faults().Clear();
        // The fault is used up: the next request gets the plain answer.
        const auto next = client.Transact(ReadRegRequest(7, reg::kVersion), CameraIp());
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(ToHex(next->bytes), ToHex(Hex(answer)));
    }
}

TEST_F(SimulatorTest, SilenceCountsRequestsAndDelayedAnswerArrivesLate) {
    SimulatorConfig config;
    config.writesNeedControl = false;
    CameraSimulator& camera = StartCamera(config);
    TestClient client(*network_, 0);
    camera.Faults().Silence(3, command::kReadReg);
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_FALSE(client.Transact(ReadRegRequest(9, reg::kVersion), CameraIp(), 150ms)) << attempt;
    EXPECT_TRUE(client.Transact(ReadRegRequest(9, reg::kVersion), CameraIp()));
    // Requests are counted even when a fault swallows their answer: three silent attempts and the
    // one that got through.
    EXPECT_EQ(camera.Server().RequestCount(command::kReadReg), 4u);

    // A delayed answer does not hold up the next command: it arrives after it.
    Fault delay;
    delay.kind = FaultKind::kDelayAck;
    delay.command = command::kReadReg;
    delay.delay = 300ms;
    camera.Faults().Add(delay);
    client.Send(ReadRegRequest(20, reg::kVersion), CameraIp());
    client.Send(ReadRegRequest(21, reg::kVersion), CameraIp());
    // The window has to outlast the 300 ms delay, or the late answer would be missed.
    const auto acks = client.ReceiveFor(500ms);
    ASSERT_EQ(acks.size(), 2u);
    // The low half of the second header word is the request ID. Request 21 was sent second but is
    // answered first.
    EXPECT_EQ(U32At(acks[0].bytes, 4) & 0xFFFF, 21u);
    EXPECT_EQ(U32At(acks[1].bytes, 4) & 0xFFFF, 20u);
}

// The body has 56 bytes: two unused, the MAC split into its upper 16 and lower 32 bits, then
// address, mask and gateway, each after 12 bytes of padding. The MAC 0x02005E0000AA is sent as
// 0x0200 and 0x5E0000AA. Flags 0x11 ask for an acknowledge and allow it as a broadcast.
Bytes ForceIpRequest(uint16_t id, uint64_t mac, uint32_t ip, uint32_t mask) {
    return WireWriter()
        .U8(0x42).U8(0x11).U16(0x0004).U16(56).U16(id)
        .U16(0).U16(static_cast<uint16_t>(mac >> 32)).U32(static_cast<uint32_t>(mac))
        .Zeros(12).U32(ip).Zeros(12).U32(mask).Zeros(12).U32(0)
        .Take();
}

TEST_F(SimulatorTest, ForceIpMovesTheCameraInterface) {
    const uint64_t mac = 0x02005E0000AA;
    SimulatorConfig config;
    config.mac = mac;
    const struct {
        const char* what;
        uint64_t mac;
        const char* ip;
        const char* mask;
        bool answered;
        bool broadcastAck;  // the new address is outside the application's subnet
        const char* addressAfter;
    } cases[] = {
        {"another camera's MAC", 0x02005E0000AB, "192.0.2.9", "255.255.255.240", false, false, "192.0.2.2"},
        {"same subnet", mac, "192.0.2.9", "255.255.255.240", true, false, "192.0.2.9"},
        {"other subnet", mac, "192.0.2.130", "255.255.255.192", true, true, "192.0.2.130"},
        {"0.0.0.0 keeps the address", mac, "0.0.0.0", "0.0.0.0", true, true, "192.0.2.130"},
    };
    CameraSimulator& camera = StartCamera(config);
    TestClient client(*network_, 0);
    uint16_t id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes request = ForceIpRequest(id, c.mac, Ip(c.ip), Ip(c.mask));
        ASSERT_EQ(request.size(), 64u);
        // Moving the address runs `ip` three times: slow under sanitizers and load.
        const auto ack = client.Transact(request, INADDR_BROADCAST, c.answered ? 3000ms : 500ms);
        ASSERT_EQ(ack.has_value(), c.answered);
        if (ack) {
            EXPECT_EQ(ToHex(ack->bytes), ToHex(WireWriter().U32(0x00000005).U16(0).U16(id).Take()));
            EXPECT_EQ(ack->from, Ip(c.addressAfter)) << "answered from the new address";
            EXPECT_EQ(ack->broadcast, c.broadcastAck);
        }
        EXPECT_EQ(camera.CurrentIp(), Ip(c.addressAfter));
        // Looks at the interface itself, since a matching register alone would not prove that the
        // address moved. The slash in the search text ends the address, so a longer one that
        // starts alike cannot match.
        const auto shown = network_->RunInCamera(0, {"ip", "-o", "-4", "addr", "show"});
        EXPECT_NE(shown.output.find(std::string("inet ") + c.addressAfter + "/"), std::string::npos) << shown.output;
        ++id;
    }
    // Discovery now reports the new address; the old one is gone.
    const auto discovery = client.Transact(Hex("42 11 00 02 00 00 00 20"), INADDR_BROADCAST);
    ASSERT_TRUE(discovery.has_value());
    EXPECT_EQ(U32At(discovery->bytes, 44), Ip("192.0.2.130"));
    EXPECT_TRUE(discovery->broadcast);
    // CameraIp() still gives the link's first address, which the camera has left, so a request
    // sent there must stay unanswered.
    EXPECT_FALSE(client.Transact(ReadRegRequest(21, reg::kVersion), CameraIp(), 200ms));
}

TEST_F(SimulatorTest, ActionHonoursDeviceKeyGroupKeyAndMask) {
    SimulatorConfig config;
    config.writesNeedControl = false;
    CameraSimulator& camera = StartCamera(config);
    TestClient client(*network_, 0);
    // Each action signal has its own group key and mask, 0x10 bytes apart. Signal 0 gets key 0x10
    // with mask 0x3, signal 1 key 0x20 with mask 0x4.
    for (const auto& [address, value] : std::vector<std::pair<uint32_t, uint32_t>>{
             {reg::kActionDeviceKey, 0x11223344}, {reg::kActionGroupKey0, 0x10}, {reg::kActionGroupMask0, 0x3},
             {reg::kActionGroupKey0 + 0x10, 0x20}, {reg::kActionGroupMask0 + 0x10, 0x4}})
        ASSERT_TRUE(client.Transact(WriteRegRequest(1, address, value), CameraIp()));
    // The timestamp runs at the default of 1,000,000,000 ticks a second, so this lies 60 seconds
    // ahead and cannot fall into the past during the test.
    const uint64_t future = camera.Timestamp() + 60'000'000'000ull;
    // A signal fires when the device key and group key are equal and the two masks share a bit:
    // 0x3 & 0x1 matches, 0x3 & 0x4 does not. Without a match the camera sends nothing. An action
    // whose time has passed still fires but is acknowledged with the late status.
    const struct {
        const char* what;
        uint32_t deviceKey, groupKey, groupMask;
        std::optional<uint64_t> time;
        int ackStatus;  // -1: no acknowledge
        uint32_t fired;
    } cases[] = {
        {"signal 0", 0x11223344, 0x10, 0x1, std::nullopt, 0, 0x1},
        {"signal 1", 0x11223344, 0x20, 0xFFFFFFFF, std::nullopt, 0, 0x2},
        {"wrong device key", 0x11223345, 0x10, 0x1, std::nullopt, -1, 0},
        {"wrong group key", 0x11223344, 0x30, 0x1, std::nullopt, -1, 0},
        {"mask misses", 0x11223344, 0x10, 0x4, std::nullopt, -1, 0},
        {"scheduled", 0x11223344, 0x10, 0x2, future, 0, 0x1},
        {"scheduled too late", 0x11223344, 0x10, 0x2, uint64_t{1}, status::kActionLate, 0x1},
    };
    uint16_t id = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WireWriter request;
        // Flag 0x80 announces a 64-bit action time after the three keys, which raises the body
        // from 12 to 20 bytes.
        request.U8(0x42).U8(c.time ? 0x81 : 0x01).U16(0x0100).U16(c.time ? 20 : 12).U16(id);
        request.U32(c.deviceKey).U32(c.groupKey).U32(c.groupMask);
        if (c.time) request.U64(*c.time);
        const auto ack = client.Transact(request.Take(), CameraIp(), c.ackStatus >= 0 ? 1000ms : 300ms);
        ASSERT_EQ(ack.has_value(), c.ackStatus >= 0);
        if (ack) {
            const Bytes expected = WireWriter().U16(static_cast<uint16_t>(c.ackStatus)).U16(0x0101).U16(0).U16(id).Take();
            EXPECT_EQ(ToHex(ack->bytes), ToHex(expected));
        }
        const auto actions = camera.Actions();
        ASSERT_FALSE(actions.empty());
        // A command that matched nothing is recorded too, with no fired signals. Comparing the ID
        // makes sure that the record belongs to this case and not to the one before.
        EXPECT_EQ(actions.back().requestId, id);
        EXPECT_EQ(actions.back().firedSignals, c.fired);
        EXPECT_EQ(actions.back().actionTime, c.time);
        ++id;
    }
}

TEST_F(SimulatorTest, PacketResendIsRecordedInBothFormsAndNotAnswered) {
    CameraSimulator& camera = StartCamera();
    TestClient client(*network_, 0);
    // The plain form carries the block ID in the body's first eight bytes, next to the stream
    // channel. With flag 0x10 that place is 0 and a 64-bit ID follows the packet range: 00 00 00
    // 01 and 00 00 00 05 make 0x100000005. The packet range is 10 to 12 in both.
    const struct {
        const char* request;
        uint64_t blockId;
        bool extended;
    } cases[] = {
        {"42 00 00 40 00 0C 00 31 00 00 00 05 00 00 00 0A 00 00 00 0C", 5, false},
        {"42 10 00 40 00 14 00 32 00 00 00 00 00 00 00 0A 00 00 00 0C 00 00 00 01 00 00 00 05", 0x100000005ull, true},
    };
    for (const auto& c : cases) EXPECT_FALSE(client.Transact(Hex(c.request), CameraIp(), 200ms)) << c.request;
    const auto resends = camera.Resends();
    // Stops the test here if a record is missing, because the loop below indexes both entries.
    ASSERT_EQ(resends.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(resends[i].blockId, cases[i].blockId);
        EXPECT_EQ(resends[i].extendedIds, cases[i].extended);
        EXPECT_EQ(resends[i].firstPacket, 10u);
        EXPECT_EQ(resends[i].lastPacket, 12u);
        EXPECT_EQ(resends[i].requestId, 0x31 + i);
    }
}

// A camera without packet resend says so in its GVCP capability register and
// refuses the command, resending nothing.
TEST_F(SimulatorTest, ACameraWithoutPacketResendSaysSoAndRefusesTheCommand) {
    SimulatorConfig config;
    config.packetResend = false;
    CameraSimulator& camera = StartCamera(config);
    TestClient client(*network_, 0);
    const auto capability = client.Transact(ReadRegRequest(1, reg::kGvcpCapability), CameraIp());
    ASSERT_TRUE(capability.has_value());
    ASSERT_EQ(capability->bytes.size(), 12u);
    EXPECT_EQ(U32At(capability->bytes, 8) & gvcpbit::kCapPacketResend, 0u);
    EXPECT_NE(U32At(capability->bytes, 8) & gvcpbit::kCapWriteMem, 0u) << "the other capabilities stay";
    // Sent with flag 0x01, unlike the requests of the previous test, so that the refusal comes
    // back as an acknowledge with a status that can be checked.
    const auto ack = client.Transact(Hex("42 01 00 40 00 0C 00 33 00 00 00 05 00 00 00 0A 00 00 00 0C"), CameraIp());
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(U32At(ack->bytes, 0) >> 16, status::kNotImplemented);
    EXPECT_TRUE(camera.Resends().empty());
}

// The peers that later tests talk to answer a broadcast discovery in the test network:
// the Aravis fake camera and the simulator run as its own program.
TEST(CameraPeers, AnswerDiscoveryInTheTestNetwork) {
    QUARN_REQUIRE_TEST_NETWORK();
    // The command lines depend on the link, so each peer holds a function that builds its own from
    // the interface name. The serial passed on the command line must return in the discovery
    // answer, which proves that this program replied.
    const struct {
        const char* name;
        std::function<std::vector<std::string>(const quarn::test::TestLink&)> command;
        const char* serial;
    } peers[] = {
        {quarn::test::kAravisFakeCamera,
         [](const quarn::test::TestLink& link) {
             return std::vector<std::string>{quarn::test::kAravisFakeCamera, "-i", link.cameraInterface, "-s", "QUARNARV"};
         },
         "QUARNARV"},
        {"quarn-camsim",
         [](const quarn::test::TestLink& link) {
             return std::vector<std::string>{QUARN_CAMSIM_PATH, "-i", link.cameraInterface, "-s", "CLI0042"};
         },
         "CLI0042"},
    };
    for (const auto& peer : peers) {
        SCOPED_TRACE(peer.name);
        // An empty link is enough here, as only the program's name, the first word, is looked at.
        if (quarn::test::FindExecutable(peer.command({})[0]).empty()) {
            // Marks the test as failed but lets the loop go on, so a missing program does not hide
            // the result of the other peer.
            ADD_FAILURE() << peer.name << " is not installed";
            continue;
        }
        // Built anew on each pass, so one peer cannot answer in the place of the other.
        TestNetwork network(1);
        network.SpawnInCamera(0, peer.command(network.Link(0)));
        TestClient client(network, 0);
        const auto ack = client.Transact(Hex("42 11 00 02 00 00 00 07"), INADDR_BROADCAST, 2000ms);
        ASSERT_TRUE(ack.has_value());
        ASSERT_EQ(ack->bytes.size(), 256u);
        EXPECT_EQ(ToHex(Bytes(ack->bytes.begin(), ack->bytes.begin() + 8)), "00 00 00 03 00 F8 00 07 ");
        EXPECT_EQ(U32At(ack->bytes, 44), network.Link(0).cameraAddressValue);
        EXPECT_EQ(TextAt(ack->bytes, 224, 16), peer.serial);
    }
}

}  // namespace
}  // namespace quarn::sim

namespace quarn::sim {
namespace {

// Two links, one simulator on each: a broadcast sent from a socket bound to one link's
// host address reaches only the camera on that link.
TEST(TwoLinks, BroadcastLeavesThroughTheInterfaceOfTheSourceAddress) {
    QUARN_REQUIRE_TEST_NETWORK();
    TestNetwork network(2);
    // Declared after the network, so the simulators are destroyed before the links they run on.
    std::unique_ptr<CameraSimulator> cameras[2];
    for (int link = 0; link < 2; ++link) {
        SimulatorConfig config;
        config.serial = "LINK" + std::to_string(link);
        config.mac = 0x02005E000100 + static_cast<uint64_t>(link);
        cameras[link] = StartSimulator(network, link, config);
    }
    for (int link = 0; link < 2; ++link) {
        SCOPED_TRACE(link);
        TestClient client(network, link);
        client.Send(Hex("42 11 00 02 00 00 00 01"), INADDR_BROADCAST);
        // Waits out the window rather than taking the first answer, since a second answer would
        // mean that the broadcast had also reached the other link's camera.
        const auto acks = client.ReceiveFor(300ms);
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(TextAt(acks[0].bytes, 224, 16), "LINK" + std::to_string(link));
        EXPECT_EQ(acks[0].from, network.Link(link).cameraAddressValue);
    }
}

}  // namespace
}  // namespace quarn::sim

// The chunk tail of an image with extended chunk data, read back as a receiver
// walks it: from the end, each chunk's length and ID before its data.
TEST(ChunkLayout, ImageChunksWalkBackToTheStartOfThePayload) {
    const std::string check = "123456789";
    // 0xCBF43926 is the well-known CRC-32 check value for the digits 1 to 9. It pins down the
    // variant before the CRC is relied on below.
    EXPECT_EQ(quarn::sim::Crc32(std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())), 0xCBF43926u);

    constexpr uint32_t kImageBytes = 8;
    for (const bool corrupt : {false, true}) {
        const std::vector<uint8_t> tail = quarn::sim::BuildChunkTail(0x4001, 5, kImageBytes, corrupt);
        ASSERT_EQ(tail.size(), quarn::sim::chunk::kMaxTailBytes);
        std::vector<uint8_t> payload(kImageBytes);
        quarn::sim::FillPattern(5, 0, payload);
        // Taken while the payload holds nothing but the image, because the CRC does not cover the
        // chunk tail. The corrupt form must differ in the lowest bit, so a receiver that checks it
        // sees a mismatch while the layout stays intact.
        const uint32_t crc = quarn::sim::Crc32(payload) ^ (corrupt ? 1u : 0u);
        payload.insert(payload.end(), tail.begin(), tail.end());
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> chunks;
        size_t end = payload.size();
        // Each chunk's trailer, ID and then length, stands behind its data, so the walk has to
        // start at the end. With a four-byte CRC the payload is 44 bytes long and the position
        // goes from 44 to 32, 16 and 0, passing the CRC, the frame ID and the image.
        while (end >= 8) {
            const uint32_t length = quarn::sim::LoadU32(&payload[end - 4]);
            const uint32_t id = quarn::sim::LoadU32(&payload[end - 8]);
            ASSERT_LE(length + 8, end);
            chunks.emplace_back(id, std::vector<uint8_t>(payload.begin() + (end - 8 - length), payload.begin() + (end - 8)));
            end -= 8 + length;
        }
        // Anything left over would mean a wrong length or stray bytes between the chunks.
        EXPECT_EQ(end, 0u);
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].first, quarn::sim::chunk::kCrcId);
        EXPECT_EQ(quarn::sim::LoadU32(chunks[0].second.data()), crc);
        EXPECT_EQ(chunks[1].first, quarn::sim::chunk::kFrameIdId);
        // The frame ID is stored as eight big-endian bytes, here the 5 given to BuildChunkTail.
        EXPECT_EQ(chunks[1].second, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 5}));
        EXPECT_EQ(chunks[2].first, quarn::sim::chunk::kImageId);
        EXPECT_EQ(chunks[2].second.size(), kImageBytes);
    }
}
