// The image socket on real UDP sockets of 127.0.0.1: two processes exchanging
// images and commands, the datagrams as they appear on the wire, messages,
// images that lose datagrams or whose sender stops, the listener's receive
// buffer, closing a waiting listener from another thread, and the reported
// failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/ImageFactory.h"
#include "Quarn/PixelFormat.h"
#include "sdk/buffer/BufferTestSupport.h"
#include "sdk/buffer/Image.h"
#include "sdk/socket/Socket.h"
#include "sdk/socket/SocketTestSupport.h"

namespace {

using namespace Quarn;
using quarn::test::Bytes;
using quarn::test::ImageDatagrams;
using quarn::test::ListenOnFreePort;
using quarn::test::Pattern;
using quarn::test::RawUdp;
using quarn::test::ScriptedDatagram;
using quarn::test::Thrown;

using Script = std::vector<ScriptedDatagram>;

struct ImageShape {
    size_t width;
    size_t height;
    uint64_t pixelFormat;
    size_t size;
};

// Images of one to twenty data datagrams, a packed one among them.
const ImageShape kExchangedImages[] = {
    {50, 50, Mono8, 2500},
    {64, 48, RGB8, 9216},
    {3, 1, BayerRG12p, 5},
    {100, 100, Mono16, 20000},
    {32, 16, Mono16, 1024},
};

// The pattern image of that shape whose data starts at first.
IImage* MakeImage(const ImageShape& shape, size_t first = 0)
{
    const Bytes data = Pattern(shape.size, first);
    return ImageFactory::Create(data.data(), data.size(), shape.width, shape.height, shape.pixelFormat);
}

void ExpectImage(IImage* image, const ImageShape& shape, size_t first = 0)
{
    quarn::test::ExpectPatternImage(image, shape.width, shape.height, shape.pixelFormat, shape.size, first);
}

// ReceiveImage, with an exception counted as a failure instead of ending the
// test while standard output is captured.
IImage* ReceiveImageOrFail(Socket& listener)
{
    try {
        return listener.ReceiveImage();
    } catch (const GenericException& e) {
        ADD_FAILURE() << "ReceiveImage threw " << e.GetDescription();
        return nullptr;
    }
}

void SendPatternImage(Socket& sender, const ImageShape& shape, size_t first)
{
    IImage* image = MakeImage(shape, first);
    sender.SendImage(image);
    ImageFactory::Destroy(image);
}

// Closes the listener when a test has not finished in time, so that a lost
// datagram fails the test instead of leaving a receive waiting for ever.
class Watchdog {
public:
    explicit Watchdog(Socket& socket, std::chrono::seconds limit = std::chrono::seconds(20))
        : m_thread([this, &socket, limit] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, limit, [this] { return m_finished; }))
                  socket.CloseListener();
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

// Waits until the UDP socket bound to 127.0.0.1:port has no datagram queued.
bool WaitUntilQueueRead(uint16_t port)
{
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    for (int attempt = 0; attempt < 500; ++attempt) {
        std::ifstream table("/proc/net/udp");
        std::string line;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, address, remote, state, queues;
            fields >> slot >> address >> remote >> state >> queues;
            if (address == local && queues.substr(queues.find(':') + 1) == "00000000")
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Counts events of one thread for another to wait for, within a time limit so
// that a fault ends the wait.
class EventCount {
public:
    void Add()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_count;
        }
        m_changed.notify_all();
    }
    bool WaitFor(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_count >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// The descriptor of this process's UDP socket bound to 127.0.0.1:port, or -1,
// so that a test can look at the listener's socket options.
int DescriptorBoundTo(uint16_t port)
{
    for (int descriptor = 0; descriptor < 1024; ++descriptor) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == port &&
            ::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_DGRAM)
            return descriptor;
    }
    return -1;
}

int ReceiveBufferOf(int descriptor)
{
    int size = 0;
    socklen_t length = sizeof size;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0 ? size : -1;
}

// A forked child that is killed and reaped if the test ends before waiting for it.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    ~ChildProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit code, or -1 when the child did not exit normally.
    int Wait()
    {
        int status = 0;
        const pid_t reaped = waitpid(m_pid, &status, 0);
        m_pid = -1;
        return reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid;
};

using SocketTest = quarn::test::ImageFactoryTest;

int ReadRmemMax()
{
    std::ifstream file("/proc/sys/net/core/rmem_max");
    int value = -1;
    file >> value;
    return value;
}

// True when this process may set a receive buffer beyond net.core.rmem_max.
bool MayForceReceiveBuffer()
{
    RawUdp probe;
    const int size = 1 << 20;
    return ::setsockopt(DescriptorBoundTo(probe.Port()), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) == 0;
}

// Drops CAP_NET_ADMIN from the calling thread's effective capabilities.
bool DropNetAdmin()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The receive buffer of a listener opened by this thread, or a negative value.
int ListenerReceiveBuffer()
{
    Socket listener;
    const uint16_t port = ListenOnFreePort(listener);
    return port == 0 ? -1 : ReceiveBufferOf(DescriptorBoundTo(port));
}

// The child: says hello with its own listening port, sends each image and
// waits for the parent's acknowledgement before the next, then says goodbye.
int RunPeer(uint16_t parentPort)
{
    alarm(30);
    try {
        Socket peer;
        const uint16_t ownPort = ListenOnFreePort(peer);
        if (ownPort == 0)
            return 4;
        peer.OpenSender();
        peer.AddDestination(parentPort);
        peer.SendCommand(("hello " + std::to_string(ownPort)).c_str());
        for (const ImageShape& shape : kExchangedImages) {
            IImage* image = MakeImage(shape);
            peer.SendImage(image);
            ImageFactory::Destroy(image);
            if (peer.ReceiveMessage() != "ack")
                return 2;
        }
        peer.SendCommand("bye");
        return 0;
    } catch (const GenericException& e) {
        std::fprintf(stderr, "peer: %s\n", e.GetDescription());
        return 3;
    }
}

TEST_F(SocketTest, TwoProcessesExchangeImagesAndCommands)
{
    Socket socket;
    const uint16_t port = ListenOnFreePort(socket);
    ASSERT_NE(port, 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(RunPeer(port));
    ChildProcess child(pid);
    Watchdog watchdog(socket);
    const std::string hello = socket.ReceiveMessage().str();
    ASSERT_EQ(hello.rfind("hello ", 0), 0u) << hello;
    socket.OpenSender();
    socket.AddDestination(static_cast<uint16_t>(std::stoi(hello.substr(6))));
    for (const ImageShape& shape : kExchangedImages) {
        SCOPED_TRACE(shape.size);
        ExpectImage(socket.ReceiveImage(), shape);
        socket.SendCommand("ack");
    }
    EXPECT_EQ(socket.ReceiveMessage(), "bye");
    EXPECT_EQ(child.Wait(), 0);
}

// Each destination gets metadata, pixel format and data before the next one;
// a port added twice gets everything twice. The bytes are checked as written
// here, not through the socket's own decoder.
TEST_F(SocketTest, ImagesAndCommandsGoToEachDestinationInTurn)
{
    RawUdp first;
    RawUdp second;
    Socket socket;
    socket.OpenSender();
    socket.AddDestination(first.Port());
    socket.AddDestination(second.Port());
    socket.AddDestination(first.Port());
    IImage* image = MakeImage({50, 50, Mono8, 2500});
    socket.SendImage(image);
    ImageFactory::Destroy(image);
    socket.SendCommand("start");

    const Bytes metadata{50, 0, 0, 0, 50, 0, 0, 0, 0xC4, 0x09, 0, 0};
    const Bytes pixelFormat{0x01, 0x00, 0x08, 0x01, 0, 0, 0, 0};
    const Bytes data = Pattern(2500);
    const std::vector<Bytes> oneImage{metadata, pixelFormat, Bytes(data.begin(), data.begin() + 1024),
                                      Bytes(data.begin() + 1024, data.begin() + 2048),
                                      Bytes(data.begin() + 2048, data.end())};
    const Bytes start{'s', 't', 'a', 'r', 't'};
    std::vector<Bytes> toFirst = oneImage;
    toFirst.insert(toFirst.end(), oneImage.begin(), oneImage.end());
    toFirst.push_back(start);
    toFirst.push_back(start);
    std::vector<Bytes> toSecond = oneImage;
    toSecond.push_back(start);
    for (const auto& [receiver, expected] : {std::pair{&first, toFirst}, std::pair{&second, toSecond}})
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(receiver->Receive(), expected[i]) << "datagram " << i;
}

TEST_F(SocketTest, MessagesArriveAsTheirBytes)
{
    Socket listener;
    const uint16_t port = ListenOnFreePort(listener);
    ASSERT_NE(port, 0);
    Watchdog watchdog(listener);
    Socket sender;
    sender.OpenSender();
    sender.AddDestination(port);
    sender.SendCommand("");
    EXPECT_EQ(listener.ReceiveMessage().size(), 0u);
    // A datagram longer than a message receive keeps its first 4096 bytes.
    sender.SendCommand(std::string(5000, 'x').c_str());
    EXPECT_EQ(listener.ReceiveMessage().str(), std::string(4096, 'x'));
    RawUdp raw;
    raw.SendTo(port, Bytes{'a', 0, 0xFF, 'b'});
    EXPECT_EQ(listener.ReceiveMessage().str(), std::string("a\0\xFF" "b", 4));
    // A 12-byte message that ends an image is kept as the next image's
    // metadata, and a message receive takes it first.
    const auto image = ImageDatagrams(50, 50, 2500, Mono8, Pattern(2500));
    raw.SendTo(port, Script(image.begin(), image.begin() + 3));
    sender.SendCommand("twelve bytes");
    sender.SendCommand("next");
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReceiveImageOrFail(listener), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Incomplete image data received: expected 2500 bytes, got 1024\n");
    EXPECT_EQ(listener.ReceiveMessage(), "twelve bytes");
    EXPECT_EQ(listener.ReceiveMessage(), "next");
}

TEST_F(SocketTest, TheListenerIsBoundToLoopbackAlone)
{
    Socket listener;
    const uint16_t port = ListenOnFreePort(listener);
    ASSERT_NE(port, 0);
    EXPECT_FALSE(RawUdp(port).Bound()) << "the port is taken on 127.0.0.1";
    // Had the listener bound every local address, 127.0.0.2 would be taken too.
    EXPECT_TRUE(RawUdp(port, INADDR_LOOPBACK + 1).Bound());
}

// The listener is held back while each large image is sent, so that the image
// overflows its receive buffer (made small here); the small image after it is
// sent once the listener has read what the buffer kept. Each large image must
// be reported lost and never returned, and each small one must arrive whole.
TEST_F(SocketTest, AnImageThatLostDatagramsIsReportedAndTheNextOneArrives)
{
    Socket listener;
    const uint16_t port = ListenOnFreePort(listener);
    ASSERT_NE(port, 0);
    const int descriptor = DescriptorBoundTo(port);
    ASSERT_GE(descriptor, 0);
    const int smallBuffer = 64 * 1024;
    ASSERT_EQ(::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer), 0);
    ASSERT_LT(ReceiveBufferOf(descriptor), 1 << 20);
    Watchdog watchdog(listener);
    const ImageShape large{1024, 1024, Mono8, 1 << 20};
    const ImageShape small{64, 48, RGB8, 9216};
    constexpr int kPairs = 3;
    EventCount largeSent;
    std::jthread sender([&] {
        Socket socket;
        socket.OpenSender();
        socket.AddDestination(port);
        for (int pair = 0; pair < kPairs; ++pair) {
            SendPatternImage(socket, large, 2 * pair);
            largeSent.Add();
            WaitUntilQueueRead(port);
            SendPatternImage(socket, small, 2 * pair + 1);
        }
    });
    for (int pair = 0; pair < kPairs; ++pair) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        ASSERT_TRUE(largeSent.WaitFor(pair + 1));
        testing::internal::CaptureStdout();
        IImage* lost = ReceiveImageOrFail(listener);
        IImage* next = ReceiveImageOrFail(listener);
        EXPECT_THAT(testing::internal::GetCapturedStdout(),
                    testing::MatchesRegex("Incomplete image data received: expected 1048576 bytes, got [0-9]+\n"));
        EXPECT_EQ(lost, nullptr) << "an image that lost datagrams was returned";
        if (lost != nullptr)
            ImageFactory::Destroy(lost);
        ExpectImage(next, small, 2 * pair + 1);
    }
}

