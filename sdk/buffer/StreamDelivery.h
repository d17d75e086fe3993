#pragma once
// The delivery sessions of one data stream. A session lasts until the next
// stop of the stream (the first one from the device's creation); the objects
// delivered in it are views on producer buffers that the stop ending it
// revokes and frees.
//
// What the SDK does with that memory holds the session shared: a requeue
// until its buffer is queued, a VerifyCRC or a chunk attachment while it
// reads the data. The stop ends the session exclusively before it frees the
// buffers, so nothing that found the session current overlaps the free, and
// every later hold of it is refused. Chunk adapters attached to the memory
// are enlisted in the session; its end detaches them, without holding any
// lock, so that the chunk-node callbacks this fires may call the SDK.
#include <GenApi/ChunkAdapterGEV.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace Quarn {

class StreamDelivery {
public:
    // A shared hold on one session; it owns no lock when the session had ended.
    using Hold = std::shared_lock<std::shared_mutex>;

    uint64_t CurrentSession() const { return m_session.load(); }
    bool HasEnded(uint64_t session) const { return session != m_session.load(); }
    // Holds the session until the hold is released; an empty hold once it has ended.
    Hold Enter(uint64_t session);

    // Adds an adapter attached to buffers of the current session, which the
    // caller holds; the adapter stays alive until the session's end has
    // detached it, also when its owner lets go of it first.
    void Enlist(const std::shared_ptr<GenApi_3_3_TAVIX::CChunkAdapter>& adapter);
    // Takes out an adapter whose owner lets go of it; nothing when it is not enlisted.
    void Withdraw(const GenApi_3_3_TAVIX::CChunkAdapter* adapter);

    // Ends the current session once no hold of it remains, then detaches the
    // adapters enlisted in it.
    void EndSession();

private:
    std::shared_mutex m_sessionMutex;
    std::atomic<uint64_t> m_session{0};
    std::mutex m_adaptersMutex;
    std::unordered_map<const GenApi_3_3_TAVIX::CChunkAdapter*, std::weak_ptr<GenApi_3_3_TAVIX::CChunkAdapter>>
        m_adapters;
};

} // namespace Quarn
