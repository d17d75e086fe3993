// The producer's sockets in the host namespace of a test network: the GVCP
// socket, the stream and message-channel receive socket and the TCP stream
// socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "producer/api/Error.h"
#include "producer/gvcp/SocketHelper.h"
#include "quarntl/GenTL.h"
#include "support/TestNetwork.h"

namespace {

using namespace std::chrono_literals;
using GenTL::CommSocket;
using GenTL::OverlappedSocket;
using GenTL::TCPSocket;

// Puts the test's thread into the host namespace of a one-link network for the length of a test,
// so the sockets opened there see that network alone. The helpers supply the host address and a
// plain peer socket, which lets a test play both ends on a single address.
class InHostNamespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        m_network = std::make_unique<quarn::test::TestNetwork>(1);
        m_host.emplace(m_network->EnterHost());
    }
    void TearDown() override
    {
        // The namespace is left before the network it belongs to is taken down. Both resets do
        // nothing on empty members, so this also works after a skipped SetUp.
        m_host.reset();
        m_network.reset();
    }

    // With port 0 the kernel chooses a free port when the address is bound.
    sockaddr_in HostAddress(uint16_t port = 0) const
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(m_network->Link(0).hostAddressValue);
        return address;
    }

    // A plain UDP socket bound to the host address, for the other end.
    int PeerSocket(uint16_t& port) const
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local = HostAddress();
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        socklen_t length = sizeof(local);
        // The bind used port 0, so the port is known only by asking the socket afterwards. The
        // caller closes the descriptor.
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        port = ntohs(local.sin_port);
        return fd;
    }

    std::unique_ptr<quarn::test::TestNetwork> m_network;
    std::optional<quarn::test::ScopedNetns> m_host;
};

