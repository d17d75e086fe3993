/*
 * Keeps the buffers of one data stream in an announced list and in the input, fill and output
 * queues, and moves them between these. A buffer stays in the announced list from announcement to
 * revocation; its state tells which queue, if any, holds it besides. In normal running it goes
 * from input to fill when a receiver takes it, to output when the frame is done, and to the
 * consumer through WaitOnNewBuffer, until it is queued again. Where several locks are held, they
 * are taken in the order input, fill, output, announced, then the buffer's own m_receiveMutex;
 * another order could deadlock.
 */
#include "producer/stream/BufferStateMachine.h"

#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "common/localization.h"
#include "producer/api/GLogger.h"
#include "producer/api/GenTLHandle.h"
#include "producer/stream/Buffer.h"
#include "producer/stream/FrameMemory.h"
#include "producer/stream/StreamErrors.h"

namespace GenTL {

namespace {

using Lock = std::lock_guard<std::mutex>;

// The size of a container read under the mutex that guards it.
template <class Container>
uint64_t SizeUnder(std::mutex& mutex, const Container& container)
{
    // The container comes in by reference and its size is read only after the lock is taken.
    // Reading the size at the call site would race with a queue move.
    Lock lock(mutex);
    return container.size();
}

constexpr uint64_t kTopBit = 0x8000000000000000ull;
// Longest stretch of a timed wait in milliseconds. Adding a huge timeout to the clock in one go
// could overflow the time point, so WaitOnNewBuffer waits in slices of at most this length.
constexpr uint64_t kMaxSliceMs = 0xFFFFFFFFull;

Buffer& BufferAt(GenTLHandle* handle)
{
    // Dereferences without a check, so the handle must be known to carry a buffer. The callers
    // take it from one of the lists, or find it in the announced list first.
    return *BufferStateMachine::BufferOf(handle);
}

void ClearFrameDescription(Buffer* b)
{
    // Touches only the values that describe a frame. Memory, size, private pointer, state and
    // queue flags stay, so the same buffer can be filled again.
    b->m_sizeFilled = 0;
    b->m_width = 0;
    b->m_height = 0;
    b->m_offsetX = 0;
    b->m_offsetY = 0;
    b->m_paddingX = 0;
    b->m_paddingY = 0;
    b->m_frameId = 0;
    b->m_imagePresent = false;
    b->m_imageOffset = 0;
    b->m_bufferPayloadType = 0;
    b->m_pixelFormat = 0;
    b->m_deliveredImageHeight = 0;
    b->m_deliveredChunkPayloadSize = 0;
    b->m_chunkLayoutId = 0;
    b->m_dataSize = 0;
    b->m_timestamp = 0;
    b->m_dataLargerThanBuffer = false;
    b->m_containsChunkData = false;
    b->m_fileName.clear();
}

void SetFlags(Buffer* b, bool queued, bool acquiring)
{
    b->m_isQueued = queued;
    b->m_isAcquiring = acquiring;
}

// Forgets what the receive path learnt about the block being filled.
void ResetReceiveProgress(Buffer* b)
{
    b->m_receivedBytes = 0;
    b->m_nextPacketId = 0;
    b->m_resendRequestCount = 0;
    b->m_trailerReceived = false;
    b->m_leaderReceived = false;
    b->m_packetsOutstanding = 0;
    // The bitmap belongs to one block; keeping it would make packets of the next block look as if
    // they had already arrived.
    b->DropPacketBitmap();
    b->m_trailerPacketId = 0;
}

// Deletes a buffer that has left the announced list, and its handle, once
// the consumer calls counted in on the buffer (a GetBufferInfo, a QueueBuffer)
// have left it; later calls through the handle find no buffer. Returns what
// the release of the handle returns.
int32_t DeleteBuffer(Buffer* buffer, void* handle)
{
    WithdrawHandles(static_cast<IBuffer*>(buffer), [] {});
    delete buffer;
    return DeleteHandle(handle);
}

} // namespace

Buffer* BufferStateMachine::BufferOf(void* handle)
{
    return CastHandleToBufferPtr(handle);
}

bool BufferStateMachine::IsRevocable(int32_t state)
{
    // A delivered buffer is the consumer's until it queues it again: no queue
    // lists it and no receiver writes it, so it may leave as an announced one does.
    return state == BS_ANNOUNCE || state == BS_USER;
}

BufferStateMachine::~BufferStateMachine()
{
    for (GenTLHandle* handle : m_announcedBuffers) {
        Buffer* buffer = BufferOf(handle);
        // Only memory from AllocateFrameMemory is freed here. Memory passed in through
        // AnnounceBuffer still belongs to the caller.
        if (buffer != nullptr && !buffer->m_userAllocated) {
            FreeFrameMemory(buffer->m_pMemory);
        }
        DeleteBuffer(buffer, handle);
    }
}

// ---- preparation steps (the caller holds the buffer's lock) ----

void BufferStateMachine::PrepBufferForAnnounceState(Buffer* b)
{
    // The widest reset of the five preparation steps: it also clears the frame description and all
    // receive progress, and drops the packet bitmap. Size, memory and private pointer are not
    // touched, so a flushed buffer can be queued again without a new announcement.
    b->m_state.exchange(BS_ANNOUNCE);
    SetFlags(b, false, false);
    b->m_newData = false;
    b->m_isIncomplete = false;
    ClearFrameDescription(b);
    b->m_pixelFormatNamespace = 4;
    b->m_pixelEndianness = 1;
    b->m_packetArrived = false;
    b->m_trailerHeight = 0;
    b->m_packetsReceived = 0;
    ResetReceiveProgress(b);
}

// Clears the old frame's description as soon as the buffer is queued. Most receive counters are
// left alone here, because PrepBufferForFillState resets them before a receiver writes.
void BufferStateMachine::PrepBufferForInputState(Buffer* b)
{
    b->m_state.exchange(BS_INPUT);
    SetFlags(b, true, false);
    b->m_newData = false;
    b->m_isIncomplete = false;
    ClearFrameDescription(b);
    b->m_trailerPacketId = 0;
}

void BufferStateMachine::PrepBufferForFillState(Buffer* b)
{
    b->m_state.exchange(BS_FILL);
    SetFlags(b, true, true);
    // The frame starts out as incomplete, so a buffer flushed from fill to output halfway through
    // still says so.
    b->m_isIncomplete = true;
    b->m_imagePresent = false;
    b->m_frameId = 0;
    b->m_sizeFilled = 0;
    b->m_dataLargerThanBuffer = false;
    b->m_containsChunkData = false;
    ResetReceiveProgress(b);
}

// Changes only the state and the flags. The frame description and the incomplete mark must
// survive, since the consumer reads them after delivery.
void BufferStateMachine::PrepBufferForOutputState(Buffer* b)
{
    b->m_state.exchange(BS_OUTPUT);
    SetFlags(b, true, false);
}

void BufferStateMachine::PrepBufferForUserState(Buffer* b)
{
    b->m_state.exchange(BS_USER);
    SetFlags(b, false, false);
}

// ---- single moves ----

void BufferStateMachine::MoveBufferToUserState(GenTLHandle* handle)
{
    Buffer& b = BufferAt(handle);
    Lock lock(b.m_receiveMutex);
    PrepBufferForUserState(&b);
}

void BufferStateMachine::MoveBufferToAnnounceState(GenTLHandle* handle)
{
    {
        Buffer& b = BufferAt(handle);
        Lock lock(b.m_receiveMutex);
        // Sets the state alone, because AnnounceBuffer and AllocAndAnnounceBuffer have already run
        // the full preparation. The buffer's lock is released before the announced lock is taken,
        // which keeps to the lock order.
        b.m_state.exchange(BS_ANNOUNCE);
    }
    Lock lock(m_announcedMutex);
    m_announcedBuffers.push_back(handle);
}

// The caller holds m_inputMutex and must not hold the buffer's own lock, which is taken here and
// is not recursive. The buffer goes to the back of the queue; taking it out of its former queue is
// left to the caller.
void BufferStateMachine::AppendToInputLocked(GenTLHandle* handle)
{
    {
        Buffer& b = BufferAt(handle);
        Lock lock(b.m_receiveMutex);
        PrepBufferForInputState(&b);
    }
    m_inputQueue.push_back(handle);
}

void BufferStateMachine::AppendToOutputLocked(GenTLHandle* handle)
{
    {
        Buffer& b = BufferAt(handle);
        Lock lock(b.m_receiveMutex);
        PrepBufferForOutputState(&b);
    }
    m_outputQueue.push_back(handle);
    // One buffer can serve one waiter, so a single wake-up is enough. The caller holds
    // m_outputMutex, so the woken thread sees the buffer already in the queue.
    m_outputAvailable.notify_one();
}

// Compares handle values without dereferencing them, so it can be asked about a stale or foreign
// pointer. The caller holds m_announcedMutex.
bool BufferStateMachine::IsAnnouncedLocked(GenTLHandle* handle) const
{
    return std::find(m_announcedBuffers.begin(), m_announcedBuffers.end(), handle) !=
           m_announcedBuffers.end();
}

// Erases the first match and does nothing if the handle is absent. The caller holds the mutex of
// the queue it passes.
void BufferStateMachine::RemoveHandle(std::deque<GenTLHandle*>& queue, GenTLHandle* handle)
{
    auto found = std::find(queue.begin(), queue.end(), handle);
    if (found != queue.end()) {
        queue.erase(found);
    }
}

// ---- announce and revoke ----

int32_t BufferStateMachine::AnnounceBuffer(void* pBuffer, size_t size, void* pPrivate,
                                           void** phBuffer)
{
    if (pBuffer == nullptr) {
        return GENTL_REPLACE(GC_ERR_INVALID_ADDRESS, "User buffer cannot be null");
    }
    if (phBuffer == nullptr) {
        return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, "Buffer handle cannot be null");
    }
    if (size == 0) {
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "Buffer size cannot be zero");
    }
    // The address is recorded before the buffer is built, so a refusal here leaves nothing to
    // undo. Later failures must take the address out again, or the same memory would stay
    // registered without a buffer.
    const int32_t added = m_announcedMemory.AddToSet(pBuffer);
    if (added != GC_ERR_SUCCESS) {
        return added;
    }
    auto* buffer = new Buffer();
    {
        Lock lock(buffer->m_receiveMutex);
        PrepBufferForAnnounceState(buffer);
        buffer->m_size = size;
        buffer->m_pMemory = pBuffer;
        buffer->m_pPrivate = pPrivate;
        buffer->m_userAllocated = true;
    }
    void* handle = nullptr;
    const int32_t allocated = AllocateHandle(&handle, static_cast<IBuffer*>(buffer));
    if (allocated != GC_ERR_SUCCESS) {
        m_announcedMemory.RemoveFromSet(pBuffer);
        delete buffer;
        return STREAM_CHAIN_NAME(allocated);
    }
    *phBuffer = handle;
    MoveBufferToAnnounceState(static_cast<GenTLHandle*>(handle));
    return GC_ERR_SUCCESS;
}

