// The RDMA data stream over a scripted verbs layer: its start checks and the
// queue depths it reports, frames delivered into consumer and producer
// memory, incomplete and chunk frames, a trailer that fails to parse, refused
// stop flags, a camera that disconnects, the newest-only mode, buffers held
// across a restart, closing, and the seam through which the stream's own
// channel gets its verbs layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

#include "producer/api/InfoUtility.h"
#include "producer/gvcp/GvcpHandles.h"
#include "producer/gvsp/DataStreamGevRDMA.h"
#include "producer/gvsp/FakeRdmaVerbs.h"
#include "producer/gvsp/HALGvspRDMA.h"
#include "producer/gvsp/RdmaTestSupport.h"

namespace {

using namespace RdmaTest;
using GenTL::Buffer;

// Runs the whole stream, from announcing buffers to delivering frames, against a scripted camera.
// This subclass opens the protected state machine, stream record and grabbing flag to the tests.
// The fixture opens the stream on an RDMA channel with the fake verbs layer; a test then announces
// and queues buffers, starts, sends frames as leader, payload and trailer, and takes the filled
// buffers from the state machine. Buffers must be announced before the start, because the start
// registers them with the channel. Buffer states are read directly, to show who holds a buffer at
// a given moment.
class TestRdmaStream : public GenTL::DataStreamGevRDMA {
public:
    using DataStreamGevRDMA::DataStreamGevRDMA;
    GenTL::BufferStateMachine& Machine() { return *m_pBufferStateMachine; }
    GenTL::StreamInfo& Record() { return m_streamInfo; }
    bool Grabbing() const { return m_isGrabbing; }
};

// The value starts at 0 and a failed query only records a failure, so the caller goes on with 0.
uint32_t ReadUint32Info(GenTL::IDataStream& stream, int32_t command)
{
    uint32_t value = 0;
    size_t size = sizeof value;
    int32_t type = 0;
    EXPECT_EQ(stream.GetInfo(command, &type, &value, &size), GenTL::GC_ERR_SUCCESS);
    return value;
}

Buffer& BufferOf(void* handle)
{
    return *GenTL::CastHandleToBufferPtr(handle);
}

class RdmaStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StreamTest::ClearError();
        // The stream takes over the channel: closing it destroys the channel together with its
        // verbs layer.
        ASSERT_EQ(stream->Open(new GenTL::HALGvspRDMA(std::make_unique<FakeRdmaVerbs>(script))),
                  GenTL::GC_ERR_SUCCESS);
        // Delivered buffers stay in the output queue until the test takes them.
        SetHandlingMode(GenTL::kOldestFirst);
    }
    void SetHandlingMode(int64_t mode)
    {
        // The mode is passed as a 64-bit integer, and the data type and the size have to match it.
        ASSERT_EQ(stream->SetInfo(GenTL::STREAM_INFO_BUFFER_HANDLING_MODE, GenTL::INFO_DATATYPE_INT64, &mode,
                                  sizeof mode),
                  GenTL::GC_ERR_SUCCESS);
    }
    void TearDown() override
    {
        // The stream goes before the error is cleared, so that an error recorded while it closes
        // does not reach the next test.
        stream.reset();
        StreamTest::ClearError();
    }

    // Producer buffers of the given size, announced and queued.
    std::vector<void*> AnnounceAndQueue(size_t count, size_t size)
    {
        // The buffers are filled in the order they are queued here, so the tests can expect the
        // first frame in handles[0] and the second in handles[1].
        std::vector<void*> handles(count);
        for (void*& handle : handles) {
            EXPECT_EQ(stream->AllocAndAnnounceBuffer(size, nullptr, &handle), GenTL::GC_ERR_SUCCESS);
            EXPECT_EQ(stream->QueueBuffer(handle), GenTL::GC_ERR_SUCCESS);
        }
        return handles;
    }

    // The number of frames is unlimited, so the acquisition does not end by itself while a test is
    // still sending.
    void Start() { ASSERT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), GenTL::GC_ERR_SUCCESS); }

    // One Mono8 frame as the camera sends it: leader, payload, trailer.
    void SendFrame(uint64_t blockId, const std::vector<uint8_t>& payload, uint32_t width, uint32_t height,
                   uint16_t payloadType = 1, uint32_t chunkLength = 0)
    {
        // Each part waits until a receive is posted for it, because buffers that were just queued
        // again are posted by another thread.
        ASSERT_TRUE(script->CameraSendWhenPosted(ImageLeader(blockId, payloadType, width, height)));
        ASSERT_TRUE(script->CameraSendWhenPosted(payload));
        ASSERT_TRUE(script->CameraSendWhenPosted(ImageTrailer(blockId, payloadType, height, chunkLength)));
    }

    // Returns null after a recorded failure; a caller that goes on to read the buffer has to check
    // for that first.
    void* Delivered(uint64_t timeoutMs = 5000)
    {
        void* handle = nullptr;
        EXPECT_EQ(stream->Machine().WaitOnNewBuffer(&handle, timeoutMs), GenTL::GC_ERR_SUCCESS);
        return handle;
    }

    std::shared_ptr<RdmaScript> script = std::make_shared<RdmaScript>();
    RegisterHal hal;
    GenTL::DeviceHandle device;
    int parent = 0;
    // Must stay the last member: its initializer takes the addresses of the HAL, the device and
    // the parent declared above.
    std::unique_ptr<TestRdmaStream> stream =
        std::make_unique<TestRdmaStream>(&hal, &device, &parent, 2, GenTL::DEVICE_ACCESS_CONTROL);
};