TEST_F(InHostNamespace, CommSocketBindsDynamicPortsAndKeepsItsDestination)
{
    uint16_t peerPort = 0;
    const int peer = PeerSocket(peerPort);
    CommSocket first;
    CommSocket second;
    ASSERT_EQ(first.OpenAndBindSocket(HostAddress(), m_network->Link(0).hostAddress, peerPort, false, 200), 0);
    ASSERT_EQ(second.OpenAndBindSocket(HostAddress(), m_network->Link(0).hostAddress, peerPort, false, 200), 0);
    const uint16_t firstPort = ntohs(first.LocalAddress().sin_port);
    const uint16_t secondPort = ntohs(second.LocalAddress().sin_port);
    EXPECT_GE(firstPort, 49152);
    EXPECT_NE(firstPort, secondPort);  // the second open moved on from the common start port
    // The search wraps at the end of the port range: after 50000 comes 50001, after 65535 comes
    // 49152.
    EXPECT_EQ(secondPort, firstPort == 65535 ? 49152 : firstPort + 1);

    const char hello[3] = {'h', 'i', '!'};
    // Send is given no address; the datagram must reach the peer named when the socket was opened.
    ASSERT_EQ(first.Send(hello, 3, 0), 0);
    char got[8] = {};
    EXPECT_EQ(recv(peer, got, sizeof(got), 0), 3);

    // The peer answers: the receive reports the length and the sender.
    const char answer[5] = {'a', 'b', 'c', 'd', 'e'};
    sockaddr_in to = first.LocalAddress();
    sendto(peer, answer, 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    int received = 0;
    sockaddr_in sender{};
    // The answer has 5 bytes and the buffer 4. The fifth is discarded with its datagram, which is
    // why the next receive finds nothing.
    ASSERT_EQ(first.ReceiveFrom(got, 4, 1000, received, sender, false), 0);
    EXPECT_EQ(received, 4);  // cut to the buffer
    EXPECT_EQ(ntohs(sender.sin_port), peerPort);

    // No datagram: a timeout, also with a wait of 0, which does not block.
    GenTL::Error ignored;
    // Takes out an entry that may be left over, so that the counts 0 and 1 below come from the
    // calls next to them.
    GenTL::ErrorCache::GetErrorCache()->Pop(ignored);
    EXPECT_EQ(first.ReceiveFrom(got, 4, 0, received, sender, true), GenTL::GC_ERR_TIMEOUT);
    EXPECT_EQ(GenTL::ErrorCache::GetErrorCache()->Count(), 0);  // silent: nothing recorded
    EXPECT_EQ(first.Receive(got, 4, false), GenTL::GC_ERR_TIMEOUT);
    EXPECT_EQ(GenTL::ErrorCache::GetErrorCache()->Count(), 1);

    int previous = 0;
    // Hands back the old value, here the 200 given at the open. For a kernel receive timeout, 0
    // means waiting for ever, so the layer has to treat it differently.
    ASSERT_EQ(first.SetTimeout(0, previous), 0);
    EXPECT_EQ(previous, 200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(first.Receive(got, 4, true), GenTL::GC_ERR_TIMEOUT);  // 0 is no endless wait
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    EXPECT_EQ(first.Close(), 0);
    EXPECT_EQ(first.Close(), 0);  // closes no other descriptor
    EXPECT_EQ(second.Close(), 0);
    close(peer);
}

TEST_F(InHostNamespace, ReceiveSocketTellsTheSenderAndScattersDatagrams)
{
    OverlappedSocket socket;
    ASSERT_EQ(socket.OpenAndBindSocket(HostAddress()), 0);
    EXPECT_EQ(socket.LocalAddress().sin_addr.s_addr, HostAddress().sin_addr.s_addr);
    uint16_t peerPort = 0;
    const int peer = PeerSocket(peerPort);
    sockaddr_in to = socket.LocalAddress();
    const std::string datagram = "HEADERpayload";
    // Two equal datagrams, one for the plain receive and one for the split receive below.
    for (int i = 0; i < 2; ++i)
        sendto(peer, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));

    char buffer[64] = {};
    int received = 0;
    sockaddr_in sender{};
    ASSERT_EQ(socket.GetNextResult(buffer, sizeof(buffer), received, 500, &sender), 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(received)), datagram);
    EXPECT_EQ(ntohs(sender.sin_port), peerPort);
    EXPECT_EQ(sender.sin_addr.s_addr, HostAddress().sin_addr.s_addr);

    char header[6] = {};
    char payload[4] = {};
    int headerCount = 0;
    int payloadCount = 0;
    // One datagram is spread over two buffers: 6 bytes go to the header and 4 of the remaining 7
    // to the payload. The rest is dropped with the datagram and does not turn up in the next call.
    ASSERT_EQ(socket.GetNextResultNoCopy(header, 6, headerCount, payload, 4, payloadCount, 500, &sender), 0);
    EXPECT_EQ(std::string(header, 6), "HEADER");
    EXPECT_EQ(headerCount, 6);
    EXPECT_EQ(payloadCount, 4);  // cut to the payload buffer
    EXPECT_EQ(std::string(payload, 4), "payl");

    // A datagram shorter than the header buffer fills only the header.
    sendto(peer, "abc", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    ASSERT_EQ(socket.GetNextResultNoCopy(header, 6, headerCount, payload, 4, payloadCount, 500), 0);
    EXPECT_EQ(headerCount, 3);
    EXPECT_EQ(payloadCount, 0);

    // A value no receive would report, so that a write on the failure path would be noticed.
    received = -1;
    EXPECT_EQ(socket.GetNextResult(buffer, sizeof(buffer), received, 50), GenTL::GC_ERR_TIMEOUT);
    EXPECT_EQ(received, -1);  // not written on failure
    EXPECT_EQ(socket.GetNextResult(buffer, sizeof(buffer), received, 0), GenTL::GC_ERR_TIMEOUT);

    EXPECT_EQ(socket.Send("x", 1, to), 0);
    EXPECT_EQ(socket.Close(), 0);
    close(peer);

    // The group is joined on the interface of the address given, with no
    // multicast route in the host (which could point at another interface).
    OverlappedSocket group;
    // The group is given in host byte order. The value is above the largest int32_t, hence the
    // cast to the parameter's signed type.
    const int32_t multicastGroup = static_cast<int32_t>(0xEF000101);  // 239.0.1.1
    ASSERT_EQ(group.OpenAndBindSocketForMulticast(HostAddress(), multicastGroup), 0);
    EXPECT_TRUE(group.IsMulticast());
    EXPECT_EQ(group.LocalAddress().sin_addr.s_addr, HostAddress().sin_addr.s_addr);  // the caller's address stays
    OverlappedSocket listener;
    // The listener binds the group's port while the first socket is still open, so the two must be
    // able to share it.
    ASSERT_EQ(listener.OpenAndBindSocketForMulticastListening(HostAddress(), multicastGroup,
                                                              ntohs(group.LocalAddress().sin_port)),
              0);
    EXPECT_EQ(listener.Close(), 0);
    EXPECT_EQ(group.Close(), 0);
    OverlappedSocket unopened;
    EXPECT_EQ(unopened.Close(), 0);
}

// A TCP server on the host address that sends its chunks with pauses, then closes.
class ChunkServer {
public:
    // The socket listens before the thread starts, so a client can connect as soon as the
    // constructor returns, even if accept has not been reached yet. The address is read back
    // because the port may have been 0.
    ChunkServer(sockaddr_in address, std::vector<std::string> chunks)
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_address = address;
        listen(m_listener, 1);
        // The chunks are copied into the thread, since the parameter is gone when the constructor
        // returns.
        m_thread = std::thread([this, chunks] {
            const int client = accept(m_listener, nullptr, nullptr);
            for (const std::string& chunk : chunks) {
                std::this_thread::sleep_for(30ms);
                send(client, chunk.data(), chunk.size(), 0);
            }
            // Holds the connection open without data, so a reader with a short wait meets silence
            // rather than a closed connection.
            std::this_thread::sleep_for(300ms);
            close(client);
        });
    }
    ~ChunkServer()
    {
        // The thread ends only after accept returns, so a client must have connected before the
        // server is destroyed.
        m_thread.join();
        close(m_listener);
    }
    sockaddr_in Address() const { return m_address; }

private:
    int m_listener = -1;
    sockaddr_in m_address{};
    std::thread m_thread;
};