// Works like AnnounceBuffer, but the producer provides the memory and keeps ownership. It
// therefore skips the set of user addresses and, if no handle can be allocated, frees the memory
// itself.
int32_t BufferStateMachine::AllocAndAnnounceBuffer(size_t size, void* pPrivate, void** phBuffer)
{
    if (phBuffer == nullptr) {
        return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, "Buffer handle cannot be null");
    }
    uint8_t* memory = AllocateFrameMemory(size);
    if (memory == nullptr) {
        return RecordReplaceDefault(GC_ERR_OUT_OF_MEMORY);
    }
    auto* buffer = new Buffer();
    {
        Lock lock(buffer->m_receiveMutex);
        PrepBufferForAnnounceState(buffer);
        buffer->m_pMemory = memory;
        buffer->m_pPrivate = pPrivate;
        buffer->m_size = size;
        buffer->m_userAllocated = false;
    }
    void* handle = nullptr;
    const int32_t allocated = AllocateHandle(&handle, static_cast<IBuffer*>(buffer));
    if (allocated != GC_ERR_SUCCESS) {
        FreeFrameMemory(buffer->m_pMemory);
        delete buffer;
        return STREAM_CHAIN_NAME(allocated);
    }
    *phBuffer = handle;
    MoveBufferToAnnounceState(static_cast<GenTLHandle*>(handle));
    return GC_ERR_SUCCESS;
}