// Each call has a single fault, so its code names the check that refused it: no buffers announced,
// zero frames, an unknown start flag, and after the close a stream that is not open. None of them
// may write a device register or leave the stream grabbing.
TEST_F(RdmaStreamTest, StartRefusesInTheOrderOfItsChecks)
{
    EXPECT_EQ(stream->StartAcquisition(0, 1), GenTL::GC_ERR_INVALID_BUFFER);
    AnnounceAndQueue(1, 64);
    EXPECT_EQ(stream->StartAcquisition(0, 0), GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(stream->StartAcquisition(5, 1), GenTL::GC_ERR_INVALID_INDEX);
    EXPECT_FALSE(stream->Grabbing());
    EXPECT_TRUE(hal.writes.empty());
    ASSERT_EQ(stream->Close(), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(stream->StartAcquisition(0, 1), GenTL::GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(stream->WaitForNextLeader(0), GenTL::GC_ERR_INVALID_HANDLE);
}

TEST_F(RdmaStreamTest, TooManyBuffersForTheDeviceKeepTheReportedDepths)
{
    // A limit of 60 allows 60 / 6 = 10 buffers, while 3000 / 3 would allow 1000; the smaller
    // number counts, so the eleventh buffer is one too many.
    script->limits = {60, 3000};
    AnnounceAndQueue(11, 64);
    EXPECT_EQ(stream->StartAcquisition(0, 1), GenTL::GC_ERR_RESOURCE_EXHAUSTED);
    const StreamTest::PendingError error = StreamTest::TakeError();
    ASSERT_EQ(error.texts.size(), 2u);
    // The first text is the channel's own, with the numbers; the stream adds the second.
    EXPECT_NE(error.texts.front().find("Proposed numBuffers: [11] > max rdma buffers: [10]"), std::string::npos);
    // Still the values from before the start. Had the refused start stored depths for 11 buffers,
    // these would read 66 and 33.
    EXPECT_EQ(ReadUint32Info(*stream, GenTL::STREAM_INFO_RDMA_QP_DEPTH_LARGE), 6000u);
    EXPECT_EQ(ReadUint32Info(*stream, GenTL::STREAM_INFO_RDMA_QP_DEPTH_SMALL), 3000u);
    EXPECT_FALSE(stream->Grabbing());
}

TEST_F(RdmaStreamTest, StartRegistersEveryAnnouncedBufferAndPostsTheQueuedOnes)
{
    std::vector<void*> queued = AnnounceAndQueue(4, 128);
    // Six more buffers are announced but not queued, to tell what the start does for all ten from
    // what it does for the four queued ones.
    for (int i = 0; i < 6; ++i) {
        void* handle = nullptr;
        ASSERT_EQ(stream->AllocAndAnnounceBuffer(128, nullptr, &handle), GenTL::GC_ERR_SUCCESS);
    }
    Start();
    // The reported depths follow the announced buffers: 6 * 10 = 60 and 3 * 10 = 30.
    EXPECT_EQ(ReadUint32Info(*stream, GenTL::STREAM_INFO_RDMA_QP_DEPTH_LARGE), 60u);
    EXPECT_EQ(ReadUint32Info(*stream, GenTL::STREAM_INFO_RDMA_QP_DEPTH_SMALL), 30u);
    // Four queued buffers give 4 * 3 = 12 receives, whereas credits are sent for all ten, 10 * 3 =
    // 30.
    ASSERT_TRUE(script->WaitUntil([&] { return script->receives.size() == 12 && script->sends.size() == 30; }));
    EXPECT_EQ(script->registrations.size(), 30u);
    for (void* handle : queued)
        EXPECT_EQ(BufferOf(handle).m_state.load(), GenTL::BS_FILL);
    // Buffers are registered at the start only, so a new one cannot join while the stream runs.
    void* late = nullptr;
    EXPECT_EQ(stream->AllocAndAnnounceBuffer(128, nullptr, &late), GenTL::GC_ERR_BUSY);
}

TEST_F(RdmaStreamTest, QueueDepthSettingsReadBackWhatWasSet)
{
    const uint32_t value = 1234;
    EXPECT_EQ(stream->SetInfo(GenTL::STREAM_INFO_RDMA_QP_DEPTH_SMALL, GenTL::INFO_DATATYPE_UINT32, &value,
                              sizeof value),
              GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(ReadUint32Info(*stream, GenTL::STREAM_INFO_RDMA_QP_DEPTH_SMALL), 1234u);
    // Two bytes are too few for a 32-bit value. The set must fail as a whole and leave the earlier
    // 1234 in place.
    EXPECT_NE(stream->SetInfo(GenTL::STREAM_INFO_RDMA_QP_DEPTH_SMALL, GenTL::INFO_DATATYPE_UINT32, &value, 2),
              GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(ReadUint32Info(*stream, GenTL::STREAM_INFO_RDMA_QP_DEPTH_SMALL), 1234u);
}

TEST_F(RdmaStreamTest, ConsumerMemoryIsFilledFromItsStartAndNeverAroundIt)
{
    constexpr size_t kSize = 64;
    // The announced memory lies between two guard areas of kGuard bytes, so a write before its
    // start or past its end changes a guard byte.
    std::vector<uint8_t> storage(kSize + 2 * kGuard, kGuardByte);
    void* handle = nullptr;
    ASSERT_EQ(stream->AnnounceBuffer(storage.data() + kGuard, kSize, nullptr, &handle), GenTL::GC_ERR_SUCCESS);
    ASSERT_EQ(stream->QueueBuffer(handle), GenTL::GC_ERR_SUCCESS);
    Start();
    const std::vector<uint8_t> payload = Pattern(kSize, 9);
    SendFrame(1, payload, 8, 8);
    ASSERT_EQ(Delivered(), handle);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), storage.begin() + kGuard));
    EXPECT_FALSE(BufferOf(handle).m_isIncomplete);
    EXPECT_EQ(BufferOf(handle).m_frameId, 1u);
    EXPECT_TRUE(GuardedBuffer::GuardsIntact(storage, kSize));
    // A payload one byte longer than the buffer cannot be written anywhere.
    ASSERT_EQ(stream->QueueBuffer(handle), GenTL::GC_ERR_SUCCESS);
    ASSERT_TRUE(script->CameraSendWhenPosted(ImageLeader(2, 1, 8, 8)));
    // 65 bytes for a receive of 64: the message must be turned down as a whole, not cut to fit.
    ASSERT_TRUE(script->CameraSendWhenPosted(Pattern(kSize + 1, 1)));
    ASSERT_TRUE(script->WaitUntilAllTaken());
    EXPECT_TRUE(GuardedBuffer::GuardsIntact(storage, kSize));
    // The memory still holds the first frame, so neither queueing the buffer again nor the
    // oversized payload has touched it.
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), storage.begin() + kGuard));
}

