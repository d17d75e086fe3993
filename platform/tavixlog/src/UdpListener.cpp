/*
 * Runs one receive thread per bound loopback port, from a start that yields a complete listener or
 * null to a destructor that stops the thread through an eventfd.
 */
#include "UdpListener.h"

#include "LoopbackSocket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace TavixLog {

std::unique_ptr<UdpListener> UdpListener::start(uint16_t port, Handler handler)
{
    int socketFd = openLoopbackSocket(port);
    if (socketFd < 0)
        return nullptr;
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        ::close(socketFd);
        return nullptr;
    }
    return std::unique_ptr<UdpListener>(new UdpListener(socketFd, wakeFd, std::move(handler)));
}

// The thread starts inside the initialiser list and uses the descriptors and the handler at once,
// so m_thread must stay the last declared member.
UdpListener::UdpListener(int socketFd, int wakeFd, Handler handler)
    : m_socketFd(socketFd), m_wakeFd(wakeFd), m_handler(std::move(handler)), m_thread([this] { run(); })
{
}

UdpListener::~UdpListener()
{
    // The write makes m_wakeFd readable, which ends the endless poll in run(). The descriptors are
    // closed only after the join, while no thread polls them. The handler must not destroy its own
    // listener, as a thread cannot join itself.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    ::close(m_socketFd);
    ::close(m_wakeFd);
}

void UdpListener::run()
{
    // One byte more than the largest datagram, for the terminating NUL.
    std::vector<char> buffer(kMaxDatagramText + 1);
    pollfd fds[2] = {{m_socketFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Checked before the socket, so a stop request wins over datagrams still waiting.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        // MSG_TRUNC makes recv return the datagram's real length, which is how an oversized one is
        // noticed.
        ssize_t length = ::recv(m_socketFd, buffer.data(), kMaxDatagramText, MSG_DONTWAIT | MSG_TRUNC);
        // A datagram longer than the buffer arrived cut short: it is no whole record.
        if (length <= 0 || static_cast<size_t>(length) > kMaxDatagramText)
            continue;
        buffer[static_cast<size_t>(length)] = '\0';
        m_handler(buffer.data());
    }
}

} // namespace TavixLog
