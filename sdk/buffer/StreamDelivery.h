#pragma once
// The delivery sessions of one data stream. A session lasts until the next
// stop of the stream (the first one from the device's creation); the objects
// delivered in it are views on producer buffers that the stop ending it
// revokes and frees.
//
// What the SDK does with that memory holds the session: a requeue until its
// buffer is queued, and every read of a delivered object (a value fetched
// from the producer, its data, VerifyCRC, a chunk lookup, an image operation
// given the object) while it runs. The stop ends the session before it frees
// the buffers: from the start of the end every new hold is refused, then the
// end waits for the holds under way. So nothing that found the session
// current overlaps the free, and holds that follow each other on other
// threads cannot keep the stop waiting. A thread that holds a session may
// take it again, as an image operation that holds its source does when it
// asks the source for its values.
//
// Chunk adapters attached to the memory are enlisted in the session; its end
// detaches them, without holding any lock, so that the chunk-node callbacks
// this fires may call the SDK.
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
    // A hold on one session: while it lives, the session's end waits. An
    // empty hold (false) when the session had ended, or its end had begun,
    // before the hold was asked for. A hold belongs to the thread that took
    // it and is released there.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold();
        explicit operator bool() const { return m_delivery != nullptr; }

    private:
        friend class StreamDelivery;
        Hold(StreamDelivery* delivery, bool first) : m_delivery(delivery), m_first(first) {}
        void Release() noexcept;

        StreamDelivery* m_delivery = nullptr;
        // The thread's first hold of the session, which owns the shared lock.
        bool m_first = false;
    };

    uint64_t CurrentSession() const { return m_session.load(); }
    // True once the session's end has begun.
    bool HasEnded(uint64_t session) const { return session != m_session.load(); }
    // Holds the session until the hold is released; an empty hold once its
    // end has begun, unless the calling thread holds the session already.
    Hold Enter(uint64_t session);

    // Adds an adapter attached to buffers of the current session, which the
    // caller holds; the adapter stays alive until the session's end has
    // detached it, also when its owner lets go of it first.
    void Enlist(const std::shared_ptr<GenApi_3_3_TAVIX::CChunkAdapter>& adapter);
    // Takes out an adapter whose owner lets go of it; nothing when it is not enlisted.
    void Withdraw(const GenApi_3_3_TAVIX::CChunkAdapter* adapter);

    // Ends the current session: refuses every later hold of it, waits for the
    // holds under way, then detaches the adapters enlisted in it. Not called
    // by a thread that holds the session.
    void EndSession();

private:
    std::shared_mutex m_sessionMutex;
    std::atomic<uint64_t> m_session{0};
    std::mutex m_adaptersMutex;
    std::unordered_map<const GenApi_3_3_TAVIX::CChunkAdapter*, std::weak_ptr<GenApi_3_3_TAVIX::CChunkAdapter>>
        m_adapters;
};

} // namespace Quarn
