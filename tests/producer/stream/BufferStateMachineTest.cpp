// Buffer states, queue moves, flush kinds under each handling mode and the
// receiver hand-over of the buffer state machine.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "producer/api/GenTLHandle.h"
#include "producer/stream/Buffer.h"
#include "producer/stream/BufferStateMachine.h"
#include "producer/stream/StreamTestSupport.h"

using namespace GenTL;
using StreamTest::ClearError;
using StreamTest::NewestTextHas;
using StreamTest::TakeError;

namespace {

// Drives the buffer state machines through their public calls and compares buffer states, queue
// sizes and pending errors afterwards. A buffer's usual path is announced, input, fill, output,
// user: QueueBufferToInput, PopNextBuffer, QueueBufferToOutput and WaitOnNewBuffer each move it
// one step, and flushes or renewed queueing take it back. This fixture owns a machine, the memory
// and the handles; Announce adds to them, Arrange and Drive put buffers into wanted states, and
// TearDown revokes what is left. Buffers announced without Announce are unknown to TearDown, so
// their tests must deal with them.
class BufferEngine : public ::testing::Test {
protected:
    // A revoke is refused in the input, fill and output states, so a discard first brings the
    // buffers back to announced. Grabbing is passed as false because this discard is refused
    // during a grab. Handles that no longer resolve skip the flush, and errors left by the test or
    // by this cleanup are cleared so that the next test starts without them.
    void TearDown() override
    {
        for (void* handle : m_handles) {
            Buffer* buffer = BufferStateMachine::BufferOf(handle);
            if (buffer != nullptr && buffer->m_state != BS_ANNOUNCE) {
                machine.FlushQueue(ACQ_QUEUE_ALL_DISCARD, kOldestFirst, false);
            }
            machine.RevokeBuffer(handle, nullptr, nullptr);
        }
        ClearError();
    }

    // Each array has its own unique_ptr, so its address stays fixed when m_memory grows; the
    // buffer refers to that address until it is revoked. The check is an EXPECT because gtest's
    // ASSERT macros need a function returning void.
    void* Announce(size_t size = 64, void* priv = nullptr)
    {
        m_memory.push_back(std::make_unique<uint8_t[]>(size));
        void* handle = nullptr;
        EXPECT_EQ(GC_ERR_SUCCESS, machine.AnnounceBuffer(m_memory.back().get(), size, priv, &handle));
        m_handles.push_back(handle);
        return handle;
    }

    // Needs a live handle: the resolved buffer is dereferenced without a null check, so this must
    // not be called after a revoke.
    static int32_t State(void* handle) { return BufferStateMachine::BufferOf(handle)->m_state; }

    // Announces one buffer per requested state, in this order, and drives each
    // into its state.
    std::vector<void*> Arrange(const std::vector<int32_t>& states)
    {
        std::vector<void*> handles;
        // The whole list is announced before any buffer moves, so index i is also the announce
        // position. The flush tests build their expected input order on that.
        for (size_t i = 0; i < states.size(); ++i) {
            handles.push_back(Announce());
        }
        // The order matters because the pop and the wait take the head of a queue, not a chosen
        // buffer. User buffers go first, while the output queue is still empty, and input buffers
        // go last, since one left waiting there would be popped in place of the next buffer driven
        // to fill or output.
        for (int32_t target : {BS_USER, BS_OUTPUT, BS_FILL, BS_INPUT}) {
            for (size_t i = 0; i < states.size(); ++i) {
                if (states[i] == target) {
                    Drive(handles[i], target);
                }
            }
        }
        // A failed ASSERT inside Drive leaves Drive but not this method, so the states are checked
        // again here and reported by index.
        for (size_t i = 0; i < states.size(); ++i) {
            EXPECT_EQ(states[i], State(handles[i])) << "buffer " << i;
        }
        return handles;
    }

    // Drives an announced buffer into a state; the input queue must be empty
    // (and the output queue too for BS_USER).
    void Drive(void* handle, int32_t target)
    {
        if (target == BS_ANNOUNCE) {
            return;
        }
        ASSERT_EQ(GC_ERR_SUCCESS, machine.QueueBufferToInput(handle));
        if (target == BS_INPUT) {
            return;
        }
        bool usingDummy = false;
        // No dummy is passed, so the pop can yield just a queued buffer or null. A leftover entry
        // in the input queue would show up here as a different handle.
        ASSERT_EQ(handle, machine.PopNextBuffer(nullptr, usingDummy));
        if (target == BS_FILL) {
            return;
        }
        ASSERT_EQ(GC_ERR_SUCCESS, machine.QueueBufferToOutput(static_cast<GenTLHandle*>(handle)));
        if (target == BS_OUTPUT) {
            return;
        }
        void* delivered = nullptr;
        // A zero timeout is enough because the buffer already sits in the output queue.
        ASSERT_EQ(GC_ERR_SUCCESS, machine.WaitOnNewBuffer(&delivered, 0));
        ASSERT_EQ(handle, delivered);
    }

