/*
 * Splits a buffer into chunks and binds each chunk's bytes to the ports of the node map that carry
 * its ID. AttachBuffer parses the whole layout before it changes any binding, then binds views
 * into the caller's memory. Nothing is copied, so that memory must stay valid until it is detached
 * or replaced. The remembered length lets UpdateBuffer move to another buffer of the same size.
 */
#include "GenApi/ChunkAdapterGEV.h"

#include <optional>
#include <set>
#include <vector>

#include "platform/genapi/src/Errors.h"
#include "platform/genapi/src/PortBindings.h"

namespace GenApi_3_3_TAVIX {

namespace {

// Each chunk's data is followed by its ID and then its length, both big-endian and 4 bytes wide.
constexpr int64_t kTrailerSize = 8;

struct ChunkSpan {
    int64_t offset;
    int64_t length;
    uint64_t id;
};

uint32_t BigEndian32(const uint8_t* bytes)
{
    // Each byte is widened before the shift, because a promoted signed int could overflow when
    // shifted by 24.
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

// The chunks of the buffer from its end backwards, or nothing when the layout is malformed.
std::optional<std::vector<ChunkSpan>> ParseLayout(const uint8_t* data, int64_t length)
{
    if (!data || length < kTrailerSize)
        return std::nullopt;
    std::vector<ChunkSpan> chunks;
    int64_t end = length;
    // In a 28-byte buffer whose last trailer says 4, that chunk lies at offset 16; the trailer at
    // 8 says 8, so the next chunk lies at offset 0 and the walk ends exactly at 0.
    while (end > 0) {
        if (end < kTrailerSize)
            return std::nullopt;
        const uint64_t id = BigEndian32(data + end - kTrailerSize);
        const int64_t chunkLength = BigEndian32(data + end - 4);
        end -= kTrailerSize;
        if (chunkLength > end || chunkLength % 4 != 0)
            return std::nullopt;
        end -= chunkLength;
        chunks.push_back({end, chunkLength, id});
    }
    return chunks;
}

} // namespace

struct CChunkAdapterGEV::Impl {
    detail::PortBindings bindings{detail::PortBindings::IdKind::Chunk};
    // -1 means that no buffer is attached.
    int64_t attachedLength = -1;
};

CChunkAdapterGEV::CChunkAdapterGEV(INodeMap* pNodeMap, int64_t /*maxChunkCacheSize*/) : m_impl(std::make_unique<Impl>())
{
    m_impl->bindings.Attach(pNodeMap);
}

CChunkAdapterGEV::~CChunkAdapterGEV()
{
    DetachNodeMap();
}

void CChunkAdapterGEV::AttachNodeMap(INodeMap* pNodeMap)
{
    m_impl->attachedLength = -1;
    m_impl->bindings.Attach(pNodeMap);
}

void CChunkAdapterGEV::DetachNodeMap()
{
    m_impl->attachedLength = -1;
    m_impl->bindings.Detach();
}

bool CChunkAdapterGEV::CheckBufferLayout(const uint8_t* pBuffer, int64_t bufferLength)
{
    return ParseLayout(pBuffer, bufferLength).has_value();
}

void CChunkAdapterGEV::AttachBuffer(uint8_t* pBuffer, int64_t bufferLength, AttachStatistics_t* pStatistics)
{
    const auto chunks = ParseLayout(pBuffer, bufferLength);
    if (!chunks) {
        // Bindings to an earlier buffer are dropped before the throw, so a failed attach leaves no
        // buffer attached.
        DetachBuffer();
        GENAPI_THROW(RuntimeException, "Invalid layout of buffer attached to chunk parser!");
    }
    AttachStatistics_t statistics;
    statistics.NumChunkPorts = static_cast<int>(m_impl->bindings.PortCount());
    statistics.NumChunks = static_cast<int>(chunks->size());
    if (detail::NodeMap* map = m_impl->bindings.Map()) {
        detail::MapLock lock(*map);
        // Walking back, the last chunk of an ID in the buffer is met first and wins.
        std::set<detail::PortNode*> bound;
        for (const ChunkSpan& chunk : *chunks) {
            bool attached = false;
            for (detail::PortNode* port : m_impl->bindings.PortsWithId(chunk.id)) {
                // A port already bound in this pass keeps its chunk. Two chunks sharing an ID with
                // one port give NumChunks 2 but NumAttachedChunks 1.
                if (!bound.insert(port).second)
                    continue;
                m_impl->bindings.Bind(port,
                                      std::make_unique<detail::BufferPort>(pBuffer + chunk.offset, chunk.length, true));
                attached = true;
            }
            statistics.NumAttachedChunks += attached ? 1 : 0;
        }
        m_impl->bindings.UnbindAll(bound);
    }
    m_impl->attachedLength = bufferLength;
    if (pStatistics)
        *pStatistics = statistics;
}

void CChunkAdapterGEV::DetachBuffer()
{
    m_impl->attachedLength = -1;
    m_impl->bindings.UnbindAll();
}

void CChunkAdapterGEV::UpdateBuffer(uint8_t* pBaseAddress)
{
    if (m_impl->attachedLength < 0)
        GENAPI_THROW(LogicalErrorException, "UpdateBuffer needs a buffer attached before");
    // The layout is parsed again, so the new buffer must hold valid chunks over the same length,
    // though their IDs and sizes may differ.
    AttachBuffer(pBaseAddress, m_impl->attachedLength, nullptr);
}

} // namespace GenApi_3_3_TAVIX
