/*
 * Receives the camera's stream datagrams over one UDP socket. Each OpenAndBind variant picks an
 * address and port and goes through Open, and the multicast ones then join their group. All reads
 * end in ReceiveScattered, which takes a batch with recvmmsg and marks each datagram accepted or
 * not by its sender. ReceiveBatch packs the accepted ones together, while GetNextResultNoCopy
 * repeats single reads until one is accepted or its deadline passes. The expected sender survives
 * Close, so it may be set before or after opening.
 */
#include "producer/gvsp/GvspSocket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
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
// Sizes the stack arrays of both batch functions, which cut a larger count down to it; a caller
// asking for 100 gets at most 64 per call.
constexpr int kMaxBatch = 64;

// The errno value comes in as an argument because calls made between the failure and this one,
// such as close, may overwrite errno.
int32_t Failure(const char* what, int error)
{
    HLogger::Error(what, error);
    return RecordReplace(GC_ERR_IO, std::string(what) + " failed: " + std::strerror(error));
}

// A classic socket filter: a datagram whose IPv4 source is not `sender` (host
// order) is cut to its UDP header, so that it reaches the reader with no
// bytes, still telling who sent it.
bool AttachSenderFilter(int descriptor, uint32_t sender)
{
    // A UDP socket filter sees its data from the UDP header on, so SKF_NET_OFF is needed to reach
    // back to the IP header, whose source address starts at byte 12.
    constexpr uint32_t kSourceAddress = static_cast<uint32_t>(SKF_NET_OFF) + 12;
    // The load yields a host-order word, hence a host-order sender. Returning 0 would drop a
    // foreign datagram inside the kernel and FromCamera could never count it; returning 1 keeps it
    // queued with an empty body.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kSourceAddress),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, sender, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),  // the camera's: all of it
        BPF_STMT(BPF_RET | BPF_K, 1),            // anyone else's: nothing past the UDP header
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::setsockopt(descriptor, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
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
    // Has to be set before bind to have any effect there.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    bindAddress.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&bindAddress), sizeof bindAddress) != 0) {
        // Saved first, since close may change errno.
        const int error = errno;
        ::close(fd);
        return Failure("GenTL::GvspSocket::Open bind", error);
    }
    // With port 0 the system has picked the port during bind, and this reads it back for
    // LocalAddress.
    socklen_t length = sizeof m_localAddress;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&m_localAddress), &length);
    m_descriptor = fd;
    // A new socket has no receive time-out. Were the old value kept, ReceiveScattered could take
    // an equal request as already set and block without limit.
    m_receiveTimeoutMs = 0;
    // The filter belongs to the descriptor, so every new socket needs it again. A failure to
    // attach is only logged and does not fail Open.
    FilterSenders();
    return GC_ERR_SUCCESS;
}

void GvspSocket::SetExpectedSender(uint32_t address)
{
    m_expectedSender = address;
    if (m_descriptor >= 0)
        FilterSenders();
}

void GvspSocket::FilterSenders()
{
    if (m_expectedSender == 0) {
        if (m_sendersFiltered)
            ::setsockopt(m_descriptor, SOL_SOCKET, SO_DETACH_FILTER, nullptr, 0);
        m_sendersFiltered = false;
        return;
    }
    // Replaces a filter attached earlier. FromCamera checks the sender in either case; the filter
    // matters for bytes that would land in the caller's areas before that check.
    m_sendersFiltered = AttachSenderFilter(m_descriptor, ntohl(m_expectedSender));
    if (!m_sendersFiltered)
        HLogger::Error("GenTL::GvspSocket: the kernel filter of other senders cannot be attached", errno);
}

int32_t GvspSocket::OpenAndBindSocket(sockaddr_in local)
{
    local.sin_port = 0;
    return Open(local);
}

// The group comes in host order and is converted, while the interface address is already in
// network order. A failed join closes the socket, so callers never keep one that is open but
// outside its group.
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
    // On Linux a socket bound to one interface's unicast address gets no multicast datagrams, so
    // the bind uses the wildcard and only the join names the interface.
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

// May be called repeatedly. The filter flag is cleared because the filter goes with the
// descriptor; the expected sender stays for the next Open.
int32_t GvspSocket::Close()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
    m_sendersFiltered = false;
    return GC_ERR_SUCCESS;
}

