// A GenTL consumer acquires images from the camera simulator's TCP stream
// server in a test network, through stream "1" of the device: frames split
// into many segments, stalls inside a frame, frames shorter and longer than
// the buffers, buffers in the consumer's own memory, a camera that closes
// the connection, the buffer size a consumer is told for every payload,
// stops and closes during a frame that never ends (a trickle, a flood, a
// camera fallen silent), and image frames with less data than their pixels
// need.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "producer/api/GenTLHandle.h"
#include "producer/api/SystemModuleFactory.h"
#include "producer/gvsp/DataStreamGevTCP.h"
#include "producer/gvsp/DataStreamGevUDP.h"
#include "producer/modules/System.h"
#include "quarntl/GenTL.h"
#include "sim/SimulatorInNetwork.h"
#include "sim/TcpStreamServer.h"
#include "support/ConsumerSession.h"
#include "support/PromptTries.h"

namespace {

using namespace GenTL;
using quarn::test::BufferInfo;
using quarn::test::StreamInfoValue;
using quarn::sim::TcpFrame;
using quarn::sim::TcpPeerWriter;
using quarn::sim::TcpSendPlan;
using namespace std::chrono_literals;

constexpr uint32_t kWidth = 200;
constexpr uint32_t kHeight = 100;
constexpr uint64_t kImageBytes = uint64_t{kWidth} * kHeight;
constexpr uint64_t kEventWaitMs = 3000;
constexpr size_t kGuard = 64;
const char* const kSerial = "SIM00001";
// A stop or close must end the frame being read within this (a hang test,
// not a benchmark: the stream's own bound is far below it).
constexpr auto kStopBound = 2s;
// A camera that writes for longer than this is cut off by the test itself.
constexpr auto kPeerLimit = 8s;
constexpr uint32_t kQoiMono8 = 0x81080A00;

uint8_t PatternByte(uint64_t frame, uint64_t index)
{
    return static_cast<uint8_t>(frame * 31 + index * 7 + (index >> 8));
}

TcpFrame MakeFrame(uint64_t blockId, uint64_t payloadBytes, uint32_t dataSize)
{
    TcpFrame frame;
    frame.blockId = blockId;
    frame.dataSize = dataSize;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.timestamp = 1000 + blockId;
    frame.payload.resize(payloadBytes);
    for (uint64_t i = 0; i < payloadBytes; ++i)
        frame.payload[i] = PatternByte(blockId, i);
    return frame;
}

TcpFrame MakeFrame(uint64_t blockId)
{
    return MakeFrame(blockId, kImageBytes, static_cast<uint32_t>(kImageBytes));
}

struct Delivery {
    BUFFER_HANDLE buffer = nullptr;
    uint64_t frameId = 0;
    bool incomplete = true;
    uint64_t sizeFilled = 0;
    uint64_t width = 0;
    uint64_t timestamp = 0;
    bool largerThanBuffer = false;
    bool patternMatches = false;
};

class TcpStreamNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        RegisterDataStreamGevUDP();
        RegisterDataStreamGevTCP();
        SetSystemModuleFactory([]() -> ISystem* { return new System(nullptr); });
        m_session.EnterTemporaryDirectory("quarn-tcp-net");
        quarn::test::TestNetwork& network = m_session.BuildNetwork(1);
        quarn::sim::SimulatorConfig config;
        config.serial = kSerial;
        config.width = kWidth;
        config.height = kHeight;
        quarn::sim::CameraSimulator& simulator = m_session.StartSimulator(0, config);
        {
            auto inCamera = network.EnterCamera(0);
            m_server = std::make_unique<quarn::sim::TcpStreamServer>(simulator.Registers());
            m_server->Start();
        }
        ASSERT_NO_FATAL_FAILURE(m_session.OpenLibrary());
        ASSERT_NO_FATAL_FAILURE(m_session.OpenSystem());
        m_device = m_session.OpenCameraOnLink(0, kSerial);
        ASSERT_NE(m_device, nullptr);
        ASSERT_EQ(DevOpenDataStream(m_device, "1", &m_stream), GC_ERR_SUCCESS);
        ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &m_event), GC_ERR_SUCCESS);
    }

    // The producer goes first, while the camera's stream server still runs.
    void TearDown() override
    {
        m_session.CloseLibrary();
        m_server.reset();
    }

    DataStreamGevTCP& Stream() { return *CastHandleTo<DataStreamGevTCP>(m_stream); }

    void Start()
    {
        // Oldest first: a delivered buffer stays the consumer's until requeued.
        const int64_t mode = 0;
        ASSERT_EQ(Stream().SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode),
                  GC_ERR_SUCCESS);
        ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        ASSERT_TRUE(m_server->WaitForClient(3s)) << "the stream did not connect";
    }

    void AllocateAndStart(size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            BUFFER_HANDLE buffer = nullptr;
            ASSERT_EQ(DSAllocAndAnnounceBuffer(m_stream, kImageBytes, nullptr, &buffer), GC_ERR_SUCCESS);
            ASSERT_EQ(DSQueueBuffer(m_stream, buffer), GC_ERR_SUCCESS);
        }
        Start();
    }

    // Waits for the next delivered buffer and reads it; requeues it unless told not to.
    std::optional<Delivery> Receive(bool requeue = true, uint64_t waitMs = kEventWaitMs)
    {
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof data;
        if (EventGetData(m_event, &data, &size, waitMs) != GC_ERR_SUCCESS)
            return std::nullopt;
        Delivery d;
        d.buffer = data.BufferHandle;
        d.frameId = BufferInfo<uint64_t>(m_stream, d.buffer, BUFFER_INFO_FRAMEID);
        d.incomplete = BufferInfo<bool8_t>(m_stream, d.buffer, BUFFER_INFO_IS_INCOMPLETE) != 0;
        d.sizeFilled = BufferInfo<uint64_t>(m_stream, d.buffer, BUFFER_INFO_SIZE_FILLED);
        // Geometry is answered for the image payload types only.
        const uint64_t payloadType = BufferInfo<uint64_t>(m_stream, d.buffer, BUFFER_INFO_PAYLOADTYPE);
        if (payloadType == PAYLOAD_TYPE_IMAGE || payloadType == PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK ||
            payloadType == PAYLOAD_TYPE_COMPRESSED_IMAGE || payloadType == PAYLOAD_TYPE_COMPRESSED_IMAGE_EXTENDED_CHUNK)
            d.width = BufferInfo<uint64_t>(m_stream, d.buffer, BUFFER_INFO_WIDTH);
        d.timestamp = BufferInfo<uint64_t>(m_stream, d.buffer, BUFFER_INFO_TIMESTAMP);
        d.largerThanBuffer = BufferInfo<bool8_t>(m_stream, d.buffer, BUFFER_INFO_DATA_LARGER_THAN_BUFFER) != 0;
        d.patternMatches = PatternMatches(d.buffer, d.frameId, d.sizeFilled);
        if (requeue) {
            EXPECT_EQ(DSQueueBuffer(m_stream, d.buffer), GC_ERR_SUCCESS);
        }
        return d;
    }

    bool PatternMatches(BUFFER_HANDLE buffer, uint64_t frameId, uint64_t bytes)
    {
        const auto* base = BufferInfo<const uint8_t*>(m_stream, buffer, BUFFER_INFO_BASE);
        if (base == nullptr || bytes == 0)
            return false;
        for (uint64_t i = 0; i < bytes; ++i)
            if (base[i] != PatternByte(frameId, i))
                return false;
        return true;
    }

    void Stop()
    {
        EXPECT_EQ(DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        EXPECT_EQ(DSFlushQueue(m_stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    }

    quarn::test::ConsumerSession m_session;
    std::unique_ptr<quarn::sim::TcpStreamServer> m_server;
    DEV_HANDLE m_device = nullptr;
    DS_HANDLE m_stream = nullptr;
    EVENT_HANDLE m_event = nullptr;
};

struct PlanCase {
    const char* name;
    TcpSendPlan plan;
};

TEST_F(TcpStreamNetworkTest, SplitAndStalledFramesArriveWholeAndInStep)
{
    const PlanCase cases[] = {
        {"one write", {}},
        {"3-byte segments", {3, SIZE_MAX, 0ms}},
        {"stall inside the header", {0, 29, 450ms}},
        {"stall inside the payload", {1000, 60 + kImageBytes / 2, 450ms}},
        {"stall right after the header", {7, 60, 250ms}},
    };
    AllocateAndStart(3);
    EXPECT_EQ(m_session.Simulator().Registers().Peek(0x0D00), quarn::sim::kTcpStreamPort);
    EXPECT_EQ(m_session.Simulator().Registers().Peek(0x0D18), m_session.Network().Link(0).hostAddressValue);
    uint64_t blockId = 0;
    for (const PlanCase& c : cases) {
        ++blockId;
        ASSERT_TRUE(m_server->SendFrame(MakeFrame(blockId), c.plan)) << c.name;
        const std::optional<Delivery> d = Receive();
        ASSERT_TRUE(d.has_value()) << c.name;
        EXPECT_EQ(d->frameId, blockId) << c.name;
        EXPECT_FALSE(d->incomplete) << c.name;
        EXPECT_EQ(d->sizeFilled, kImageBytes) << c.name;
        EXPECT_EQ(d->width, kWidth) << c.name;
        EXPECT_EQ(d->timestamp, 1000 + blockId) << c.name;
        EXPECT_TRUE(d->patternMatches) << c.name;
    }
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), 0u);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_NUM_UNDERRUN), 0u);
    Stop();
    EXPECT_EQ(m_session.Simulator().Registers().Peek(0x0D00), 0u) << "the stream channel was not released";
}

