// A GenTL consumer acquires images from the camera simulator over GVSP/UDP in
// a test network: with and without packet resend, with standard and extended
// ids, under each buffer handling mode, and with scripted loss and hostile
// datagrams.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "UdpStreamTestSupport.h"

namespace {

using namespace udpstreamtest;

using Variant = std::tuple<bool, bool, int64_t>;  // resend, extended ids, buffer handling mode

class UdpStreamVariants : public UdpStreamNetworkTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(UdpStreamVariants, DeliversEveryFrameWithTheSentPixelsAndStopsCleanly)
{
    const auto [resend, extended, mode] = GetParam();
    Configure(resend, mode);
    GiveFramesTime();
    AnnounceAndStart(3, kImageBytes, extended ? ACQ_START_FLAGS_DEFAULT : ACQ_START_FLAGS_GVSP_LEGACY_ID);
    EXPECT_EQ(Camera().ExtendedIds(), extended);
    constexpr int kFrames = 5;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(Camera().SendFrames(1));
        const std::optional<Delivery> d = Receive();
        ASSERT_TRUE(d.has_value()) << "frame " << i;
        EXPECT_EQ(d->frameId, static_cast<uint64_t>(i + 1));
        EXPECT_FALSE(d->incomplete);
        EXPECT_EQ(d->sizeFilled, kImageBytes);
        EXPECT_TRUE(d->patternMatches) << "frame " << i;
    }
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_IMAGE_COUNT), 0u);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_PACKET_COUNT), 0u);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), 0u);
    // Without resend, payloads that arrive in order are read straight into
    // their frame: all but the first (read whole with the leader when both
    // are queued) and the last (shorter than a packet's room at the end of
    // the buffer).
    const uint64_t dataPackets = (kImageBytes + (extended ? 1452 : 1464) - 1) / (extended ? 1452 : 1464);
    const uint64_t inPlace = CastHandleTo<DataStreamGevUDP>(m_stream)->PacketsReadInPlace();
    if (resend)
        EXPECT_EQ(inPlace, 0u);
    else
        EXPECT_GE(inPlace, kFrames * (dataPackets - 2));
    Stop();
    EXPECT_EQ(m_session.Simulator().Registers().Peek(0x0D00), 0u) << "the stream channel was not closed";
    EXPECT_EQ(DSClose(m_stream), GC_ERR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(AllModes, UdpStreamVariants,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(),
                                            ::testing::Values(int64_t{0}, int64_t{1}, int64_t{2})));

TEST_F(UdpStreamNetworkTest, ResendRecoversRandomLossAndScriptedLostPackets)
{
    Configure(true, 0);
    // At 5 frames per second a frame may take 400 ms, time enough to ask for a lost trailer.
    ASSERT_EQ(CastHandleTo<DataStreamGevUDP>(m_stream)->SetupResendRetryParams(0, 5.0, "", "", 0, 0), GC_ERR_SUCCESS);
    AnnounceAndStart(4, kImageBytes, ACQ_START_FLAGS_DEFAULT);
    StreamFaults faults;
    faults.lossRatio = 0.1;
    faults.seed = 7;
    faults.dropLeader = {2};
    faults.dropTrailer = {3};
    faults.dropTail = {{4, 2}};
    faults.reorder = true;
    faults.duplicate = true;
    Camera().SetFaults(faults);
    for (uint64_t frame = 1; frame <= 6; ++frame) {
        ASSERT_TRUE(Camera().SendFrames(1));
        // A lost trailer or tail is only asked for when the next block starts or the line goes quiet.
        const std::optional<Delivery> d = Receive();
        ASSERT_TRUE(d.has_value()) << frame;
        EXPECT_EQ(d->frameId, frame);
        EXPECT_FALSE(d->incomplete) << frame;
        EXPECT_TRUE(d->patternMatches) << frame;
    }
    EXPECT_GT(Camera().ResendsSent(), 0u);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), 0u);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_IMAGE_COUNT), 0u);
    Stop();
}

// Scripted loss that is never made good: without resend, and with resend
// against a camera that never answers. The counts come out exact either way.
using LossCase = std::tuple<bool, bool>;  // resend, extended ids

