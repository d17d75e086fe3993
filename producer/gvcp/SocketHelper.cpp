/*
 * Wraps POSIX sockets for the three kinds of camera traffic: UDP control messages, UDP image
 * streams with optional multicast, and TCP streams. Each object holds one descriptor, which an
 * open call creates, the send and receive calls use, and Close releases and sets back to -1.
 * Failures are turned into GenTL error codes, with timeouts kept apart from other errors so that a
 * caller can tell a quiet line from a broken one. The stream sockets remember the receive timeout
 * in force and change the socket option only when a caller asks for another value. Multicast opens
 * also share a process-wide next port, guarded by a mutex.
 */
#include "producer/gvcp/SocketHelper.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/HLogger.h"
#include "producer/gvcp/SysHelpers.h"
#include "quarntl/GenTL.h"

namespace GenTL {

namespace {

// Receive timeout that UDP and TCP streams start with; it holds until a receive call asks for a
// different one.
constexpr int kStreamDefaultTimeoutMs = 200;

// Log "text: errno" and record "text Failed : errno" with the code.
int32_t LogAndRecordErrno(int32_t code, const char* text, int error)
{
    // The error number arrives as an argument because logging may itself change errno.
    HLogger::Error(text, error);
    return RecordReplace(code, std::string(text) + " Failed : " + std::to_string(error));
}

bool IsTimeout(int error)
{
    // An expired SO_RCVTIMEO shows up as EAGAIN or EWOULDBLOCK, while WaitReadable sets ETIMEDOUT,
    // so both forms have to count as a timeout.
    return error == ETIMEDOUT || error == EAGAIN || error == EWOULDBLOCK;
}

void CloseDescriptor(int& descriptor)
{
    // The -1 marker makes a repeated close harmless. Without it a second call could close a
    // descriptor number that the process has since given to something else.
    if (descriptor >= 0)
        close(descriptor);
    descriptor = -1;
}

// Waits until the descriptor is readable; false (errno set) on timeout or error.
bool WaitReadable(int descriptor, int waitMs)
{
    pollfd entry{descriptor, POLLIN, 0};
    // poll takes a negative timeout as "wait forever", so negative waits are cut to 0, which
    // checks once and returns. An interrupted poll gives -1 with errno EINTR, which callers then
    // see as an error and not as a timeout.
    const int ready = poll(&entry, 1, waitMs < 0 ? 0 : waitMs);
    if (ready == 0)
        errno = ETIMEDOUT;
    return ready > 0;
}

} // namespace

// ---------------------------------------------------------------- CommSocket

CommSocket::CommSocket() = default;
// Does no closing of its own; Close is the call that releases the descriptor.
CommSocket::~CommSocket() = default;

int32_t CommSocket::OpenAndBindSocket(sockaddr_in local, std::string destination, uint16_t destinationPort,
                                      bool broadcast, int timeoutMs)
{
    // Uses the same start port source as the unicast stream open; a caller that needs a particular
    // start port calls OpenAndBindFromPort directly.
    return OpenAndBindFromPort(local, destination, destinationPort, broadcast, timeoutMs, UnicastStartPort());
}

int32_t CommSocket::OpenAndBindFromPort(sockaddr_in local, const std::string& destination, uint16_t destinationPort,
                                        bool broadcast, int timeoutMs, uint16_t startPort)
{
    m_localAddress = local;
    m_localAddress.sin_family = AF_INET;
    m_localAddress.sin_port = htons(startPort);

    m_descriptor = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (m_descriptor < 0) {
        m_descriptor = -1;
        return RecordReplace(GC_ERR_RESOURCE_EXHAUSTED, "Couldn't open gvcp socket");
    }
    const char* failedOption = nullptr;
    const int broadcastValue = broadcast ? 1 : 0;
    const int reuse = 1;
    // The options are set before the bind because SO_REUSEADDR has an effect only there. The
    // else-if chain stops at the first failure, so errno still belongs to the option named in
    // failedOption.
    if (!SetReceiveTimeout(m_descriptor, timeoutMs))
        failedOption = "GenTL::CommSocket Setting SO_RCVTIMEO";
    else if (setsockopt(m_descriptor, SOL_SOCKET, SO_BROADCAST, &broadcastValue, sizeof(broadcastValue)) != 0)
        failedOption = "GenTL::CommSocket Setting SO_BROADCAST";
    else if (broadcast && setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0)
        failedOption = "GenTL::CommSocket Setting SO_REUSEADDR";
    if (failedOption) {
        // Saved first, since closing the descriptor can overwrite errno.
        const int error = errno;
        CloseDescriptor(m_descriptor);
        return LogAndRecordErrno(GC_ERR_ABORT, failedOption, error);
    }
    m_timeoutMs = timeoutMs;
    if (!BindInDynamicRange(m_descriptor, m_localAddress, startPort)) {
        CloseDescriptor(m_descriptor);
        return RecordReplace(GC_ERR_RESOURCE_EXHAUSTED, "Unable to bind to gvcp socket");
    }
    m_destinationAddress = sockaddr_in{};
    m_destinationAddress.sin_family = AF_INET;
    m_destinationAddress.sin_port = htons(destinationPort);
    // inet_pton accepts only dotted IPv4 text. For a host name the address stays 0, and a later
    // Send has to supply the real one.
    if (inet_pton(AF_INET, destination.c_str(), &m_destinationAddress.sin_addr) != 1)
        m_destinationAddress.sin_addr.s_addr = 0;
    return GC_ERR_SUCCESS;
}

int32_t CommSocket::SetTimeout(int timeoutMs, int& previousMs)
{
    int current = 0;
    // The old value is read before the new one is set so that the caller can restore it later.
    // previousMs is written only when both steps succeed.
    if (!GetReceiveTimeout(m_descriptor, current))
        return LogAndRecordErrno(GC_ERR_ABORT, "GenTL::CommSocket::GetTimeout", errno);
    if (!SetReceiveTimeout(m_descriptor, timeoutMs))
        return LogAndRecordErrno(GC_ERR_ABORT, "GenTL::CommSocket::SetTimeout", errno);
    m_timeoutMs = timeoutMs;
    previousMs = current;
    return GC_ERR_SUCCESS;
}

int32_t CommSocket::Send(const char* data, int length, uint32_t address)
{
    // The address is in network order and is remembered: after one Send to camera A, a Send with
    // address 0 goes to A again.
    if (address != 0)
        m_destinationAddress.sin_addr.s_addr = address;
    const ssize_t sent = length < 0 ? -1
                                    : sendto(m_descriptor, data, static_cast<size_t>(length), 0,
                                             reinterpret_cast<const sockaddr*>(&m_destinationAddress),
                                             sizeof(m_destinationAddress));
    if (sent != length) {
        // A short count is not an error to sendto and leaves errno unset, so EMSGSIZE is reported
        // in its place.
        const int error = sent < 0 ? errno : EMSGSIZE;
        return LogAndRecordErrno(GC_ERR_IO, "GenTL::CommSocket::Send sendto", error);
    }
    return GC_ERR_SUCCESS;
}

// With silent set, a timeout returns its code without being recorded for the thread, though it is
// still logged. Other errors are recorded whatever silent says, and come back as GC_ERR_BUSY.
int32_t CommSocket::ReceiveFailure(int error, bool silent)
{
    HLogger::Error("GenTL::CommSocket::Receive recvfrom", error);
    if (IsTimeout(error)) {
        if (silent)
            return GC_ERR_TIMEOUT;
        return RecordReplace(GC_ERR_TIMEOUT,
                             OperationText("Receive", __LINE__,
                                           "the call to recvfrom() returned with timeout error ETIMEDOUT"));
    }
    return RecordReplace(GC_ERR_BUSY, OperationText("Receive", __LINE__,
                                                    "the call to recvfrom() returned with error " +
                                                        std::to_string(error)));
}

// Blocks for up to the timeout set on the socket and takes one datagram. Neither its length nor
// its sender is passed on; ReceiveFrom gives both.
int32_t CommSocket::Receive(char* buffer, int size, bool silent)
{
    if (size < 0)
        return ReceiveFailure(EINVAL, silent);
    const ssize_t count = recvfrom(m_descriptor, buffer, static_cast<size_t>(size), 0, nullptr, nullptr);
    if (count < 0)
        return ReceiveFailure(errno, silent);
    return GC_ERR_SUCCESS;
}

int32_t CommSocket::ReceiveFrom(char* buffer, int size, int waitMs, int& received, sockaddr_in& sender,
                                bool silent)
{
    if (size < 0)
        return ReceiveFailure(EINVAL, silent);
    // This wait has its own limit, independent of the timeout stored on the socket.
    if (!WaitReadable(m_descriptor, waitMs))
        return ReceiveFailure(errno, silent);
    sockaddr_in source{};
    socklen_t sourceLength = sizeof(source);
    // MSG_DONTWAIT matters even after a successful poll: Linux may report a datagram as readable
    // and then drop it for a bad checksum. A blocking call would then wait out the socket timeout
    // as well; this one fails with EAGAIN, which counts as a timeout.
    const ssize_t count = recvfrom(m_descriptor, buffer, static_cast<size_t>(size), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (count < 0)
        return ReceiveFailure(errno, silent);
    // received and sender are written only on success, so after a failure they keep what the
    // caller put there. An empty datagram is a success with received 0.
    received = static_cast<int>(count);
    sender = source;
    return GC_ERR_SUCCESS;
}

int32_t CommSocket::Close()
{
    CloseDescriptor(m_descriptor);
    return GC_ERR_SUCCESS;
}

// ----------------------------------------------------------- OverlappedSocket

std::mutex OverlappedSocket::m_overlappedSocketMutex;

namespace {
// The port the next multicast open tries first; 0 until the first one.
uint16_t currBindPort = 0;

// Gives ports from kFirstDynamicPort up to kFirstDynamicPort + kDynamicPortCount - 2, since the
// remainder is at most kDynamicPortCount - 2.
uint16_t DrawMulticastPort()
{
    return static_cast<uint16_t>(kFirstDynamicPort + static_cast<uint32_t>(rand()) % (kDynamicPortCount - 1));
}
} // namespace

OverlappedSocket::OverlappedSocket() = default;
OverlappedSocket::~OverlappedSocket() = default;

// Last step shared by the stream opens. It sets m_timeoutMs to the value given to the socket,
// which ApplyTimeout relies on for its comparison. The buffer size is read just for the log, so
// failing to get it does not fail the open.
void OverlappedSocket::FinishOpen(const char* bufferSizeTemplate)
{
    m_timeoutMs = kStreamDefaultTimeoutMs;
    SetReceiveTimeout(m_descriptor, kStreamDefaultTimeoutMs);
    int bufferSize = 0;
    socklen_t length = sizeof(bufferSize);
    if (getsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUF, &bufferSize, &length) != 0)
        HLogger::Error("Error getting socket opts", errno);
    HLogger::Debug(loc::al(bufferSizeTemplate, {std::to_string(bufferSize).c_str()}).c_str());
}

// Prepares the socket but leaves the bind to the caller, because unicast and multicast bind
// differently. It also stores m_localAddress, which JoinGroup needs later.
int32_t OverlappedSocket::OpenDescriptor(sockaddr_in local, uint16_t port, bool reuseAddress)
{
    m_localAddress = local;
    m_localAddress.sin_family = AF_INET;
    m_localAddress.sin_port = htons(port);
    m_descriptor = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (m_descriptor < 0) {
        m_descriptor = -1;
        return RecordReplace(GC_ERR_RESOURCE_EXHAUSTED, "Couldn't open gvsp socket");
    }
    // Without SO_REUSEADDR the bind fails on a port already in use, so a unicast stream does not
    // end up sharing its port. Multicast receivers ask for sharing, so that several sockets on one
    // host can take the same stream.
    if (!reuseAddress)
        return GC_ERR_SUCCESS;
    const int reuse = 1;
    if (setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0)
        return RecordReplace(GC_ERR_RESOURCE_EXHAUSTED, "Unable to reuse port");
    return GC_ERR_SUCCESS;
}

int32_t OverlappedSocket::OpenAndBindSocket(sockaddr_in local)
{
    // The same mutex guards the multicast open, so these two kinds of open run one at a time
    // within the process.
    std::lock_guard<std::mutex> lock(m_overlappedSocketMutex);
    const uint16_t startPort = UnicastStartPort();
    if (const int32_t opened = OpenDescriptor(local, startPort, false); opened != GC_ERR_SUCCESS)
        return opened;
    if (!BindInDynamicRange(m_descriptor, m_localAddress, startPort)) {
        CloseDescriptor(m_descriptor);
        return RecordReplace(GC_ERR_RESOURCE_EXHAUSTED, "Unable to bind to gvcp socket");
    }
    FinishOpen("GVSP receive buffer size = {0} bytes");
    return GC_ERR_SUCCESS;
}

int32_t OverlappedSocket::JoinGroup(int32_t group, bool withErrno)
{
    // group comes in host order, and multicast addresses are negative as int32_t, hence the cast:
    // -285212671 is 0xEF000001, or 239.0.0.1. The filled structure stays in the object because
    // Close needs the same group and interface to leave again.
    m_membership.imr_multiaddr.s_addr = htonl(static_cast<uint32_t>(group));
    // On the interface of the local address given (the one facing the camera),
    // not wherever the routing table sends the group.
    m_membership.imr_interface.s_addr = m_localAddress.sin_addr.s_addr;
    if (setsockopt(m_descriptor, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m_membership, sizeof(m_membership)) != 0) {
        const std::string text = withErrno
                                     ? "Unable to add multicast group (err " + std::to_string(errno) + ")"
                                     : std::string("Unable to add multicast group");
        return RecordReplace(GC_ERR_RESOURCE_EXHAUSTED, text);
    }
    return GC_ERR_SUCCESS;
}

// Tries the shared currBindPort first, then random ports, and joins the group once bound. The lock
// covers the whole open because currBindPort is read and replaced along the way. On failure after
// the socket exists, the descriptor stays set and Close releases it.
int32_t OverlappedSocket::OpenAndBindSocketForMulticast(sockaddr_in local, int32_t group)
{
    std::lock_guard<std::mutex> lock(m_overlappedSocketMutex);
    m_multicast = true;
    srand(static_cast<unsigned>(time(nullptr)));
    if (currBindPort == 0)
        currBindPort = DrawMulticastPort();
    if (const int32_t opened = OpenDescriptor(local, currBindPort, true); opened != GC_ERR_SUCCESS)
        return opened;
    // Bound to the wildcard address, because on Linux a socket bound to the interface's own
    // address would not get datagrams addressed to the group. m_localAddress keeps the interface
    // address for JoinGroup.
    sockaddr_in any = m_localAddress;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    while (bind(m_descriptor, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
        const uint16_t port = DrawMulticastPort();
        // Drawing the port that was tried first ends the search, so the number of attempts is not
        // fixed.
        if (port == currBindPort)
            return RecordReplace(GC_ERR_RESOURCE_EXHAUSTED, "Unable to bind to gvsp socket");
        any.sin_port = htons(port);
        // Keeps the stored address in step with the port being tried, so that after the loop it
        // names the port really bound.
        m_localAddress.sin_port = any.sin_port;
    }
    // Drawn right after the bind, so the next open starts from a new draw even if the join below
    // fails.
    currBindPort = DrawMulticastPort();
    if (const int32_t joined = JoinGroup(group, true); joined != GC_ERR_SUCCESS)
        return joined;
    FinishOpen("GVSP receive buffer size {0} bytes");
    return GC_ERR_SUCCESS;
}

// Joins a stream that is sent to a known port, so it binds to exactly that port and fails if it
// cannot, with no search. It does not touch currBindPort and therefore takes no lock.
int32_t OverlappedSocket::OpenAndBindSocketForMulticastListening(sockaddr_in local, int32_t group, uint16_t port)
{
    m_multicast = true;
    if (const int32_t opened = OpenDescriptor(local, port, true); opened != GC_ERR_SUCCESS)
        return opened;
    sockaddr_in any = m_localAddress;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(m_descriptor, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0)
        return RecordReplace(GC_ERR_RESOURCE_EXHAUSTED, "Unable to bind to gvsp socket");
    if (const int32_t joined = JoinGroup(group, false); joined != GC_ERR_SUCCESS)
        return joined;
    FinishOpen("GVSP receive buffer size {0} bytes");
    return GC_ERR_SUCCESS;
}

// The destination is passed with each call and not remembered, unlike in CommSocket.
int32_t OverlappedSocket::Send(const char* data, int length, sockaddr_in destination)
{
    const ssize_t sent = length < 0 ? -1
                                    : sendto(m_descriptor, data, static_cast<size_t>(length), 0,
                                             reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
    if (sent != length)
        return LogAndRecordErrno(GC_ERR_IO, "GenTL::CommSocket::Send sendto", sent < 0 ? errno : EMSGSIZE);
    return GC_ERR_SUCCESS;
}

// Changes only the socket option; ApplyTimeout is what records the value in m_timeoutMs.
int32_t OverlappedSocket::SetTimeout(int timeoutMs)
{
    if (!SetReceiveTimeout(m_descriptor, timeoutMs))
        return LogAndRecordErrno(GC_ERR_ABORT, "GenTL::CommSocket::SetTimeout", errno);
    return GC_ERR_SUCCESS;
}

// Saves a system call per packet. After an open at 200 ms, receives asking for 200 set nothing,
// the first asking for 500 sets the option once, and further ones at 500 set nothing. The value is
// stored only after success, so a failed change is tried again on the next receive.
int32_t OverlappedSocket::ApplyTimeout(int timeoutMs)
{
    if (timeoutMs == m_timeoutMs)
        return GC_ERR_SUCCESS;
    if (const int32_t result = SetTimeout(timeoutMs); result != GC_ERR_SUCCESS)
        return result;
    m_timeoutMs = timeoutMs;
    return GC_ERR_SUCCESS;
}

int32_t OverlappedSocket::ReceiveFailure(int error, const char* operationLog, const char* sizeLog, int size)
{
    HLogger::Error(operationLog, error);
    HLogger::Error(loc::al(sizeLog, {std::to_string(size).c_str()}).c_str());
    if (IsTimeout(error))
        return RecordReplace(GC_ERR_TIMEOUT, "GenTL::OverlappedSocket::Receive recvfrom Failed: TIMEOUT");
    return RecordReplace(GC_ERR_IO, "GenTL::OverlappedSocket::Receive recvfrom Failed: " + std::to_string(error));
}

int32_t OverlappedSocket::GetNextResult(char* buffer, int size, int& received, int timeoutMs, sockaddr_in* sender)
{
    if (const int32_t result = ApplyTimeout(timeoutMs); result != GC_ERR_SUCCESS)
        return result;
    sockaddr_in source{};
    socklen_t sourceLength = sizeof(source);
    // A negative size must not reach recvfrom, where the cast to size_t would turn it into a huge
    // length. It is reported as EINVAL below, since errno would be stale.
    const ssize_t count = size < 0 ? -1
                                   : recvfrom(m_descriptor, buffer, static_cast<size_t>(size), 0,
                                              reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (count < 0) {
        return ReceiveFailure(size < 0 ? EINVAL : errno, "GenTL::OverlappedSocket::GetNextResult recv",
                              "GenTL::OverlappedSocket::GetNextResult recv Buffer size: {0}", size);
    }
    received = static_cast<int>(count);
    // sender may be null when the caller does not need the source address.
    if (sender)
        *sender = source;
    return GC_ERR_SUCCESS;
}

int32_t OverlappedSocket::GetNextResultNoCopy(char* header, int headerSize, int& headerReceived, char* payload,
                                              int payloadSize, int& payloadReceived, int timeoutMs,
                                              sockaddr_in* sender)
{
    if (const int32_t result = ApplyTimeout(timeoutMs); result != GC_ERR_SUCCESS)
        return result;
    ssize_t count = -1;
    sockaddr_in source{};
    if (headerSize >= 0 && payloadSize >= 0) {
        // One recvmsg fills both buffers in order, header first and payload with the rest, so the
        // image data lands in its final place without a second copy.
        iovec segments[2] = {{header, static_cast<size_t>(headerSize)}, {payload, static_cast<size_t>(payloadSize)}};
        msghdr message{};
        message.msg_name = &source;
        message.msg_namelen = sizeof(source);
        message.msg_iov = segments;
        message.msg_iovlen = 2;
        count = recvmsg(m_descriptor, &message, 0);
    }
    if (count < 0) {
        return ReceiveFailure(headerSize < 0 || payloadSize < 0 ? EINVAL : errno,
                              "GenTL::OverlappedSocket::Receive recvfrom",
                              "GenTL::OverlappedSocket::Receive recvfrom Buffer size: {0}", payloadSize);
    }
    const int total = static_cast<int>(count);
    // The kernel reports only the total, so it is split here. With headerSize 8, a datagram of
    // 1008 bytes gives 8 and 1000; one of 6 bytes gives 6 and 0.
    headerReceived = total < headerSize ? total : headerSize;
    payloadReceived = total - headerReceived;
    if (sender)
        *sender = source;
    return GC_ERR_SUCCESS;
}

int32_t OverlappedSocket::Close()
{
    // Leaves the group while the descriptor is still valid. The result is ignored because an open
    // that failed before joining has no membership to drop, and closing the socket ends membership
    // anyway.
    if (m_multicast && m_descriptor >= 0)
        setsockopt(m_descriptor, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m_membership, sizeof(m_membership));
    CloseDescriptor(m_descriptor);
    return GC_ERR_SUCCESS;
}

// ------------------------------------------------------------------ TCPSocket

TCPSocket::TCPSocket() = default;
TCPSocket::~TCPSocket() = default;

int32_t TCPSocket::OpenAndConnectSocket(sockaddr_in server)
{
    m_descriptor = socket(AF_INET, SOCK_STREAM, 0);
    if (m_descriptor < 0) {
        m_descriptor = -1;
        return LogAndRecordErrno(GC_ERR_ABORT, "GenTL::TCPSocket::OpenAndConnectSocket", errno);
    }
    // The receive timeout is set only after this call, so connecting waits as long as the system
    // allows. After a failure the descriptor stays set until Close.
    if (connect(m_descriptor, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) != 0) {
        const int error = errno;
        HLogger::Error("GenTL::TCPSocket::OpenAndConnectSocket Failed", error);
        return RecordReplace(GC_ERR_ABORT,
                             "GenTL::TCPSocket::OpenAndConnectSocket Failed : " + std::to_string(error));
    }
    m_timeoutMs = kStreamDefaultTimeoutMs;
    return SetTimeout(kStreamDefaultTimeoutMs);
}

int32_t TCPSocket::SetTimeout(int timeoutMs)
{
    if (!SetReceiveTimeout(m_descriptor, timeoutMs))
        return LogAndRecordErrno(GC_ERR_ABORT, "GenTL::CommSocket::SetTimeout", errno);
    return GC_ERR_SUCCESS;
}

int32_t TCPSocket::ReceiveFailure(int error, int length)
{
    HLogger::Error("GenTL::TCPSocket::GetNextResult recv Failed", error);
    HLogger::Error("GenTL::TCPSocket::GetNextResult recv Buffer size", length);
    if (IsTimeout(error))
        return RecordReplace(GC_ERR_TIMEOUT, "GenTL::TCPSocket::GetNextResult recv Failed: TIMEOUT");
    return RecordReplace(GC_ERR_IO, "GenTL::TCPSocket::GetNextResult recv Failed: " + std::to_string(error));
}

// TCP has no message boundaries, so this loops until exactly length bytes are in. The timeout
// applies to each recv and not to the block: three parts arriving 150 ms apart pass a 200 ms
// timeout although the block takes 450 ms. A failure part-way leaves received unwritten, and the
// bytes already read are gone from the stream.
int32_t TCPSocket::GetNextResult(char* buffer, int length, int& received, char* copyDestination,
                                 uint64_t copyLength, int timeoutMs)
{
    // Keeps the final copy within the bytes really received. A length of 0 passes, skips the loop
    // and succeeds with received 0 and no callback.
    if (length < 0 || copyLength > static_cast<uint64_t>(length))
        return RecordReplace(GC_ERR_INVALID_PARAMETER,
                             "GenTL::TCPSocket::GetNextResult header length exceeds the block length");
    if (timeoutMs != m_timeoutMs) {
        if (const int32_t result = SetTimeout(timeoutMs); result != GC_ERR_SUCCESS)
            return result;
        m_timeoutMs = timeoutMs;
    }
    int count = 0;
    bool first = true;
    while (count < length) {
        const ssize_t got = recv(m_descriptor, buffer + count, static_cast<size_t>(length - count), 0);
        if (got < 0)
            return ReceiveFailure(errno, length);
        // The loop always asks for at least one byte, so 0 can only mean end of stream.
        if (got == 0) {
            // The camera closed the connection: a failure the receiver must not repeat as a timeout.
            return ReceiveFailure(ECONNRESET, length);
        }
        count += static_cast<int>(got);
        // Runs once per block, on the receiving thread and before the rest is read, so a slow
        // callback delays the remaining reads.
        if (first && m_onFirstBytes)
            m_onFirstBytes();
        first = false;
    }
    received = count;
    // The leading bytes are copied out in addition and also stay in buffer. copyDestination is not
    // touched when copyLength is 0.
    if (copyLength > 0)
        std::copy(buffer, buffer + copyLength, copyDestination);
    return GC_ERR_SUCCESS;
}

int32_t TCPSocket::Close()
{
    // Can be called after a failed connect or more than once, since a descriptor of -1 is skipped.
    CloseDescriptor(m_descriptor);
    return GC_ERR_SUCCESS;
}

} // namespace GenTL