TEST_F(TcpStreamNetworkTest, DataSizeDelimitsFramesShorterAndLongerThanTheBuffer)
{
    AllocateAndStart(3);
    // A short frame (half the lines) is complete at its own size; a long one
    // fills the buffer, is marked incomplete and its surplus is dropped, not
    // read as the next frame.
    TcpFrame half = MakeFrame(1, kImageBytes / 2, kImageBytes / 2);
    half.height = kHeight / 2;
    ASSERT_TRUE(m_server->SendFrame(half, {512, SIZE_MAX, 0ms}));
    ASSERT_TRUE(m_server->SendFrame(MakeFrame(2, kImageBytes + 300, kImageBytes + 300)));
    ASSERT_TRUE(m_server->SendFrame(MakeFrame(3)));
    const std::optional<Delivery> shortFrame = Receive();
    const std::optional<Delivery> longFrame = Receive();
    const std::optional<Delivery> next = Receive();
    ASSERT_TRUE(shortFrame && longFrame && next);
    EXPECT_EQ(shortFrame->frameId, 1u);
    EXPECT_FALSE(shortFrame->incomplete);
    EXPECT_EQ(shortFrame->sizeFilled, kImageBytes / 2);
    EXPECT_TRUE(shortFrame->patternMatches);
    EXPECT_EQ(longFrame->frameId, 2u);
    EXPECT_TRUE(longFrame->incomplete);
    EXPECT_TRUE(longFrame->largerThanBuffer);
    EXPECT_EQ(longFrame->sizeFilled, kImageBytes);
    EXPECT_TRUE(longFrame->patternMatches);
    EXPECT_EQ(next->frameId, 3u);
    EXPECT_FALSE(next->incomplete);
    EXPECT_TRUE(next->patternMatches);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), 1u);
    Stop();
}