class UdpStreamLoss : public UdpStreamNetworkTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(UdpStreamLoss, UnrecoveredLossIsCountedExactly)
{
    const auto [resend, extended] = GetParam();
    Configure(resend, 0);
    AnnounceAndStart(4, kImageBytes, extended ? ACQ_START_FLAGS_DEFAULT : ACQ_START_FLAGS_GVSP_LEGACY_ID);
    StreamFaults faults;
    faults.dropTail = {{2, 2}};   // frame 2: two payload packets short, delivered incomplete
    faults.dropLeader = {3};      // frame 3: no leader, given back as missed
    faults.neverResend = true;
    Camera().SetFaults(faults);
    ASSERT_TRUE(Camera().SendFrames(4));
    std::vector<Delivery> seen;
    while (auto d = Receive(1000))
        seen.push_back(*d);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].frameId, 1u);
    EXPECT_FALSE(seen[0].incomplete);
    EXPECT_EQ(seen[1].frameId, 2u);
    EXPECT_TRUE(seen[1].incomplete);
    const uint64_t perPacket = extended ? 1500 - 48 : 1500 - 36;
    EXPECT_EQ(seen[1].sizeFilled, 7 * perPacket);  // the last two of nine payload packets lost
    EXPECT_EQ(seen[2].frameId, 4u);
    EXPECT_FALSE(seen[2].incomplete);
    EXPECT_TRUE(seen[2].patternMatches);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), 1u);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_IMAGE_COUNT), 1u);
    // Frame 2's two packets, and every packet of frame 3 (leader, nine payload, trailer) once.
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_PACKET_COUNT), 2u + 11u);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_NUM_UNDERRUN), 0u);
    EXPECT_EQ(Camera().ResendsSent(), 0u);
    Stop();
}

INSTANTIATE_TEST_SUITE_P(ResendAndIds, UdpStreamLoss, ::testing::Combine(::testing::Bool(), ::testing::Bool()));

// Three buffers, six frames back to back, nobody collecting until they are
// through: each buffer handling mode keeps its own frames.
struct ModeCase {
    int64_t mode;
    uint64_t underrun;                    // frames lost for want of a buffer
    std::vector<uint64_t> collected;      // what the consumer then finds, in order
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << "mode " << c.mode;
}

using ModeVariant = std::tuple<bool, ModeCase>;  // resend

class UdpStreamHandlingModes : public UdpStreamNetworkTest, public ::testing::WithParamInterface<ModeVariant> {
protected:
    // Sends a malformed datagram behind what was sent and waits until the
    // receiver has counted it: everything before it has then been handled.
    bool WaitUntilReceiverCaughtUp()
    {
        auto* udp = CastHandleTo<DataStreamGevUDP>(m_stream);
        const uint64_t before = udp->MalformedPackets();
        Camera().SendRaw(std::vector<uint8_t>{0x00, 0x00, 0x00});
        for (int i = 0; i < 300 && udp->MalformedPackets() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return udp->MalformedPackets() > before;
    }
};

TEST_P(UdpStreamHandlingModes, KeepTheFramesTheModePromises)
{
    const auto& [resend, expected] = GetParam();
    Configure(resend, expected.mode);
    GiveFramesTime();
    AnnounceAndStart(3, kImageBytes, ACQ_START_FLAGS_DEFAULT);
    ASSERT_TRUE(Camera().SendFrames(6));
    ASSERT_TRUE(WaitUntilReceiverCaughtUp());
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_NUM_UNDERRUN), expected.underrun);
    std::vector<uint64_t> collected;
    while (auto d = Receive(300)) {
        EXPECT_FALSE(d->incomplete) << d->frameId;
        EXPECT_TRUE(d->patternMatches) << d->frameId;
        collected.push_back(d->frameId);
    }
    EXPECT_EQ(collected, expected.collected);
    // Frames lost for want of a buffer show as a block-id gap at the next delivery.
    ASSERT_TRUE(Camera().SendFrames(1));
    const auto next = Receive();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->frameId, 7u);
    EXPECT_FALSE(next->incomplete);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_IMAGE_COUNT), expected.underrun);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), 0u);
    Stop();
}

