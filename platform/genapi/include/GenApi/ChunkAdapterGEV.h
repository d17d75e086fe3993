#pragma once
// Types of this library keep default visibility in code built with hidden visibility.
#pragma GCC visibility push(default)

#include <cstdint>
#include <memory>

#include "GenApi/Interfaces.h"

namespace GenApi_3_3_TAVIX {

// What one AttachBuffer found: the chunk ports of the node map, the chunks of the
// buffer, and how many of those chunks were bound to a port.
struct AttachStatistics_t {
    int NumChunkPorts = 0;
    int NumChunks = 0;
    int NumAttachedChunks = 0;
};

// Connects the chunk data of a buffer to the chunk ports of a node map, so that the
// map's chunk features read (and, where writable, write) the buffer's bytes.
class CChunkAdapter {
public:
    virtual ~CChunkAdapter() = default;

    virtual void AttachNodeMap(INodeMap* pNodeMap) = 0;
    // Unbinds every chunk port and forgets the node map. Safe to call more than once.
    virtual void DetachNodeMap() = 0;
    // True when the bytes end in a well-formed chunk layout.
    virtual bool CheckBufferLayout(const uint8_t* pBuffer, int64_t bufferLength) = 0;
    // Binds each chunk of the buffer to the chunk port with its ID. A malformed layout
    // detaches the previous buffer and throws RuntimeException.
    virtual void AttachBuffer(uint8_t* pBuffer, int64_t bufferLength, AttachStatistics_t* pStatistics = nullptr) = 0;
    // Makes the chunk features unavailable again.
    virtual void DetachBuffer() = 0;
    // Attaches another buffer of the length attached last.
    virtual void UpdateBuffer(uint8_t* pBaseAddress) = 0;
};

// Chunk adapter for GigE Vision: walking back from the end of the data, each chunk is
// its data followed by a big-endian 32-bit chunk ID and a big-endian 32-bit data length;
// the walk must end exactly at the start of the data, and every length must be a
// multiple of 4. The buffer must stay valid while it is attached; the node map must
// outlive the adapter or be detached first.
class CChunkAdapterGEV : public CChunkAdapter {
public:
    // maxChunkCacheSize is accepted for compatibility; chunk values are read from the
    // buffer itself and no separate cache is kept.
    explicit CChunkAdapterGEV(INodeMap* pNodeMap = nullptr, int64_t maxChunkCacheSize = -1);
    ~CChunkAdapterGEV() override;
    CChunkAdapterGEV(const CChunkAdapterGEV&) = delete;
    CChunkAdapterGEV& operator=(const CChunkAdapterGEV&) = delete;

    void AttachNodeMap(INodeMap* pNodeMap) override;
    void DetachNodeMap() override;
    bool CheckBufferLayout(const uint8_t* pBuffer, int64_t bufferLength) override;
    void AttachBuffer(uint8_t* pBuffer, int64_t bufferLength, AttachStatistics_t* pStatistics = nullptr) override;
    void DetachBuffer() override;
    void UpdateBuffer(uint8_t* pBaseAddress) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace GenApi_3_3_TAVIX

#pragma GCC visibility pop
