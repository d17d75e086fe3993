// The RDMA stream channel over a scripted verbs layer: stream-channel set-up,
// the buffer-count check, buffer registration, receives and credits posted by
// the worker, completions handed out in their areas, hostile completions,
// failed completions, connection events and the leader wait.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "producer/gvcp/GvcpHandles.h"
#include "producer/gvsp/HALGvspRDMA.h"
#include "producer/gvsp/FakeRdmaVerbs.h"
#include "producer/gvsp/RdmaTestSupport.h"

namespace {

using namespace RdmaTest;
using GenTL::HALGvspRDMA;
using GenTL::RdmaBufferType;
using GenTL::RdmaCompletion;

// Runs a HALGvspRDMA whose verbs layer is a fake, while the test holds the same script: it sets
// limits and failures there, plays the camera through it and reads back what the channel
// registered and posted. Run brings the channel up in the order it demands, which is start,
// register, queue, worker. From then on the worker handles completions on its own, so the tests
// wait on the script for a state, and TakeNext fetches what the channel hands out. Register writes
// land in the fake HAL, where their order and number can be compared.
class RdmaChannelTest : public ::testing::Test {
protected:
    // An error left pending by an earlier test would otherwise show up in the error texts checked
    // here.
    void SetUp() override { StreamTest::ClearError(); }
    void TearDown() override
    {
        // The channel goes first, so that an error recorded while it is torn down is cleared with
        // the rest and does not reach the next test.
        channel.reset();
        StreamTest::ClearError();
    }

    // The fixture's params go in by reference: a test can set a field before the call and read
    // afterwards what the channel made of it, as the packet size tests do.
    int32_t Start(int32_t accessMode = GenTL::DEVICE_ACCESS_CONTROL)
    {
        params.m_accessMode = accessMode;
        return channel->Start(&hal, &device, params);
    }

    // Starts the channel, registers the buffers in order, queues the listed
    // ones and starts the worker; waits until it posted what it should.
    void Run(const std::vector<GuardedBuffer*>& registered, const std::vector<GuardedBuffer*>& queued)
    {
        // The order is fixed by the channel: a buffer can be queued only once it is registered,
        // and registration is refused once the worker runs. A failing ASSERT here leaves only this
        // helper, not the test that called it.
        ASSERT_EQ(Start(), GenTL::GC_ERR_SUCCESS);
        // The position in the list is the index registered, so the buffers must be listed in the
        // order of the index given to their constructors. Queueing refuses a buffer whose own
        // index does not lead to its registered areas.
        for (size_t i = 0; i < registered.size(); ++i)
            ASSERT_EQ(channel->RegisterMemoryBuffer(registered[i]->Handle(), i), GenTL::GC_ERR_SUCCESS);
        for (GuardedBuffer* buffer : queued)
            ASSERT_EQ(channel->QueueRdmaBuffer(buffer->Handle()), GenTL::GC_ERR_SUCCESS);
        ASSERT_EQ(channel->StartWorkerThread(), GenTL::GC_ERR_SUCCESS);
        // Each queued buffer takes three receives (leader, payload, trailer), but each registered
        // one gets three credit sends, queued or not. Three registered and two queued buffers give
        // 6 receives and 9 sends.
        const size_t receives = 3 * queued.size();
        const size_t sends = 3 * registered.size();
        // The counts are compared for equality, so the tests begin from a settled state and can
        // use entries such as receives[0] and sends[0] at once.
        ASSERT_TRUE(script->WaitUntil(
            [&] { return script->receives.size() == receives && script->sends.size() == sends; }));
    }

    // The defaults are values that no delivery in these tests carries (length -1, the credit
    // type), so an output the channel failed to set does not pass for a result.
    struct Next {
        int32_t code = 0;
        GenTL::GenTLHandle* handle = nullptr;
        char* data = nullptr;
        int32_t length = -1;
        RdmaBufferType type = GenTL::RDMA_BUFFER_CREDIT;
    };

    // The code is returned rather than asserted, because several tests expect the timeout. With a
    // timeout of 0 the call only looks whether something is ready.
    Next TakeNext(uint64_t timeoutMs = 2000)
    {
        Next next;
        next.code = channel->GetNextRdmaBuffer(&next.handle, &next.data, next.length, next.type, timeoutMs);
        return next;
    }

