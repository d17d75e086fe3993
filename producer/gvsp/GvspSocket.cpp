#include "producer/gvsp/GvspSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "producer/api/Error.h"
#include "producer/api/HLogger.h"
#include "quarntl/GenTL.h"

namespace GenTL {
namespace {

// Room for several frames in flight at line rate.
constexpr int kReceiveBufferBytes = 64 * 1024 * 1024;
constexpr int kMaxBatch = 64;

int32_t Failure(const char* what, int error)
{
    HLogger::Error(what, error);
    return RecordReplace(GC_ERR_IO, std::string(what) + " failed: " + std::strerror(error));
}

} // namespace

GvspSocket::~GvspSocket()
{
    Close();
}

int32_t GvspSocket::Open(sockaddr_in bindAddress)
{
    Close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Failure("GenTL::GvspSocket::Open socket", errno);
    const int size = kReceiveBufferBytes;
    // The forcing form passes the system limit when we may; otherwise the plain one.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    bindAddress.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&bindAddress), sizeof bindAddress) != 0) {
        const int error = errno;
        ::close(fd);
        return Failure("GenTL::GvspSocket::Open bind", error);
    }
    socklen_t length = sizeof m_localAddress;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&m_localAddress), &length);
    m_descriptor = fd;
    m_receiveTimeoutMs = 0;
    return GC_ERR_SUCCESS;
}

int32_t GvspSocket::OpenAndBindSocket(sockaddr_in local)
{
    local.sin_port = 0;
    return Open(local);
}

int32_t GvspSocket::JoinGroup(int32_t group, uint32_t interfaceAddress)
{
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = htonl(static_cast<uint32_t>(group));
    membership.imr_interface.s_addr = interfaceAddress;
    if (::setsockopt(m_descriptor, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        const int error = errno;
        Close();
        return Failure("GenTL::GvspSocket::JoinGroup", error);
    }
    return GC_ERR_SUCCESS;
}

int32_t GvspSocket::OpenAndBindSocketForMulticast(sockaddr_in local, int32_t group)
{
    const uint32_t interfaceAddress = local.sin_addr.s_addr;
    sockaddr_in any = local;
    any.sin_addr.s_addr = INADDR_ANY;
    any.sin_port = 0;
    int32_t code = Open(any);
    if (code != GC_ERR_SUCCESS)
        return code;
    m_localAddress.sin_addr.s_addr = interfaceAddress;
    return JoinGroup(group, interfaceAddress);
}

int32_t GvspSocket::OpenAndBindSocketForMulticastListening(sockaddr_in local, int32_t group, uint16_t port)
{
    const uint32_t interfaceAddress = local.sin_addr.s_addr;
    sockaddr_in any = local;
    any.sin_addr.s_addr = INADDR_ANY;
    any.sin_port = htons(port);
    int32_t code = Open(any);
    if (code != GC_ERR_SUCCESS)
        return code;
    return JoinGroup(group, interfaceAddress);
}

int32_t GvspSocket::Send(const char* data, int32_t length, sockaddr_in destination)
{
    if (m_descriptor < 0)
        return RecordReplace(GC_ERR_IO, "the stream socket is not open");
    destination.sin_family = AF_INET;
    if (::sendto(m_descriptor, data, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr*>(&destination),
                 sizeof destination) != length)
        return Failure("GenTL::GvspSocket::Send", errno);
    return GC_ERR_SUCCESS;
}

int32_t GvspSocket::Close()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
    return GC_ERR_SUCCESS;
}

