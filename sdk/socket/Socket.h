#pragma once
// What a Quarn::Socket keeps besides its closed flag.
#include <netinet/in.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "sdk/socket/SocketDatagrams.h"

namespace Quarn {

// The receive buffer a listener asks for, in bytes: room for several large
// images, which a sender hands to the kernel far faster than a busy listener
// reads them.
constexpr int kListenerReceiveBuffer = 32 << 20;

// The listening descriptor, shared by the receives of one thread and a
// CloseListener on another. Closing shuts the socket down at once, which ends
// a waiting receive, but closes the descriptor only when no receive uses it
// any more, so that its number cannot be given to another file under a
// receive that is about to start.
class ListenerDescriptor {
public:
    bool IsOpen();
    // Takes the descriptor, closing one held before.
    void Open(int descriptor);
    void Close();

    // Calls receive with the descriptor, -1 when closed, which stays open until it returns.
    template <class Receive>
    auto Use(Receive&& receive)
    {
        const int descriptor = Acquire();
        const auto result = receive(descriptor);
        Release();
        return result;
    }

private:
    int Acquire();
    void Release();

    std::mutex m_mutex;
    std::condition_variable m_unused;
    int m_descriptor = -1;
    int m_users = 0;
};

struct SocketPrivate {
    int m_senderSocket = -1;
    ListenerDescriptor m_listener;
    // Used by the receives alone; reset when a listener is opened.
    ReceiveState m_receiveState;
    // 127.0.0.1 with each added port, in the order added.
    std::vector<sockaddr_in> m_destinations;
};

} // namespace Quarn