INSTANTIATE_TEST_SUITE_P(
    AllModes, UdpStreamHandlingModes,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(ModeCase{0, 3, {1, 2, 3}},     // OldestFirst: later frames lost
                                         ModeCase{1, 0, {4, 5, 6}},     // OldestFirstOverwrite: oldest recycled
                                         ModeCase{2, 0, {6}})));        // NewestOnly: only the newest waits

// A frame of which only the trailer ever arrives, and which the camera never
// resends, leaves the in-flight list without holding up the frames behind it.
class UdpStreamHopelessFrame : public UdpStreamNetworkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UdpStreamHopelessFrame, DoesNotBlockLaterFrames)
{
    Configure(GetParam(), 0);
    AnnounceAndStart(4, kImageBytes, ACQ_START_FLAGS_DEFAULT);
    StreamFaults faults;
    faults.dropLeader = {2};
    faults.dropTail = {{2, 100}};
    faults.neverResend = true;
    Camera().SetFaults(faults);
    ASSERT_TRUE(Camera().SendFrames(4));
    std::vector<uint64_t> ids;
    while (auto d = Receive(1000)) {
        EXPECT_FALSE(d->incomplete) << d->frameId;
        EXPECT_TRUE(d->patternMatches) << d->frameId;
        ids.push_back(d->frameId);
    }
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 3, 4}));
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_IMAGE_COUNT), 1u);
    Stop();
}

INSTANTIATE_TEST_SUITE_P(ResendOnAndOff, UdpStreamHopelessFrame, ::testing::Bool());

// Buffers of different sizes: the packet count comes from the first one
// announced, and a smaller one is filled to its end and not a byte further.
class UdpStreamMixedBuffers : public UdpStreamNetworkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UdpStreamMixedBuffers, SmallerBufferIsNeverOverrun)
{
    Configure(GetParam(), 0);
    // With resend the cut frame ends only at its deadline: one second.
    GiveFramesTime(1000);
    constexpr uint64_t kSmall = kImageBytes / 2;
    for (uint64_t size : {kImageBytes, kSmall}) {
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(DSAllocAndAnnounceBuffer(m_stream, size, nullptr, &buffer), GC_ERR_SUCCESS);
        ASSERT_EQ(DSQueueBuffer(m_stream, buffer), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // Each frame goes to the buffer at the head of the input queue: big, small, big.
    const struct {
        bool incomplete;
        uint64_t filled;
    } expected[] = {{false, kImageBytes}, {true, kSmall}, {false, kImageBytes}};
    for (uint64_t frame = 1; frame <= 3; ++frame) {
        ASSERT_TRUE(Camera().SendFrames(1));
        const auto d = Receive();
        ASSERT_TRUE(d.has_value()) << frame;
        EXPECT_EQ(d->frameId, frame);
        EXPECT_EQ(d->incomplete, expected[frame - 1].incomplete) << frame;
        EXPECT_EQ(d->sizeFilled, expected[frame - 1].filled) << frame;
        EXPECT_TRUE(d->patternMatches) << frame;
    }
    Stop();
}

INSTANTIATE_TEST_SUITE_P(ResendOnAndOff, UdpStreamMixedBuffers, ::testing::Bool());

// Buffers larger than the image, as an application has after it lowers the
// height and keeps its buffers: every frame fills its data size and is whole,
// whichever buffer (first announced or not) it lands in.
struct LargerBufferCase {
    const char* name;
    std::vector<uint64_t> sizes;  // announced and queued in this order
};

void PrintTo(const LargerBufferCase& c, std::ostream* os)
{
    *os << c.name;
}

using LargerBufferVariant = std::tuple<bool, bool, LargerBufferCase>;  // resend, extended ids

class UdpStreamLargerBuffers : public UdpStreamNetworkTest,
                               public ::testing::WithParamInterface<LargerBufferVariant> {};

TEST_P(UdpStreamLargerBuffers, FramesThatFillTheirDataSizeAreWhole)
{
    const auto& [resend, extended, buffers] = GetParam();
    Configure(resend, 0);
    GiveFramesTime();
    for (uint64_t size : buffers.sizes) {
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(DSAllocAndAnnounceBuffer(m_stream, size, nullptr, &buffer), GC_ERR_SUCCESS);
        ASSERT_EQ(DSQueueBuffer(m_stream, buffer), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(DSStartAcquisition(m_stream, extended ? ACQ_START_FLAGS_DEFAULT : ACQ_START_FLAGS_GVSP_LEGACY_ID,
                                 GENTL_INFINITE),
              GC_ERR_SUCCESS);
    // Whole frames are handed on at their trailer, not after the frame deadline.
    ASSERT_NO_FATAL_FAILURE(ExpectWholeFrames(1, 6, 1000));
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), 0u);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_PACKET_COUNT), 0u);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_IMAGE_COUNT), 0u);
    Stop();
}