TEST_F(TcpStreamNetworkTest, ConsumerMemoryIsFilledFromItsStartAndNothingAroundItIsWritten)
{
    constexpr size_t kBuffers = 2;
    std::vector<std::vector<uint8_t>> memory(kBuffers, std::vector<uint8_t>(kGuard + kImageBytes + kGuard, 0xA5));
    for (auto& block : memory) {
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(DSAnnounceBuffer(m_stream, block.data() + kGuard, kImageBytes, nullptr, &buffer), GC_ERR_SUCCESS);
        ASSERT_EQ(DSQueueBuffer(m_stream, buffer), GC_ERR_SUCCESS);
    }
    Start();
    for (uint64_t blockId = 1; blockId <= 4; ++blockId) {
        // Frame 4 is longer than the buffers: the surplus must not land behind them.
        const uint64_t bytes = blockId == 4 ? kImageBytes + 100 : kImageBytes;
        ASSERT_TRUE(m_server->SendFrame(MakeFrame(blockId, bytes, static_cast<uint32_t>(bytes)), {4096, 30, 250ms}));
        const std::optional<Delivery> d = Receive();
        ASSERT_TRUE(d.has_value()) << blockId;
        EXPECT_EQ(d->frameId, blockId);
        EXPECT_EQ(d->incomplete, blockId == 4);
        EXPECT_TRUE(d->patternMatches) << blockId;
    }
    Stop();
    for (const auto& block : memory) {
        for (size_t i = 0; i < kGuard; ++i) {
            ASSERT_EQ(block[i], 0xA5) << "written in front of the buffer at " << i;
            ASSERT_EQ(block[kGuard + kImageBytes + i], 0xA5) << "written behind the buffer at " << i;
        }
    }
}

