#pragma once
// What the image-socket tests share: an open image factory, the datagrams of
// one image as a sender makes them and the check of a received one, plain UDP
// sockets on 127.0.0.1 that see the wire as it is, and free loopback ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "Quarn/Exceptions.h"
#include "Quarn/ImageFactory.h"
#include "Quarn/Socket.h"
#include "sdk/convert/ImageFactoryConvert.h"
#include "sdk/socket/ScriptedSource.h"
#include "sdk/socket/SocketDatagrams.h"

namespace quarn::test {

// Receives rebuild images with the image factory, which must be open.
class ImageFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { Quarn::OpenImageFactory(); }
    void TearDown() override { Quarn::CloseImageFactory(); }
};

// Data bytes first, first + 1, ... wrapping at 251, so that a misplaced chunk
// shows; images given different first values differ everywhere.
inline Bytes Pattern(size_t size, size_t first = 0)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((first + i) % 251);
    return bytes;
}

// The datagrams of one image with the given header values, data cut into 1024-byte pieces.
inline std::vector<ScriptedDatagram> ImageDatagrams(int32_t width, int32_t height, int32_t size, uint64_t pixelFormat,
                                                    const Bytes& data)
{
    std::vector<ScriptedDatagram> datagrams;
    const auto metadata = Quarn::EncodeMetadata(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                                static_cast<uint32_t>(size));
    const auto format = Quarn::EncodePixelFormat(pixelFormat);
    datagrams.push_back({Bytes(metadata.begin(), metadata.end())});
    datagrams.push_back({Bytes(format.begin(), format.end())});
    for (size_t offset = 0; offset < data.size(); offset += Quarn::kDataDatagramSize) {
        const size_t count = std::min(Quarn::kDataDatagramSize, data.size() - offset);
        datagrams.push_back({Bytes(data.begin() + offset, data.begin() + offset + count)});
    }
    return datagrams;
}

// Checks a received image against the pattern image of that geometry, then destroys it.
inline void ExpectPatternImage(Quarn::IImage* image, size_t width, size_t height, uint64_t pixelFormat, size_t size,
                               size_t first = 0)
{
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), width);
    EXPECT_EQ(image->GetHeight(), height);
    EXPECT_EQ(image->GetPixelFormat(), pixelFormat);
    EXPECT_EQ(image->GetSizeOfBuffer(), size);
    if (image->GetSizeOfBuffer() == size) {
        EXPECT_EQ(Bytes(image->GetData(), image->GetData() + size), Pattern(size, first));
    }
    Quarn::ImageFactory::Destroy(image);
}

inline sockaddr_in Loopback(uint16_t port, uint32_t address = INADDR_LOOPBACK)
{
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    socketAddress.sin_addr.s_addr = htonl(address);
    return socketAddress;
}

// A plain UDP socket bound to a port of 127.0.0.1 (0: one the system picks),
// with a receive timeout so that a missing datagram fails the test instead of
// hanging it.
class RawUdp {
public:
    explicit RawUdp(uint16_t port = 0, uint32_t address = INADDR_LOOPBACK)
        : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_in local = Loopback(port, address);
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
        const timeval timeout{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~RawUdp() { ::close(m_fd); }
    RawUdp(const RawUdp&) = delete;
    RawUdp& operator=(const RawUdp&) = delete;

    bool Bound() const { return m_bound; }
    uint16_t Port() const
    {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }
    void SendTo(uint16_t port, const Bytes& bytes) const
    {
        const sockaddr_in destination = Loopback(port);
        ASSERT_EQ(::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&destination),
                           sizeof destination),
                  static_cast<ssize_t>(bytes.size()));
    }
    void SendTo(uint16_t port, const std::vector<ScriptedDatagram>& datagrams) const
    {
        for (const ScriptedDatagram& datagram : datagrams)
            SendTo(port, datagram.bytes);
    }
    // The next datagram whole, or nothing after the timeout.
    std::optional<Bytes> Receive() const
    {
        Bytes buffer(65536);
        const ssize_t length = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (length < 0)
            return std::nullopt;
        buffer.resize(static_cast<size_t>(length));
        return buffer;
    }

private:
    int m_fd;
    bool m_bound = false;
};

// Opens the socket's listener on a loopback port that was free a moment ago,
// trying again when another process took it meanwhile; 0 when none was found.
inline uint16_t ListenOnFreePort(Quarn::Socket& socket)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const uint16_t port = RawUdp().Port();
        try {
            socket.OpenListener(port);
            return port;
        } catch (const Quarn::GenericException&) {
        }
    }
    return 0;
}

} // namespace quarn::test
