#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TavixLog {

namespace {

sockaddr_in loopbackAddress(uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

int openLoopbackSocket(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address = loopbackAddress(port);
    // A failed bind, for instance on a port already taken, closes the descriptor before -1 goes
    // back, so the caller has nothing to release.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendToLoopback(int fd, uint16_t port, const char* text, size_t length)
{
    if (fd < 0 || length > kMaxDatagramText)
        return false;
    sockaddr_in address = loopbackAddress(port);
    // MSG_DONTWAIT turns a full send buffer into an immediate false instead of a blocked caller.
    ssize_t sent = ::sendto(fd, text, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sent == static_cast<ssize_t>(length);
}

} // namespace TavixLog