    // The input queue's order, read by taking every buffer; they end in BS_FILL.
    std::vector<void*> DrainInput()
    {
        std::vector<void*> order;
        bool usingDummy = false;
        // Without a dummy, an empty input queue gives null, which ends the loop.
        while (GenTLHandle* next = machine.PopNextBuffer(nullptr, usingDummy)) {
            order.push_back(next);
        }
        return order;
    }

    // Declared first and so destroyed last, after the arrays in m_memory. TearDown therefore has
    // to revoke the buffers before the members go.
    BufferStateMachineGev machine;
    std::vector<std::unique_ptr<uint8_t[]>> m_memory;
    std::vector<void*> m_handles;
};

TEST_F(BufferEngine, EachStateSetsItsFlags)
{
    struct Expected {
        int32_t state;
        bool queued;
        bool acquiring;
        bool incomplete;
    };
    // Queued covers input, fill and output, while acquiring holds for fill alone. Entering fill
    // marks the buffer incomplete, and as nothing here finishes a frame, the mark is still set in
    // output and user.
    const std::array<Expected, 5> table = {{
        {BS_ANNOUNCE, false, false, false},
        {BS_INPUT, true, false, false},
        {BS_FILL, true, true, true},
        {BS_OUTPUT, true, false, true},
        {BS_USER, false, false, true},
    }};
    std::vector<int32_t> states;
    for (const Expected& e : table) {
        states.push_back(e.state);
    }
    const std::vector<void*> handles = Arrange(states);
    for (size_t i = 0; i < table.size(); ++i) {
        const Buffer& b = *BufferStateMachine::BufferOf(handles[i]);
        SCOPED_TRACE(BufferUtility::getStateAsStr(table[i].state));
        EXPECT_EQ(table[i].queued, b.m_isQueued);
        EXPECT_EQ(table[i].acquiring, b.m_isAcquiring);
        EXPECT_EQ(table[i].incomplete, b.m_isIncomplete);
        EXPECT_EQ(4u, b.m_pixelFormatNamespace);
    }
}

TEST_F(BufferEngine, SingleBufferTransitionsFromEveryState)
{
    enum Operation { kQueueInput, kQueueOutput, kRevoke };
    struct Row {
        int32_t from;
        Operation operation;
        int32_t code;
        int32_t to;  // -1: the buffer no longer exists
    };
    // Input accepts a buffer from announced, fill or user; output accepts one from fill; a revoke
    // needs announced or user. In the refused rows the target equals the start, so a refusal must
    // also leave the buffer where it was.
    const std::vector<Row> table = {
        {BS_ANNOUNCE, kQueueInput, GC_ERR_SUCCESS, BS_INPUT},
        {BS_INPUT, kQueueInput, GC_ERR_INVALID_BUFFER, BS_INPUT},
        {BS_FILL, kQueueInput, GC_ERR_SUCCESS, BS_INPUT},
        {BS_OUTPUT, kQueueInput, GC_ERR_INVALID_BUFFER, BS_OUTPUT},
        {BS_USER, kQueueInput, GC_ERR_SUCCESS, BS_INPUT},
        {BS_ANNOUNCE, kQueueOutput, GC_ERR_INVALID_BUFFER, BS_ANNOUNCE},
        {BS_INPUT, kQueueOutput, GC_ERR_INVALID_BUFFER, BS_INPUT},
        {BS_FILL, kQueueOutput, GC_ERR_SUCCESS, BS_OUTPUT},
        {BS_OUTPUT, kQueueOutput, GC_ERR_INVALID_BUFFER, BS_OUTPUT},
        {BS_USER, kQueueOutput, GC_ERR_INVALID_BUFFER, BS_USER},
        {BS_ANNOUNCE, kRevoke, GC_ERR_SUCCESS, -1},
        {BS_INPUT, kRevoke, GC_ERR_BUSY, BS_INPUT},
        {BS_FILL, kRevoke, GC_ERR_BUSY, BS_FILL},
        {BS_OUTPUT, kRevoke, GC_ERR_BUSY, BS_OUTPUT},
        {BS_USER, kRevoke, GC_ERR_SUCCESS, -1},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(BufferUtility::getStateAsStr(row.from) + " operation " + std::to_string(row.operation));
        // A fresh machine for each row means the queue sizes below can be compared with exactly 0
        // or 1.
        BufferStateMachineGev local;
        uint8_t memory[16] = {};
        void* handle = nullptr;
        ASSERT_EQ(GC_ERR_SUCCESS, local.AnnounceBuffer(memory, sizeof memory, nullptr, &handle));
        bool usingDummy = false;
        // The conditions form a ladder, each step covering the states further along the path. A
        // row starting in output, for example, runs the first three steps and skips the wait.
        if (row.from != BS_ANNOUNCE) {
            local.QueueBufferToInput(handle);
        }
        if (row.from == BS_FILL || row.from == BS_OUTPUT || row.from == BS_USER) {
            local.PopNextBuffer(nullptr, usingDummy);
        }
        if (row.from == BS_OUTPUT || row.from == BS_USER) {
            local.QueueBufferToOutput(static_cast<GenTLHandle*>(handle));
        }
        if (row.from == BS_USER) {
            void* delivered = nullptr;
            local.WaitOnNewBuffer(&delivered, 0);
        }
        ASSERT_EQ(row.from, State(handle));
        int32_t code = 0;
        switch (row.operation) {
        case kQueueInput: code = local.QueueBufferToInput(handle); break;
        case kQueueOutput: code = local.QueueBufferToOutput(static_cast<GenTLHandle*>(handle)); break;
        case kRevoke: code = local.RevokeBuffer(handle, nullptr, nullptr); break;
        }
        EXPECT_EQ(row.code, code);
        // After a successful revoke the handle no longer leads to a buffer, so the state check
        // below must be skipped and the empty announced list is checked instead.
        if (row.to < 0) {
            EXPECT_EQ(0u, local.GetAnnouncedBufferQueueSize());
            continue;
        }
        EXPECT_EQ(row.to, State(handle));
        EXPECT_EQ(row.to == BS_INPUT ? 1u : 0u, local.GetInputBufferQueueSize());
        EXPECT_EQ(row.to == BS_OUTPUT ? 1u : 0u, local.GetOutputBufferQueueSize());
        EXPECT_EQ(row.to == BS_FILL ? 1u : 0u, local.GetFillBufferQueueSize());
        // Several rows end in a state that refuses a revoke. The discard returns the buffer to
        // announced so that it can be revoked before this row's stack memory goes out of scope.
        local.FlushQueue(ACQ_QUEUE_ALL_DISCARD, kOldestFirst, false);
        EXPECT_EQ(GC_ERR_SUCCESS, local.RevokeBuffer(handle, nullptr, nullptr));
    }
    ClearError();
}

TEST_F(BufferEngine, RefusedQueueAndRevokeLeaveTheirTexts)
{
    // One buffer in the input state is enough for three refusals in a row, because a refused call
    // does not change its state.
    void* handle = Announce();
    ASSERT_EQ(GC_ERR_SUCCESS, machine.QueueBufferToInput(handle));
    EXPECT_EQ(GC_ERR_INVALID_BUFFER, machine.QueueBufferToInput(handle));
    EXPECT_TRUE(NewestTextHas(TakeError(), "buffer is not in the announced, fill or user state"));
    EXPECT_EQ(GC_ERR_BUSY, machine.RevokeBuffer(handle, nullptr, nullptr));
    EXPECT_TRUE(NewestTextHas(TakeError(), "Buffer not in announced state"));
    EXPECT_EQ(GC_ERR_INVALID_BUFFER, machine.QueueBufferToOutput(static_cast<GenTLHandle*>(handle)));
    EXPECT_TRUE(NewestTextHas(TakeError(), "buffer is not in the fill state"));

    EXPECT_EQ(GC_ERR_INVALID_HANDLE, machine.QueueBufferToInput(nullptr));
    // The whole list is compared, so the call must leave exactly one text, with nothing remaining
    // from the refusals already taken above.
    EXPECT_EQ(std::vector<std::string>{"Buffer handle is null"}, TakeError().texts);
    // Real memory that was never made into a handle: it passes the null check and is refused when
    // it fails to resolve to a buffer.
    uint64_t notAHandle[2] = {0, 0};
    EXPECT_EQ(GC_ERR_INVALID_HANDLE, machine.QueueBufferToInput(notAHandle));
    EXPECT_EQ(std::vector<std::string>{"pBuffer==nullptr"}, TakeError().texts);
    EXPECT_EQ(GC_ERR_INVALID_PARAMETER, machine.RevokeBuffer(nullptr, nullptr, nullptr));
    EXPECT_TRUE(NewestTextHas(TakeError(), "hBuffer==nullptr"));
}

TEST_F(BufferEngine, QueueingAcceptsOnlyBuffersOfThisStream)
{
    // The foreign handle resolves to a live buffer, so the refusals below come from membership in
    // the machine and not from a bad handle.
    BufferStateMachineGev other;
    uint8_t memory[8] = {};
    void* foreign = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, other.AnnounceBuffer(memory, sizeof memory, nullptr, &foreign));