TEST_F(TcpStreamNetworkTest, CameraClosingMidFrameIsReportedAndDeliversNothingPartial)
{
    AllocateAndStart(3);
    ASSERT_TRUE(m_server->SendFrame(MakeFrame(1)));
    const std::optional<Delivery> first = Receive(false);
    ASSERT_TRUE(first.has_value());
    const TcpFrame second = MakeFrame(2);
    std::vector<uint8_t> bytes = quarn::sim::EncodeTcpFrameHeader(second);
    bytes.insert(bytes.end(), second.payload.begin(), second.payload.begin() + kImageBytes / 3);
    ASSERT_TRUE(m_server->SendBytes(bytes.data(), bytes.size()));
    m_server->CloseClient();
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!Stream().ConnectionLost() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(Stream().ConnectionLost());
    EXPECT_FALSE(Receive(true, 300).has_value()) << "a partial frame was delivered";
    EXPECT_TRUE(PatternMatches(first->buffer, 1, kImageBytes)) << "a delivered buffer changed";
    EXPECT_EQ(DSQueueBuffer(m_stream, first->buffer), GC_ERR_SUCCESS);
    EXPECT_EQ(DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // A new acquisition connects again and receives from the first byte of a frame.
    ASSERT_EQ(DSFlushQueue(m_stream, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
    Start();
    ASSERT_TRUE(m_server->SendFrame(MakeFrame(7), {999, SIZE_MAX, 0ms}));
    const std::optional<Delivery> again = Receive();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->frameId, 7u);
    EXPECT_TRUE(again->patternMatches);
    EXPECT_FALSE(Stream().ConnectionLost());
    Stop();
}

TEST_F(TcpStreamNetworkTest, FramesWithoutFreeBuffersAreCountedAsUnderrunAndLaterOnesArrive)
{
    AllocateAndStart(1);
    ASSERT_TRUE(m_server->SendFrame(MakeFrame(1)));
    const std::optional<Delivery> held = Receive(false);
    ASSERT_TRUE(held.has_value());
    ASSERT_TRUE(m_server->SendFrame(MakeFrame(2)));
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (StreamInfoValue(m_stream, STREAM_INFO_NUM_UNDERRUN) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_NUM_UNDERRUN), 1u);
    EXPECT_TRUE(PatternMatches(held->buffer, 1, kImageBytes)) << "the held buffer was overwritten";
    ASSERT_EQ(DSQueueBuffer(m_stream, held->buffer), GC_ERR_SUCCESS);
    ASSERT_TRUE(m_server->SendFrame(MakeFrame(3)));
    const std::optional<Delivery> next = Receive();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->frameId, 3u);
    EXPECT_TRUE(next->patternMatches);
    Stop();
}

// BUFFER_INFO_SIZE is the room from BUFFER_INFO_BASE to the end of the
// memory, whatever the buffer last held; every byte of that range is read
// here, so that a range reaching past the memory shows under AddressSanitizer.
uint64_t ReadWholeRange(DS_HANDLE stream, BUFFER_HANDLE buffer)
{
    const auto* base = BufferInfo<const uint8_t*>(stream, buffer, BUFFER_INFO_BASE);
    const uint64_t size = BufferInfo<uint64_t>(stream, buffer, BUFFER_INFO_SIZE);
    uint64_t sum = 0;
    for (uint64_t i = 0; base != nullptr && i < size; ++i)
        sum += static_cast<const volatile uint8_t*>(base)[i];
    return sum;
}