INSTANTIATE_TEST_SUITE_P(
    ResendIdsAndSizes, UdpStreamLargerBuffers,
    ::testing::Combine(::testing::Bool(), ::testing::Bool(),
                       ::testing::Values(LargerBufferCase{"allTwiceTheImage", {2 * kImageBytes, 2 * kImageBytes}},
                                         LargerBufferCase{"firstLargerThenExact",
                                                          {3 * kImageBytes, kImageBytes, 2 * kImageBytes}},
                                         LargerBufferCase{"firstExactThenLarger",
                                                          {kImageBytes, 4 * kImageBytes + 7}})));

// A camera that sends, between its real packets, packets of the same block
// and packet id in the other header form (8-byte header while extended ids
// are negotiated, 20-byte while they are not): each such packet is dropped
// whole and counted, and every frame arrives complete with its own bytes.
struct OtherIdFormCase {
    const char* name;
    std::set<uint8_t> formats;  // packet formats that get an impostor
    uint64_t impostorsPerFrame;
};

void PrintTo(const OtherIdFormCase& c, std::ostream* os)
{
    *os << c.name;
}

using OtherIdFormVariant = std::tuple<bool, bool, OtherIdFormCase>;  // resend, extended ids

class UdpStreamOtherIdForm : public UdpStreamNetworkTest, public ::testing::WithParamInterface<OtherIdFormVariant> {};

TEST_P(UdpStreamOtherIdForm, PacketsInTheOtherHeaderFormAreDroppedWhole)
{
    const auto& [resend, extended, impostors] = GetParam();
    Configure(resend, 0);
    GiveFramesTime();
    AnnounceAndStart(3, kImageBytes, extended ? ACQ_START_FLAGS_DEFAULT : ACQ_START_FLAGS_GVSP_LEGACY_ID);
    ASSERT_EQ(Camera().ExtendedIds(), extended);
    StreamFaults faults;
    faults.otherIdForm = impostors.formats;
    Camera().SetFaults(faults);
    constexpr uint64_t kFrames = 4;
    ASSERT_NO_FATAL_FAILURE(ExpectWholeFrames(1, kFrames));
    auto* udp = CastHandleTo<DataStreamGevUDP>(m_stream);
    EXPECT_EQ(udp->OtherIdFormPackets(), kFrames * impostors.impostorsPerFrame);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), 0u);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_PACKET_COUNT), 0u);
    Stop();
}

INSTANTIATE_TEST_SUITE_P(
    ResendAndIds, UdpStreamOtherIdForm,
    ::testing::Combine(::testing::Bool(), ::testing::Bool(),
                       ::testing::Values(OtherIdFormCase{"payload", {3}, 9},
                                         OtherIdFormCase{"leaderAndTrailer", {1, 2}, 2},
                                         OtherIdFormCase{"everyPacket", {1, 2, 3}, 11})));

