/*
 * Receives a camera's stream over a TCP connection that the host opens. Start writes the host
 * address and stream port to the camera's registers and then connects; Stop clears the port and
 * closes the socket. GetNextPacket fills a packet through repeated ReceiveSome calls and raises
 * the leader signal when its first bytes arrive. The eventfd m_wake is polled next to the socket,
 * so InterruptReceive can end a wait from another thread. Receiving without a connection fails
 * with GC_ERR_IO.
 */
#include "producer/gvsp/HALGvspTCP.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/HLogger.h"
#include "producer/gvcp/GvcpHandles.h"
#include "producer/gvcp/IHALGev.h"
#include "quarntl/GenTL.h"

namespace GenTL {
namespace {

// A camera that never answers the connection request must not hold the
// starting thread for the kernel's whole retry time.
constexpr int kConnectTimeoutMs = 3000;

// Splits milliseconds into whole seconds and remaining microseconds: 3500 becomes 3 s and 500000
// us.
timeval ToTimeval(int ms)
{
    timeval value{};
    value.tv_sec = ms / 1000;
    value.tv_usec = (ms % 1000) * 1000;
    return value;
}

// poll takes an int and treats a negative value as an endless wait, which a plain cast of a huge
// time-out could produce. Larger values are capped at INT_MAX, about 24.8 days.
int PollTimeout(uint64_t timeoutMs)
{
    return timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs);
}

} // namespace

// Non-blocking, so that ClearInterrupt returns at once when no interrupt is pending. If the
// eventfd cannot be made, m_wake stays negative and receiving still works, but cannot be
// interrupted.
HALGvspTCP::HALGvspTCP() : m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_wake < 0)
        HLogger::Error("GenTL::HALGvspTCP eventfd Failed", errno);
}

HALGvspTCP::~HALGvspTCP()
{
    m_leader.Abort();
    CloseConnection();
    if (m_wake >= 0)
        close(m_wake);
}

// The eventfd stays readable until it is read, so an interrupt raised before the receiver reaches
// poll is not lost.
void HALGvspTCP::InterruptReceive()
{
    if (m_wake < 0)
        return;
    const uint64_t one = 1;
    // Fails only when the counter is full, which leaves it readable anyway.
    [[maybe_unused]] const ssize_t wrote = write(m_wake, &one, sizeof one);
}

void HALGvspTCP::ClearInterrupt()
{
    if (m_wake < 0)
        return;
    // One read sets the counter back to zero, so several interrupts raised in a row end only one
    // receive.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(m_wake, &count, sizeof count);
}

// The capability word read first is kept in m_capabilities for ConfigureExtendedId. Without
// control access the call ends before any register is written.
int32_t HALGvspTCP::Start(IHALGev* gev, void* hDevice, StreamStartParams& params)
{
    if (gev == nullptr || hDevice == nullptr)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    ResetWaitForNextLeader();
    // An interrupt left over from an earlier run would otherwise abort the first receive of this
    // one.
    ClearInterrupt();
    int32_t code = gev->ReadReg(hDevice, streamreg::kGvspCapability, m_capabilities);
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error(loc::al("GenTL::HALGvsp::Start ReadReg {0}", {"2348"}).c_str(), code);
        return code;
    }
    if (!HasControl(params.m_accessMode))
        return RecordReplaceDefault(GC_ERR_RESOURCE_IN_USE);
    sockaddr_in host{};
    GetHostAddrTCP(hDevice, host);
    // The socket address is in network byte order, while the register value is passed in host
    // order.
    code = gev->WriteReg(hDevice, streamreg::kDestination, ntohl(host.sin_addr.s_addr));
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGvsp::Start WriteReg SCDA", code);
        return code;
    }
    sockaddr_in server{};
    GetServerAddrTCP(hDevice, server);
    // Only the socket address needs network byte order; the register write below takes the plain
    // number.
    server.sin_port = htons(kTcpStreamPort);
    code = gev->WriteReg(hDevice, streamreg::kPort, kTcpStreamPort);
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGvsp::Start WriteReg SCP", code);
        return code;
    }
    code = Connect(server);
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGvsp::Start OpenAndConnectSocket", code);
        CloseConnection();
        return code;
    }
    return GC_ERR_SUCCESS;
}

