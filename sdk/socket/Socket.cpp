#include "Quarn/Socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "Quarn/ImageFactory.h"
#include "sdk/buffer/Buffer.h"
#include "sdk/runtime/GenTLError.h"
#include "sdk/socket/Socket.h"
#include "sdk/socket/SocketDatagrams.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "Socket";

std::string ErrnoText()
{
    return std::strerror(errno);
}

int OpenUdpSocket()
{
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

sockaddr_in LoopbackAddress(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

ssize_t SendTo(int descriptor, const sockaddr_in& destination, const void* bytes, size_t count)
{
    return ::sendto(descriptor, bytes, count, 0, reinterpret_cast<const sockaddr*>(&destination),
                    sizeof destination);
}

// The listener's drop count that the kernel attaches to a datagram
// (SO_RXQ_OVFL); it attaches none while the count is 0.
uint32_t DropCount(msghdr& message)
{
    for (cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr; control = CMSG_NXTHDR(&message, control))
        if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SO_RXQ_OVFL &&
            control->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
            uint32_t count = 0;
            std::memcpy(&count, CMSG_DATA(control), sizeof count);
            return count;
        }
    return 0;
}

// Room for the one control message a listener asks for: its drop count.
using ControlSpace = std::array<char, CMSG_SPACE(sizeof(uint32_t))>;

msghdr MessageHeader(sockaddr_in& from, iovec& bytes, ControlSpace& control)
{
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    return message;
}

// One receive on the listener, repeated when a signal interrupts it; the
// descriptor is taken afresh each time, so that a CloseListener on another
// thread is seen at once. The result has the datagram's whole length.
ReceiveResult ReceiveOn(ListenerDescriptor& listener, void* buffer, size_t capacity)
{
    ReceiveResult result;
    sockaddr_in from{};
    iovec bytes{buffer, capacity};
    alignas(cmsghdr) ControlSpace control{};
    msghdr message{};
    do {
        from = {};
        message = MessageHeader(from, bytes, control);
        result = listener.Use([&](int descriptor) {
            ReceiveResult received;
            received.length = ::recvmsg(descriptor, &message, MSG_TRUNC);
            received.error = received.length < 0 ? errno : 0;
            return received;
        });
        // A receive ended by a shutdown yields no address.
        result.hasSender =
            result.length >= 0 && message.msg_namelen >= sizeof from && from.sin_family == AF_INET;
    } while (result.length < 0 && result.error == EINTR);
    result.arrival = std::chrono::steady_clock::now();
    if (result.hasSender) {
        result.sender = {from.sin_addr.s_addr, from.sin_port};
        result.dropCount = DropCount(message);
    }
    return result;
}

// Asks for a receive buffer of kListenerReceiveBuffer bytes: by force where
// the process may (CAP_NET_ADMIN), otherwise as much as net.core.rmem_max
// allows. A smaller buffer still works; it only loses datagrams sooner.
void EnlargeReceiveBuffer(int descriptor)
{
    const int size = kListenerReceiveBuffer;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Has the kernel attach its drop count to every datagram, by which the
// receive tells that an image lost datagrams.
bool CountDrops(int descriptor)
{
    const int on = 1;
    return ::setsockopt(descriptor, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
}

class ListenerSource : public DatagramSource {
public:
    ListenerSource(ListenerDescriptor& listener, const std::atomic<bool>& closed)
        : m_listener(listener), m_closed(closed)
    {
    }

    ReceiveResult Receive(uint8_t* buffer, size_t capacity) override
    {
        return ReceiveOn(m_listener, buffer, capacity);
    }

    bool Closed() const override { return m_closed.load(); }

private:
    ListenerDescriptor& m_listener;
    const std::atomic<bool>& m_closed;
};

} // namespace

bool ListenerDescriptor::IsOpen()
{
    std::lock_guard lock(m_mutex);
    return m_descriptor >= 0;
}

void ListenerDescriptor::Open(int descriptor)
{
    Close();
    std::lock_guard lock(m_mutex);
    m_descriptor = descriptor;
}

void ListenerDescriptor::Close()
{
    std::unique_lock lock(m_mutex);
    const int descriptor = std::exchange(m_descriptor, -1);
    if (descriptor < 0)
        return;
    // Ends a receive that waits, and makes one about to start return at once.
    ::shutdown(descriptor, SHUT_RDWR);
    m_unused.wait(lock, [this] { return m_users == 0; });
    ::close(descriptor);
}

int ListenerDescriptor::Acquire()
{
    std::lock_guard lock(m_mutex);
    ++m_users;
    return m_descriptor;
}

void ListenerDescriptor::Release()
{
    std::lock_guard lock(m_mutex);
    if (--m_users == 0)
        m_unused.notify_all();
}

Socket::Socket() : m_pPrivate(new SocketPrivate), m_listenerClosed(false) {}

Socket::~Socket()
{
    if (m_pPrivate->m_senderSocket >= 0)
        CloseSender();
    if (m_pPrivate->m_listener.IsOpen())
        CloseListener();
    delete m_pPrivate;
}

void Socket::OpenSender()
{
    CloseSender();
    const int descriptor = OpenUdpSocket();
    if (descriptor < 0)
        QUARN_THROW_ERROR(Runtime, "Socket creation failed with error: " + ErrnoText());
    m_pPrivate->m_senderSocket = descriptor;
}

void Socket::CloseSender()
{
    if (m_pPrivate->m_senderSocket < 0)
        return;
    ::shutdown(m_pPrivate->m_senderSocket, SHUT_RDWR);
    ::close(m_pPrivate->m_senderSocket);
    m_pPrivate->m_senderSocket = -1;
}

void Socket::AddDestination(uint16_t port)
{
    m_pPrivate->m_destinations.push_back(LoopbackAddress(port));
}

void Socket::SendCommand(const char* message)
{
    if (message == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Message pointer is null.");
    const size_t length = std::strlen(message);
    for (const sockaddr_in& destination : m_pPrivate->m_destinations)
        if (SendTo(m_pPrivate->m_senderSocket, destination, message, length) < 0)
            QUARN_THROW_ERROR(Runtime, "Send failed with error: " + ErrnoText());
}

void Socket::SendImage(IImage* image)
{
    if (image == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Image is null");
    // A device image's stream stop waits until the image has been sent.
    const StreamDelivery::Hold held = HoldDelivered(image, __func__);
    const size_t size = image->GetSizeOfBuffer();
    const size_t width = image->GetWidth();
    const size_t height = image->GetHeight();
    const uint8_t* data = image->GetData();
    const uint64_t pixelFormat = image->GetPixelFormat();
    // The metadata holds 32-bit values; a cut value would describe another image.
    if (size > UINT32_MAX || width > UINT32_MAX || height > UINT32_MAX)
        QUARN_THROW_ERROR(InvalidArgument, "Image of " + std::to_string(width) + " x " + std::to_string(height) +
                                               " pixels and " + std::to_string(size) +
                                               " bytes is too large to send");
    const auto metadata =
        EncodeMetadata(static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(size));
    const auto format = EncodePixelFormat(pixelFormat);
    const int sender = m_pPrivate->m_senderSocket;
    for (const sockaddr_in& destination : m_pPrivate->m_destinations) {
        if (SendTo(sender, destination, metadata.data(), metadata.size()) < 0)
            QUARN_THROW_ERROR(Runtime, "Failed to send metadata: " + ErrnoText());
        if (SendTo(sender, destination, format.data(), format.size()) < 0)
            QUARN_THROW_ERROR(Runtime, "Failed to send pixel format data: " + ErrnoText());
        for (size_t offset = 0; offset < size;) {
            const ssize_t sent = SendTo(sender, destination, data + offset, std::min(kDataDatagramSize, size - offset));
            if (sent < 0)
                QUARN_THROW_ERROR(Runtime, "Send failed: " + ErrnoText());
            offset += static_cast<size_t>(sent);
        }
    }
}

void Socket::OpenListener(uint16_t port)
{
    m_pPrivate->m_listener.Close();
    const int descriptor = OpenUdpSocket();
    if (descriptor < 0)
        QUARN_THROW_ERROR(Runtime, "Socket creation failed with error: " + ErrnoText());
    EnlargeReceiveBuffer(descriptor);
    if (!CountDrops(descriptor)) {
        const std::string error = ErrnoText();
        ::close(descriptor);
        QUARN_THROW_ERROR(Runtime, "Can't count dropped datagrams! " + error);
    }
    // Only processes of this host may send images; nothing from the network reaches the listener.
    const sockaddr_in address = LoopbackAddress(port);
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        const std::string error = ErrnoText();
        ::close(descriptor);
        QUARN_THROW_ERROR(Runtime, "Can't bind socket! " + error);
    }
    m_pPrivate->m_receiveState = {};
    m_pPrivate->m_listener.Open(descriptor);
}

void Socket::CloseListener()
{
    m_listenerClosed.store(true);
    m_pPrivate->m_listener.Close();
}

IImage* Socket::ReceiveImage()
{
    ListenerSource source(m_pPrivate->m_listener, m_listenerClosed);
    return ReceiveImageFrom(source, m_pPrivate->m_receiveState);
}

std::vector<IImage*> Socket::ReceiveImages()
{
    std::vector<IImage*> images;
    try {
        while (IImage* image = ReceiveImage())
            images.push_back(image);
    } catch (...) {
        for (IImage* image : images)
            ImageFactory::Destroy(image);
        throw;
    }
    return images;
}

GenICam_3_3_TAVIX::gcstring Socket::ReceiveMessage()
{
    // A datagram that an image receive held is the oldest one not yet handed out.
    if (auto held = std::exchange(m_pPrivate->m_receiveState.heldMetadata, std::nullopt))
        return GenICam_3_3_TAVIX::gcstring(reinterpret_cast<const char*>(held->bytes.data()), held->bytes.size());
    std::array<char, kMessageReceiveSize> buffer{};
    const ReceiveResult received = ReceiveOn(m_pPrivate->m_listener, buffer.data(), buffer.size());
    if (received.length < 0)
        QUARN_THROW_ERROR(Runtime, "Error receiving from client: " + std::string(std::strerror(received.error)));
    return GenICam_3_3_TAVIX::gcstring(buffer.data(), std::min(static_cast<size_t>(received.length), buffer.size()));
}

} // namespace Quarn