    // Shared with the fake verbs layer that the channel owns, so what it recorded can still be
    // read after the channel has let that layer go.
    std::shared_ptr<RdmaScript> script = std::make_shared<RdmaScript>();
    RegisterHal hal;
    GenTL::DeviceHandle device;
    GenTL::StreamStartParams params;
    // Must stay declared after the script, which its initializer hands to the fake verbs layer.
    std::unique_ptr<HALGvspRDMA> channel = std::make_unique<HALGvspRDMA>(std::make_unique<FakeRdmaVerbs>(script));
};

// ---- set-up ----

TEST_F(RdmaChannelTest, StartProgramsTheStreamChannelFromThePortMtuAndConnects)
{
    script->mtuBytes = 4096;
    ASSERT_EQ(Start(), GenTL::GC_ERR_SUCCESS);
    // Comparing the whole list also proves that the port was written just once; a failed start or
    // a stop adds a second write of 0.
    EXPECT_EQ(hal.WritesTo(GenTL::streamreg::kPort), std::vector<uint32_t>{58243});
    EXPECT_EQ(hal.WritesTo(GenTL::streamreg::kDestination).size(), 1u);
    // The packet size is the port MTU plus 48, here 4096 + 48 = 4144. The register gets it with
    // 0x40000000 set, while m_packetSize holds the bare 4144.
    EXPECT_EQ(hal.WritesTo(GenTL::streamreg::kPacketSize), std::vector<uint32_t>{(4096 + 48) | 0x40000000u});
    EXPECT_EQ(params.m_packetSize, 4096u + 48);
    EXPECT_TRUE(channel->Connected());
    // Credits are counted when sends complete, and none are posted before the worker starts.
    EXPECT_EQ(channel->Credits(), 0);
}

TEST_F(RdmaChannelTest, PortWithoutActiveMtuLeavesThePacketSizeAndStillConnects)
{
    script->mtuKnown = false;
    // A value other than the MTU-based one, so that the check below can tell a size left alone
    // from one that was replaced.
    params.m_packetSize = 1500;
    ASSERT_EQ(Start(), GenTL::GC_ERR_SUCCESS);
    EXPECT_TRUE(hal.WritesTo(GenTL::streamreg::kPacketSize).empty());
    EXPECT_EQ(params.m_packetSize, 1500u);
    EXPECT_TRUE(channel->Connected());
}

TEST_F(RdmaChannelTest, StartWithoutControlIsRefusedBeforeAnyRegisterWrite)
{
    // The list of writes covers all registers, so an empty one shows that the access mode is
    // checked before the device is touched.
    EXPECT_EQ(Start(GenTL::DEVICE_ACCESS_READONLY), GenTL::GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(hal.writes.empty());
    EXPECT_FALSE(channel->Connected());
}

struct InitFailure {
    const char* name;
    bool resolveFails;
    bool connectFails;
};

// A fixture of its own for the parameterized cases, so that the plain tests can go on using
// RdmaChannelTest without a parameter.
class RdmaInitFailureTest : public RdmaChannelTest, public ::testing::WithParamInterface<InitFailure> {};

// Lets one step of the connection set-up fail per case and checks that the start undoes what it
// had done by then, including the register write that opened the port.
TEST_P(RdmaInitFailureTest, FailedInitReleasesEverythingAndClosesTheStreamPort)
{
    if (GetParam().resolveFails)
        script->resolveResult = GenTL::GC_ERR_ERROR;
    if (GetParam().connectFails)
        script->connectResult = GenTL::GC_ERR_ERROR;
    EXPECT_EQ(Start(), GenTL::GC_ERR_ERROR);
    // The port had already been programmed when the step failed, so it has to be set back to 0, in
    // this order.
    EXPECT_EQ(hal.WritesTo(GenTL::streamreg::kPort), (std::vector<uint32_t>{58243, 0}));
    EXPECT_FALSE(channel->Connected());
    // Only a lower bound, as releasing more than once is allowed; what counts is that no release
    // happened while memory regions were still registered.
    EXPECT_GE(script->releases, 1);
    EXPECT_EQ(script->releasesWithLiveRegions, 0);
    const StreamTest::PendingError error = StreamTest::TakeError();
    EXPECT_EQ(error.code, GenTL::GC_ERR_ERROR);
    // The texts stand in the order they were recorded: first the cause from the verbs layer, then
    // the summary added by the start.
    ASSERT_EQ(error.texts.size(), 2u);
    EXPECT_EQ(error.texts.front(), "scripted verbs failure");
    EXPECT_EQ(error.texts.back(), "HALGvsp::Start(): Init Failed.");
}

INSTANTIATE_TEST_SUITE_P(Steps, RdmaInitFailureTest,
                         ::testing::Values(InitFailure{"Resolve", true, false}, InitFailure{"Connect", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The two device limits, the buffer count asked for, and the code and count expected back.
struct DepthCase {
    int32_t maxCqe;
    int32_t maxQpWr;
    uint64_t requested;
    int32_t code;
    uint64_t answered;
};

class RdmaDepthTest : public RdmaChannelTest, public ::testing::WithParamInterface<DepthCase> {};

// The largest count is the smaller of maxCqe / 6 and maxQpWr / 3. With 32767 and 32607 that is
// min(5461, 10869) = 5461, the remainder being dropped; with 32767 and 3000 it is min(5461, 1000)
// = 1000.
TEST_P(RdmaDepthTest, BufferCountIsCheckedAgainstTheDeviceLimits)
{
    const DepthCase& c = GetParam();
    script->limits = {c.maxCqe, c.maxQpWr};
    // The count is read and written through the pointer: a fitting one stays as it is, one that is
    // too large is replaced by the maximum.
    uint64_t count = c.requested;
    EXPECT_EQ(channel->ValidateQPDepthSettings(&device, &count), c.code);
    EXPECT_EQ(count, c.answered);
    if (c.code != GenTL::GC_ERR_SUCCESS) {
        const StreamTest::PendingError error = StreamTest::TakeError();
        // The text needs both numbers, so the requested count has to be kept before the maximum
        // overwrites it.
        EXPECT_TRUE(StreamTest::NewestTextHas(error, "Proposed numBuffers: [" + std::to_string(c.requested) +
                                                         "] > max rdma buffers: [" + std::to_string(c.answered) +
                                                         "]"));
    }
}

// The first two cases sit on both sides of the limit of 1000. A negative limit allows 0 buffers
// instead of turning into a huge unsigned number, and 2^32 + 1 would pass as 1 if the count were
// cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(Limits, RdmaDepthTest,
                         ::testing::Values(DepthCase{6000, 3000, 1000, GenTL::GC_ERR_SUCCESS, 1000},
                                           DepthCase{6000, 3000, 1001, GenTL::GC_ERR_RESOURCE_EXHAUSTED, 1000},
                                           DepthCase{32767, 3000, 1001, GenTL::GC_ERR_RESOURCE_EXHAUSTED, 1000},
                                           DepthCase{32767, 32607, 5461, GenTL::GC_ERR_SUCCESS, 5461},
                                           DepthCase{-5, 3000, 1, GenTL::GC_ERR_RESOURCE_EXHAUSTED, 0},
                                           DepthCase{6000, 3000, (uint64_t{1} << 32) + 1,
                                                     GenTL::GC_ERR_RESOURCE_EXHAUSTED, 1000}));

// Unlike a refusal for too many buffers, a missing device handle leaves the caller's count
// untouched.
TEST_F(RdmaChannelTest, BufferCountCheckRefusesAMissingHandle)
{
    uint64_t count = 1;
    EXPECT_EQ(channel->ValidateQPDepthSettings(nullptr, &count), GenTL::GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(count, 1u);
}

// ---- registration ----

TEST_F(RdmaChannelTest, RegistrationCoversTheBufferMemoryExactly)
{
    ASSERT_EQ(Start(), GenTL::GC_ERR_SUCCESS);
    GuardedBuffer buffer(4096);
    // Filled with a value other than 0, so that the check for zeros below proves that registration
    // clears the memory.
    std::fill_n(buffer.Memory(), 4096, uint8_t{0x11});
    ASSERT_EQ(channel->RegisterMemoryBuffer(buffer.Handle(), 0), GenTL::GC_ERR_SUCCESS);
    // One buffer takes three regions in a fixed order: leader, payload, trailer. Only the payload
    // region is the buffer's own memory; the 1024-byte areas around it must not reach into that
    // memory or its guards.
    ASSERT_EQ(script->registrations.size(), 3u);
    EXPECT_EQ(script->registrations[0].length, 1024u);
    EXPECT_EQ(script->registrations[1].address, reinterpret_cast<char*>(buffer.Memory()));
    EXPECT_EQ(script->registrations[1].length, 4096u);
    EXPECT_EQ(script->registrations[2].length, 1024u);
    EXPECT_TRUE(std::all_of(buffer.Memory(), buffer.Memory() + 4096, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(buffer.GuardsIntact());
}

// A null handle and a buffer of size 0 are both turned down before the leader area is registered,
// so a refusal leaves no region behind to release.
TEST_F(RdmaChannelTest, RegistrationRefusesWhatOneReceiveCannotCover)
{
    ASSERT_EQ(Start(), GenTL::GC_ERR_SUCCESS);
    GuardedBuffer empty(0);
    EXPECT_EQ(channel->RegisterMemoryBuffer(nullptr, 0), GenTL::GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(channel->RegisterMemoryBuffer(empty.Handle(), 0), GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(script->registrations.empty());
    EXPECT_TRUE(empty.GuardsIntact());
}

TEST_F(RdmaChannelTest, RegistrationIsRefusedOnceTheWorkerRuns)
{
    GuardedBuffer first(256);
    // Its own index matches the one it is registered with below, so the running worker is the only
    // reason left for the refusal.
    GuardedBuffer late(256, 1);
    Run({&first}, {&first});
    EXPECT_EQ(channel->RegisterMemoryBuffer(late.Handle(), 1), GenTL::GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(script->registrations.size(), 3u);
}

// The parameter is the position of the area whose registration fails: 0 leader, 1 payload, 2
// trailer.
class RdmaRegistrationFailureTest : public RdmaChannelTest, public ::testing::WithParamInterface<int> {};

TEST_P(RdmaRegistrationFailureTest, FailedRegistrationIsRecordedAndCleanupReleasesTheRest)
{
    static const char* const kParts[] = {"leader", "payload", "trailer"};
    ASSERT_EQ(Start(), GenTL::GC_ERR_SUCCESS);
    GuardedBuffer buffer(512);
    script->failRegistration = GetParam();
    EXPECT_EQ(channel->RegisterMemoryBuffer(buffer.Handle(), 0), GenTL::GC_ERR_ERROR);
    // The areas before the failing one did register: none if the leader fails, two if the trailer
    // does.
    EXPECT_EQ(script->registrations.size(), static_cast<size_t>(GetParam()));
    const StreamTest::PendingError error = StreamTest::TakeError();
    EXPECT_TRUE(StreamTest::NewestTextHas(error, std::string("Failed to register image ") + kParts[GetParam()] +
                                                     " memory region. buffer: "));
    // Cleanup has to cope with an incomplete triple and must deregister those regions before it
    // releases the connection's resources.
    EXPECT_EQ(channel->RdmaCleanup(), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(script->liveRegions, 0);
    EXPECT_EQ(script->releasesWithLiveRegions, 0);
    EXPECT_TRUE(buffer.GuardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Areas, RdmaRegistrationFailureTest, ::testing::Values(0, 1, 2));

// ---- posting and credits ----

TEST_F(RdmaChannelTest, WorkerPostsQueuedReceivesInAreaOrderAndThreeCreditsPerBuffer)
{
    // Three sizes, so that a receive posted for the wrong buffer shows in its length.
    GuardedBuffer a(300, 0), b(400, 1), c(500, 2);
    Run({&a, &b, &c}, {&a, &c});
    // Registrations come in threes: a has 0 to 2, b 3 to 5 and c 6 to 8, which makes 6 and 8 the
    // leader and trailer of c. The buffer b is registered but not queued, so no receive may point
    // at it.
    const std::vector<std::pair<char*, uint32_t>> expected = {
        {script->registrations[0].address, 1024}, {reinterpret_cast<char*>(a.Memory()), 300},
        {script->registrations[2].address, 1024}, {script->registrations[6].address, 1024},
        {reinterpret_cast<char*>(c.Memory()), 500}, {script->registrations[8].address, 1024}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(script->receives[i].address, expected[i].first) << i;
        EXPECT_EQ(script->receives[i].length, expected[i].second) << i;
        EXPECT_TRUE(script->receives[i].registered) << i;
    }
    // A credit is a message without data: the send itself is the signal, and nothing is read from
    // memory for it.
    for (const PostedSend& send : script->sends) {
        EXPECT_FALSE(send.withData);
        EXPECT_EQ(send.length, 0u);
    }
}

// Two buffers have three sends each, so completing them gives 6 credits; the leader and the
// payload that then arrive use up two and leave 4.
TEST_F(RdmaChannelTest, CreditsRiseWithCompletedSendsAndFallWithReceives)
{
    GuardedBuffer a(64, 0), b(64, 1);
    Run({&a, &b}, {&a, &b});
    script->CompleteSends();
    ASSERT_TRUE(script->WaitUntil([&] { return channel->Credits() == 6; }));
    ASSERT_TRUE(script->CameraSend(ImageLeader(1, 1, 8, 8)));
    ASSERT_TRUE(script->CameraSend(Pattern(64, 1)));
    ASSERT_TRUE(script->WaitUntil([&] { return channel->Credits() == 4; }));
}

TEST_F(RdmaChannelTest, RequeuedReceivesWaitForReturnedCredits)
{
    GuardedBuffer a(64);
    Run({&a}, {&a});
    ASSERT_TRUE(script->CameraSend(ImageLeader(1, 1, 8, 8)));
    ASSERT_TRUE(script->CameraSend(Pattern(64, 1)));
    ASSERT_TRUE(script->CameraSend(ImageTrailer(1, 1, 8)));
    // All three areas must be taken before the buffer is queued again, as a consumer would do.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(TakeNext().code, GenTL::GC_ERR_SUCCESS);
    ASSERT_EQ(channel->QueueRdmaBuffer(a.Handle()), GenTL::GC_ERR_SUCCESS);
    // No credit message has come back: the worker holds the receive back.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // These are still the three receives from Run. That nothing happens cannot be waited for,
    // hence the fixed pause before this check.
    EXPECT_EQ(script->ReceiveCount(), 3u);
    script->CompleteSends();
    // The completed sends let the worker go on: it posts the three held receives and three new
    // credits, which makes 6 of each.
    ASSERT_TRUE(script->WaitUntil([&] { return script->receives.size() == 6 && script->sends.size() == 6; }));
    // The work request ids belong to the areas of the buffer, not to a single post, so the same
    // three come back in the same order.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(script->receives[3 + i].wrId, script->receives[i].wrId);
}

// ---- completions ----

TEST_F(RdmaChannelTest, CompletionsArriveInTheirOwnAreasWithTheirByteCounts)
{
    GuardedBuffer a(256);
    Run({&a}, {&a});
    const std::vector<uint8_t> leader = ImageLeader(1, 1, 16, 16);
    const std::vector<uint8_t> payload = Pattern(200, 3);  // a short payload
    const std::vector<uint8_t> trailer = ImageTrailer(1, 1, 16);
    // The camera's messages fill the receives in the order these were posted, so leader, payload
    // and trailer must be sent in just this order to land in their own areas.
    for (const auto* message : {&leader, &payload, &trailer})
        ASSERT_TRUE(script->CameraSend(*message));
    const RdmaBufferType types[] = {GenTL::RDMA_BUFFER_LEADER, GenTL::RDMA_BUFFER_PAYLOAD,
                                    GenTL::RDMA_BUFFER_TRAILER};
    const std::vector<uint8_t>* bytes[] = {&leader, &payload, &trailer};
    for (int i = 0; i < 3; ++i) {
        const Next next = TakeNext();
        ASSERT_EQ(next.code, GenTL::GC_ERR_SUCCESS);
        EXPECT_EQ(next.handle, a.Handle());
        EXPECT_EQ(next.type, types[i]);
        // The length is the number of bytes that arrived, 200 for the payload, not the 256
        // registered for it.
        EXPECT_EQ(next.length, static_cast<int32_t>(bytes[i]->size()));
        EXPECT_TRUE(std::equal(bytes[i]->begin(), bytes[i]->end(), reinterpret_cast<uint8_t*>(next.data)));
    }
    // No completion is handed out twice: after the three areas the call times out and gives no
    // data.
    EXPECT_EQ(TakeNext(1).data, nullptr);
    EXPECT_TRUE(a.GuardsIntact());
}

// Each kind spoils one thing about a completion: the id, its match with the opcode, or the byte
// count.
enum class Hostile { kZeroId, kForeignId, kMisaligned, kPastTheEnd, kCreditAsReceive, kReceiveAsSend, kTooLong };

struct HostileCase {
    const char* name;
    Hostile kind;
};

class RdmaHostileCompletionTest : public RdmaChannelTest, public ::testing::WithParamInterface<HostileCase> {};

// Starts from a completion that would be valid with a proper id and lets each case spoil it. The
// channel must refuse it without handing anything out, count it and keep running.
TEST_P(RdmaHostileCompletionTest, BadCompletionIsRefusedCountedAndTheChannelGoesOn)
{
    GuardedBuffer a(64);
    Run({&a}, {&a});
    const uint64_t firstReceive = script->receives[0].wrId;
    const uint64_t firstCredit = script->sends[0].wrId;
    RdmaCompletion completion;
    completion.success = true;
    completion.opcode = RdmaCompletion::Opcode::kReceive;
    completion.byteLength = 4;
    switch (GetParam().kind) {
    case Hostile::kZeroId: completion.wrId = 0; break;
    // The address of a live object that is not one of the channel's areas; being readable memory
    // must not be enough for an id to be accepted.
    case Hostile::kForeignId: completion.wrId = reinterpret_cast<uintptr_t>(&completion); break;
    // Inside the first area's record but not at its start.
    case Hostile::kMisaligned: completion.wrId = firstReceive + 1; break;
    // An id is the address of a record, and one buffer has three of them, so this one lies
    // directly behind the last.
    case Hostile::kPastTheEnd: completion.wrId = firstReceive + 3 * sizeof(GenTL::msg_buffer_mem); break;
    case Hostile::kCreditAsReceive: completion.wrId = firstCredit; break;
    case Hostile::kReceiveAsSend:
        completion.wrId = firstReceive;
        completion.opcode = RdmaCompletion::Opcode::kSend;
        break;
    case Hostile::kTooLong:
        completion.wrId = firstReceive;
        // One byte more than the 1024 of the leader area.
        completion.byteLength = 1025;
        break;
    }
    script->PushCompletion(completion);
    ASSERT_TRUE(script->WaitUntil([&] { return channel->RefusedCompletions() == 1; }));
    EXPECT_EQ(TakeNext(0).code, GenTL::GC_ERR_TIMEOUT);
    EXPECT_FALSE(channel->StopRequested());
    // A message that is too long still used up a posted receive, so it costs a credit: 0 - 1 = -1,
    // as no send has completed yet. The other kinds match no receive and leave the count alone.
    EXPECT_EQ(channel->Credits(), GetParam().kind == Hostile::kTooLong ? -1 : 0);
    // The channel still hands out a sound completion.
    ASSERT_TRUE(script->CameraSend(ImageLeader(1, 1, 8, 8)));
    const Next next = TakeNext();
    EXPECT_EQ(next.code, GenTL::GC_ERR_SUCCESS);
    // The first area is handed out, so the refused completion did not shift the order of the
    // receives still posted.
    EXPECT_EQ(next.type, GenTL::RDMA_BUFFER_LEADER);
}

INSTANTIATE_TEST_SUITE_P(Values, RdmaHostileCompletionTest,
                         ::testing::Values(HostileCase{"ZeroId", Hostile::kZeroId},
                                           HostileCase{"ForeignId", Hostile::kForeignId},
                                           HostileCase{"Misaligned", Hostile::kMisaligned},
                                           HostileCase{"PastTheEnd", Hostile::kPastTheEnd},
                                           HostileCase{"CreditAsReceive", Hostile::kCreditAsReceive},
                                           HostileCase{"ReceiveAsSend", Hostile::kReceiveAsSend},
                                           HostileCase{"TooLong", Hostile::kTooLong}),
                         [](const auto& info) { return std::string(info.param.name); });

// After a failed completion the channel asks for a stop and reads no further completions, but what
// it had accepted before can still be fetched.
TEST_F(RdmaChannelTest, FailedCompletionEndsCompletionHandlingButKeepsWhatArrived)
{
    GuardedBuffer a(64);
    Run({&a}, {&a});
    ASSERT_TRUE(script->CameraSend(ImageLeader(1, 1, 8, 8)));
    // The leader has to be taken before the failure is pushed, otherwise the test would not show
    // that earlier arrivals survive.
    ASSERT_TRUE(script->WaitUntilAllTaken());
    RdmaCompletion failed;
    failed.wrId = script->receives[1].wrId;
    failed.status = 5;
    script->PushCompletion(failed);
    ASSERT_TRUE(script->WaitUntil([&] { return channel->StopRequested(); }));
    ASSERT_TRUE(script->CameraSend(ImageTrailer(1, 1, 8)));
    EXPECT_EQ(TakeNext().type, GenTL::RDMA_BUFFER_LEADER);
    EXPECT_EQ(TakeNext(200).code, GenTL::GC_ERR_TIMEOUT);
    // The trailer's completion is still in the script's queue: the channel did not even read it.
    EXPECT_EQ(script->PendingCompletions(), 1u);
}

TEST_F(RdmaChannelTest, GetNextRdmaBufferChecksItsOutputsAndTimesOut)
{
    GuardedBuffer a(64);
    Run({&a}, {&a});
    // Both outputs start as valid pointers, so that the null checks prove that a timeout clears
    // them.
    GenTL::GenTLHandle* handle = a.Handle();
    char* data = reinterpret_cast<char*>(a.Memory());
    int32_t length = 0;
    RdmaBufferType type = GenTL::RDMA_BUFFER_CREDIT;
    EXPECT_EQ(channel->GetNextRdmaBuffer(&handle, &data, length, type, 0), GenTL::GC_ERR_TIMEOUT);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(data, nullptr);
    ASSERT_TRUE(script->CameraSend(ImageLeader(1, 1, 8, 8)));
    ASSERT_TRUE(script->WaitUntilAllTaken());
    // A leader is ready by now, so these refusals come from the missing output and not from an
    // empty queue. The last line shows that they did not use up the leader.
    EXPECT_EQ(channel->GetNextRdmaBuffer(nullptr, &data, length, type, 0), GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(channel->GetNextRdmaBuffer(&handle, nullptr, length, type, 0), GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(TakeNext().type, GenTL::RDMA_BUFFER_LEADER);
}

// ---- buffer indexes ----

TEST_F(RdmaChannelTest, QueueingRefusesBuffersWithoutTheirOwnRegisteredTriple)
{
    ASSERT_EQ(Start(), GenTL::GC_ERR_SUCCESS);
    GuardedBuffer registered(64, 0);
    // Index 5 has no registered triple, since only index 0 is registered.
    GuardedBuffer beyond(64, 5);
    GuardedBuffer impostor(64, 0);  // claims the index of another buffer
    ASSERT_EQ(channel->RegisterMemoryBuffer(registered.Handle(), 0), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(channel->QueueRdmaBuffer(beyond.Handle()), GenTL::GC_ERR_INVALID_INDEX);
    EXPECT_EQ(channel->QueueRdmaBuffer(impostor.Handle()), GenTL::GC_ERR_INVALID_INDEX);
    EXPECT_EQ(channel->QueueRdmaBuffer(nullptr), GenTL::GC_ERR_INVALID_HANDLE);
    ASSERT_EQ(channel->StartWorkerThread(), GenTL::GC_ERR_SUCCESS);
    // The credits follow from the registration alone; none of the refused buffers may turn into a
    // receive.
    ASSERT_TRUE(script->WaitUntil([&] { return script->sends.size() == 3; }));
    EXPECT_EQ(script->ReceiveCount(), 0u);
    EXPECT_EQ(channel->RdmaCleanup(), GenTL::GC_ERR_SUCCESS);
    // Cleanup drops the registered areas, so a buffer that was known before has no valid index any
    // more.
    EXPECT_EQ(channel->QueueRdmaBuffer(registered.Handle()), GenTL::GC_ERR_INVALID_INDEX);
    // A second cleanup finds nothing to do and still succeeds.
    EXPECT_EQ(channel->RdmaCleanup(), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(script->liveRegions, 0);
}

// ---- connection events ----

struct EndingEvent {
    GenTL::RdmaCmEventKind kind;
    const char* name;
};

// Both events mean that the connection is gone, and the channel must react to them in the same
// way.
class RdmaEndingEventTest : public RdmaChannelTest, public ::testing::WithParamInterface<EndingEvent> {};

TEST_P(RdmaEndingEventTest, ConnectionEndingEventStopsTheChannel)
{
    GuardedBuffer a(64);
    Run({&a}, {&a});
    script->PushCmEvent(GetParam().kind, GetParam().name);
    // The event is handled on another thread, so the test waits for both effects together.
    ASSERT_TRUE(script->WaitUntil([&] { return !channel->Connected() && channel->StopRequested(); }));
    // The buffer is still registered; this is the refusal for a lost connection, not the one for a
    // bad index.
    EXPECT_EQ(channel->QueueRdmaBuffer(a.Handle()), GenTL::GC_ERR_ERROR);
    EXPECT_EQ(channel->RdmaCleanup(), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(script->liveRegions, 0);
}

INSTANTIATE_TEST_SUITE_P(Events, RdmaEndingEventTest,
                         ::testing::Values(EndingEvent{GenTL::RdmaCmEventKind::kDisconnected,
                                                       "RDMA_CM_EVENT_DISCONNECTED"},
                                           EndingEvent{GenTL::RdmaCmEventKind::kDeviceRemoval,
                                                       "RDMA_CM_EVENT_DEVICE_REMOVAL"}));

TEST_F(RdmaChannelTest, OtherConnectionEventChangesNothing)
{
    GuardedBuffer a(64);
    Run({&a}, {&a});
    script->PushCmEvent(GenTL::RdmaCmEventKind::kOther, "RDMA_CM_EVENT_TIMEWAIT_EXIT");
    // Without this wait the checks below could pass only because the event had not been read yet.
    ASSERT_TRUE(script->WaitUntilAllTaken());
    EXPECT_TRUE(channel->Connected());
    EXPECT_FALSE(channel->StopRequested());
}

// ---- leader wait ----

TEST_F(RdmaChannelTest, LeaderCompletionReleasesAWaiterAndStopReleasesTheRest)
{
    GuardedBuffer a(64);
    Run({&a}, {&a});
    // 2^32 is one more than 32 bits can hold; cut to that width it would become a wait of 0 ms, so
    // it is refused.
    EXPECT_EQ(channel->WaitForNextLeader(uint64_t{1} << 32), GenTL::GC_ERR_INVALID_PARAMETER);
    auto waiter = std::async(std::launch::async, [&] { return channel->WaitForNextLeader(5000); });
    ASSERT_TRUE(script->CameraSend(ImageLeader(1, 1, 8, 8)));
    EXPECT_EQ(waiter.get(), GenTL::GC_ERR_SUCCESS);
    auto late = std::async(std::launch::async, [&] { return channel->WaitForNextLeader(5000); });
    EXPECT_EQ(channel->Stop(&hal, &device, 0, GenTL::DEVICE_ACCESS_CONTROL), GenTL::GC_ERR_SUCCESS);
    // Success instead of a timeout shows that the stop released the waiter before its 5 seconds
    // were over.
    EXPECT_EQ(late.get(), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(hal.WritesTo(GenTL::streamreg::kPort), (std::vector<uint32_t>{58243, 0}));
    EXPECT_EQ(script->liveRegions, 0);
}

} // namespace