int32_t GvspSocket::SetReceiveTimeout(int32_t timeoutMs)
{
    // 1500 ms becomes 1 s and 500000 us. A zero timeval would mean waiting forever, so
    // ReceiveScattered calls this for positive values only.
    const timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
        return Failure("GenTL::GvspSocket::SetReceiveTimeout", errno);
    m_receiveTimeoutMs = timeoutMs;
    return GC_ERR_SUCCESS;
}

// Both addresses are in network order, and the port is not compared. Without an expected sender
// every datagram passes. The counter orders no other data, so relaxed access is enough.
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
    ScatterRead read;
    read.header = reinterpret_cast<uint8_t*>(header);
    read.headerSize = headerSize;
    read.payload = reinterpret_cast<uint8_t*>(payload);
    read.payloadSize = payload == nullptr ? 0 : payloadSize;
    // The deadline is fixed once, so foreign datagrams cannot prolong the wait: with 100 ms given
    // and one arriving after 30, the next read waits about 70.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        const int32_t taken = ReceiveScattered(&read, 1, static_cast<int32_t>(left < 0 ? 0 : left));
        if (taken < 0)
            return taken;
        if (taken == 1 && read.accepted) {
            headerReceived = read.headerReceived;
            payloadReceived = read.payloadReceived;
            return GC_ERR_SUCCESS;
        }
        // Tested after the read, so even a time-out of 0 makes one non-blocking attempt and can
        // return a datagram already queued.
        if (left <= 0)
            return RecordReplace(GC_ERR_TIMEOUT, "no stream packet arrived in time");
    }
}

// Returns how many datagrams were accepted. 0 means either that nothing came in time or that all
// of those read were foreign.
int32_t GvspSocket::ReceiveBatch(uint8_t* slots, int32_t slotSize, GvspDatagram* out, int32_t count,
                                 int32_t timeoutMs)
{
    if (count > kMaxBatch)
        count = kMaxBatch;
    ScatterRead reads[kMaxBatch];
    for (int32_t i = 0; i < count; ++i) {
        reads[i].header = slots + static_cast<size_t>(i) * static_cast<size_t>(slotSize);
        reads[i].headerSize = slotSize;
    }
    const int32_t read = ReceiveScattered(reads, count, timeoutMs);
    if (read < 0)
        return read;
    int32_t accepted = 0;
    for (int32_t i = 0; i < read; ++i) {
        if (!reads[i].accepted)
            continue;
        // The entries are packed but the bytes stay in their slots: if the second of three is
        // foreign, out[0] points to slot 0 and out[1] to slot 2.
        out[accepted].data = reads[i].header;
        out[accepted].length = reads[i].headerReceived;
        out[accepted].truncated = reads[i].truncated;
        ++accepted;
    }
    return accepted;
}

int32_t GvspSocket::ReceiveScattered(ScatterRead* reads, int32_t count, int32_t timeoutMs)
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
    iovec vectors[kMaxBatch][2];
    sockaddr_in senders[kMaxBatch];
    for (int32_t i = 0; i < count; ++i) {
        ScatterRead& read = reads[i];
        vectors[i][0] = {read.header, static_cast<size_t>(read.headerSize)};
        vectors[i][1] = {read.payload, static_cast<size_t>(read.payload == nullptr ? 0 : read.payloadSize)};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_iov = vectors[i];
        messages[i].msg_hdr.msg_iovlen = read.payload == nullptr ? 1 : 2;
    }
    // The time-out argument stays null because recvmmsg checks it only after a datagram has
    // arrived, so it would not end a wait on a silent socket; SO_RCVTIMEO does.
    const int received = ::recvmmsg(m_descriptor, messages, static_cast<unsigned>(count), flags, nullptr);
    // An expired wait, an empty queue and an interrupting signal all count as zero datagrams, not
    // as errors.
    if (received < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                   ? 0
                   : Failure("GenTL::GvspSocket::recvmmsg", errno);
    for (int i = 0; i < received; ++i) {
        ScatterRead& read = reads[i];
        const int32_t length = static_cast<int32_t>(messages[i].msg_len);
        // The header area fills first: with 8 bytes of header, a 1444-byte datagram gives 8 and
        // 1436.
        read.headerReceived = length < read.headerSize ? length : read.headerSize;
        read.payloadReceived = length - read.headerReceived;
        // msg_len counts only the bytes stored, so this flag is what tells that a datagram was
        // longer than its areas.
        read.truncated = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        read.accepted = FromCamera(senders[i]);
    }
    return received;
}

} // namespace GenTL