// A sender that stops in the middle of an image costs that image alone:
// another sender's images arrive, and when the first one resumes, the rest of
// its old image is passed over and its next image arrives.
TEST_F(SocketTest, ASenderThatStopsMidImageCostsOnlyThatImage)
{
    Socket listener;
    const uint16_t port = ListenOnFreePort(listener);
    ASSERT_NE(port, 0);
    Watchdog watchdog(listener, std::chrono::seconds(10));
    RawUdp stopping;
    const auto interrupted = ImageDatagrams(50, 50, 2500, Mono8, Pattern(2500, 100));
    // Metadata, pixel format and the first of three data datagrams.
    stopping.SendTo(port, Script(interrupted.begin(), interrupted.begin() + 3));
    Socket other;
    other.OpenSender();
    other.AddDestination(port);
    for (size_t i = 0; i < 3; ++i)
        SendPatternImage(other, kExchangedImages[i], i + 1);
    stopping.SendTo(port, Script(interrupted.begin() + 3, interrupted.end()));
    stopping.SendTo(port, ImageDatagrams(4, 2, 24, RGB8, Pattern(24, 200)));

    testing::internal::CaptureStdout();
    std::vector<IImage*> received;
    for (int i = 0; i < 6; ++i)
        received.push_back(ReceiveImageOrFail(listener));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Incomplete image data received: expected 2500 bytes, got 1024\n"
              "Incomplete metadata received: expected 12 bytes, got 1024\n");
    EXPECT_EQ(received[0], nullptr);
    for (size_t i = 0; i < 3; ++i)
        ExpectImage(received[1 + i], kExchangedImages[i], i + 1);
    EXPECT_EQ(received[4], nullptr);
    quarn::test::ExpectPatternImage(received[5], 4, 2, RGB8, 24, 200);
    for (IImage* image : {received[0], received[4]})
        if (image != nullptr)
            ImageFactory::Destroy(image);
}