    EXPECT_EQ(GC_ERR_INVALID_HANDLE, machine.QueueBufferToInput(foreign));
    EXPECT_TRUE(NewestTextHas(TakeError(), "not announced on this data stream"));
    // The foreign buffer is in the announced state, which by itself would give
    // GC_ERR_INVALID_BUFFER. Getting GC_ERR_INVALID_HANDLE shows that membership is checked before
    // state.
    EXPECT_EQ(GC_ERR_INVALID_HANDLE, machine.QueueBufferToOutput(static_cast<GenTLHandle*>(foreign)));
    EXPECT_EQ(GC_ERR_INVALID_HANDLE, machine.RevokeBuffer(foreign, nullptr, nullptr));
    EXPECT_TRUE(NewestTextHas(TakeError(), "buffer was not found in announced buffers"));
    EXPECT_EQ(BS_ANNOUNCE, State(foreign));
    EXPECT_EQ(0u, machine.GetInputBufferQueueSize());
    EXPECT_EQ(1u, other.GetAnnouncedBufferQueueSize());
    // TearDown does not know this buffer, and the local memory is destroyed before the other
    // machine, so it is revoked here.
    EXPECT_EQ(GC_ERR_SUCCESS, other.RevokeBuffer(foreign, nullptr, nullptr));
}