// A frame handed on incomplete at its deadline is finished: a retransmission
// of its block that comes late does not start it again in another buffer.
TEST_F(UdpStreamNetworkTest, FrameHandedOnAtItsDeadlineIsNeverDeliveredAgain)
{
    Configure(true, 0);
    // At 2.5 frames per second the frame deadline is 800 ms.
    ASSERT_EQ(CastHandleTo<DataStreamGevUDP>(m_stream)->SetupResendRetryParams(0, 2.5, "", "", 0, 0),
              GC_ERR_SUCCESS);
    AnnounceAndStart(3, kImageBytes, ACQ_START_FLAGS_DEFAULT);
    StreamFaults faults;
    faults.dropTail = {{1, 9}};  // frame 1: only the leader leaves,
    faults.dropTrailer = {1};
    faults.neverResend = true;   // and no request is answered in time
    Camera().SetFaults(faults);
    ASSERT_TRUE(Camera().SendFrames(1));
    const std::optional<Delivery> expired = Receive();
    ASSERT_TRUE(expired.has_value());
    EXPECT_EQ(expired->frameId, 1u);
    EXPECT_TRUE(expired->incomplete);
    EXPECT_EQ(expired->sizeFilled, 0u);
    // The whole block arrives after all, ahead of the next frame.
    Camera().SetFaults({});
    quarn::sim::ResendRecord late;
    late.blockId = 1;
    late.lastPacket = 10;
    late.extendedIds = Camera().ExtendedIds();
    Camera().Resend(late);
    ASSERT_NO_FATAL_FAILURE(ExpectWholeFrames(2, 1));
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), 1u);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_IMAGE_COUNT), 0u);
    Stop();
}

// Without resend, packets that do not come in the predicted order land where
// the read expected another one and are moved to their own place (or copied
// back out of the frame when they start the next one). Frames come out with
// every received byte where it belongs, the lost ones counted, and not a byte
// of another sender's datagrams, which are read while a payload is predicted.
struct ReorderCase {
    const char* name;
    StreamFaults faults;
    std::map<uint64_t, std::set<uint32_t>> missing;  // frame -> payload packets never received
    uint64_t lostLeadersAndTrailers = 0;
};

void PrintTo(const ReorderCase& c, std::ostream* os)
{
    *os << c.name;
}

StreamFaults Faults(const std::function<void(StreamFaults&)>& set)
{
    StreamFaults faults;
    set(faults);
    return faults;
}

using ReorderVariant = std::tuple<bool, ReorderCase>;  // extended ids

class UdpStreamNoResendOrder : public UdpStreamNetworkTest, public ::testing::WithParamInterface<ReorderVariant> {};

