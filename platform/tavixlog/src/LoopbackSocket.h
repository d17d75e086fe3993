#pragma once
// UDP sockets on the loopback address 127.0.0.1, the only address this
// library ever sends to or listens on.
#include <cstddef>
#include <cstdint>

namespace TavixLog {

// Largest record text that fits one UDP datagram on loopback.
constexpr size_t kMaxDatagramText = 65507;

// A UDP socket bound to 127.0.0.1:port (port 0: any free port); -1 on failure.
int openLoopbackSocket(uint16_t port);
// Sends the text (without its NUL) to 127.0.0.1:port; false when it cannot go.
bool sendToLoopback(int fd, uint16_t port, const char* text, size_t length);

} // namespace TavixLog