TEST_F(BufferEngine, AnnounceChecksItsArgumentsInOrder)
{
    uint8_t memory[8] = {};
    void* handle = nullptr;
    struct Row {
        void* memory;
        size_t size;
        void** out;
        int32_t code;
        const char* text;
    };
    // Each row repairs the argument that the row before was refused for and leaves the later ones
    // wrong. The codes thus show the order of the checks: memory, then the output handle, then the
    // size.
    const std::vector<Row> table = {
        {nullptr, 0, nullptr, GC_ERR_INVALID_ADDRESS, "User buffer cannot be null"},
        {memory, 0, nullptr, GC_ERR_INVALID_HANDLE, "Buffer handle cannot be null"},
        {memory, 0, &handle, GC_ERR_INVALID_PARAMETER, "Buffer size cannot be zero"},
    };
    for (const Row& row : table) {
        EXPECT_EQ(row.code, machine.AnnounceBuffer(row.memory, row.size, nullptr, row.out));
        EXPECT_TRUE(NewestTextHas(TakeError(), row.text)) << row.text;
    }
    EXPECT_EQ(GC_ERR_INVALID_HANDLE, machine.AllocAndAnnounceBuffer(8, nullptr, nullptr));
    EXPECT_EQ(0u, machine.GetAnnouncedBufferQueueSize());
}

TEST_F(BufferEngine, AnnouncedMemoryIsHeldUntilItsBufferIsRevoked)
{
    uint8_t memory[32] = {};
    int privateValue = 0;
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, machine.AnnounceBuffer(memory, sizeof memory, &privateValue, &first));
    // Memory is claimed by its address, so a second announce of the same array is refused while
    // the first buffer exists.
    EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, machine.AnnounceBuffer(memory, sizeof memory, nullptr, &second));
    EXPECT_EQ(1u, machine.GetAnnouncedBufferQueueSize());

    // Queued: the revoke is refused and the memory stays announced.
    ASSERT_EQ(GC_ERR_SUCCESS, machine.QueueBufferToInput(first));
    EXPECT_EQ(GC_ERR_BUSY, machine.RevokeBuffer(first, nullptr, nullptr));
    // A refused revoke must not release the claim on the memory, or two buffers could share one
    // array.
    EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, machine.AnnounceBuffer(memory, sizeof memory, nullptr, &second));

    // Held by the consumer, as a delivered buffer is, it may be revoked.
    bool usingDummy = false;
    ASSERT_EQ(first, machine.PopNextBuffer(nullptr, usingDummy));
    ASSERT_EQ(GC_ERR_SUCCESS, machine.QueueBufferToOutput(static_cast<GenTLHandle*>(first)));
    void* delivered = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, machine.WaitOnNewBuffer(&delivered, 0));
    ASSERT_EQ(first, delivered);
    void* memoryOut = nullptr;
    void* privateOut = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, machine.RevokeBuffer(first, &memoryOut, &privateOut));
    EXPECT_EQ(memory, memoryOut);
    EXPECT_EQ(&privateValue, privateOut);
    // The same array is accepted again, which shows that the successful revoke gave up the claim.
    // The new buffer is revoked at once because the array is local to this test.
    ASSERT_EQ(GC_ERR_SUCCESS, machine.AnnounceBuffer(memory, sizeof memory, nullptr, &second));
    EXPECT_EQ(GC_ERR_SUCCESS, machine.RevokeBuffer(second, nullptr, nullptr));
    ClearError();
}

TEST_F(BufferEngine, ProducerMemoryIsZeroedAndFreedAtRevoke)
{
    int privateValue = 0;
    void* handle = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, machine.AllocAndAnnounceBuffer(100, &privateValue, &handle));
    const Buffer& b = *BufferStateMachine::BufferOf(handle);
    EXPECT_FALSE(b.m_userAllocated);
    const auto* bytes = static_cast<const uint8_t*>(b.m_pMemory);
    // The contents have to be read before the revoke, which frees this memory and leaves both the
    // pointer and the reference to the buffer dangling.
    EXPECT_TRUE(std::all_of(bytes, bytes + 100, [](uint8_t v) { return v == 0; }));
    // Starts as a non-null pointer so that the null below proves it was written: memory the
    // producer allocated is not handed back, while the private pointer is.
    void* memoryOut = &privateValue;
    void* privateOut = nullptr;
    ASSERT_EQ(GC_ERR_SUCCESS, machine.RevokeBuffer(handle, &memoryOut, &privateOut));
    EXPECT_EQ(nullptr, memoryOut);
    EXPECT_EQ(&privateValue, privateOut);
}

