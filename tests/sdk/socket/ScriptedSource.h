#pragma once
// A datagram source for the image socket's receive path, played from a script.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
    // The listener's drop count when the datagram was queued.
    uint32_t dropCount = 0;
    // When it is taken, from a start of the script's own.
    std::chrono::milliseconds at{0};
};

// Plays datagrams in order, each cut to the receive's capacity (with its whole
// length reported, as a real receive does); after the last one every receive
// fails with EBADF, as on a closed listener.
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
        result.length = static_cast<ssize_t>(datagram.bytes.size());
        result.hasSender = true;
        result.sender = datagram.sender;
        result.arrival = std::chrono::steady_clock::time_point(datagram.at);
        result.dropCount = datagram.dropCount;
        return result;
    }

    bool Closed() const override { return m_closed; }
    size_t Left() const { return m_datagrams.size(); }

    // One image receive, with what the receives carry from one image to the next kept here as a listener keeps it.
    Quarn::IImage* ReceiveImage() { return Quarn::ReceiveImageFrom(*this, m_state); }
    const Quarn::ReceiveState& State() const { return m_state; }

private:
    std::deque<ScriptedDatagram> m_datagrams;
    bool m_closed;
    Quarn::ReceiveState m_state;
};

} // namespace quarn::test
