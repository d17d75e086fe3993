// An application of the image socket that sees only the public headers and
// links only libquarn: with a system open, an image and a command go through
// the socket and come back as they were sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "Quarn/Quarn.h"
#include "support/TemporaryDirectory.h"

namespace {

// A port of 127.0.0.1 that was free a moment ago.
uint16_t FreeLoopbackPort()
{
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// The image factory is open while a system is.
struct OpenedSystem {
    Quarn::ISystem* system = Quarn::OpenSystem();
    ~OpenedSystem() { Quarn::CloseSystem(system); }
};

TEST(PublicSocketApi, AnImageAndACommandMakeTheRoundTrip)
{
    quarn::test::TemporaryDirectory directory("quarn-socket-application");
    OpenedSystem opened;
    Quarn::Socket listener;
    uint16_t port = 0;
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
        try {
            port = FreeLoopbackPort();
            listener.OpenListener(port);
        } catch (const Quarn::RuntimeException&) {
            port = 0;
        }
    }
    ASSERT_NE(port, 0);
    Quarn::Socket sender;
    sender.OpenSender();
    sender.AddDestination(port);

    std::vector<uint8_t> pixels(3 * 640 * 2);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7);
    Quarn::IImage* sent = Quarn::ImageFactory::Create(pixels.data(), pixels.size(), 640, 2, Quarn::RGB8);
    sender.SendImage(sent);
    sender.SendCommand("stop");
    Quarn::ImageFactory::Destroy(sent);

    Quarn::IImage* received = listener.ReceiveImage();
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->GetWidth(), 640u);
    EXPECT_EQ(received->GetHeight(), 2u);
    EXPECT_EQ(received->GetPixelFormat(), Quarn::RGB8);
    ASSERT_EQ(received->GetSizeOfBuffer(), pixels.size());
    EXPECT_EQ(std::vector<uint8_t>(received->GetData(), received->GetData() + pixels.size()), pixels);
    Quarn::ImageFactory::Destroy(received);
    EXPECT_EQ(listener.ReceiveMessage(), "stop");
}

} // namespace