TEST_P(UdpStreamNoResendOrder, EveryReceivedByteLandsInItsPlace)
{
    const auto& [extended, c] = GetParam();
    Configure(false, 0);
    AnnounceAndStart(4, kImageBytes, extended ? ACQ_START_FLAGS_DEFAULT : ACQ_START_FLAGS_GVSP_LEGACY_ID);
    StreamFaults faults = c.faults;
    const auto& link = m_session.Network().Link(0);
    if (faults.foreignSource != 0) {
        ASSERT_EQ(m_session.Network().RunInCamera(0, {"ip", "addr", "add", link.AddressInSubnet(9) + "/28", "dev",
                                             link.cameraInterface})
                      .exitCode,
                  0);
        faults.foreignSource = link.cameraAddressValue + 7;
    }
    Camera().SetFaults(faults);
    const uint64_t perPacket = extended ? 1500 - 48 : 1500 - 36;
    constexpr uint64_t kFrames = 4;
    uint64_t lostPackets = 0;
    for (uint64_t frame = 1; frame <= kFrames; ++frame) {
        {
            auto inCamera = m_session.Network().EnterCamera(0);
            ASSERT_TRUE(Camera().SendFrames(1));
        }
        const auto d = Receive();
        ASSERT_TRUE(d.has_value()) << frame;
        EXPECT_EQ(d->frameId, frame);
        const auto found = c.missing.find(frame);
        const std::set<uint32_t> lost = found == c.missing.end() ? std::set<uint32_t>{} : found->second;
        uint64_t lostBytes = 0;
        for (uint32_t id : lost)
            lostBytes += std::min(perPacket, kImageBytes - (id - 1) * perPacket);
        lostPackets += lost.size();
        EXPECT_EQ(d->incomplete, !lost.empty()) << frame;
        EXPECT_EQ(d->sizeFilled, kImageBytes - lostBytes) << frame;
        ASSERT_EQ(d->bytes.size(), kImageBytes);
        size_t wrong = 0;
        size_t junkRun = 0;
        size_t longestJunkRun = 0;
        for (uint64_t i = 0; i < kImageBytes; ++i) {
            junkRun = d->bytes[i] == 0xEE ? junkRun + 1 : 0;
            longestJunkRun = std::max(longestJunkRun, junkRun);
            if (!lost.count(static_cast<uint32_t>(i / perPacket + 1)))
                wrong += d->bytes[i] != quarn::sim::PatternByte(frame, i) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u) << frame;
        EXPECT_LT(longestJunkRun, 16u) << "another sender's bytes in frame " << frame;
    }
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_PACKET_COUNT), lostPackets + c.lostLeadersAndTrailers);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_IMAGE_COUNT), 0u);
    if (faults.foreignSource != 0) {
        EXPECT_EQ(CastHandleTo<DataStreamGevUDP>(m_stream)->ForeignPackets(), kFrames * 9);
    }
    Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UdpStreamNoResendOrder,
    ::testing::Combine(
        ::testing::Bool(),
        ::testing::Values(
            ReorderCase{"lostInTheMiddle", Faults([](StreamFaults& f) { f.dropPayload = {{2, {4}}}; }), {{2, {4}}}},
            ReorderCase{"lostFirstAndLast", Faults([](StreamFaults& f) { f.dropPayload = {{3, {1, 9}}}; }),
                        {{3, {1, 9}}}},
            ReorderCase{"lostTrailer", Faults([](StreamFaults& f) { f.dropTrailer = {2}; }), {}, 1},
            // Nothing ends the last frame but its deadline, while a read waits to fill it.
            ReorderCase{"lastFrameLosesItsEnd", Faults([](StreamFaults& f) {
                            f.dropTail = {{4, 3}};
                            f.dropTrailer = {4};
                        }),
                        {{4, {7, 8, 9}}},
                        1},
            ReorderCase{"swappedPairsSentTwice", Faults([](StreamFaults& f) { f.reorder = f.duplicate = true; }), {}},
            ReorderCase{"anotherSenderBeforeEachPacket", Faults([](StreamFaults& f) {
                            f.foreignSource = 1;  // the address is set by the test
                            f.dropPayload = {{2, {4}}, {3, {2, 7}}};
                        }),
                        {{2, {4}}, {3, {2, 7}}}})));

// More gaps in a frame than requests may be outstanding: the gaps that had
// to wait are asked for as earlier requests are answered.
TEST_F(UdpStreamNetworkTest, GapsBeyondTheRequestLimitAreAskedForOnceSlotsFree)
{
    Configure(true, 0);
    const uint32_t oneAtATime = 1;
    ASSERT_EQ(Stream().SetInfo(STREAM_INFO_MAX_RESEND_REQUESTS, INFO_DATATYPE_UINT32, &oneAtATime, sizeof oneAtATime),
              GC_ERR_SUCCESS);
    ASSERT_EQ(CastHandleTo<DataStreamGevUDP>(m_stream)->SetupResendRetryParams(0, 5.0, "", "", 0, 0), GC_ERR_SUCCESS);
    AnnounceAndStart(4, kImageBytes, ACQ_START_FLAGS_DEFAULT);
    StreamFaults faults;
    faults.lossRatio = 0.4;  // several separate gaps in most of the frames
    faults.seed = 5;
    Camera().SetFaults(faults);
    for (uint64_t frame = 1; frame <= 6; ++frame) {
        ASSERT_TRUE(Camera().SendFrames(1));
        const auto d = Receive();
        ASSERT_TRUE(d.has_value()) << frame;
        EXPECT_EQ(d->frameId, frame);
        EXPECT_FALSE(d->incomplete) << frame;
        EXPECT_TRUE(d->patternMatches) << frame;
    }
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), 0u);
    Stop();
}