TEST_F(BufferEngine, BufferIdsAndFirstSizeFollowAnnounceOrder)
{
    EXPECT_EQ(0u, machine.GetSizeOfFirstAnnouncedBuffer());
    // The sizes differ so that the result shows whose size is returned: 16 belongs to the first
    // announced buffer, not to the largest or the latest.
    void* small = Announce(16);
    void* large = Announce(4096);
    EXPECT_EQ(16u, machine.GetSizeOfFirstAnnouncedBuffer());
    EXPECT_EQ(small, machine.GetBufferIDFromIndex(0));
    EXPECT_EQ(large, machine.GetBufferIDFromIndex(1));
    EXPECT_EQ(nullptr, machine.GetBufferIDFromIndex(2));
}

// Every flush kind under every handling mode, grabbing and not, over buffers
// in all five states (announced in the order A, I, F, O, U).
TEST_F(BufferEngine, FlushKindsUnderEveryHandlingMode)
{
    constexpr int A = BS_ANNOUNCE, I = BS_INPUT, F = BS_FILL, O = BS_OUTPUT, U = BS_USER;
    const std::vector<int32_t> start = {A, I, F, O, U};
    struct Effect {
        std::vector<int32_t> states;
        std::vector<int> inputOrder;  // indexes into the arrangement
        size_t output;
        size_t fill;
    };
    // Buffers already in the input queue stay ahead of those a flush adds, and the added ones
    // follow in announce order. For ACQ_QUEUE_ALL_TO_INPUT, buffer 1 was queued from the start,
    // giving 1, 0, 2, 3, 4. ACQ_QUEUE_UNQUEUED_TO_INPUT takes buffer 0 but leaves the user buffer
    // 4 alone. The last four kinds are unknown to the machine: they succeed and change nothing.
    const std::map<int, Effect> effects = {
        {ACQ_QUEUE_INPUT_TO_OUTPUT, {{A, O, F, O, U}, {}, 2, 1}},
        {ACQ_QUEUE_OUTPUT_DISCARD, {{A, I, F, A, U}, {1}, 0, 1}},
        {ACQ_QUEUE_ALL_TO_INPUT, {{I, I, I, I, I}, {1, 0, 2, 3, 4}, 0, 0}},
        {ACQ_QUEUE_UNQUEUED_TO_INPUT, {{I, I, F, O, U}, {1, 0}, 1, 1}},
        {ACQ_QUEUE_ALL_DISCARD, {{A, A, A, A, A}, {}, 0, 0}},
        {ACQ_QUEUE_OUTPUT_TO_INPUT, {{A, I, F, I, U}, {1, 3}, 0, 1}},
        {ACQ_QUEUE_FILL_TO_OUTPUT, {{A, I, O, O, U}, {1}, 2, 0}},
        {ACQ_QUEUE_FILL_DISCARD, {{A, I, A, O, U}, {1}, 1, 0}},
        {5, {start, {1}, 1, 1}},
        {1000, {start, {1}, 1, 1}},
        {1004, {start, {1}, 1, 1}},
        {-1, {start, {1}, 1, 1}},
    };
    // States the expected refusals apart from the machine. Two kinds are tied to one handling
    // mode, whether grabbing or not, and three others are refused during a grab under each mode;
    // the remaining kinds are accepted throughout.
    auto refusal = [](int kind, int64_t mode, bool grabbing) -> int32_t {
        if (kind == ACQ_QUEUE_INPUT_TO_OUTPUT && mode != kOldestFirst) {
            return GC_ERR_INVALID_PARAMETER;
        }
        if (kind == ACQ_QUEUE_OUTPUT_TO_INPUT && mode != kNewestOnly) {
            return GC_ERR_INVALID_PARAMETER;
        }
        const bool idleOnly = kind == ACQ_QUEUE_ALL_TO_INPUT || kind == ACQ_QUEUE_ALL_DISCARD ||
                              kind == ACQ_QUEUE_FILL_DISCARD;
        return idleOnly && grabbing ? GC_ERR_BUSY : GC_ERR_SUCCESS;
    };
    for (const auto& [kind, effect] : effects) {
        for (int64_t mode : {kOldestFirst, kOldestFirstOverwrite, kNewestOnly}) {
            for (bool grabbing : {false, true}) {
                SCOPED_TRACE("kind " + std::to_string(kind) + " mode " + std::to_string(mode) +
                             (grabbing ? " grabbing" : " idle"));
                // Arrange relies on empty queues, so each pass must end with the discard, revokes
                // and clears below before the next one starts.
                const std::vector<void*> handles = Arrange(start);
                const int32_t expected = refusal(kind, mode, grabbing);
                EXPECT_EQ(expected, machine.FlushQueue(kind, mode, grabbing));
                // A refused flush must have no partial effect: the states match the start, buffer
                // 1 alone is in input, and output and fill hold one buffer each.
                const Effect unchanged{start, {1}, 1, 1};
                const Effect& want = expected == GC_ERR_SUCCESS ? effect : unchanged;
                if (expected != GC_ERR_SUCCESS) {
                    // Taking the error also empties it, so the next pass counts only its own
                    // texts.
                    EXPECT_EQ(1u, TakeError().texts.size());
                }
                for (size_t i = 0; i < handles.size(); ++i) {
                    EXPECT_EQ(want.states[i], State(handles[i])) << "buffer " << i;
                }
                EXPECT_EQ(want.output, machine.GetOutputBufferQueueSize());
                EXPECT_EQ(want.fill, machine.GetFillBufferQueueSize());
                std::vector<void*> wantInput;
                for (int index : want.inputOrder) {
                    wantInput.push_back(handles[index]);
                }
                // This comes after the state and size checks because draining moves the input
                // buffers to fill and would spoil both.
                EXPECT_EQ(wantInput, DrainInput());
                ASSERT_EQ(GC_ERR_SUCCESS, machine.FlushQueue(ACQ_QUEUE_ALL_DISCARD, mode, false));
                for (void* handle : handles) {
                    ASSERT_EQ(GC_ERR_SUCCESS, machine.RevokeBuffer(handle, nullptr, nullptr));
                }
                // These handles are revoked, so they are dropped to keep TearDown from revoking
                // them again. The memory may go now that no buffer refers to it.
                m_handles.clear();
                m_memory.clear();
            }
        }
    }
}

