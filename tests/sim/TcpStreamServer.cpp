/*
 * Sends image frames over TCP to one client at a time. A thread runs AcceptLoop, which takes a
 * connection only if the stream registers name its address and this port, and stores it in client_
 * under clientMutex_. SendFrame and SendBytes write to that client from the caller's thread,
 * shaped by a plan of segments, pauses and one stall. TcpPeerWriter runs SendBytes on its own
 * thread until it is cancelled, fails or reaches its time limit.
 */
#include "sim/TcpStreamServer.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "sim/GvcpProtocol.h"
#include "sim/GvspPackets.h"

namespace quarn::sim {
namespace {

// Appends the low bytes of value, most significant first: Put(out, 0x1234, 2) adds 0x12 and then
// 0x34.
void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// The order and widths of these calls are the wire layout, 60 bytes in total, so moving or
// resizing one shifts the fields after it.
std::vector<uint8_t> EncodeTcpFrameHeader(const TcpFrame& frame) {
    std::vector<uint8_t> out;
    out.reserve(kTcpFrameHeaderBytes);
    // Taken from the frame rather than from the payload's length, so a test can announce a size
    // that differs from what follows.
    Put(out, frame.dataSize, 4);
    Put(out, 0, 8);
    Put(out, frame.blockId, 8);
    Put(out, 0, 6);
    Put(out, frame.payloadType, 2);
    Put(out, frame.timestamp, 8);
    Put(out, frame.pixelFormat, 4);
    Put(out, frame.width, 4);
    Put(out, frame.height, 4);
    Put(out, frame.offsetX, 4);
    Put(out, frame.offsetY, 4);
    Put(out, frame.paddingX, 2);
    Put(out, frame.paddingY, 2);
    return out;
}

TcpFrame PatternTcpFrame(uint64_t blockId, uint32_t width, uint32_t height) {
    TcpFrame frame;
    frame.blockId = blockId;
    frame.width = width;
    frame.height = height;
    // One byte per pixel, with the product in 64 bits so that it does not wrap.
    frame.payload.resize(uint64_t{width} * height);
    FillPattern(blockId, 0, frame.payload);
    frame.dataSize = static_cast<uint32_t>(frame.payload.size());
    return frame;
}

std::vector<uint8_t> EncodeTcpFrame(const TcpFrame& frame) {
    std::vector<uint8_t> bytes = EncodeTcpFrameHeader(frame);
    bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
    return bytes;
}

TcpStreamServer::TcpStreamServer(RegisterSpace& registers) : registers_(registers) {}

TcpStreamServer::~TcpStreamServer() { Stop(); }

void TcpStreamServer::Start(uint32_t bindAddress, uint16_t port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("TCP stream server: socket failed");
    const int on = 1;
    // Lets a new server bind the port while connections of an earlier one are still in TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(bindAddress);
    local.sin_port = htons(port);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(listener_, 4) != 0) {
        close(listener_);
        // Keeps a later Stop from closing the same descriptor again.
        listener_ = -1;
        throw std::runtime_error("TCP stream server: cannot listen on the stream port");
    }
    // Must come before the thread starts, or after an earlier Stop the loop would end at once.
    stop_ = false;
    thread_ = std::thread([this] { AcceptLoop(); });
}

void TcpStreamServer::Stop() {
    stop_ = true;
    // The accept thread ends before the listener is closed, so it does not poll a closed
    // descriptor. The client goes last, as the loop may still store one until it ends.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    CloseClient();
}

// The peer must have written its address and this port to the stream registers before connecting.
// Both addresses compared are in host byte order.
bool TcpStreamServer::ChannelPointsAt(uint32_t peerAddress) const {
    return (registers_.Peek(reg::kStreamChannelPort) & 0xFFFF) == kTcpStreamPort &&
           registers_.Peek(reg::kStreamDestination) == peerAddress;
}

void TcpStreamServer::AcceptLoop() {
    while (!stop_) {
        pollfd ready{listener_, POLLIN, 0};
        // The 20 ms limit lets the loop notice stop_ when nobody connects.
        if (poll(&ready, 1, 20) <= 0) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!ChannelPointsAt(ntohl(peer.sin_addr.s_addr))) {
            ++refused_;
            close(fd);
            continue;
        }
        const int on = 1;
        // Without this the system could merge small writes, and the segments and pauses of a plan
        // would not show on the wire.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard<std::mutex> lock(clientMutex_);
        // A newly accepted client replaces the previous one.
        if (client_ >= 0) close(client_);
        client_ = fd;
    }
}