// One frame to send, and the completeness and chunk flag its buffer must show afterwards.
struct FrameCase {
    const char* name;
    uint16_t payloadType;
    size_t payloadBytes;
    uint32_t chunkLength;
    bool incomplete;
    bool chunkData;
};

class RdmaFrameTest : public RdmaStreamTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(RdmaFrameTest, DeliveredFrameCarriesItsCompletenessAndChunkFlag)
{
    const FrameCase& c = GetParam();
    const std::vector<void*> handles = AnnounceAndQueue(1, 256);
    Start();
    // The leader announces 8 x 8 pixels of one byte, so 64 bytes make a whole frame and 40 leave
    // it incomplete. The chunk case is complete with 96 bytes, because its trailer gives a chunk
    // length of 96.
    SendFrame(1, Pattern(c.payloadBytes, 1), 8, 8, c.payloadType, c.chunkLength);
    ASSERT_EQ(Delivered(), handles[0]);
    const Buffer& buffer = BufferOf(handles[0]);
    EXPECT_EQ(buffer.m_isIncomplete, c.incomplete);
    EXPECT_EQ(buffer.m_containsChunkData, c.chunkData);
    // The size filled is what arrived, also for an incomplete frame.
    EXPECT_EQ(buffer.m_sizeFilled, c.payloadBytes);
    // The stream's own count of incomplete frames has to agree with the flag in the buffer.
    EXPECT_EQ(stream->Record().m_totalIncompleteImageCount.load(), c.incomplete ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Frames, RdmaFrameTest,
                         ::testing::Values(FrameCase{"Whole", 1, 64, 0, false, false},
                                           FrameCase{"ShortPayload", 1, 40, 0, true, false},
                                           FrameCase{"ExtendedChunk", 0x4001, 96, 96, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RdmaStreamTest, TrailerThatFailsToParseKeepsItsBufferUntilTheStop)
{
    const std::vector<void*> handles = AnnounceAndQueue(2, 64);
    Start();
    ASSERT_TRUE(script->CameraSendWhenPosted(ImageLeader(1, 1, 8, 8)));
    ASSERT_TRUE(script->CameraSendWhenPosted(Pattern(64, 1)));
    // Ten zero bytes in place of a trailer, so the first frame can never be finished.
    ASSERT_TRUE(script->CameraSendWhenPosted(std::vector<uint8_t>(10, 0)));
    SendFrame(2, Pattern(64, 2), 8, 8);
    // The second frame is delivered as if nothing had happened, in the second buffer, since the
    // first is still tied to its broken frame.
    ASSERT_EQ(Delivered(), handles[1]);
    EXPECT_EQ(stream->RefusedCompletions(), 1u);
    // The buffer is neither delivered nor queued again on its own; only the stop takes it back to
    // the announced state.
    EXPECT_EQ(BufferOf(handles[0]).m_state.load(), GenTL::BS_FILL);
    ASSERT_EQ(stream->StopAcquisition(0), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(BufferOf(handles[0]).m_state.load(), GenTL::BS_ANNOUNCE);
}

TEST_F(RdmaStreamTest, RefusedStopFlagsChangeNothing)
{
    const std::vector<void*> handles = AnnounceAndQueue(1, 64);
    Start();
    // Both refusals must come before the stop does anything: the port keeps its single write, the
    // connection stays up and the next frame still arrives.
    EXPECT_EQ(stream->StopAcquisition(GenTL::ACQ_STOP_FLAGS_KILL), GenTL::GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(stream->StopAcquisition(7), GenTL::GC_ERR_INVALID_INDEX);
    EXPECT_TRUE(stream->Grabbing());
    EXPECT_EQ(hal.WritesTo(GenTL::streamreg::kPort), std::vector<uint32_t>{58243});
    EXPECT_EQ(script->disconnects, 0);
    SendFrame(1, Pattern(64, 1), 8, 8);
    EXPECT_EQ(Delivered(), handles[0]);
    EXPECT_EQ(stream->StopAcquisition(0), GenTL::GC_ERR_SUCCESS);
    // Only the accepted stop writes 0 to the port and gives up the registered memory.
    EXPECT_EQ(hal.WritesTo(GenTL::streamreg::kPort), (std::vector<uint32_t>{58243, 0}));
    EXPECT_EQ(script->liveRegions, 0);
    // Cleared so that the text checked below can only come from the second stop.
    StreamTest::ClearError();
    EXPECT_EQ(stream->StopAcquisition(0), GenTL::GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(StreamTest::NewestTextHas(StreamTest::TakeError(), "acquisition engine was not started"));
}

TEST_F(RdmaStreamTest, AfterADisconnectRequeuedBuffersWaitInTheFillStateForTheStop)
{
    const std::vector<void*> handles = AnnounceAndQueue(1, 64);
    Start();
    SendFrame(1, Pattern(64, 1), 8, 8);
    ASSERT_EQ(Delivered(), handles[0]);
    script->PushCmEvent(GenTL::RdmaCmEventKind::kDisconnected, "RDMA_CM_EVENT_DISCONNECTED");
    // The disconnect has to be taken in before the buffer is queued, as the test is about queueing
    // on a lost connection.
    ASSERT_TRUE(script->WaitUntilAllTaken());
    // The stream accepts the buffer although the channel would refuse it now. It ends up in the
    // fill state without a posted receive and is not lost, because the stop collects it from
    // there.
    ASSERT_EQ(stream->QueueBuffer(handles[0]), GenTL::GC_ERR_SUCCESS);
    ASSERT_TRUE(script->WaitUntil([&] { return BufferOf(handles[0]).m_state.load() == GenTL::BS_FILL; }));
    EXPECT_EQ(stream->StopAcquisition(0), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(BufferOf(handles[0]).m_state.load(), GenTL::BS_ANNOUNCE);
    // The stream starts again on a new connection.
    ASSERT_EQ(stream->QueueBuffer(handles[0]), GenTL::GC_ERR_SUCCESS);
    Start();
    SendFrame(1, Pattern(64, 3), 8, 8);
    EXPECT_EQ(Delivered(), handles[0]);
}

// What the held buffer describes, read from the buffer itself.
StreamTest::HeldFrame Describe(void* handle)
{
    // The bytes are copied, not referenced, so that a later comparison reveals any change made to
    // the buffer in the meantime.
    const Buffer& buffer = BufferOf(handle);
    const auto* memory = static_cast<const uint8_t*>(buffer.m_pMemory);
    return {buffer.m_frameId, buffer.m_sizeFilled, std::vector<uint8_t>(memory, memory + buffer.m_sizeFilled)};
}

// Two delivered buffers held across a stop and a start: the start registers
// them with the channel but neither posts nor clears them, no frame of the new
// run is delivered in them, one revoked during the run answers its private
// pointer and the other, queued during the run, is delivered once.
TEST_F(RdmaStreamTest, BuffersHeldAcrossARestartStayTheConsumersUntilQueuedOrRevoked)
{
    constexpr size_t kBuffers = 4;
    // Only the addresses matter: each buffer gets a different private pointer, by which the revoke
    // can be checked.
    int privates[kBuffers] = {};
    std::vector<void*> handles(kBuffers);
    for (size_t i = 0; i < kBuffers; ++i) {
        ASSERT_EQ(stream->AllocAndAnnounceBuffer(64, &privates[i], &handles[i]), GenTL::GC_ERR_SUCCESS);
        ASSERT_EQ(stream->QueueBuffer(handles[i]), GenTL::GC_ERR_SUCCESS);
    }
    Start();
    uint64_t blockId = 0;
    SendFrame(++blockId, Pattern(64, 1), 8, 8);
    void* const queued = Delivered();
    SendFrame(++blockId, Pattern(64, 2), 8, 8);
    void* const revoked = Delivered();
    // Both are read right below, and Delivered gives null when no frame came.
    ASSERT_TRUE(queued != nullptr && revoked != nullptr);
    const StreamTest::HeldFrame queuedFrame = Describe(queued);
    const StreamTest::HeldFrame revokedFrame = Describe(revoked);
    // The stop returns the buffers handed to the channel to the announced
    // state; the consumer queues those again, not the two it holds.
    ASSERT_EQ(stream->StopAcquisition(0), GenTL::GC_ERR_SUCCESS);
    // Two of the four buffers are queued for the new run; the consumer keeps the other two.
    for (void* handle : handles)
        if (handle != queued && handle != revoked)
            ASSERT_EQ(stream->QueueBuffer(handle), GenTL::GC_ERR_SUCCESS);
    Start();

    // Sends the given number of frames and takes each one. With requeue the held buffer must not
    // turn up at all; without it, it must turn up exactly once.
    const auto takeNewRun = [&](int count, bool requeue) {
        int queuedDeliveries = 0;
        for (int i = 0; i < count; ++i) {
            ++blockId;
            // The pattern changes with the block id, so a frame written into a held buffer by
            // mistake would differ from its saved content.
            SendFrame(blockId, Pattern(64, static_cast<uint8_t>(blockId)), 8, 8);
            void* const delivered = Delivered();
            ASSERT_NE(delivered, nullptr) << "frame " << blockId;
            ASSERT_NE(delivered, revoked) << "frame " << blockId;
            if (delivered == queued)
                ++queuedDeliveries;
            else if (requeue)
                ASSERT_EQ(stream->QueueBuffer(delivered), GenTL::GC_ERR_SUCCESS);
        }
        EXPECT_EQ(queuedDeliveries, requeue ? 0 : 1);
    };
    // Eight frames with only two buffers queued force each of them to be reused; a held buffer
    // posted by mistake would be filled within these frames. The macro is needed because an ASSERT
    // inside the lambda leaves only the lambda.
    ASSERT_NO_FATAL_FAILURE(takeNewRun(2 * kBuffers, true));
    EXPECT_EQ(Describe(queued), queuedFrame) << "the held buffer changed under its holder";
    EXPECT_EQ(Describe(revoked), revokedFrame) << "the held buffer changed under its holder";

    void* privatePointer = nullptr;
    EXPECT_EQ(stream->RevokeBuffer(revoked, nullptr, &privatePointer), GenTL::GC_ERR_SUCCESS);
    // The position of the revoked handle leads to the private pointer it was announced with.
    EXPECT_EQ(privatePointer, &privates[std::find(handles.begin(), handles.end(), revoked) - handles.begin()]);
    ASSERT_NO_FATAL_FAILURE(takeNewRun(kBuffers, true));
    EXPECT_EQ(Describe(queued), queuedFrame) << "the held buffer changed under its holder";
    // Queued during the run, it is posted and filled; without requeues every
    // buffer left is delivered once.
    ASSERT_EQ(stream->QueueBuffer(queued), GenTL::GC_ERR_SUCCESS);
    // After the revoke, 4 - 1 = 3 buffers are left, so three frames without requeueing use each of
    // them once, the formerly held one included.
    ASSERT_NO_FATAL_FAILURE(takeNewRun(kBuffers - 1, false));
    EXPECT_EQ(stream->StopAcquisition(0), GenTL::GC_ERR_SUCCESS);
}

TEST_F(RdmaStreamTest, NewestOnlyReturnsTheUndeliveredFrameToTheCamera)
{
    // Replaces the oldest-first mode set by the fixture.
    SetHandlingMode(GenTL::kNewestOnly);
    const std::vector<void*> handles = AnnounceAndQueue(2, 64);
    Start();
    SendFrame(1, Pattern(64, 1), 8, 8);
    // The first frame must be waiting in the output queue before the second is sent, otherwise
    // there would be nothing to displace.
    ASSERT_TRUE(script->WaitUntil([&] { return stream->Machine().GetOutputBufferQueueSize() == 1; }));
    SendFrame(2, Pattern(64, 2), 8, 8);
    ASSERT_TRUE(script->WaitUntil([&] { return BufferOf(handles[1]).m_state.load() == GenTL::BS_OUTPUT; }));
    // One buffer, not two: the newer frame has pushed out the older one.
    EXPECT_EQ(stream->Machine().GetOutputBufferQueueSize(), 1u);
    EXPECT_EQ(Delivered(), handles[1]);
    // The displaced buffer goes back to being filled without the consumer queueing it.
    ASSERT_TRUE(script->WaitUntil([&] { return BufferOf(handles[0]).m_state.load() == GenTL::BS_FILL; }));
}

TEST_F(RdmaStreamTest, CloseWaitsForTheStopAndThenDeletesTheChannel)
{
    AnnounceAndQueue(1, 64);
    Start();
    // While the stream is grabbing, the close is refused as a whole and the channel stays alive
    // for the stop that must come first.
    EXPECT_EQ(stream->Close(), GenTL::GC_ERR_RESOURCE_IN_USE);
    EXPECT_FALSE(script->verbsDestroyed);
    ASSERT_EQ(stream->StopAcquisition(0), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(stream->Close(), GenTL::GC_ERR_SUCCESS);
    EXPECT_TRUE(script->verbsDestroyed);
}

TEST_F(RdmaStreamTest, OpenRefusesAChannelOfAnotherTransport)
{
    // A second stream, because the one in the fixture is already open.
    TestRdmaStream other(&hal, &device, &parent, 2, GenTL::DEVICE_ACCESS_CONTROL);
    // Implements the channel interface just far enough to be created; what matters is that it is
    // not the RDMA channel.
    class NotRdma : public GenTL::IHALGvsp {
    public:
        int32_t Start(GenTL::IHALGev*, void*, GenTL::StreamStartParams&) override { return 0; }
        int32_t Stop(GenTL::IHALGev*, void*, uint32_t, int32_t) override { return 0; }
        int32_t ConfigureExtendedId(GenTL::IHALGev*, void*, bool, bool&) override { return 0; }
        int32_t WaitForNextLeader(uint64_t) override { return 0; }
        int32_t ResetWaitForNextLeader() override { return 0; }
        void AbortLeaderWaits() override {}
    } notRdma;
    // The channel is a local object here, so a refused open must not take ownership of it or
    // delete it.
    EXPECT_EQ(other.Open(&notRdma), GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_FALSE(other.IsOpen());
}

// The verbs maker takes no arguments, so the script has to reach it through a global.
std::shared_ptr<RdmaScript> g_seamScript;

std::unique_ptr<GenTL::IRdmaVerbs> MakeSeamVerbs()
{
    return std::make_unique<FakeRdmaVerbs>(g_seamScript);
}

TEST_F(RdmaStreamTest, StreamOwnChannelTakesTheInstalledVerbsLayer)
{
    g_seamScript = std::make_shared<RdmaScript>();
    // The maker is set for the whole process; the previous one is kept so that it can be put back
    // for the other tests.
    const GenTL::RdmaVerbsMaker previous = GenTL::SetRdmaVerbsMaker(&MakeSeamVerbs);
    {
        TestRdmaStream own(&hal, &device, &parent, 2, GenTL::DEVICE_ACCESS_CONTROL);
        // With null the stream makes its own channel, and that one asks the installed maker for
        // its verbs layer.
        ASSERT_EQ(own.Open(nullptr), GenTL::GC_ERR_SUCCESS);
        void* handle = nullptr;
        ASSERT_EQ(own.AllocAndAnnounceBuffer(64, nullptr, &handle), GenTL::GC_ERR_SUCCESS);
        ASSERT_EQ(own.StartAcquisition(0, 1), GenTL::GC_ERR_SUCCESS);
        // One buffer with its three areas, recorded in this script: the proof that the stream's
        // channel uses the installed layer.
        EXPECT_EQ(g_seamScript->registrations.size(), 3u);
        EXPECT_EQ(own.StopAcquisition(0), GenTL::GC_ERR_SUCCESS);
    }
    // The stream has left its scope by now and taken its channel and the verbs layer with it.
    EXPECT_TRUE(g_seamScript->verbsDestroyed);
    // The old maker returns before the script is dropped, so that no verbs layer can be made over
    // an empty script pointer.
    GenTL::SetRdmaVerbsMaker(previous);
    g_seamScript.reset();
}

} // namespace
