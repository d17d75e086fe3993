/*
 * Reads frames off a byte stream as a fixed header and then its payload, over as many calls as the
 * connection needs. Begin has to run before each frame, because it resets the two byte counters
 * from which Continue picks up. The counters move only by bytes received, so a time-out leaves
 * them at the place where the next call resumes.
 */
#include "producer/gvsp/TcpFrameReader.h"

#include <algorithm>
#include <climits>

#include "producer/gvsp/GvspPacket.h"
#include "quarntl/GenTL.h"

namespace GenTL {
namespace {

// Clamps to the int32_t length a Receive takes: 3000000000 remaining bytes give 2147483647, and
// the caller's loop asks for the rest.
int32_t ChunkLength(uint64_t remaining)
{
    return static_cast<int32_t>(std::min<uint64_t>(remaining, INT32_MAX));
}

TcpFrameReader::Step StepOf(int32_t code)
{
    return code == GC_ERR_TIMEOUT ? TcpFrameReader::Step::kTimedOut : TcpFrameReader::Step::kFailed;
}

} // namespace

bool DecodeTcpFrameHeader(const uint8_t* data, size_t length, TcpFrameHeader& out)
{
    if (length < kTcpFrameHeaderSize)
        return false;
    gvsp::ByteReader reader(data, kTcpFrameHeaderSize);
    out.m_dataSize = reader.U32();
    // Reads and skips must add up to 60 bytes: the block id starts at offset 12, the payload type
    // at 26 and the last padding ends at 60.
    reader.Skip(8);
    out.m_blockId = reader.U64();
    reader.Skip(6);
    out.m_payloadType = reader.U16();
    out.m_timestamp = reader.U64();
    out.m_pixelFormat = reader.U32();
    out.m_width = reader.U32();
    out.m_height = reader.U32();
    out.m_offsetX = reader.U32();
    out.m_offsetY = reader.U32();
    out.m_paddingX = reader.U16();
    out.m_paddingY = reader.U16();
    return reader.Ok();
}

void TcpFrameReader::Begin(char* payload, uint64_t capacity)
{
    m_payload = payload;
    // With no buffer the capacity is 0, so the whole payload goes to m_discard.
    m_capacity = payload == nullptr ? 0 : capacity;
    m_headerBytes = 0;
    m_payloadConsumed = 0;
    m_header = TcpFrameHeader{};
}

uint64_t TcpFrameReader::StoredBytes() const
{
    return std::min<uint64_t>(m_payloadConsumed, m_capacity);
}

TcpFrameReader::Step TcpFrameReader::Continue(const Receive& receive, bool& frameBegan)
{
    frameBegan = false;
    if (m_headerBytes < kTcpFrameHeaderSize) {
        const Step step = ReceiveHeader(receive, frameBegan);
        // Here kFrameDone means the header is complete, not the frame.
        if (step != Step::kFrameDone)
            return step;
    }
    return ReceivePayload(receive);
}

TcpFrameReader::Step TcpFrameReader::ReceiveHeader(const Receive& receive, bool& frameBegan)
{
    while (m_headerBytes < kTcpFrameHeaderSize) {
        int32_t got = 0;
        char* at = reinterpret_cast<char*>(m_headerBytesBuffer) + m_headerBytes;
        const int32_t code = receive(at, static_cast<int32_t>(kTcpFrameHeaderSize - m_headerBytes), got);
        // Success with no bytes counts as a failure; otherwise the loop could spin without
        // progress.
        if (code != GC_ERR_SUCCESS || got <= 0)
            return code == GC_ERR_SUCCESS ? Step::kFailed : StepOf(code);
        if (m_headerBytes == 0)
            frameBegan = true;
        m_headerBytes += std::min<size_t>(static_cast<size_t>(got), kTcpFrameHeaderSize - m_headerBytes);
    }
    DecodeTcpFrameHeader(m_headerBytesBuffer, kTcpFrameHeaderSize, m_header);
    return Step::kFrameDone;
}

TcpFrameReader::Step TcpFrameReader::ReceivePayload(const Receive& receive)
{
    while (m_payloadConsumed < m_header.m_dataSize) {
        const uint64_t remaining = m_header.m_dataSize - m_payloadConsumed;
        char* target = m_discard;
        int32_t length = ChunkLength(std::min<uint64_t>(remaining, sizeof(m_discard)));
        // With capacity 1000 and data size 1200, up to 1000 bytes go to the buffer and the last
        // 200 to m_discard.
        if (m_payloadConsumed < m_capacity) {
            target = m_payload + m_payloadConsumed;
            length = ChunkLength(std::min(remaining, m_capacity - m_payloadConsumed));
        }
        int32_t got = 0;
        const int32_t code = receive(target, length, got);
        if (code != GC_ERR_SUCCESS || got <= 0)
            return code == GC_ERR_SUCCESS ? Step::kFailed : StepOf(code);
        m_payloadConsumed += static_cast<uint64_t>(std::min(got, length));
    }
    return Step::kFrameDone;
}

} // namespace GenTL