// The listener asks for a receive buffer that holds several large images: by
// force where the process may (CAP_NET_ADMIN), otherwise as much as
// net.core.rmem_max allows. The kernel reports twice what was granted.
TEST_F(SocketTest, TheListenerAsksForALargeReceiveBuffer)
{
    const int rmemMax = ReadRmemMax();
    ASSERT_GT(rmemMax, 0);
    const int unforced = 2 * std::min(kListenerReceiveBuffer, rmemMax);
    EXPECT_EQ(ListenerReceiveBuffer(), MayForceReceiveBuffer() ? 2 * kListenerReceiveBuffer : unforced);

    // The same without CAP_NET_ADMIN, in a child that drops it.
    int results[2];
    ASSERT_EQ(::pipe(results), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int size = DropNetAdmin() ? ListenerReceiveBuffer() : -2;
        _exit(::write(results[1], &size, sizeof size) == sizeof size ? 0 : 1);
    }
    ChildProcess child(pid);
    ::close(results[1]);
    int childSize = 0;
    EXPECT_EQ(::read(results[0], &childSize, sizeof childSize), static_cast<ssize_t>(sizeof childSize));
    ::close(results[0]);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(childSize, unforced) << "-2: CAP_NET_ADMIN could not be dropped";
}

// A receive waiting on one thread ends when another closes the listener; the
// images received up to then are returned.
TEST_F(SocketTest, CloseListenerEndsAWaitingReceive)
{
    Socket listener;
    const uint16_t port = ListenOnFreePort(listener);
    ASSERT_NE(port, 0);
    std::vector<IImage*> images;
    std::thread receiver([&] { images = listener.ReceiveImages(); });
    Socket sender;
    sender.OpenSender();
    sender.AddDestination(port);
    for (const ImageShape& shape : {kExchangedImages[0], kExchangedImages[1]}) {
        IImage* image = MakeImage(shape);
        sender.SendImage(image);
        ImageFactory::Destroy(image);
    }
    EXPECT_TRUE(WaitUntilQueueRead(port));
    testing::internal::CaptureStdout();
    listener.CloseListener();
    receiver.join();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(images.size(), 2u);
    ExpectImage(images[0], kExchangedImages[0]);
    ExpectImage(images[1], kExchangedImages[1]);

    EXPECT_EQ(listener.ReceiveImage(), nullptr);
    EXPECT_EQ(listener.ReceiveImages().size(), 0u);
    EXPECT_EQ(Thrown([&] { listener.ReceiveMessage(); }),
              "RuntimeException: Error receiving from client: Bad file descriptor (Socket, ReceiveMessage)");
}