int32_t BufferStateMachine::RevokeBuffer(void* hBuffer, void** ppBuffer, void** ppPrivate)
{
    if (hBuffer == nullptr) {
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "hBuffer==nullptr");
    }
    auto* handle = static_cast<GenTLHandle*>(hBuffer);
    Buffer* buffer = nullptr;
    void* userMemory = nullptr;
    {
        Lock announced(m_announcedMutex);
        // Membership is tested before the handle is used. Only a handle that is not listed goes
        // through the slower checks, which tell an invalid handle from one without a buffer and
        // from a buffer not announced here.
        if (!IsAnnouncedLocked(handle)) {
            const int32_t checked = CheckHandle(hBuffer);
            if (checked != GC_ERR_SUCCESS) {
                GLogger::Error(
                    loc::al("GenTL::DataStream::RevokeBuffer(): Buffer handle is not valid GenTL handle")
                        .c_str());
                return checked;
            }
            if (BufferOf(hBuffer) == nullptr) {
                return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, "handle does not refer to a buffer");
            }
            GLogger::Error(loc::al("GenTL::DataStream::RevokeBuffer Buffer was not announced").c_str());
            return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, "buffer was not found in announced buffers");
        }
        buffer = BufferOf(hBuffer);
        Lock bufferLock(buffer->m_receiveMutex);
        const int32_t state = buffer->m_state.load();
        // For example, a finished frame still waiting in the output queue has state 2 (BS_OUTPUT)
        // and gives GC_ERR_BUSY. After WaitOnNewBuffer has delivered it, the state is 3 (BS_USER)
        // and the revoke goes through.
        if (!IsRevocable(state)) {
            const std::string number = std::to_string(state);
            GLogger::Error(loc::al("GenTL::DataStream::RevokeBuffer(): Buffer not in announced state. "
                                   "Current state: {0}",
                                   {number.c_str()})
                               .c_str());
            return GENTL_REPLACE(GC_ERR_BUSY, "Buffer not in announced state");
        }
        m_announcedBuffers.erase(
            std::find(m_announcedBuffers.begin(), m_announcedBuffers.end(), handle));
        if (buffer->m_userAllocated) {
            userMemory = buffer->m_pMemory;
            if (ppBuffer != nullptr) {
                *ppBuffer = buffer->m_pMemory;
            }
        } else {
            // The caller gets an address back only for memory it supplied. For producer memory the
            // result is null, as the block is freed on the next lines.
            if (ppBuffer != nullptr) {
                *ppBuffer = nullptr;
            }
            FreeFrameMemory(buffer->m_pMemory);
            buffer->m_pMemory = nullptr;
        }
        if (ppPrivate != nullptr) {
            *ppPrivate = buffer->m_pPrivate;
        }
    }
    if (userMemory != nullptr) {
        m_announcedMemory.RemoveFromSet(userMemory);
    }
    // Runs after both locks are released: the deletion waits for consumer calls still inside the
    // buffer, which may need these locks, and the buffer's mutex must not be held when the buffer
    // is destroyed.
    const int32_t deleted = DeleteBuffer(buffer, hBuffer);
    if (deleted != GC_ERR_SUCCESS) {
        return STREAM_CHAIN_NAME(deleted);
    }
    return GC_ERR_SUCCESS;
}