// Resend across the 16-bit wrap: answers for block 0xFFFF arrive while block 1
// is already in flight and must be matched to their frame, not taken as new.
TEST_F(UdpStreamNetworkTest, ResendMatchesAnswersAcrossTheSixteenBitWrap)
{
    Configure(true, 0);
    ASSERT_EQ(CastHandleTo<DataStreamGevUDP>(m_stream)->SetupResendRetryParams(0, 5.0, "", "", 0, 0), GC_ERR_SUCCESS);
    AnnounceAndStart(4, kImageBytes, ACQ_START_FLAGS_GVSP_LEGACY_ID);
    // Up to the wrap in steps of less than half the id range, so that each block reads as newer.
    for (uint64_t first : {1, 0x7000, 0xE000}) {
        Camera().SetFirstBlockId(first);
        ASSERT_TRUE(Camera().SendFrames(1));
        ASSERT_TRUE(Receive().has_value()) << first;
    }
    Camera().SetFirstBlockId(0xFFFE);
    StreamFaults faults;
    faults.dropTrailer = {0xFFFF};
    faults.dropTail = {{0xFFFF, 3}, {1, 2}};
    faults.lossRatio = 0.1;
    faults.seed = 3;
    Camera().SetFaults(faults);
    std::vector<uint64_t> ids;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(Camera().SendFrames(1));
        const auto d = Receive();
        ASSERT_TRUE(d.has_value()) << i;
        EXPECT_FALSE(d->incomplete) << d->frameId;
        EXPECT_TRUE(d->patternMatches) << d->frameId;
        ids.push_back(d->frameId);
    }
    EXPECT_EQ(ids, (std::vector<uint64_t>{0xFFFE, 0xFFFF, 1, 2}));
    EXPECT_GT(Camera().ResendsSent(), 0u);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), 0u);
    Stop();
}

TEST_F(UdpStreamNetworkTest, HostileDatagramsAreDroppedAndTheNextFrameArrivesIntact)
{
    Configure(true, 0);
    // A packet size below the link's, so that a datagram one byte too long still passes the link.
    m_session.Simulator().Registers().Poke(0x0D04, 1400);
    // The buffers are smaller than a frame: nothing may be written past their end.
    AnnounceAndStart(2, kImageBytes - 1000, ACQ_START_FLAGS_DEFAULT);
    quarn::sim::GvspBlock block = Camera().NextBlock();
    const std::vector<uint8_t> bytes(1400 - 48 + 1, 0xEE);
    const std::vector<std::vector<uint8_t>> hostile = {
        {0x00, 0x00, 0x00},                                                             // shorter than a header
        quarn::sim::BuildPayload(block, 3, bytes),                                       // longer than a packet
        quarn::sim::BuildPayload(block, 0x7FFFFFFF, std::span(bytes.data(), 100)),       // far beyond the frame
        quarn::sim::BuildPayload(block, 1, std::span(bytes.data(), 100), 0x8001),        // error status
    };
    for (const auto& datagram : hostile)
        Camera().SendRaw(datagram);
    quarn::sim::GvspBlock zero = block;
    zero.blockId = 0;
    Camera().SendRaw(quarn::sim::BuildLeader(zero));
    {
        // Another address of the camera's subnet sends a whole frame's leader.
        auto inCamera = m_session.Network().EnterCamera(0);
        const auto& link = m_session.Network().Link(0);
        ASSERT_EQ(m_session.Network().RunInCamera(0, {"ip", "addr", "add", link.AddressInSubnet(9) + "/28", "dev",
                                             link.cameraInterface})
                      .exitCode,
                  0);
        Camera().SendRawFrom(link.cameraAddressValue + 7, quarn::sim::BuildLeader(block));
    }
    ASSERT_TRUE(Camera().SendFrames(1));
    const std::optional<Delivery> d = Receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->frameId, 1u);
    EXPECT_TRUE(d->incomplete);  // the frame does not fit the buffer
    EXPECT_EQ(d->sizeFilled, kImageBytes - 1000);
    EXPECT_TRUE(d->patternMatches);
    auto* udp = CastHandleTo<DataStreamGevUDP>(m_stream);
    ASSERT_NE(udp, nullptr);
    EXPECT_GE(udp->MalformedPackets(), 3u);
    EXPECT_EQ(udp->ForeignPackets(), 1u);
    Stop();
}

