#pragma once
// A datagram source for the image socket's receive path, played from a script.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "sdk/socket/SocketDatagrams.h"

namespace quarn::test {

using Bytes = std::vector<uint8_t>;

struct ScriptedDatagram {
    Bytes bytes;
    Quarn::DatagramSender sender{htonl(INADDR_LOOPBACK), htons(40000)};
};

// Plays datagrams in order, each cut to the receive's capacity; after the last
// one every receive fails with EBADF, as on a closed listener.
class ScriptedSource : public Quarn::DatagramSource {
public:
    explicit ScriptedSource(std::vector<ScriptedDatagram> datagrams, bool closed = true)
        : m_datagrams(datagrams.begin(), datagrams.end()), m_closed(closed)
    {
    }

    Quarn::ReceiveResult Receive(uint8_t* buffer, size_t capacity) override
    {
        Quarn::ReceiveResult result;
        if (m_datagrams.empty()) {
            result.error = EBADF;
            return result;
        }
        const ScriptedDatagram datagram = std::move(m_datagrams.front());
        m_datagrams.pop_front();
        const size_t length = std::min(capacity, datagram.bytes.size());
        if (length > 0)
            std::memcpy(buffer, datagram.bytes.data(), length);
        result.length = static_cast<ssize_t>(length);
        result.hasSender = true;
        result.sender = datagram.sender;
        return result;
    }

    bool Closed() const override { return m_closed; }
    size_t Left() const { return m_datagrams.size(); }

private:
    std::deque<ScriptedDatagram> m_datagrams;
    bool m_closed;
};

} // namespace quarn::test