// The discard of an acquisition's stop: every queued buffer returns to the
// announced state, where the next start's unqueued-to-input flush takes it;
// those the consumer holds stay held, out of that flush's reach, and keep
// describing their frame until they are queued again or the queues are flushed.
TEST_F(BufferEngine, TheStopsDiscardKeepsTheHeldFramesDescribedUntilQueuedOrFlushed)
{
    // Two buffers are held by the consumer so that the test can end one frame's description by
    // queueing and the other's by a flush.
    const std::vector<void*> handles = Arrange({BS_INPUT, BS_FILL, BS_OUTPUT, BS_USER, BS_USER});
    // The fields are written directly because no receiver runs here. The values are nonzero or
    // true so that a reset of any one of them shows.
    const auto describe = [](void* handle) {
        Buffer& b = *BufferStateMachine::BufferOf(handle);
        b.m_frameId = 7;
        b.m_sizeFilled = 48;
        b.m_bufferPayloadType = PAYLOAD_TYPE_IMAGE;
        b.m_width = 8;
        b.m_isIncomplete = true;
        b.m_newData = true;
    };
    const auto describesItsFrame = [](void* handle) {
        const Buffer& b = *BufferStateMachine::BufferOf(handle);
        return b.m_frameId == 7 && b.m_sizeFilled == 48 && b.m_bufferPayloadType == PAYLOAD_TYPE_IMAGE &&
               b.m_width == 8 && b.m_isIncomplete && b.m_newData;
    };
    // This is not the negation of the check above: a buffer with just some of its fields reset
    // fails both.
    const auto describesNothing = [](void* handle) {
        const Buffer& b = *BufferStateMachine::BufferOf(handle);
        return b.m_frameId == 0 && b.m_sizeFilled == 0 && b.m_bufferPayloadType == 0 && b.m_width == 0 &&
               !b.m_isIncomplete && !b.m_newData;
    };
    for (void* handle : handles) {
        describe(handle);
    }

    machine.DiscardAllKeepingHeldFrames();
    for (size_t i = 0; i < handles.size(); ++i) {
        // Indexes 0 to 2 were in input, fill and output and return to announced; 3 and 4 stay with
        // the consumer.
        EXPECT_EQ(i >= 3 ? BS_USER : BS_ANNOUNCE, State(handles[i])) << "buffer " << i;
        EXPECT_TRUE(i >= 3 ? describesItsFrame(handles[i]) : describesNothing(handles[i])) << "buffer " << i;
    }
    EXPECT_EQ(0u, machine.GetQueuedBufferCount());
    EXPECT_EQ(0u, machine.GetFillBufferQueueSize());
    // Grabbing is true here, as this flush kind is allowed during a grab. It takes the three
    // announced buffers in announce order and passes over the two held ones.
    ASSERT_EQ(GC_ERR_SUCCESS, machine.FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT, kOldestFirst, true));
    EXPECT_EQ(std::vector<void*>(handles.begin(), handles.begin() + 3), DrainInput());
    EXPECT_TRUE(describesItsFrame(handles[3]));
    EXPECT_TRUE(describesItsFrame(handles[4]));

    // Queueing a held buffer again resets its description, since it is about to take a new frame.
    // The other held buffer must not be touched by that.
    ASSERT_EQ(GC_ERR_SUCCESS, machine.QueueBufferToInput(handles[3]));
    EXPECT_TRUE(describesNothing(handles[3]));
    EXPECT_TRUE(describesItsFrame(handles[4]));
    // Unlike the discard above, this flush also takes buffers back from the consumer and clears
    // what they describe.
    ASSERT_EQ(GC_ERR_SUCCESS, machine.FlushQueue(ACQ_QUEUE_ALL_DISCARD, kOldestFirst, false));
    EXPECT_TRUE(describesNothing(handles[4]));
    EXPECT_EQ(BS_ANNOUNCE, State(handles[4]));
}

