// The stream socket's scattered batch read in a test network: datagrams of
// the camera split over a header and a payload area, and datagrams of another
// sender kept out of both areas by the socket's filter, yet counted.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "producer/gvsp/GvspSocket.h"
#include "quarntl/GenTL.h"
#include "support/TestNetwork.h"

namespace {

using GenTL::GvspSocket;
using GenTL::ScatterRead;

// Runs a real GvspSocket in the host side of a one-link test network and sends it UDP datagrams
// from the camera side. SetUp enters the host namespace before opening the socket, so the socket
// belongs to it, and names the camera's address as expected sender beforehand. SendFrom switches
// to the camera namespace for one datagram and can use a second address there to act as a
// stranger. The test then compares the split, the untouched bytes and the foreign count.
class GvspSocketNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        m_network = std::make_unique<quarn::test::TestNetwork>(1);
        // The second address lets the camera namespace send as somebody else. Offset 7 in the test
        // must land on it, or the bind in SendFrom fails.
        const auto& link = m_network->Link(0);
        ASSERT_EQ(m_network->RunInCamera(0, {"ip", "addr", "add", link.AddressInSubnet(9) + "/28", "dev",
                                             link.cameraInterface})
                      .exitCode,
                  0);
        m_host.emplace(m_network->EnterHost());
        // The port stays 0, so the kernel picks a free one; SendFrom learns it from LocalAddress.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(link.hostAddressValue);
        m_socket.SetExpectedSender(htonl(link.cameraAddressValue));
        ASSERT_EQ(m_socket.OpenAndBindSocket(local), GenTL::GC_ERR_SUCCESS);
    }

    // Sends from the camera namespace, from the camera's address plus offset.
    void SendFrom(uint32_t offset, const std::vector<uint8_t>& datagram)
    {
        // A socket stays in the namespace it was created in, so the switch must come before the
        // socket call. The guard's scope ends with this function.
        auto inCamera = m_network->EnterCamera(0);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(m_network->Link(0).cameraAddressValue + offset);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
        const sockaddr_in& to = m_socket.LocalAddress();
        EXPECT_EQ(::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(datagram.size()));
        ::close(fd);
    }

    // Members are destroyed in reverse order: the socket closes first, then the host namespace is
    // left, and the network goes last.
    std::unique_ptr<quarn::test::TestNetwork> m_network;
    std::optional<quarn::test::ScopedNetns> m_host;
    GvspSocket m_socket;
};

TEST_F(GvspSocketNetworkTest, ScatteredReadsSplitTheCamerasDatagramsAndWriteNothingOfOthers)
{
    ASSERT_TRUE(m_socket.SendersFilteredBeforeRead());
    struct Sent {
        uint32_t fromOffset;  // 0: the camera
        size_t length;
        uint8_t fill;
    };
    // With 8 header and 16 payload bytes, 20 splits into 8 + 12 and 9 into 8 + 1, while 40 fills
    // both areas and loses 16 bytes. Each fill value is distinct, so a datagram in the wrong entry
    // shows up.
    const Sent sent[] = {{0, 20, 0x11}, {7, 30, 0x22}, {0, 9, 0x33}, {0, 40, 0x44}, {7, 4, 0x55}};
    for (const Sent& s : sent)
        SendFrom(s.fromOffset, std::vector<uint8_t>(s.length, s.fill));

    constexpr size_t kEntries = std::size(sent);
    std::array<std::array<uint8_t, 8>, kEntries> headers{};
    std::array<std::array<uint8_t, 16>, kEntries> payloads{};
    std::array<ScatterRead, kEntries> reads{};
    for (size_t i = 0; i < kEntries; ++i) {
        // 0xAA is used by no datagram, so any byte that still holds it was not written.
        headers[i].fill(0xAA);
        payloads[i].fill(0xAA);
        reads[i].header = headers[i].data();
        reads[i].headerSize = static_cast<int32_t>(headers[i].size());
        reads[i].payload = payloads[i].data();
        reads[i].payloadSize = static_cast<int32_t>(payloads[i].size());
    }
    size_t taken = 0;
    // A call may return fewer entries than asked, so the next one continues behind those taken.
    // Foreign datagrams use up an entry too, which keeps reads[i] in step with sent[i].
    while (taken < kEntries) {
        const int32_t count =
            m_socket.ReceiveScattered(reads.data() + taken, static_cast<int32_t>(kEntries - taken), 1000);
        ASSERT_GT(count, 0) << "after " << taken;
        taken += static_cast<size_t>(count);
    }
    for (size_t i = 0; i < kEntries; ++i) {
        SCOPED_TRACE(i);
        const Sent& s = sent[i];
        const ScatterRead& read = reads[i];
        const bool camera = s.fromOffset == 0;
        EXPECT_EQ(read.accepted, camera);
        // A foreign entry must report 0 bytes in both areas, and the loops below then expect 0xAA
        // throughout.
        const size_t header = camera ? std::min<size_t>(s.length, 8) : 0;
        const size_t payload = camera ? std::min<size_t>(s.length - header, 16) : 0;
        EXPECT_EQ(read.headerReceived, static_cast<int32_t>(header));
        EXPECT_EQ(read.payloadReceived, static_cast<int32_t>(payload));
        EXPECT_EQ(read.truncated, camera && s.length > 24);
        for (size_t b = 0; b < 8; ++b)
            EXPECT_EQ(headers[i][b], b < header ? s.fill : 0xAA) << b;
        for (size_t b = 0; b < 16; ++b)
            EXPECT_EQ(payloads[i][b], b < payload ? s.fill : 0xAA) << b;
    }
    EXPECT_EQ(m_socket.ForeignDatagrams(), 2u);

    // The single-datagram read passes over another sender's datagram to the camera's.
    SendFrom(7, std::vector<uint8_t>(12, 0x66));
    // Both datagrams are queued before the read. With a 4-byte header area the 12 bytes split into
    // 4 + 8, and the fill 0x77 tells the camera's datagram from the stranger's 0x66.
    SendFrom(0, std::vector<uint8_t>(12, 0x77));
    char header[4] = {};
    char payload[16] = {};
    int32_t headerReceived = 0;
    int32_t payloadReceived = 0;
    ASSERT_EQ(m_socket.GetNextResultNoCopy(header, 4, headerReceived, payload, 16, payloadReceived, 1000),
              GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(headerReceived, 4);
    EXPECT_EQ(payloadReceived, 8);
    EXPECT_EQ(static_cast<uint8_t>(payload[0]), 0x77);
    EXPECT_EQ(m_socket.ForeignDatagrams(), 3u);
    // The queue is now empty: the foreign datagram was consumed and counted, not left for a later
    // read, so this call runs into its 50 ms limit.
    EXPECT_EQ(m_socket.GetNextResultNoCopy(header, 4, headerReceived, payload, 16, payloadReceived, 50),
              GenTL::GC_ERR_TIMEOUT);
}

} // namespace