TEST_F(SocketTest, ReceiveImagesDestroysItsImagesWhenAReceiveThrows)
{
    Socket listener;
    const uint16_t port = ListenOnFreePort(listener);
    ASSERT_NE(port, 0);
    Watchdog watchdog(listener);
    RawUdp raw;
    raw.SendTo(port, ImageDatagrams(4, 2, 24, RGB8, Pattern(24)));
    raw.SendTo(port, ImageDatagrams(4, 2, -24, RGB8, {}));
    // Under the leak checker, an image left behind fails the run.
    EXPECT_THROW(listener.ReceiveImages(), RuntimeException);
}

TEST_F(SocketTest, FailuresAreReportedWithTheirCause)
{
    RawUdp taken;
    Image tooWide;
    uint8_t pixels[4] = {};
    Buffer::Values values;
    values.sizeOfBuffer = sizeof pixels;
    tooWide.SetDetached(pixels, values, true);
    tooWide.SetImageValues({.width = uint64_t{1} << 32, .height = 1, .pixelFormat = Mono8});
    IImage* image = MakeImage(kExchangedImages[0]);

    // Without destinations nothing is sent, so not even the closed sender fails.
    Socket idle;
    EXPECT_NO_THROW(idle.SendCommand("x"));
    EXPECT_NO_THROW(idle.SendImage(image));

    Socket unopened;
    unopened.AddDestination(taken.Port());
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string message;
    };
    const Case cases[] = {
        {"null command", [&] { unopened.SendCommand(nullptr); },
         "InvalidArgumentException: Message pointer is null. (Socket, SendCommand)"},
        {"null image", [&] { unopened.SendImage(nullptr); },
         "InvalidArgumentException: Image is null (Socket, SendImage)"},
        {"image too large for the metadata", [&] { unopened.SendImage(&tooWide); },
         "InvalidArgumentException: Image of 4294967296 x 1 pixels and 4 bytes is too large to send (Socket, "
         "SendImage)"},
        {"command without a sender", [&] { unopened.SendCommand("x"); },
         "RuntimeException: Send failed with error: Bad file descriptor (Socket, SendCommand)"},
        {"image without a sender", [&] { unopened.SendImage(image); },
         "RuntimeException: Failed to send metadata: Bad file descriptor (Socket, SendImage)"},
        {"image without a listener", [&] { unopened.ReceiveImage(); },
         "RuntimeException: Error receiving from client: Bad file descriptor (Socket, ReceiveImage)"},
        {"message without a listener", [&] { unopened.ReceiveMessage(); },
         "RuntimeException: Error receiving from client: Bad file descriptor (Socket, ReceiveMessage)"},
        {"port in use", [&] { unopened.OpenListener(taken.Port()); },
         "RuntimeException: Can't bind socket! Address already in use (Socket, OpenListener)"},
        // The socket that failed to bind is not kept: a receive fails at once instead of waiting for ever.
        {"image after a failed bind", [&] { unopened.ReceiveImage(); },
         "RuntimeException: Error receiving from client: Bad file descriptor (Socket, ReceiveImage)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Thrown(c.call), c.message) << c.name;
    ImageFactory::Destroy(image);
}

} // namespace