TEST_F(BufferEngine, FlushRefusalsNameTheirRule)
{
    struct Row {
        int kind;
        int64_t mode;
        bool grabbing;
        const char* text;
    };
    // No buffer is announced, since the refusals depend on the kind, the mode and the grabbing
    // flag alone.
    const std::vector<Row> table = {
        {ACQ_QUEUE_INPUT_TO_OUTPUT, kNewestOnly, false, "Only applies to OldestFirst buffer handling mode"},
        {ACQ_QUEUE_OUTPUT_TO_INPUT, kOldestFirst, false, "Only applies to NewestOnly buffer handling mode"},
        {ACQ_QUEUE_ALL_TO_INPUT, kOldestFirst, true, "Cannot flush all buffers to input queue while"},
        {ACQ_QUEUE_ALL_DISCARD, kOldestFirst, true, "Cannot discard all buffers while the engine is grabbing"},
        {ACQ_QUEUE_FILL_DISCARD, kOldestFirst, true, "Cannot discard all buffers while the engine is grabbing"},
    };
    for (const Row& row : table) {
        machine.FlushQueue(row.kind, row.mode, row.grabbing);
        // Kept in a variable because taking the error clears it, and two checks read the same
        // text.
        const StreamTest::PendingError error = TakeError();
        EXPECT_TRUE(NewestTextHas(error, row.text)) << row.text;
        EXPECT_TRUE(NewestTextHas(error, "FlushQueue():")) << row.text;
    }
}

TEST_F(BufferEngine, OverwriteModeRecyclesOnlyTheOldestFrame)
{
    // The output queue holds the buffers in index order, so handles[0] is the oldest frame.
    const std::vector<void*> handles = Arrange({BS_OUTPUT, BS_OUTPUT, BS_OUTPUT, BS_FILL});
    EXPECT_EQ(0, machine.RequeOldestBufferIfNeeded(kOldestFirstOverwrite));
    EXPECT_EQ(3u, machine.GetOutputBufferQueueSize());  // a frame is still being filled

    // Empties the fill queue, and the input queue is empty too. From here on the handling mode
    // alone decides whether a frame is recycled.
    machine.FlushQueue(ACQ_QUEUE_FILL_DISCARD, kOldestFirstOverwrite, false);
    for (int64_t mode : {kOldestFirst, kNewestOnly}) {
        machine.RequeOldestBufferIfNeeded(mode);
        EXPECT_EQ(3u, machine.GetOutputBufferQueueSize());
    }
    // With nothing in input or fill, the oldest frame is given up to provide a free buffer. That
    // buffer then sits in the input queue, so a second call recycles nothing and frames are not
    // discarded faster than they are needed.
    machine.RequeOldestBufferIfNeeded(kOldestFirstOverwrite);
    EXPECT_EQ(2u, machine.GetOutputBufferQueueSize());
    EXPECT_EQ(BS_INPUT, State(handles[0]));
    EXPECT_EQ(BS_OUTPUT, State(handles[1]));
    machine.RequeOldestBufferIfNeeded(kOldestFirstOverwrite);
    EXPECT_EQ(2u, machine.GetOutputBufferQueueSize());  // the input queue is no longer empty
}

TEST_F(BufferEngine, ReceiverFallsBackToItsDummyAndCountsLostFrames)
{
    // The dummy is built by hand and never announced, so it belongs to none of the machine's
    // queues.
    Buffer dummyBuffer;
    auto dummyMemory = std::make_unique<uint8_t[]>(64);
    dummyBuffer.m_pMemory = dummyMemory.get();
    dummyBuffer.m_size = 64;
    void* dummy = nullptr;
    AllocateHandle(&dummy, static_cast<IBuffer*>(&dummyBuffer));
    auto* dummyHandle = static_cast<GenTLHandle*>(dummy);

    bool usingDummy = false;
    EXPECT_EQ(nullptr, machine.PopNextBuffer(nullptr, usingDummy));
    EXPECT_FALSE(usingDummy);
    // With the input queue empty the dummy is handed out and the flag is raised. The dummy enters
    // the fill state but is not counted in the fill queue.
    EXPECT_EQ(dummyHandle, machine.PopNextBuffer(dummyHandle, usingDummy));
    EXPECT_TRUE(usingDummy);
    EXPECT_EQ(BS_FILL, dummyBuffer.m_state);
    EXPECT_EQ(0u, machine.GetFillBufferQueueSize());

    // The frame completes in the dummy with no buffer free: it is lost.
    std::atomic<uint64_t> lost{0};
    // A byte pattern and a frame number that a newly announced buffer does not have, so the copy
    // can be recognized further down.
    std::memset(dummyMemory.get(), 0xAB, 64);
    dummyBuffer.m_frameId = 77;
    EXPECT_EQ(dummyHandle, machine.CopyDummyToInputIfAvailable(dummyHandle, dummyHandle, usingDummy, lost));
    EXPECT_EQ(1u, lost);
    EXPECT_TRUE(usingDummy);

    // A buffer became free: it takes the dummy's frame.
    void* real = Announce(64);
    ASSERT_EQ(GC_ERR_SUCCESS, machine.QueueBufferToInput(real));
    // The waiting buffer is popped into fill and receives the dummy's members and bytes, and the
    // flag drops. Its own memory pointer must survive the copy, which is why the bytes are
    // compared through it.
    auto* result = machine.CopyDummyToInputIfAvailable(dummyHandle, dummyHandle, usingDummy, lost);
    ASSERT_EQ(real, result);
    EXPECT_FALSE(usingDummy);
    const Buffer& b = *BufferStateMachine::BufferOf(real);
    EXPECT_EQ(77u, b.m_frameId);
    EXPECT_EQ(BS_FILL, b.m_state);
    EXPECT_EQ(0, std::memcmp(b.m_pMemory, dummyMemory.get(), 64));
    EXPECT_EQ(GC_ERR_SUCCESS, machine.QueueBufferToOutput(result));
    // The count stays at 1, because a frame rescued into a real buffer is not a lost one.
    EXPECT_EQ(1u, lost);

    // Not using the dummy: the current buffer comes back untouched.
    auto* current = static_cast<GenTLHandle*>(real);
    EXPECT_EQ(current, machine.CopyDummyToInputIfAvailable(dummyHandle, current, usingDummy, lost));
    // Just the handle is deleted, as the dummy buffer itself is local. The real buffer is still in
    // output and is left to TearDown.
    DeleteHandle(dummy);
}

