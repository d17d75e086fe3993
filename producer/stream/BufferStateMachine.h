#pragma once
// The queues of one data stream's buffers and the only code that changes a
// buffer's state: announce, queue, hand to receivers, deliver, flush, revoke.
//
// Lock order, outermost first: input, fill, output, announced, then buffer
// locks (a real buffer's before a dummy's). The announced-memory set's lock
// is taken with none of these held. Every operation is safe from any thread.
// A revoked buffer is deleted, with none of these locks held, once the
// consumer calls counted in on its handle (HandleCall) have left it.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "producer/api/Error.h"
#include "quarntl/GenTL.h"

// A set of values guarded by its own lock, kept in insertion order.
template <typename T>
class ProtectedSet {
public:
    // GC_ERR_RESOURCE_IN_USE (recorded) when the value is present already.
    int32_t AddToSet(T value)
    {
        std::lock_guard<std::mutex> lock(m_setMutex);
        if (std::find(m_items.begin(), m_items.end(), value) != m_items.end()) {
            return GenTL::RecordReplaceDefault(GenTL::GC_ERR_RESOURCE_IN_USE);
        }
        m_items.push_back(value);
        return GenTL::GC_ERR_SUCCESS;
    }

    // Records GC_ERR_RESOURCE_IN_USE when the value is absent.
    void RemoveFromSet(T value)
    {
        std::lock_guard<std::mutex> lock(m_setMutex);
        auto found = std::find(m_items.begin(), m_items.end(), value);
        if (found == m_items.end()) {
            GenTL::RecordReplaceDefault(GenTL::GC_ERR_RESOURCE_IN_USE);
            return;
        }
        m_items.erase(found);
    }

private:
    std::vector<T> m_items;
    std::mutex m_setMutex;
};

namespace GenTL {

struct GenTLHandle;
class Buffer;

// Buffer handling modes (STREAM_INFO_BUFFER_HANDLING_MODE).
constexpr int64_t kOldestFirst = 0;
constexpr int64_t kOldestFirstOverwrite = 1;
constexpr int64_t kNewestOnly = 2;

class BufferStateMachine {
public:
    BufferStateMachine() = default;
    // Destroys the buffers still announced (and frees the producer's memory
    // of them); their handles stop leading anywhere.
    virtual ~BufferStateMachine();
    BufferStateMachine(const BufferStateMachine&) = delete;
    BufferStateMachine& operator=(const BufferStateMachine&) = delete;

    virtual int32_t QueueBufferToInput(void* hBuffer);
    virtual uint64_t GetInputBufferQueueSize();

    int32_t AnnounceBuffer(void* pBuffer, size_t size, void* pPrivate, void** phBuffer);
    int32_t AllocAndAnnounceBuffer(size_t size, void* pPrivate, void** phBuffer);
    int32_t RevokeBuffer(void* hBuffer, void** ppBuffer, void** ppPrivate);
    int32_t QueueBufferToOutput(GenTLHandle* hBuffer);
    int32_t WaitOnNewBuffer(void** phBuffer, uint64_t timeoutMs);
    int32_t KillWaitForNewBuffer();
    // Ends every wait running now with GC_ERR_ABORT and leaves nothing pending
    // for later waits; used when the waiters' event or stream goes away.
    void AbortAllWaits();
    int32_t FlushQueue(int kind, int64_t handlingMode, bool grabbing);
    // Returns every buffer in the input, fill or output state to the
    // announced state, as ACQ_QUEUE_ALL_DISCARD does, but leaves the buffers
    // the consumer holds (delivered and not queued again) to the consumer:
    // they stay delivered, in no queue, and keep describing their frame, so
    // that no later start queues them, until the consumer queues, flushes or
    // revokes them. For the stop of an acquisition; does not look at the
    // grabbing flag.
    void DiscardAllKeepingHeldFrames();
    int64_t RequeOldestBufferIfNeeded(int64_t handlingMode);

    uint64_t GetAnnouncedBufferQueueSize();
    uint64_t GetOutputBufferQueueSize();
    uint64_t GetFillBufferQueueSize();
    uint64_t GetQueuedBufferCount();
    void* GetBufferIDFromIndex(uint32_t index);
    uint64_t GetSizeOfFirstAnnouncedBuffer();

    // The producer buffer behind a handle; null for any other handle.
    static Buffer* BufferOf(void* handle);
    // Whether RevokeBuffer takes a buffer in this state: one that is in no
    // queue and that no receiver fills, announced or held by the consumer.
    static bool IsRevocable(int32_t state);

protected:
    static void PrepBufferForAnnounceState(Buffer* buffer);
    static void PrepBufferForInputState(Buffer* buffer);
    static void PrepBufferForFillState(Buffer* buffer);
    static void PrepBufferForOutputState(Buffer* buffer);
    static void PrepBufferForUserState(Buffer* buffer);

    void MoveBufferToUserState(GenTLHandle* handle);
    void MoveBufferToAnnounceState(GenTLHandle* handle);
    // Input preparation and append; the caller holds the input lock.
    void AppendToInputLocked(GenTLHandle* handle);
    // Output preparation, append and one wake-up; the caller holds the output lock.
    void AppendToOutputLocked(GenTLHandle* handle);
    bool IsAnnouncedLocked(GenTLHandle* handle) const;
    static void RemoveHandle(std::deque<GenTLHandle*>& queue, GenTLHandle* handle);

    void MoveAllBuffersFromInputToOutput();
    void MoveAllBuffersFromOutputToDiscard();
    void MoveAllBuffersToInput();
    void MoveUnqueuedBuffersToInput();
    void MoveAllBuffersToDiscard();
    // Every buffer that is not announced goes back to the announced state;
    // with keepHeldFrames those the consumer holds stay as they are.
    void DiscardAll(bool keepHeldFrames);
    void MoveAllBuffersFromOutputToInput();
    void MoveAllBuffersFromFillToOutput();
    void MoveAllBuffersFromFillToDiscard();

    ProtectedSet<void*> m_announcedMemory;
    std::mutex m_announcedMutex;
    std::vector<GenTLHandle*> m_announcedBuffers;
    std::mutex m_inputMutex;
    std::deque<GenTLHandle*> m_inputQueue;
    std::mutex m_outputMutex;
    std::deque<GenTLHandle*> m_outputQueue;
    std::condition_variable m_outputAvailable;
    std::mutex m_fillMutex;
    std::deque<GenTLHandle*> m_fillQueue;
    bool m_killWait = false;
    // Raised by AbortAllWaits; a wait ends when it changes under it.
    uint64_t m_abortGeneration = 0;
};

// The state machine of the UDP, TCP and event-camera streams: hand-over of
// input buffers to a receiver that may fall back to its private dummy buffer.
class BufferStateMachineGev : public BufferStateMachine {
public:
    ~BufferStateMachineGev() override = default;

    GenTLHandle* PopNextBuffer(GenTLHandle* dummy, bool& usingDummy);
    GenTLHandle* CopyDummyToInputIfAvailable(GenTLHandle* dummy, GenTLHandle* current,
                                             bool& usingDummy,
                                             std::atomic<uint64_t>& lostFrames);
};

// The state machine of the RDMA stream.
class BufferStateMachineGevRdma : public BufferStateMachine {
public:
    ~BufferStateMachineGevRdma() override = default;

    GenTLHandle* PopNextBufferFromInputQueue();
    void IndexAllAnnouncedBuffers();
};

} // namespace GenTL