// ---- queueing ----

int32_t BufferStateMachine::QueueBufferToInput(void* hBuffer)
{
    if (hBuffer == nullptr) {
        return RecordReplace(GC_ERR_INVALID_HANDLE, "Buffer handle is null");
    }
    auto* handle = static_cast<GenTLHandle*>(hBuffer);
    {
        // All three locks are held from the check to the push, so no flush can move the buffer in
        // between. The fill lock is needed because a buffer may be requeued straight from the fill
        // state.
        Lock input(m_inputMutex);
        Lock fill(m_fillMutex);
        Lock announced(m_announcedMutex);
        if (IsAnnouncedLocked(handle)) {
            Buffer& b = BufferAt(handle);
            std::unique_lock<std::mutex> bufferLock(b.m_receiveMutex);
            const int32_t state = b.m_state.load();
            if (state != BS_ANNOUNCE && state != BS_USER && state != BS_FILL) {
                return GENTL_REPLACE(GC_ERR_INVALID_BUFFER,
                                     "buffer is not in the announced, fill or user state");
            }
            // Without this the handle would sit in the fill and the input queue at once, and a
            // later flush of the fill queue would deliver a buffer that is waiting to be filled.
            if (state == BS_FILL) {
                RemoveHandle(m_fillQueue, handle);
            }
            PrepBufferForInputState(&b);
            m_inputQueue.push_back(handle);
            return GC_ERR_SUCCESS;
        }
    }
    if (BufferOf(hBuffer) == nullptr) {
        return RecordReplace(GC_ERR_INVALID_HANDLE, "pBuffer==nullptr");
    }
    return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, "buffer is not announced on this data stream");
}

int32_t BufferStateMachine::QueueBufferToOutput(GenTLHandle* hBuffer)
{
    if (hBuffer == nullptr) {
        return RecordReplace(GC_ERR_INVALID_HANDLE, "Buffer handle is null");
    }
    {
        Lock fill(m_fillMutex);
        Lock output(m_outputMutex);
        Lock announced(m_announcedMutex);
        if (IsAnnouncedLocked(hBuffer)) {
            Buffer& b = BufferAt(hBuffer);
            // Only a buffer being filled may be delivered. If the consumer requeued it or a flush
            // discarded it meanwhile, the state has changed and the receiver gets
            // GC_ERR_INVALID_BUFFER.
            if (b.m_state.load() != BS_FILL) {
                return GENTL_REPLACE(GC_ERR_INVALID_BUFFER, "buffer is not in the fill state");
            }
            RemoveHandle(m_fillQueue, hBuffer);
            AppendToOutputLocked(hBuffer);
            return GC_ERR_SUCCESS;
        }
    }
    if (BufferOf(hBuffer) == nullptr) {
        return RecordReplace(GC_ERR_INVALID_HANDLE, "pBuffer==nullptr");
    }
    return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, "buffer is not announced on this data stream");
}