TEST_F(TcpStreamNetworkTest, BufferSizeIsTheRoomBehindTheBaseForEveryPayloadAndBeforeTheFirstFrame)
{
    // Two buffers the stream allocates and one of the consumer's, smaller.
    constexpr uint64_t kConsumerBytes = kImageBytes - 1000;
    std::vector<uint8_t> consumer(kConsumerBytes, 0x5A);
    std::vector<BUFFER_HANDLE> buffers;
    for (int i = 0; i < 2; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(DSAllocAndAnnounceBuffer(m_stream, kImageBytes, nullptr, &buffer), GC_ERR_SUCCESS);
        buffers.push_back(buffer);
    }
    BUFFER_HANDLE own = nullptr;
    ASSERT_EQ(DSAnnounceBuffer(m_stream, consumer.data(), consumer.size(), nullptr, &own), GC_ERR_SUCCESS);
    buffers.push_back(own);
    const auto room = [&](BUFFER_HANDLE buffer) { return buffer == own ? kConsumerBytes : kImageBytes; };
    for (BUFFER_HANDLE buffer : buffers) {
        EXPECT_EQ(BufferInfo<uint64_t>(m_stream, buffer, BUFFER_INFO_SIZE), room(buffer)) << "before the first frame";
        ReadWholeRange(m_stream, buffer);
        ASSERT_EQ(DSQueueBuffer(m_stream, buffer), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(BufferInfo<const uint8_t*>(m_stream, own, BUFFER_INFO_BASE), consumer.data());
    Start();

    // Chunk data, a QOI image, raw data, a plain image and a device-specific
    // payload: each lands in one of the three buffers in turn.
    struct PayloadCase {
        const char* name;
        uint16_t payloadType;
        uint32_t pixelFormat;
        uint64_t bytes;
        uint64_t genTLType;
    };
    const PayloadCase cases[] = {
        {"chunk data", 0x0004, 0x01080001, kConsumerBytes, PAYLOAD_TYPE_CHUNK_DATA},
        {"QOI image", 0x0001, kQoiMono8, kConsumerBytes, PAYLOAD_TYPE_COMPRESSED_IMAGE},
        {"raw data", 0x0002, 0x01080001, 3000, PAYLOAD_TYPE_RAW_DATA},
        {"image", 0x0001, 0x01080001, kImageBytes, PAYLOAD_TYPE_IMAGE},
        {"device specific", 0x8001, 0x01080001, 500, PAYLOAD_TYPE_DEVICE_SPECIFIC},
        {"chunk data again", 0x0004, 0x01080001, 64, PAYLOAD_TYPE_CHUNK_DATA},
    };
    uint64_t blockId = 0;
    for (const PayloadCase& c : cases) {
        ++blockId;
        TcpFrame frame = MakeFrame(blockId, c.bytes, static_cast<uint32_t>(c.bytes));
        frame.payloadType = c.payloadType;
        frame.pixelFormat = c.pixelFormat;
        ASSERT_TRUE(m_server->SendFrame(frame)) << c.name;
        const std::optional<Delivery> d = Receive(false);
        ASSERT_TRUE(d.has_value()) << c.name;
        EXPECT_EQ(BufferInfo<uint64_t>(m_stream, d->buffer, BUFFER_INFO_PAYLOADTYPE), c.genTLType) << c.name;
        const uint64_t size = BufferInfo<uint64_t>(m_stream, d->buffer, BUFFER_INFO_SIZE);
        EXPECT_EQ(size, room(d->buffer)) << c.name;
        EXPECT_LE(d->sizeFilled, size) << c.name;
        EXPECT_TRUE(d->patternMatches) << c.name;
        ReadWholeRange(m_stream, d->buffer);
        ASSERT_EQ(DSQueueBuffer(m_stream, d->buffer), GC_ERR_SUCCESS);
    }
    Stop();
    for (BUFFER_HANDLE buffer : buffers)
        EXPECT_EQ(BufferInfo<uint64_t>(m_stream, buffer, BUFFER_INFO_SIZE), room(buffer)) << "after the stop";
    for (BUFFER_HANDLE buffer : buffers)
        ASSERT_EQ(DSRevokeBuffer(m_stream, buffer, nullptr, nullptr), GC_ERR_SUCCESS);
}

// A frame taken into the receiver's spare buffer and then copied into a
// consumer buffer keeps all of its bytes (the copy is measured by the rooms
// of both, without header room in either).
TEST_F(TcpStreamNetworkTest, AFrameCopiedFromTheSpareBufferIntoConsumerMemoryKeepsEveryByte)
{
    std::vector<uint8_t> consumer(kGuard + kImageBytes + kGuard, 0xA5);
    BUFFER_HANDLE own = nullptr;
    ASSERT_EQ(DSAnnounceBuffer(m_stream, consumer.data() + kGuard, kImageBytes, nullptr, &own), GC_ERR_SUCCESS);
    ASSERT_EQ(DSQueueBuffer(m_stream, own), GC_ERR_SUCCESS);
    Start();
    ASSERT_TRUE(m_server->SendFrame(MakeFrame(1)));
    const std::optional<Delivery> held = Receive(false);
    ASSERT_TRUE(held.has_value());
    // No buffer is free while frame 2 arrives (it goes to the spare buffer);
    // the consumer's buffer comes back while it is still being read.
    const TcpFrame second = MakeFrame(2);
    const std::vector<uint8_t> bytes = quarn::sim::EncodeTcpFrame(second);
    const size_t split = 60 + kImageBytes / 2;
    ASSERT_TRUE(m_server->SendBytes(bytes.data(), split));
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(DSQueueBuffer(m_stream, held->buffer), GC_ERR_SUCCESS);
    ASSERT_TRUE(m_server->SendBytes(bytes.data() + split, bytes.size() - split));
    const std::optional<Delivery> d = Receive(false);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->frameId, 2u);
    EXPECT_FALSE(d->incomplete);
    EXPECT_FALSE(d->largerThanBuffer);
    EXPECT_EQ(d->sizeFilled, kImageBytes);
    EXPECT_TRUE(d->patternMatches);
    Stop();
    for (size_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ(consumer[i], 0xA5) << "written in front of the buffer at " << i;
        ASSERT_EQ(consumer[kGuard + kImageBytes + i], 0xA5) << "written behind the buffer at " << i;
    }
}

// What a stop, a close or the destruction of the stream has to end.
struct PeerCase {
    const char* name;
    std::vector<uint8_t> lead;
    std::vector<uint8_t> fill;
    TcpSendPlan plan;
    uint64_t sentBeforeStop;  // bytes the camera has written when the stop comes
    std::chrono::milliseconds quiet{0};  // and how much longer the stop comes after that
    // The stop must take less than bound, in one of this many tries at most.
    std::chrono::milliseconds bound = kStopBound;
    int tries = 1;
};

// A stop against a camera that has fallen silent must wake the receive that
// waits on it, not wait out the receive's time-out of 200 ms. The silent
// cases stop 20 ms after the last byte, or 230 ms after it (the receiver is
// then in its second wait): a stop that waited for the receive would take
// 150 ms or more, every time. The stop's own work takes a few milliseconds,
// a few tens under the sanitizers; on a heavily loaded machine a stop now and
// then takes longer than the bound, so a slow stop is tried again.
constexpr auto kSilentStopBound = 100ms;
constexpr int kSilentStopTries = 5;

// A frame trickled at one byte per 10 ms (stopped in its header and in its
// payload), a header announcing 0xFFFFFFFF bytes with data flowing as fast
// as the connection takes it, and a camera that sends part of a frame and
// then falls silent with the connection open (in the header and in the
// payload, each with both silences).
std::vector<PeerCase> PeerCases()
{
    std::vector<PeerCase> cases;
    const std::vector<uint8_t> whole = quarn::sim::EncodeTcpFrame(MakeFrame(1));
    cases.push_back({"trickle stopped in the header", whole, {}, {1, SIZE_MAX, 0ms, 10ms}, 20});
    cases.push_back({"trickle stopped in the payload", whole, {}, {1, SIZE_MAX, 0ms, 10ms}, 90});
    TcpFrame endless = MakeFrame(1, 0, 0xFFFFFFFF);
    cases.push_back({"0xFFFFFFFF header with a flood", quarn::sim::EncodeTcpFrameHeader(endless),
                     std::vector<uint8_t>(65536, 0x3C), {65536, SIZE_MAX, 0ms, 0ms}, 4u << 20});
    const auto silentAfter = [&](const char* name, size_t sent, std::chrono::milliseconds quiet) {
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(sent));
        cases.push_back({name, part, {}, {}, sent, quiet, kSilentStopBound, kSilentStopTries});
    };
    silentAfter("silent in the header, stopped after 20 ms", 30, 20ms);
    silentAfter("silent in the header, stopped after 230 ms", 30, 230ms);
    silentAfter("silent in the payload, stopped after 20 ms", 60 + kImageBytes / 2, 20ms);
    silentAfter("silent in the payload, stopped after 230 ms", 60 + kImageBytes / 2, 230ms);
    return cases;
}

double Milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

TEST_F(TcpStreamNetworkTest, AStopEndsAFrameThatNeverEndsAtOnceAndDeliversNothingOfIt)
{
    AllocateAndStart(3);
    bool first = true;
    for (const PeerCase& c : PeerCases()) {
        quarn::test::PromptTries tries(c.bound, c.tries);
        while (tries.Again()) {
            if (!first) {
                ASSERT_EQ(DSFlushQueue(m_stream, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS) << c.name;
                Start();
            }
            first = false;
            TcpPeerWriter writer(*m_server, c.lead, c.fill, c.plan, kPeerLimit);
            ASSERT_TRUE(writer.WaitForSent(c.sentBeforeStop, 5s)) << c.name;
            std::this_thread::sleep_for(c.quiet);
            const auto begin = std::chrono::steady_clock::now();
            EXPECT_EQ(DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << c.name;
            const auto took = std::chrono::steady_clock::now() - begin;
            tries.Record(took);
            std::printf("[ measured ] DSStopAcquisition, %s: %.1f ms\n", c.name, Milliseconds(took));
            EXPECT_LT(took, kStopBound) << c.name << ": the stop took " << Milliseconds(took) << " ms";
            EXPECT_FALSE(writer.Finish()) << c.name << ": the camera had to close the connection to end the frame";
            EXPECT_FALSE(Receive(true, 200).has_value()) << c.name << ": the frame cut short was delivered";
            EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_NUM_AWAIT_DELIVERY), 0u) << c.name;
            m_server->CloseClient();  // the next start waits for its own connection
        }
        EXPECT_TRUE(tries.OnePrompt()) << c.name;
    }
    // The stream still works after the stops.
    ASSERT_EQ(DSFlushQueue(m_stream, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
    Start();
    ASSERT_TRUE(m_server->SendFrame(MakeFrame(9)));
    const std::optional<Delivery> d = Receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->frameId, 9u);
    EXPECT_TRUE(d->patternMatches);
    Stop();
}

// The device closes (and deletes its streams) while the stream is still
// grabbing a frame that never ends, without a stop first.
TEST_F(TcpStreamNetworkTest, ClosingTheDeviceDuringAFrameThatNeverEndsReturnsAtOnce)
{
    IF_HANDLE iface = nullptr;
    ASSERT_EQ(DevGetParentIF(m_device, &iface), GC_ERR_SUCCESS);
    for (const PeerCase& c : PeerCases()) {
        quarn::test::PromptTries tries(c.bound, c.tries);
        while (tries.Again()) {
            if (m_device == nullptr) {
                ASSERT_EQ(IFOpenDevice(iface, kSerial, DEVICE_ACCESS_CONTROL, &m_device), GC_ERR_SUCCESS) << c.name;
                ASSERT_EQ(DevOpenDataStream(m_device, "1", &m_stream), GC_ERR_SUCCESS) << c.name;
                ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &m_event), GC_ERR_SUCCESS) << c.name;
            }
            AllocateAndStart(2);
            TcpPeerWriter writer(*m_server, c.lead, c.fill, c.plan, kPeerLimit);
            ASSERT_TRUE(writer.WaitForSent(c.sentBeforeStop, 5s)) << c.name;
            ASSERT_EQ(GCUnregisterEvent(m_stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS) << c.name;
            std::this_thread::sleep_for(c.quiet);
            const auto begin = std::chrono::steady_clock::now();
            EXPECT_EQ(DevClose(m_device), GC_ERR_SUCCESS) << c.name;
            const auto took = std::chrono::steady_clock::now() - begin;
            tries.Record(took);
            m_device = nullptr;
            m_stream = nullptr;
            m_event = nullptr;
            std::printf("[ measured ] DevClose while grabbing, %s: %.1f ms\n", c.name, Milliseconds(took));
            EXPECT_LT(took, kStopBound) << c.name << ": the close took " << Milliseconds(took) << " ms";
            EXPECT_FALSE(writer.Finish()) << c.name << ": the camera had to close the connection to end the frame";
            m_server->CloseClient();
        }
        EXPECT_TRUE(tries.OnePrompt()) << c.name;
    }
}