int32_t HALGvspTCP::Connect(const sockaddr_in& server)
{
    CloseConnection();
    m_descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int error = m_descriptor < 0 ? errno : 0;
    if (error == 0) {
        const timeval limit = ToTimeval(kConnectTimeoutMs);
        // On Linux the send time-out also bounds a blocking connect. The socket itself stays
        // blocking, which is why ReceiveSome polls first and reads with MSG_DONTWAIT.
        setsockopt(m_descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        if (connect(m_descriptor, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) != 0)
            error = errno;
    }
    if (error == 0)
        return GC_ERR_SUCCESS;
    HLogger::Error("GenTL::TCPSocket::OpenAndConnectSocket Failed", error);
    return RecordReplace(GC_ERR_ABORT, "GenTL::TCPSocket::OpenAndConnectSocket Failed : " + std::to_string(error));
}

void HALGvspTCP::CloseConnection()
{
    if (m_descriptor >= 0) {
        close(m_descriptor);
        // The -1 makes a second call do nothing and lets ReceiveSome recognise a closed channel.
        m_descriptor = -1;
    }
}

int32_t HALGvspTCP::Stop(IHALGev* gev, void* hDevice, uint32_t, int32_t accessMode)
{
    const int32_t cleared = ClearStreamChannelPort(gev, hDevice, accessMode);
    // When the port cannot be cleared the connection stays open, so Stop can be called again.
    if (cleared != GC_ERR_SUCCESS)
        return cleared;
    CloseConnection();
    return GC_ERR_SUCCESS;
}

int32_t HALGvspTCP::ConfigureExtendedId(IHALGev* gev, void* hDevice, bool legacy, bool& extended)
{
    return ConfigureExtendedIdHelper(gev, hDevice, legacy, extended, m_gevVersion, m_capabilities);
}

int32_t HALGvspTCP::WaitForNextLeader(uint64_t timeoutMs)
{
    return m_leader.Wait(timeoutMs);
}

int32_t HALGvspTCP::ResetWaitForNextLeader()
{
    m_leader.Reset();
    return GC_ERR_SUCCESS;
}

void HALGvspTCP::AbortLeaderWaits()
{
    m_leader.Abort();
}

int32_t HALGvspTCP::SetNextLeaderArrived()
{
    _signalNextLeader();
    return GC_ERR_SUCCESS;
}

void HALGvspTCP::_signalNextLeader()
{
    m_leader.Raise();
}

int32_t HALGvspTCP::GetHostAddrTCP(void* hDevice, sockaddr_in& address)
{
    if (hDevice == nullptr)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    address = static_cast<DeviceHandle*>(hDevice)->LocalAddress();
    return GC_ERR_SUCCESS;
}

// Leaves the port at zero; Start fills it in before connecting.
int32_t HALGvspTCP::GetServerAddrTCP(void* hDevice, sockaddr_in& address)
{
    if (hDevice == nullptr)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = static_cast<DeviceHandle*>(hDevice)->CameraAddress();
    return GC_ERR_SUCCESS;
}

// Returns as soon as any bytes are there, so received may be anything from 1 to length. It is
// written only on success.
int32_t HALGvspTCP::ReceiveSome(char* data, int32_t length, int32_t& received, uint64_t timeoutMs)
{
    if (data == nullptr || length <= 0)
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    if (m_descriptor < 0)
        return RecordReplace(GC_ERR_IO, "GenTL::HALGvspTCP::ReceiveSome no connection");
    pollfd ready[2] = {{m_descriptor, POLLIN, 0}, {m_wake, POLLIN, 0}};
    // Without an eventfd only the first entry is polled; the second keeps its initial revents of
    // 0, so the interrupt test below stays false.
    const int polled = poll(ready, m_wake >= 0 ? 2 : 1, PollTimeout(timeoutMs));
    // Tested before the socket, so an interrupt wins even when data is ready; the data stays in
    // the socket. Clearing it here lets the next call wait normally.
    if (polled > 0 && (ready[1].revents & POLLIN) != 0) {
        ClearInterrupt();
        return GC_ERR_ABORT;
    }
    if (polled == 0 || (polled < 0 && errno == EINTR))
        return GC_ERR_TIMEOUT;
    // Readiness reported by poll is no guarantee that bytes are still there. With MSG_DONTWAIT
    // that case comes back as EAGAIN and is reported as a time-out, and the thread does not block.
    const ssize_t got = polled < 0 ? -1 : recv(m_descriptor, data, static_cast<size_t>(length), MSG_DONTWAIT);
    if (got > 0) {
        received = static_cast<int32_t>(got);
        return GC_ERR_SUCCESS;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return GC_ERR_TIMEOUT;
    // A result of 0 means the peer closed the connection in order; errno is not set then, so an
    // error number is chosen for the log.
    const int error = got == 0 ? ECONNRESET : errno;
    HLogger::Error("GenTL::HALGvspTCP::ReceiveSome recv Failed", error);
    return RecordReplace(GC_ERR_IO, got == 0 ? "GenTL::HALGvspTCP::ReceiveSome the camera closed the connection"
                                             : "GenTL::HALGvspTCP::ReceiveSome recv Failed: " + std::to_string(error));
}

// Reads exactly dataLength bytes, because TCP keeps no packet boundaries: for 1500 bytes arriving
// as 1000 and 500, ReceiveSome runs twice. The time-out applies to each of those calls, not to the
// whole packet. The header is a copy of the first bytes, which also stay in data.
int32_t HALGvspTCP::GetNextPacket(char* header, int32_t headerLength, int32_t& headerReceived, char* data,
                                  int32_t dataLength, int32_t& dataReceived, uint64_t timeoutMs)
{
    // dataLength must cover headerLength, since the header is copied out of the received data at
    // the end.
    if (header == nullptr || data == nullptr || headerLength < 0 || dataLength < headerLength)
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    headerReceived = headerLength;
    int32_t count = 0;
    while (count < dataLength) {
        int32_t got = 0;
        const int32_t code = ReceiveSome(data + count, dataLength - count, got, timeoutMs);
        if (code == GC_ERR_TIMEOUT)
            return RecordReplaceDefault(GC_ERR_TIMEOUT);
        if (code != GC_ERR_SUCCESS)
            return code;
        // Only the first piece of a packet raises the signal, so a packet that arrives in several
        // pieces counts once.
        if (count == 0)
            _signalNextLeader();
        count += got;
    }
    dataReceived = count;
    std::memcpy(header, data, static_cast<size_t>(headerLength));
    return GC_ERR_SUCCESS;
}

} // namespace GenTL