TEST(BufferEngineRdma, IndexesAndHandsOverInAnnounceOrder)
{
    // This machine is local and not the fixture's, so the buffers are flushed and revoked at the
    // end of the test.
    BufferStateMachineGevRdma machine;
    void* handles[3] = {};
    for (void*& handle : handles) {
        ASSERT_EQ(GC_ERR_SUCCESS, machine.AllocAndAnnounceBuffer(8, nullptr, &handle));
    }
    machine.IndexAllAnnouncedBuffers();
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(i, BufferStateMachine::BufferOf(handles[i])->m_announceIndex);
    }
    EXPECT_EQ(nullptr, machine.PopNextBufferFromInputQueue());
    // Queued against the announce order on purpose: buffer 2 comes out first, so the pop follows
    // the order of queueing and not the announce index.
    machine.QueueBufferToInput(handles[2]);
    machine.QueueBufferToInput(handles[0]);
    EXPECT_EQ(handles[2], machine.PopNextBufferFromInputQueue());
    EXPECT_EQ(BS_FILL, BufferStateMachine::BufferOf(handles[2])->m_state);
    EXPECT_EQ(1u, machine.GetFillBufferQueueSize());
    // Buffer 2 is in fill and buffer 0 still in input, and both states refuse a revoke until this
    // discard.
    machine.FlushQueue(ACQ_QUEUE_ALL_DISCARD, kOldestFirst, false);
    for (void* handle : handles) {
        EXPECT_EQ(GC_ERR_SUCCESS, machine.RevokeBuffer(handle, nullptr, nullptr));
    }
}

TEST(ProtectedSetTest, RefusesDuplicatesAndMissingEntries)
{
    ProtectedSet<int> set;
    EXPECT_EQ(GC_ERR_SUCCESS, set.AddToSet(1));
    EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, set.AddToSet(1));
    ClearError();
    set.RemoveFromSet(1);
    EXPECT_EQ(0u, TakeError().texts.size());
    set.RemoveFromSet(1);
    // Removing a missing entry is reported through the pending error, with the same code as adding
    // a duplicate.
    EXPECT_EQ(GC_ERR_RESOURCE_IN_USE, TakeError().code);
    // The failed removal must leave the set usable, so the value can be added again.
    EXPECT_EQ(GC_ERR_SUCCESS, set.AddToSet(1));
}

} // namespace

namespace {

TEST(BufferEngineEnd, BuffersLeftAnnouncedEndWithTheirStream)
{
    // Declared outside the inner scope so that it outlives the machine and can be inspected
    // afterwards.
    std::vector<uint8_t> userMemory(32, 7);
    void* userBuffer = nullptr;
    void* producerBuffer = nullptr;
    {
        BufferStateMachineGev machine;
        ASSERT_EQ(GC_ERR_SUCCESS, machine.AnnounceBuffer(userMemory.data(), userMemory.size(), nullptr, &userBuffer));
        ASSERT_EQ(GC_ERR_SUCCESS, machine.AllocAndAnnounceBuffer(64, nullptr, &producerBuffer));
        // One buffer is left queued, so the machine's end must also cope with a state in which a
        // revoke would be refused.
        ASSERT_EQ(GC_ERR_SUCCESS, machine.QueueBufferToInput(producerBuffer));
    }  // LeakSanitizer reports the producer's memory if it is not freed.
    // The handles must stop resolving once the machine is gone, whoever owned the memory.
    EXPECT_EQ(nullptr, CastHandle(userBuffer));
    EXPECT_EQ(nullptr, CastHandle(producerBuffer));
    // The consumer's memory is still its own: the machine's end has neither freed nor overwritten
    // it.
    EXPECT_EQ(std::vector<uint8_t>(32, 7), userMemory);
}

} // namespace