TEST_F(InHostNamespace, TcpSocketAssemblesBlocksInPlace)
{
    ChunkServer server(HostAddress(), {"0123", "4567", "89AB", "tail"});
    TCPSocket socket;
    int arrivals = 0;
    socket.m_onFirstBytes = [&arrivals] { ++arrivals; };
    ASSERT_EQ(socket.OpenAndConnectSocket(server.Address()), 0);

    char block[12] = {};
    char header[4] = {};
    int received = 0;
    // The 12 bytes arrive as three chunks about 30 ms apart, and one call has to collect them,
    // because TCP keeps no message boundaries. The first 4 bytes of the block are also copied to
    // the header.
    ASSERT_EQ(socket.GetNextResult(block, 12, received, header, 4, 1000), 0);
    EXPECT_EQ(received, 12);
    EXPECT_EQ(std::string(block, 12), "0123456789AB");
    EXPECT_EQ(std::string(header, 4), "0123");
    // Counted once per block, not once per chunk.
    EXPECT_EQ(arrivals, 1);

    // The last 4 bytes, then the camera closes the connection: a failure, not a timeout.
    received = 0;
    // Asks for 8 bytes but gets just the 4 of "tail". The server closes about 300 ms later, well
    // inside the 1000 ms, so the close ends the call and not the timeout. The partial block is not
    // reported in received, though its first bytes did trigger the callback.
    EXPECT_EQ(socket.GetNextResult(block, 8, received, header, 0, 1000), GenTL::GC_ERR_IO);
    EXPECT_EQ(received, 0);
    EXPECT_EQ(arrivals, 2);
    // A header of 9 bytes cannot be taken from a block of 8.
    EXPECT_EQ(socket.GetNextResult(block, 8, received, header, 9, 1000), GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(socket.Close(), 0);

    ChunkServer silent(HostAddress(), {});
    TCPSocket waiting;
    arrivals = 0;
    waiting.m_onFirstBytes = [&arrivals] { ++arrivals; };
    ASSERT_EQ(waiting.OpenAndConnectSocket(silent.Address()), 0);
    // The 50 ms run out while the server still holds the connection for 300 ms, so this is a
    // timeout and not an I/O failure.
    EXPECT_EQ(waiting.GetNextResult(block, 4, received, header, 0, 50), GenTL::GC_ERR_TIMEOUT);
    EXPECT_EQ(arrivals, 0);
    EXPECT_EQ(waiting.Close(), 0);

    TCPSocket refused;
    // Nothing listens on port 1 in this namespace, so the kernel refuses the connection; 111 in
    // the message below is ECONNREFUSED on Linux.
    sockaddr_in nobody = HostAddress(1);
    EXPECT_EQ(refused.OpenAndConnectSocket(nobody), GenTL::GC_ERR_ABORT);
    GenTL::Error error;
    ASSERT_EQ(GenTL::ErrorCache::GetErrorCache()->Pop(error), 0);
    EXPECT_EQ(error.Message(), "GenTL::TCPSocket::OpenAndConnectSocket Failed : 111");
    EXPECT_EQ(refused.Close(), 0);
}

} // namespace