TEST_F(UdpStreamNetworkTest, TestPacketFromAnotherSenderDoesNotPassTheStart)
{
    Configure(false, 0);
    // A packet size the link cannot carry: the camera's own test packet never arrives.
    m_session.Simulator().Registers().Poke(0x0D04, 9000);
    BUFFER_HANDLE buffer = nullptr;
    ASSERT_EQ(DSAllocAndAnnounceBuffer(m_stream, kImageBytes, nullptr, &buffer), GC_ERR_SUCCESS);
    ASSERT_EQ(DSQueueBuffer(m_stream, buffer), GC_ERR_SUCCESS);
    const auto& link = m_session.Network().Link(0);
    ASSERT_EQ(m_session.Network().RunInCamera(0, {"ip", "addr", "add", link.AddressInSubnet(9) + "/28", "dev",
                                         link.cameraInterface})
                  .exitCode,
              0);
    // Another address of the camera's subnet keeps sending datagrams while the start waits.
    std::atomic<bool> stop{false};
    std::thread impostor([&] {
        auto inCamera = m_session.Network().EnterCamera(0);
        const std::vector<uint8_t> datagram(100, 0);
        while (!stop.load()) {
            Camera().SendRawFrom(link.cameraAddressValue + 7, datagram);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const int32_t started = DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
    stop = true;
    impostor.join();
    EXPECT_NE(started, GC_ERR_SUCCESS);
    EXPECT_GE(CastHandleTo<DataStreamGevUDP>(m_stream)->ForeignPackets(), 1u);
}

TEST_F(UdpStreamNetworkTest, SixteenBitBlockIdsWrapFromFfffToOneAndJumpsCountAsMissed)
{
    Configure(false, 0);
    AnnounceAndStart(3, kImageBytes, ACQ_START_FLAGS_GVSP_LEGACY_ID);
    // Each jump stays within half the id range, so that it reads as newer.
    std::vector<uint64_t> ids;
    for (uint64_t first : {1, 0x5000, 0xA000, 0xFFFE, 0, 0}) {
        if (first != 0)
            Camera().SetFirstBlockId(first);
        ASSERT_TRUE(Camera().SendFrames(1));
        const auto d = Receive();
        ASSERT_TRUE(d.has_value());
        EXPECT_FALSE(d->incomplete);
        EXPECT_TRUE(d->patternMatches);
        ids.push_back(d->frameId);
    }
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 0x5000, 0xA000, 0xFFFE, 0xFFFF, 1}));
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_IMAGE_COUNT), 0x4FFEu + 0x4FFFu + 0x5FFDu);
    Stop();
}

TEST_F(UdpStreamNetworkTest, StartAndStopRefusalsLeaveTheStreamUsable)
{
    Configure(false, 0);
    EXPECT_EQ(DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_INVALID_BUFFER);
    BUFFER_HANDLE buffer = nullptr;
    ASSERT_EQ(DSAllocAndAnnounceBuffer(m_stream, kImageBytes, nullptr, &buffer), GC_ERR_SUCCESS);
    ASSERT_EQ(DSQueueBuffer(m_stream, buffer), GC_ERR_SUCCESS);
    EXPECT_EQ(DSStartAcquisition(m_stream, 7, GENTL_INFINITE), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, 0), GC_ERR_INVALID_PARAMETER);
    ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_EQ(DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_KILL), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(Stream().Close(), GC_ERR_RESOURCE_IN_USE);
    ASSERT_TRUE(Camera().SendFrames(1));
    EXPECT_TRUE(Receive().has_value());
    EXPECT_EQ(DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // A second start runs fresh threads and counts block ids from the start again.
    ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_TRUE(Camera().SendFrames(1));
    const auto d = Receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->patternMatches);
    // Closing the device while grabbing ends the acquisition's threads with the stream.
    EXPECT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
}

} // namespace
