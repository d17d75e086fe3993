#pragma once
// Receives record datagrams on 127.0.0.1:port with its own thread and hands
// each one, as a NUL-terminated text, to a function.
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace TavixLog {

class UdpListener {
public:
    using Handler = std::function<void(const char* text)>;

    // Null when the port cannot be bound (for instance another process has it).
    static std::unique_ptr<UdpListener> start(uint16_t port, Handler handler);
    // Wakes the thread and joins it: no handler call runs after this returns.
    ~UdpListener();

    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

private:
    UdpListener(int socketFd, int wakeFd, Handler handler);
    void run();

    int m_socketFd;
    int m_wakeFd;
    Handler m_handler;
    std::thread m_thread;
};

} // namespace TavixLog
