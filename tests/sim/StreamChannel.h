#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <vector>

#include "sim/GvspPackets.h"

namespace quarn::sim {

class RegisterSpace;
struct ResendRecord;

// How the stream channel misbehaves while it sends frames (resends are sent as asked).
struct StreamFaults {
    double lossRatio = 0.0;               // chance of losing each first transmission of a payload packet
    uint32_t seed = 1;
    std::set<uint64_t> dropLeader;        // block ids whose leader is never sent first time
    std::set<uint64_t> dropTrailer;       // ... whose trailer is not sent first time
    std::map<uint64_t, uint32_t> dropTail;  // block id -> last payload packets not sent first time
    std::map<uint64_t, std::set<uint32_t>> dropPayload;  // block id -> payload packet ids not sent first time
    bool neverResend = false;             // PACKETRESEND is recorded but not answered
    bool reorder = false;                 // payload packets leave in swapped pairs
    bool duplicate = false;               // every payload packet leaves twice
    // Packet formats (1 leader, 2 trailer, 3 payload) of which each first transmission is
    // preceded by an impostor: same block and packet id, the other header form (8 bytes
    // where extended ids are negotiated, 20 where they are not) and junk contents.
    std::set<uint8_t> otherIdForm;
    // Another address of the camera's subnet (host order): each payload packet's first
    // transmission is preceded by a copy with junk contents sent from there, also for
    // packets that are then dropped. SendFrames must then run in the camera namespace.
    uint32_t foreignSource = 0;
    std::set<uint64_t> corruptCrc;        // block ids whose ChunkCRC does not match the image
};

// Stream channel 0 of the simulated camera: SCP, SCPS, SCPD, SCDA and SCSP, the test
// packet of SCPS, GVSP frames of the current width, height and pixel format with the
// test pattern, and resends on PACKETRESEND. The socket belongs to the network
// namespace of the thread that calls Start.
class StreamChannel {
public:
    explicit StreamChannel(RegisterSpace& registers);
    ~StreamChannel();
    StreamChannel(const StreamChannel&) = delete;
    StreamChannel& operator=(const StreamChannel&) = delete;

    // Sets the capability registers and watches SCPS (called once the registers are mapped).
    void Attach();
    void Start();
    void Stop();

    // Sends count frames now, from the calling thread, at frameRate (0: back to back).
    // Returns false when the channel has no destination.
    bool SendFrames(uint32_t count, double frameRate = 0.0);
    // Answers a PACKETRESEND (from the GVCP thread).
    void Resend(const ResendRecord& record);
    // Sends a datagram to the destination from the channel's socket.
    void SendRaw(std::span<const uint8_t> datagram);
    // Sends a datagram to the destination from another local address of the camera
    // namespace (host order); call from a thread inside that namespace.
    void SendRawFrom(uint32_t sourceAddress, std::span<const uint8_t> datagram);

    // Event-camera mode: every block sent carries the bytes the source gives for its
    // block id (EVT 3.0 words), announced as a raw frame of width 1 and one byte per
    // line. An empty source goes back to images.
    using EventSource = std::function<std::vector<uint8_t>(uint64_t blockId)>;
    void SetEventSource(EventSource source);
    void SetFaults(StreamFaults faults);
    void SetFirstBlockId(uint64_t blockId);
    void SetPayloadType(uint16_t payloadType);
    // Chunk payloads (types 0x0004 and 0x4001) end in well-formed chunks (sim/ChunkLayout.h)
    // instead of the test pattern.
    void SetWellFormedChunks(bool wellFormed);
    // The block of the next frame as it will be sent (for tests that build their own packets).
    GvspBlock NextBlock() const;
    bool ExtendedIds() const;
    uint32_t PacketSize() const;
    uint64_t PacketsSent() const { return packetsSent_.load(); }
    uint64_t ResendsSent() const { return resendsSent_.load(); }
    uint64_t TestPacketsSent() const { return testPackets_.load(); }

private:
    void OnPacketSizeWrite(uint32_t value);
    GvspBlock BlockFor(uint64_t blockId) const;
    void SendBlock(const GvspBlock& block);
    void SendPayload(const GvspBlock& block, const GvspLayout& layout, uint32_t packetId, uint16_t status);
    // The impostor of one packet, when the faults ask for one (see StreamFaults::otherIdForm).
    void SendOtherIdForm(const StreamFaults& faults, const GvspBlock& block, uint8_t format, uint32_t packetId);
    void SendPacket(std::span<const uint8_t> bytes);
    void Pace();

    RegisterSpace& registers_;
    int socket_ = -1;
    mutable std::mutex mutex_;
    StreamFaults faults_;
    uint64_t nextBlockId_ = 1;
    uint16_t payloadType_ = 0x0001;
    EventSource eventSource_;
    bool wellFormedChunks_ = false;
    std::deque<GvspBlock> recent_;
    std::mt19937 random_{1};  // loss draws, seeded by SetFaults  // blocks that may still be asked for again
    std::atomic<uint64_t> packetsSent_{0};
    std::atomic<uint64_t> resendsSent_{0};
    std::atomic<uint64_t> testPackets_{0};
};

}  // namespace quarn::sim