// ---- the new-buffer wait ----

int32_t BufferStateMachine::WaitOnNewBuffer(void** phBuffer, uint64_t timeoutMs)
{
    if (phBuffer == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    *phBuffer = nullptr;
    std::unique_lock<std::mutex> lock(m_outputMutex);
    // Remembers the generation at entry. AbortAllWaits raises the counter, so every wait already
    // running sees a difference, while a wait that starts later takes the new value and is not
    // disturbed.
    const uint64_t generation = m_abortGeneration;
    const bool infinite = timeoutMs == GENTL_INFINITE;
    // A finite timeout with the top bit set is refused only when there would be something to wait
    // for. With a buffer ready the timeout plays no part and the call succeeds.
    if (m_outputQueue.empty() && !infinite && (timeoutMs & kTopBit) != 0) {
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    // A timeout of 0x100000005 ms is waited as a slice of 0xFFFFFFFF ms and then one of 6 ms. A
    // timeout of 0 gives a deadline of now, so the loop looks at the queue once and returns
    // GC_ERR_TIMEOUT if it is empty.
    uint64_t remaining = timeoutMs;
    uint64_t slice = std::min(remaining, kMaxSliceMs);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(slice);
    for (;;) {
        if (m_abortGeneration != generation) {
            return RecordReplace(GC_ERR_ABORT, "WaitOnNewBuffer interrupted by kill.");
        }
        // The kill flag is used up by the wait that sees it, so one kill ends one wait. It is
        // tested before the queue and therefore wins over a buffer that is ready.
        if (m_killWait) {
            m_killWait = false;
            return RecordReplace(GC_ERR_ABORT, "WaitOnNewBuffer interrupted by kill.");
        }
        if (!m_outputQueue.empty()) {
            break;
        }
        if (infinite) {
            m_outputAvailable.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            remaining -= slice;
            if (remaining == 0) {
                return RecordReplaceDefault(GC_ERR_TIMEOUT);
            }
            slice = std::min(remaining, kMaxSliceMs);
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(slice);
        }
        // A wake-up proves nothing by itself, as it may be spurious or another thread may have
        // taken the buffer. The loop therefore goes back through all the checks.
        m_outputAvailable.wait_until(lock, deadline);
    }
    GenTLHandle* handle = m_outputQueue.front();
    m_outputQueue.pop_front();
    // Done while m_outputMutex is still held, so no flush can find the buffer out of the output
    // queue but still in the output state.
    MoveBufferToUserState(handle);
    *phBuffer = handle;
    return GC_ERR_SUCCESS;
}

int32_t BufferStateMachine::KillWaitForNewBuffer()
{
    Lock lock(m_outputMutex);
    // The flag stays set if nobody is waiting, and the next WaitOnNewBuffer then returns
    // GC_ERR_ABORT at once.
    m_killWait = true;
    m_outputAvailable.notify_one();
    return GC_ERR_SUCCESS;
}

void BufferStateMachine::AbortAllWaits()
{
    Lock lock(m_outputMutex);
    ++m_abortGeneration;
    m_outputAvailable.notify_all();
}

// ---- counts ----

uint64_t BufferStateMachine::GetAnnouncedBufferQueueSize()
{
    return SizeUnder(m_announcedMutex, m_announcedBuffers);
}

uint64_t BufferStateMachine::GetInputBufferQueueSize()
{
    return SizeUnder(m_inputMutex, m_inputQueue);
}

uint64_t BufferStateMachine::GetOutputBufferQueueSize()
{
    return SizeUnder(m_outputMutex, m_outputQueue);
}

uint64_t BufferStateMachine::GetFillBufferQueueSize()
{
    return SizeUnder(m_fillMutex, m_fillQueue);
}

uint64_t BufferStateMachine::GetQueuedBufferCount()
{
    // Both locks are held together, so a buffer moving between the two queues is not counted twice
    // or missed. Buffers being filled are not part of this sum.
    Lock input(m_inputMutex);
    Lock output(m_outputMutex);
    return m_inputQueue.size() + m_outputQueue.size();
}

void* BufferStateMachine::GetBufferIDFromIndex(uint32_t index)
{
    Lock lock(m_announcedMutex);
    // Indexes are positions in the announced list and start at 0; with three buffers, 2 is the
    // last valid one and 3 gives null. A revoke moves the later buffers down by one.
    if (index >= m_announcedBuffers.size()) {
        return nullptr;
    }
    return m_announcedBuffers[index];
}

uint64_t BufferStateMachine::GetSizeOfFirstAnnouncedBuffer()
{
    Lock lock(m_announcedMutex);
    if (m_announcedBuffers.empty()) {
        return 0;
    }
    Buffer& b = BufferAt(m_announcedBuffers.front());
    Lock bufferLock(b.m_receiveMutex);
    return b.m_size;
}

// ---- flushing ----

namespace {

// When a flush kind is refused: never, outside one handling mode, or while grabbing.
enum class FlushGuard { kNone, kOldestFirstOnly, kNewestOnlyOnly, kIdleOnly };

// One row of the flush table: the kind it serves, the condition under which it is refused, the
// text for that refusal and the member function that does the move.
struct FlushRule {
    int kind;
    FlushGuard guard;
    const char* refusal;
    void (BufferStateMachine::*move)();
};

} // namespace

int32_t BufferStateMachine::FlushQueue(int kind, int64_t handlingMode, bool grabbing)
{
    static const char* const kBusyDiscard =
        "Cannot discard all buffers while the engine is grabbing. Call "
        "GenTL::DSStopAcquisition() to stop engine";
    using M = BufferStateMachine;
    static const FlushRule rules[] = {
        {ACQ_QUEUE_INPUT_TO_OUTPUT, FlushGuard::kOldestFirstOnly,
         "Only applies to OldestFirst buffer handling mode", &M::MoveAllBuffersFromInputToOutput},
        {ACQ_QUEUE_OUTPUT_DISCARD, FlushGuard::kNone, "", &M::MoveAllBuffersFromOutputToDiscard},
        {ACQ_QUEUE_ALL_TO_INPUT, FlushGuard::kIdleOnly,
         "Cannot flush all buffers to input queue while the engine is grabbing. Call "
         "GenTL::DSStopAcquisition() to stop engine",
         &M::MoveAllBuffersToInput},
        {ACQ_QUEUE_UNQUEUED_TO_INPUT, FlushGuard::kNone, "", &M::MoveUnqueuedBuffersToInput},
        {ACQ_QUEUE_ALL_DISCARD, FlushGuard::kIdleOnly, kBusyDiscard, &M::MoveAllBuffersToDiscard},
        {ACQ_QUEUE_OUTPUT_TO_INPUT, FlushGuard::kNewestOnlyOnly,
         "Only applies to NewestOnly buffer handling mode", &M::MoveAllBuffersFromOutputToInput},
        {ACQ_QUEUE_FILL_TO_OUTPUT, FlushGuard::kNone, "", &M::MoveAllBuffersFromFillToOutput},
        {ACQ_QUEUE_FILL_DISCARD, FlushGuard::kIdleOnly, kBusyDiscard, &M::MoveAllBuffersFromFillToDiscard},
    };
    for (const FlushRule& rule : rules) {
        if (rule.kind != kind) {
            continue;
        }
        // Both guards are checked before anything moves, so a refused flush leaves the queues as
        // they were. Input to output under kNewestOnly, for instance, returns
        // GC_ERR_INVALID_PARAMETER.
        const bool wrongMode = (rule.guard == FlushGuard::kOldestFirstOnly && handlingMode != kOldestFirst) ||
                               (rule.guard == FlushGuard::kNewestOnlyOnly && handlingMode != kNewestOnly);
        if (wrongMode) {
            return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, rule.refusal);
        }
        if (rule.guard == FlushGuard::kIdleOnly && grabbing) {
            return GENTL_REPLACE(GC_ERR_BUSY, rule.refusal);
        }
        (this->*rule.move)();
    }
    return GC_ERR_SUCCESS;
}

void BufferStateMachine::MoveAllBuffersFromInputToOutput()
{
    Lock input(m_inputMutex);
    Lock output(m_outputMutex);
    // Appending changes only the output queue, so the input queue can be walked safely and emptied
    // in one go afterwards. The order of the buffers is kept.
    for (GenTLHandle* handle : m_inputQueue) {
        AppendToOutputLocked(handle);
    }
    m_inputQueue.clear();
}

void BufferStateMachine::MoveAllBuffersFromOutputToDiscard()
{
    Lock output(m_outputMutex);
    for (GenTLHandle* handle : m_outputQueue) {
        Buffer& b = BufferAt(handle);
        Lock bufferLock(b.m_receiveMutex);
        PrepBufferForAnnounceState(&b);
    }
    m_outputQueue.clear();
}

void BufferStateMachine::MoveAllBuffersToInput()
{
    Lock input(m_inputMutex);
    Lock fill(m_fillMutex);
    Lock output(m_outputMutex);
    Lock announced(m_announcedMutex);
    for (GenTLHandle* handle : m_announcedBuffers) {
        // The state is read without the buffer's lock because AppendToInputLocked takes that lock
        // itself. Buffers already in the input state are passed over and keep their places: with C
        // queued, A in output and B delivered, the queue becomes C, A, B.
        const int32_t state = BufferAt(handle).m_state.load();
        if (state == BS_ANNOUNCE || state == BS_OUTPUT || state == BS_USER || state == BS_FILL) {
            AppendToInputLocked(handle);
        }
    }
    m_outputQueue.clear();
    m_fillQueue.clear();
}

void BufferStateMachine::MoveUnqueuedBuffersToInput()
{
    Lock input(m_inputMutex);
    Lock announced(m_announcedMutex);
    for (GenTLHandle* handle : m_announcedBuffers) {
        // Takes announced buffers only. A delivered buffer is also in no queue, but the consumer
        // may still be reading it, so it stays where it is.
        if (BufferAt(handle).m_state.load() == BS_ANNOUNCE) {
            AppendToInputLocked(handle);
        }
    }
}

void BufferStateMachine::MoveAllBuffersToDiscard()
{
    DiscardAll(false);
}

void BufferStateMachine::DiscardAllKeepingHeldFrames()
{
    DiscardAll(true);
}

void BufferStateMachine::DiscardAll(bool keepHeldFrames)
{
    Lock input(m_inputMutex);
    Lock fill(m_fillMutex);
    Lock output(m_outputMutex);
    Lock announced(m_announcedMutex);
    for (GenTLHandle* handle : m_announcedBuffers) {
        Buffer& b = BufferAt(handle);
        Lock bufferLock(b.m_receiveMutex);
        const int32_t state = b.m_state.load();
        // With keepHeldFrames, a delivered buffer keeps its state and frame values, so the
        // consumer can go on reading them. Without it, that buffer is reset like the rest.
        if (state == BS_ANNOUNCE || (keepHeldFrames && state == BS_USER)) {
            continue;
        }
        PrepBufferForAnnounceState(&b);
    }
    m_inputQueue.clear();
    m_outputQueue.clear();
    m_fillQueue.clear();
}

void BufferStateMachine::MoveAllBuffersFromOutputToInput()
{
    Lock input(m_inputMutex);
    Lock output(m_outputMutex);
    for (GenTLHandle* handle : m_outputQueue) {
        AppendToInputLocked(handle);
    }
    m_outputQueue.clear();
}

void BufferStateMachine::MoveAllBuffersFromFillToOutput()
{
    Lock fill(m_fillMutex);
    Lock output(m_outputMutex);
    for (GenTLHandle* handle : m_fillQueue) {
        AppendToOutputLocked(handle);
    }
    m_fillQueue.clear();
}

void BufferStateMachine::MoveAllBuffersFromFillToDiscard()
{
    Lock fill(m_fillMutex);
    Lock announced(m_announcedMutex);
    // Goes by state over the announced list instead of walking the fill queue, so a buffer in the
    // fill state is reset whether or not the queue lists it.
    for (GenTLHandle* handle : m_announcedBuffers) {
        Buffer& b = BufferAt(handle);
        Lock bufferLock(b.m_receiveMutex);
        if (b.m_state.load() == BS_FILL) {
            PrepBufferForAnnounceState(&b);
        }
    }
    m_fillQueue.clear();
}

int64_t BufferStateMachine::RequeOldestBufferIfNeeded(int64_t handlingMode)
{
    if (handlingMode != kOldestFirstOverwrite) {
        return 0;
    }
    Lock input(m_inputMutex);
    Lock fill(m_fillMutex);
    // Acts only when the receiver would have nothing to write to. The oldest undelivered frame is
    // then given up: with A, B, C in output and the other queues empty, A goes back to input and B
    // is next for the consumer.
    if (!m_inputQueue.empty() || !m_fillQueue.empty()) {
        return 0;
    }
    Lock output(m_outputMutex);
    if (!m_outputQueue.empty()) {
        GenTLHandle* oldest = m_outputQueue.front();
        m_outputQueue.pop_front();
        AppendToInputLocked(oldest);
    }
    return 0;
}

// ---- receiver hand-over ----

GenTLHandle* BufferStateMachineGev::PopNextBuffer(GenTLHandle* dummy, bool& usingDummy)
{
    Lock input(m_inputMutex);
    if (!m_inputQueue.empty()) {
        GenTLHandle* handle = m_inputQueue.front();
        m_inputQueue.pop_front();
        {
            Buffer& b = BufferAt(handle);
            Lock bufferLock(b.m_receiveMutex);
            PrepBufferForFillState(&b);
        }
        // The input lock is still held here, so a flush that starts with that lock cannot run
        // while the buffer is in neither queue.
        Lock fill(m_fillMutex);
        m_fillQueue.push_back(handle);
        usingDummy = false;
        return handle;
    }
    // With no free buffer the block goes into the dummy, if there is one. The dummy is prepared
    // for filling but enters no queue, so it cannot reach the consumer.
    if (dummy == nullptr) {
        return nullptr;
    }
    usingDummy = true;
    Buffer& d = BufferAt(dummy);
    Lock dummyLock(d.m_receiveMutex);
    PrepBufferForFillState(&d);
    return dummy;
}

GenTLHandle* BufferStateMachineGev::CopyDummyToInputIfAvailable(GenTLHandle* dummy,
                                                                GenTLHandle* current,
                                                                bool& usingDummy,
                                                                std::atomic<uint64_t>& lostFrames)
{
    if (!usingDummy) {
        return current;
    }
    GenTLHandle* handle = nullptr;
    {
        Lock input(m_inputMutex);
        if (m_inputQueue.empty()) {
            // Still no free buffer, so reception goes on in the dummy and the frame is counted as
            // lost.
            ++lostFrames;
            return dummy;
        }
        handle = m_inputQueue.front();
        m_inputQueue.pop_front();
    }
    Buffer& b = BufferAt(handle);
    Buffer& d = BufferAt(dummy);
    {
        Lock bufferLock(b.m_receiveMutex);
        PrepBufferForFillState(&b);
        Lock dummyLock(d.m_receiveMutex);
        // The smaller size limits the copy: a dummy of 1000 bytes and a buffer of 800 copy 800, so
        // neither block is overrun.
        const uint64_t count = std::min(d.m_size, b.m_size);
        if (count > 0 && b.m_pMemory != nullptr && d.m_pMemory != nullptr) {
            std::memcpy(b.m_pMemory, d.m_pMemory, count);
        }
        b.m_state.exchange(d.m_state.load());
        b.m_frameId = d.m_frameId;
        b.m_receivedBytes = d.m_receivedBytes;
        b.m_bufferPayloadType = d.m_bufferPayloadType;
        b.m_leaderReceived = d.m_leaderReceived;
        b.m_trailerReceived = d.m_trailerReceived;
        b.m_timestamp = d.m_timestamp;
        b.m_pixelFormat = d.m_pixelFormat;
        b.m_width = d.m_width;
        b.m_height = d.m_height;
        b.m_offsetX = d.m_offsetX;
        b.m_offsetY = d.m_offsetY;
        b.m_paddingX = d.m_paddingX;
        b.m_paddingY = d.m_paddingY;
        b.m_dataSize = d.m_dataSize;
        b.m_deliveredChunkPayloadSize = d.m_deliveredChunkPayloadSize;
        b.m_chunkLayoutId = d.m_chunkLayoutId;
        b.m_containsChunkData = d.m_containsChunkData;
        b.m_packetsOutstanding = d.m_packetsOutstanding;
    }
    usingDummy = false;
    return handle;
}

GenTLHandle* BufferStateMachineGevRdma::PopNextBufferFromInputQueue()
{
    GenTLHandle* handle = nullptr;
    {
        Lock input(m_inputMutex);
        if (m_inputQueue.empty()) {
            return nullptr;
        }
        handle = m_inputQueue.front();
        m_inputQueue.pop_front();
    }
    {
        Buffer& b = BufferAt(handle);
        Lock bufferLock(b.m_receiveMutex);
        PrepBufferForFillState(&b);
    }
    Lock fill(m_fillMutex);
    m_fillQueue.push_back(handle);
    return handle;
}

void BufferStateMachineGevRdma::IndexAllAnnouncedBuffers()
{
    Lock announced(m_announcedMutex);
    for (size_t i = 0; i < m_announcedBuffers.size(); ++i) {
        Buffer& b = BufferAt(m_announcedBuffers[i]);
        Lock bufferLock(b.m_receiveMutex);
        // Numbers the buffers from 0 in list order, matching GetBufferIDFromIndex at this moment.
        // After A of A, B, C is revoked, B still carries 1 until this runs again.
        b.m_announceIndex = i;
    }
}

} // namespace GenTL
