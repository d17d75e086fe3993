#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/RegisterSpace.h"

namespace quarn::sim {

inline constexpr uint16_t kTcpStreamPort = 58243;
inline constexpr size_t kTcpFrameHeaderBytes = 60;

// One frame of the TCP image stream: a 60-byte big-endian header, then the payload.
struct TcpFrame {
    uint32_t dataSize = 0;  // written as is, also when it differs from payload.size()
    uint64_t blockId = 0;
    uint16_t payloadType = 0x0001;
    uint64_t timestamp = 0;
    uint32_t pixelFormat = 0x01080001;  // Mono8
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t offsetX = 0;
    uint32_t offsetY = 0;
    uint16_t paddingX = 0;
    uint16_t paddingY = 0;
    std::vector<uint8_t> payload;
};

// How the bytes of one frame go out: in segments of segmentSize bytes (0: one
// write), with a pause of stall once stallAfter bytes of the frame were sent,
// and a pause after every segment (a trickle). Sending gives up, with false,
// once *cancel is true or the time until has come.
struct TcpSendPlan {
    size_t segmentSize = 0;
    size_t stallAfter = SIZE_MAX;
    std::chrono::milliseconds stall{0};
    std::chrono::milliseconds pause{0};
    const std::atomic<bool>* cancel = nullptr;
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max();
};

// A Mono8 image frame of the block that carries the simulator's test pattern
// (FillPattern), its data size that of the payload.
TcpFrame PatternTcpFrame(uint64_t blockId, uint32_t width, uint32_t height);

std::vector<uint8_t> EncodeTcpFrameHeader(const TcpFrame& frame);
// The frame as it goes on the wire: its header, then its payload.
std::vector<uint8_t> EncodeTcpFrame(const TcpFrame& frame);

// The camera's TCP stream server: listens on port 58243 and keeps the one
// connection that comes from the stream channel's destination (SCDA) while
// the channel port (SCP) holds 58243; other connections are closed at once.
// The listening socket and its thread belong to the network namespace of the
// thread that calls Start. Frames are sent from the calling thread.
class TcpStreamServer {
public:
    explicit TcpStreamServer(RegisterSpace& registers);
    ~TcpStreamServer();
    TcpStreamServer(const TcpStreamServer&) = delete;
    TcpStreamServer& operator=(const TcpStreamServer&) = delete;

    void Start(uint32_t bindAddress = 0, uint16_t port = kTcpStreamPort);
    void Stop();

    bool WaitForClient(std::chrono::milliseconds timeout);
    // False when no client is connected or a write failed.
    bool SendFrame(const TcpFrame& frame, const TcpSendPlan& plan = {});
    // Sends raw bytes on the connection (partial frames, garbage); false when
    // not all of them went out. bytesSent, when given, counts them as they go.
    bool SendBytes(const uint8_t* data, size_t length, const TcpSendPlan& plan = {},
                   std::atomic<uint64_t>* bytesSent = nullptr);
    // The camera closes the connection.
    void CloseClient();
    uint64_t RefusedConnections() const { return refused_; }

private:
    void AcceptLoop();
    bool ChannelPointsAt(uint32_t peerAddress) const;

    RegisterSpace& registers_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex clientMutex_;
    int client_ = -1;
    std::atomic<uint64_t> refused_{0};
};

// A camera that goes on writing on the stream's connection from a thread of
// its own: first lead, then, when fill is not empty, fill over and over, in
// segments of plan.segmentSize bytes with plan.pause after each; with all
// of it written, it falls silent and keeps the connection open. It goes on
// until Finish or until limit has passed; at the limit it closes the
// connection, so that a receiver which never lets go of the frame sees its
// end (a test of a stop then fails on time instead of hanging).
class TcpPeerWriter {
public:
    TcpPeerWriter(TcpStreamServer& server, std::vector<uint8_t> lead, std::vector<uint8_t> fill, TcpSendPlan plan,
                  std::chrono::milliseconds limit);
    ~TcpPeerWriter();
    TcpPeerWriter(const TcpPeerWriter&) = delete;
    TcpPeerWriter& operator=(const TcpPeerWriter&) = delete;

    uint64_t Sent() const { return sent_; }
    // Waits until at least bytes went out; false when the writer ended first
    // or timeout passed.
    bool WaitForSent(uint64_t bytes, std::chrono::milliseconds timeout) const;
    // Stops writing and joins the thread; true when the limit was reached
    // (and the connection closed) before.
    bool Finish();

private:
    TcpStreamServer& server_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> limitReached_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

}  // namespace quarn::sim