bool TcpStreamServer::WaitForClient(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(clientMutex_);
            if (client_ >= 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool TcpStreamServer::SendFrame(const TcpFrame& frame, const TcpSendPlan& plan) {
    const std::vector<uint8_t> bytes = EncodeTcpFrame(frame);
    return SendBytes(bytes.data(), bytes.size(), plan);
}

// Returns true once all bytes are handed to the socket. False means no client, a cancel, the end
// of the time or a socket error, and part of the data may have been sent by then.
bool TcpStreamServer::SendBytes(const uint8_t* data, size_t length, const TcpSendPlan& plan,
                                std::atomic<uint64_t>* bytesSent) {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
        // Only the descriptor is read under the lock, so a stalled send does not hold up
        // WaitForClient or AcceptLoop.
        fd = client_;
    }
    if (fd < 0) return false;
    const auto givenUp = [&plan] {
        return (plan.cancel != nullptr && plan.cancel->load()) || std::chrono::steady_clock::now() >= plan.until;
    };
    size_t sent = 0;
    bool stalled = false;
    while (sent < length) {
        if (givenUp()) return false;
        if (!stalled && sent >= plan.stallAfter) {
            std::this_thread::sleep_for(plan.stall);
            stalled = true;
        }
        size_t chunk = plan.segmentSize == 0 ? length - sent : std::min(plan.segmentSize, length - sent);
        // Ends a segment exactly at the stall point: with stallAfter 100 and segments of 64, the
        // writes are at most 64 and 36 bytes, then comes the stall, then 64 again.
        if (!stalled && plan.stallAfter > sent) chunk = std::min(chunk, plan.stallAfter - sent);
        // Waits for room in short steps, so that a cancel or the end of the
        // time is seen also while the receiver reads nothing.
        pollfd room{fd, POLLOUT, 0};
        const int ready = poll(&room, 1, 20);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end
        // the process. MSG_DONTWAIT accepts a partial write instead of blocking, and the loop
        // sends the rest.
        const ssize_t wrote = send(fd, data + sent, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (wrote <= 0) return false;
        sent += static_cast<size_t>(wrote);
        if (bytesSent != nullptr) *bytesSent += static_cast<uint64_t>(wrote);
        if (plan.pause.count() > 0 && sent < length) std::this_thread::sleep_for(plan.pause);
    }
    return true;
}

void TcpStreamServer::CloseClient() {
    std::lock_guard<std::mutex> lock(clientMutex_);
    if (client_ >= 0) close(client_);
    client_ = -1;
}

TcpPeerWriter::TcpPeerWriter(TcpStreamServer& server, std::vector<uint8_t> lead, std::vector<uint8_t> fill,
                             TcpSendPlan plan, std::chrono::milliseconds limit)
    : server_(server) {
    // Replaces the caller's cancel and until before the thread copies the plan, so Finish and
    // limit control the writer.
    plan.cancel = &cancel_;
    plan.until = std::chrono::steady_clock::now() + limit;
    thread_ = std::thread([this, lead = std::move(lead), fill = std::move(fill), plan] {
        // Writes lead once and then fill over and over. Each SendBytes call counts from 0, so the
        // plan's stall applies to each of them anew.
        bool going = server_.SendBytes(lead.data(), lead.size(), plan, &sent_);
        while (going && !fill.empty()) going = server_.SendBytes(fill.data(), fill.size(), plan, &sent_);
        // All written: the camera falls silent with the connection open.
        while (going && !cancel_ && std::chrono::steady_clock::now() < plan.until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Only the time limit closes the connection here; after a cancel it stays open for the
        // server to close.
        if (!cancel_ && std::chrono::steady_clock::now() >= plan.until) {
            limitReached_ = true;
            server_.CloseClient();
        }
        ended_ = true;
    });
}

TcpPeerWriter::~TcpPeerWriter() { Finish(); }

bool TcpPeerWriter::WaitForSent(uint64_t bytes, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (sent_ < bytes) {
        // Looks at sent_ again, since the last bytes may have been counted after the loop's test
        // and before the writer ended.
        if (ended_ || std::chrono::steady_clock::now() >= deadline) return sent_ >= bytes;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Can be called more than once, as the destructor does. The result is read after the join, when
// the writer can no longer change it.
bool TcpPeerWriter::Finish() {
    cancel_ = true;
    if (thread_.joinable()) thread_.join();
    return limitReached_;
}

}  // namespace quarn::sim