// An image frame whose data is shorter than its lines need (with their
// padding) is delivered incomplete and counted, as a UDP frame that lost
// packets is; compressed images and other payloads are measured by their
// data size alone.
TEST_F(TcpStreamNetworkTest, ImageFramesWithLessDataThanTheirPixelsNeedAreIncomplete)
{
    AllocateAndStart(3);
    struct ShortCase {
        const char* name;
        TcpFrame frame;
        bool incomplete;
    };
    std::vector<ShortCase> cases;
    cases.push_back({"zero-size image", MakeFrame(1, 0, 0), true});
    cases.push_back({"one byte short", MakeFrame(2, kImageBytes - 1, kImageBytes - 1), true});
    {
        TcpFrame padded = MakeFrame(3, kImageBytes, kImageBytes);
        padded.width = kWidth - 4;
        padded.paddingX = 4;
        cases.push_back({"lines with padding, whole", padded, false});
        TcpFrame unpadded = MakeFrame(4, kImageBytes - 4 * kHeight, kImageBytes - 4 * kHeight);
        unpadded.width = kWidth - 4;
        unpadded.paddingX = 4;
        cases.push_back({"lines without their padding", unpadded, true});
        TcpFrame trailing = MakeFrame(5, kImageBytes - kWidth, kImageBytes - kWidth);
        trailing.height = kHeight - 1;
        trailing.paddingY = kWidth;
        cases.push_back({"image without its trailing padding", trailing, true});
        TcpFrame extended = MakeFrame(6, 0, 0);
        extended.payloadType = 0x4001;
        cases.push_back({"zero-size image with extended chunks", extended, true});
    }
    {
        TcpFrame qoi = MakeFrame(7, 300, 300);
        qoi.pixelFormat = kQoiMono8;
        cases.push_back({"QOI image", qoi, false});
        TcpFrame chunk = MakeFrame(8, 200, 200);
        chunk.payloadType = 0x0004;
        cases.push_back({"chunk data", chunk, false});
        TcpFrame whole = MakeFrame(9);
        cases.push_back({"whole image", whole, false});
    }
    uint64_t incomplete = 0;
    for (const ShortCase& c : cases) {
        ASSERT_TRUE(m_server->SendFrame(c.frame)) << c.name;
        const std::optional<Delivery> d = Receive();
        ASSERT_TRUE(d.has_value()) << c.name;
        EXPECT_EQ(d->frameId, c.frame.blockId) << c.name;
        EXPECT_EQ(d->incomplete, c.incomplete) << c.name;
        EXPECT_EQ(d->sizeFilled, c.frame.payload.size()) << c.name;
        if (c.incomplete)
            ++incomplete;
        EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), incomplete) << c.name;
    }
    Stop();
}

} // namespace
