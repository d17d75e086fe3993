#pragma once
// Framing of the TCP image stream: every frame is a 60-byte big-endian header
// followed by exactly "data size" payload bytes. The reader keeps its place in
// the frame across receive time-outs, so a stall never shifts later frames;
// payload beyond the buffer's capacity is read and dropped so the next frame
// starts where the camera put it. The header never lands in the buffer.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace GenTL {

constexpr size_t kTcpFrameHeaderSize = 60;

struct TcpFrameHeader {
    uint32_t m_dataSize = 0;
    uint64_t m_blockId = 0;
    uint16_t m_payloadType = 0;
    uint64_t m_timestamp = 0;
    uint32_t m_pixelFormat = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_offsetX = 0;
    uint32_t m_offsetY = 0;
    uint16_t m_paddingX = 0;
    uint16_t m_paddingY = 0;
};

// False when fewer than 60 bytes are given.
bool DecodeTcpFrameHeader(const uint8_t* data, size_t length, TcpFrameHeader& out);

class TcpFrameReader {
public:
    // Receives at most length bytes into data: 0 with received > 0,
    // GC_ERR_TIMEOUT when nothing came in time, any other code on failure.
    using Receive = std::function<int32_t(char* data, int32_t length, int32_t& received)>;
    enum class Step { kFrameDone, kTimedOut, kFailed };

    // Starts a frame whose payload goes to [payload, payload + capacity).
    void Begin(char* payload, uint64_t capacity);
    // Goes on with the current frame until it is complete, a receive times
    // out (the place in the frame is kept) or fails. frameBegan is set when
    // the first byte of the frame arrived during this call.
    Step Continue(const Receive& receive, bool& frameBegan);

    const TcpFrameHeader& Header() const { return m_header; }
    // Payload bytes stored in the buffer (at most its capacity).
    uint64_t StoredBytes() const;
    // The frame carried more payload than the buffer holds.
    bool Truncated() const { return m_header.m_dataSize > m_capacity; }
    bool InFrame() const { return m_headerBytes > 0; }

private:
    Step ReceiveHeader(const Receive& receive, bool& frameBegan);
    Step ReceivePayload(const Receive& receive);

    uint8_t m_headerBytesBuffer[kTcpFrameHeaderSize] = {};
    size_t m_headerBytes = 0;
    TcpFrameHeader m_header;
    char* m_payload = nullptr;
    uint64_t m_capacity = 0;
    uint64_t m_payloadConsumed = 0;  // payload bytes taken from the connection
    char m_discard[16384] = {};
};

} // namespace GenTL