int32_t GvspSocket::WaitReadable(int32_t timeoutMs) const
{
    if (m_descriptor < 0)
        return RecordReplace(GC_ERR_IO, "the stream socket is not open");
    pollfd entry{m_descriptor, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (ready > 0)
        return GC_ERR_SUCCESS;
    if (ready == 0 || errno == EINTR)
        return GC_ERR_TIMEOUT;
    return Failure("GenTL::GvspSocket::poll", errno);
}

int32_t GvspSocket::SetReceiveTimeout(int32_t timeoutMs)
{
    const timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
        return Failure("GenTL::GvspSocket::SetReceiveTimeout", errno);
    m_receiveTimeoutMs = timeoutMs;
    return GC_ERR_SUCCESS;
}

bool GvspSocket::FromCamera(const sockaddr_in& sender)
{
    if (m_expectedSender == 0 || sender.sin_addr.s_addr == m_expectedSender)
        return true;
    m_foreign.fetch_add(1, std::memory_order_relaxed);
    return false;
}

int32_t GvspSocket::GetNextResult(char* buffer, int32_t size, int32_t& received, int32_t timeoutMs)
{
    int32_t rest = 0;
    return GetNextResultNoCopy(buffer, size, received, nullptr, 0, rest, timeoutMs);
}

int32_t GvspSocket::GetNextResultNoCopy(char* header, int32_t headerSize, int32_t& headerReceived, char* payload,
                                        int32_t payloadSize, int32_t& payloadReceived, int32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        const int32_t wait = WaitReadable(static_cast<int32_t>(left < 0 ? 0 : left));
        if (wait == GC_ERR_TIMEOUT)
            return RecordReplace(GC_ERR_TIMEOUT, "no stream packet arrived in time");
        if (wait != GC_ERR_SUCCESS)
            return wait;
        iovec parts[2] = {{header, static_cast<size_t>(headerSize)},
                          {payload, static_cast<size_t>(payload == nullptr ? 0 : payloadSize)}};
        sockaddr_in sender{};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = parts;
        message.msg_iovlen = payload == nullptr ? 1 : 2;
        const ssize_t length = ::recvmsg(m_descriptor, &message, MSG_DONTWAIT);
        if (length < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return Failure("GenTL::GvspSocket::recvmsg", errno);
        }
        if (!FromCamera(sender))
            continue;
        headerReceived = static_cast<int32_t>(length < headerSize ? length : headerSize);
        payloadReceived = static_cast<int32_t>(length - headerReceived);
        if (payloadReceived > payloadSize)
            payloadReceived = payloadSize;
        return GC_ERR_SUCCESS;
    }
}

int32_t GvspSocket::ReceiveBatch(uint8_t* slots, int32_t slotSize, GvspDatagram* out, int32_t count,
                                 int32_t timeoutMs)
{
    if (count > kMaxBatch)
        count = kMaxBatch;
    if (m_descriptor < 0)
        return RecordReplace(GC_ERR_IO, "the stream socket is not open");
    // One blocking call per wake-up: it waits up to the socket's receive
    // time-out for the first datagram, then takes what else is queued.
    int flags = MSG_WAITFORONE;
    if (timeoutMs <= 0)
        flags = MSG_DONTWAIT;
    else if (timeoutMs != m_receiveTimeoutMs && SetReceiveTimeout(timeoutMs) != GC_ERR_SUCCESS)
        return GC_ERR_IO;
    mmsghdr messages[kMaxBatch];
    iovec vectors[kMaxBatch];
    sockaddr_in senders[kMaxBatch];
    for (int32_t i = 0; i < count; ++i) {
        vectors[i] = {slots + static_cast<size_t>(i) * static_cast<size_t>(slotSize), static_cast<size_t>(slotSize)};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int read = ::recvmmsg(m_descriptor, messages, static_cast<unsigned>(count), flags, nullptr);
    if (read < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                   ? 0
                   : Failure("GenTL::GvspSocket::recvmmsg", errno);
    int32_t accepted = 0;
    for (int i = 0; i < read; ++i) {
        if (!FromCamera(senders[i]))
            continue;
        out[accepted].data = static_cast<uint8_t*>(vectors[i].iov_base);
        out[accepted].length = static_cast<int32_t>(messages[i].msg_len);
        out[accepted].truncated = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        ++accepted;
    }
    return accepted;
}

} // namespace GenTL
