// A GenTL consumer holds delivered buffers across a stop and the next start of
// its stream, on every output of the event camera's stream and on the UDP and
// TCP image streams: what it holds stays its own (no start queues it, no frame
// is written into it, no new-buffer event hands it out) until it queues the
// buffer again, which any stream accepts while it runs, or revokes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "producer/api/GenTLHandle.h"
#include "producer/evs/DataStreamGevUDPEvs.h"
#include "producer/gvsp/DataStreamGevTCP.h"
#include "producer/gvsp/DataStreamGevUDP.h"
#include "producer/stream/DataStream.h"
#include "producer/stream/StreamTestSupport.h"
#include "quarntl/GenTL.h"
#include "sim/Evt3Words.h"
#include "sim/SimulatorInNetwork.h"
#include "sim/TcpStreamServer.h"
#include "support/ConsumerSession.h"

namespace {

using namespace GenTL;
using namespace std::chrono_literals;
using quarn::test::BufferInfo;
using StreamTest::HeldFrame;

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;
constexpr uint64_t kMaxBlockSize = 8192;
const char* const kSerial = "SIM00001";
constexpr int64_t kNoEventFormat = -1;
// Two buffers are held across the restart; the others keep the stream going.
constexpr size_t kBuffers = 5;
// Deliveries of the new run taken before the held buffers are queued or
// revoked: more than the stream has buffers, so that a held buffer that a
// start queued is filled and delivered among them.
constexpr int kNewRunDeliveries = 2 * kBuffers;

enum class Transport { kUdp, kTcp, kEventCamera };

struct HeldRow {
    const char* name;
    Transport transport;
    int64_t evsFormat;
    uint64_t bufferSize;
};

void PrintTo(const HeldRow& row, std::ostream* os)
{
    *os << row.name;
}

const HeldRow kRows[] = {
    {"EventCameraRawEncoded", Transport::kEventCamera, kEvsRawFrameEncoded, kMaxBlockSize},
    {"EventCameraDecodedEvents", Transport::kEventCamera, kEvsRawFrameDecoded, 64 * 1024},
    {"EventCameraXytp", Transport::kEventCamera, kEvsXYTPFrame, 64 * 1024},
    {"EventCameraCdFrames", Transport::kEventCamera, kEvsCDFrame, uint64_t{kWidth} * kHeight * 3},
    {"ImageUdp", Transport::kUdp, kNoEventFormat, uint64_t{kWidth} * kHeight},
    {"ImageTcp", Transport::kTcp, kNoEventFormat, uint64_t{kWidth} * kHeight},
};

class HeldBufferRestart : public ::testing::TestWithParam<HeldRow> {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        RegisterDataStreamGevUDP();
        RegisterDataStreamGevTCP();
        RegisterDataStreamGevUDPEvs();
        const HeldRow& row = GetParam();
        m_session.EnterTemporaryDirectory("quarn-held-net");
        quarn::test::TestNetwork& network = m_session.BuildNetwork(1);
        quarn::sim::SimulatorConfig config;
        config.serial = kSerial;
        config.width = kWidth;
        config.height = kHeight;
        config.maxBlockSize = kMaxBlockSize;
        quarn::sim::CameraSimulator& simulator = m_session.StartSimulator(0, config);
        if (row.transport == Transport::kTcp) {
            auto inCamera = network.EnterCamera(0);
            m_server = std::make_unique<quarn::sim::TcpStreamServer>(simulator.Registers());
            m_server->Start();
        }
        ASSERT_NO_FATAL_FAILURE(m_session.OpenLibrary());
        ASSERT_NO_FATAL_FAILURE(m_session.OpenSystem());
        m_device = m_session.OpenCameraOnLink(0, kSerial);
        ASSERT_NE(m_device, nullptr);
        const char* id = row.transport == Transport::kUdp ? "0" : row.transport == Transport::kTcp ? "1" : "3";
        ASSERT_EQ(DevOpenDataStream(m_device, id, &m_stream), GC_ERR_SUCCESS);
        ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &m_event), GC_ERR_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(Configure(row));
    }

    // The producer goes first, while the camera's TCP stream server still runs.
    void TearDown() override
    {
        m_session.CloseLibrary();
        m_server.reset();
    }

    template <typename T>
    void Set(int32_t command, int32_t type, T value)
    {
        ASSERT_EQ(CastHandleTo<DataStream>(m_stream)->SetInfo(command, type, &value, sizeof value), GC_ERR_SUCCESS)
            << command;
    }

    void Configure(const HeldRow& row)
    {
        // Oldest first: a delivered buffer stays the consumer's until it gives it back.
        Set<int64_t>(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, 0);
        if (row.transport == Transport::kTcp)
            return;
        Set<bool8_t>(STREAM_INFO_PACKET_RESEND_ENABLE, INFO_DATATYPE_BOOL8, 1);
        // Frame deadlines of a frame rate of 1: a loaded machine does not cut frames short.
        ASSERT_EQ(DSSetupResendRetryParams(m_stream, 0, 1.0, "", "", kWidth, kHeight), GC_ERR_SUCCESS);
        if (row.transport == Transport::kEventCamera) {
            Set<int64_t>(STREAM_INFO_EVS_OUTPUT_FORMAT, INFO_DATATYPE_INT64, row.evsFormat);
            Set<uint64_t>(STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE, INFO_DATATYPE_UINT64, 1);
            // 100 us between rows: each block spans at least one frame period of the rendered frames.
            m_scene = std::make_unique<quarn::sim::Evt3Scene>(kWidth, kHeight, 1500, 0x10000, 100);
            m_session.Simulator().Stream().SetEventSource(
                [this](uint64_t) { return m_scene->Next().bytes; });
        }
    }

    void Start()
    {
        ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        if (m_server != nullptr)
            ASSERT_TRUE(m_server->WaitForClient(3s)) << "the stream did not connect";
    }

    void Stop()
    {
        ASSERT_EQ(DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        if (m_server != nullptr)
            m_server->CloseClient();  // the next start waits for its own connection
    }

    // The camera sends one more frame (an image, or a block of events).
    void Feed()
    {
        if (m_server == nullptr) {
            ASSERT_TRUE(m_session.Simulator().Stream().SendFrames(1));
            return;
        }
        ASSERT_TRUE(m_server->SendFrame(quarn::sim::PatternTcpFrame(++m_tcpBlockId, kWidth, kHeight)));
    }

    // The next buffer the new-buffer event delivers, the camera sending frames
    // while none comes; null when none comes within the bound (the rendered
    // frames' decoder takes seconds to set up in a sanitizer build).
    BUFFER_HANDLE Next()
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            S_EVENT_NEW_BUFFER data{};
            size_t size = sizeof data;
            if (EventGetData(m_event, &data, &size, 100) == GC_ERR_SUCCESS)
                return data.BufferHandle;
            Feed();
        }
        ADD_FAILURE() << "no buffer was delivered";
        return nullptr;
    }

    // What the held buffer describes, as the consumer reads it.
    HeldFrame Describe(BUFFER_HANDLE buffer)
    {
        HeldFrame frame;
        frame.frameId = BufferInfo<uint64_t>(m_stream, buffer, BUFFER_INFO_FRAMEID);
        frame.sizeFilled = BufferInfo<size_t>(m_stream, buffer, BUFFER_INFO_SIZE_FILLED);
        const auto* base = BufferInfo<const uint8_t*>(m_stream, buffer, BUFFER_INFO_BASE);
        if (base != nullptr)
            frame.bytes.assign(base, base + frame.sizeFilled);
        return frame;
    }

    quarn::test::ConsumerSession m_session;
    std::unique_ptr<quarn::sim::TcpStreamServer> m_server;
    std::unique_ptr<quarn::sim::Evt3Scene> m_scene;
    uint64_t m_tcpBlockId = 0;
    DEV_HANDLE m_device = nullptr;
    DS_HANDLE m_stream = nullptr;
    EVENT_HANDLE m_event = nullptr;
};

// Two delivered buffers are held across a stop and a start. While the new run
// goes on, neither is delivered and both keep describing their frame; one is
// then revoked, which answers its private pointer, and is never delivered
// again; the other is queued, which is accepted, and is delivered once.
TEST_P(HeldBufferRestart, AHeldBufferStaysTheConsumersUntilItIsQueuedOrRevoked)
{
    const HeldRow& row = GetParam();
    int privates[kBuffers] = {};
    std::vector<BUFFER_HANDLE> buffers(kBuffers);
    for (size_t i = 0; i < kBuffers; ++i) {
        ASSERT_EQ(DSAllocAndAnnounceBuffer(m_stream, row.bufferSize, &privates[i], &buffers[i]), GC_ERR_SUCCESS);
        ASSERT_EQ(DSQueueBuffer(m_stream, buffers[i]), GC_ERR_SUCCESS);
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    const BUFFER_HANDLE queued = Next();
    const BUFFER_HANDLE revoked = Next();
    ASSERT_TRUE(queued != nullptr && revoked != nullptr);
    const HeldFrame queuedFrame = Describe(queued);
    const HeldFrame revokedFrame = Describe(revoked);
    ASSERT_GT(queuedFrame.sizeFilled, 0u);
    ASSERT_NO_FATAL_FAILURE(Stop());
    ASSERT_NO_FATAL_FAILURE(Start());

    // Deliveries of the new run, each queued again, until the one that ends
    // the count; none is a buffer the consumer holds.
    const auto takeNewRun = [&](int count, const char* when, BUFFER_HANDLE until = nullptr) {
        for (int i = 0; i < count; ++i) {
            const BUFFER_HANDLE buffer = Next();
            ASSERT_NE(buffer, nullptr) << when << ", delivery " << i;
            if (buffer == until)
                return;
            ASSERT_NE(buffer, queued) << when << ": the buffer held to be queued was delivered, delivery " << i;
            ASSERT_NE(buffer, revoked) << when << ": the buffer held to be revoked was delivered, delivery " << i;
            ASSERT_EQ(DSQueueBuffer(m_stream, buffer), GC_ERR_SUCCESS);
        }
        if (until != nullptr)
            ADD_FAILURE() << when << ": the queued buffer was not delivered in " << count << " deliveries";
    };
    ASSERT_NO_FATAL_FAILURE(takeNewRun(kNewRunDeliveries, "while both are held"));
    EXPECT_EQ(Describe(queued), queuedFrame) << "the held buffer changed under its holder";
    EXPECT_EQ(Describe(revoked), revokedFrame) << "the held buffer changed under its holder";

    void* memory = nullptr;
    void* privatePointer = nullptr;
    EXPECT_EQ(DSRevokeBuffer(m_stream, revoked, &memory, &privatePointer), GC_ERR_SUCCESS);
    EXPECT_EQ(privatePointer, &privates[std::find(buffers.begin(), buffers.end(), revoked) - buffers.begin()]);
    ASSERT_NO_FATAL_FAILURE(takeNewRun(kNewRunDeliveries, "after the revoke"));
    EXPECT_EQ(Describe(queued), queuedFrame) << "the held buffer changed under its holder";

    // Queued again while the stream runs, it is filled with a frame of the
    // new run and delivered; held again, it is not delivered a second time.
    ASSERT_EQ(DSQueueBuffer(m_stream, queued), GC_ERR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(takeNewRun(kNewRunDeliveries, "after the queueing", queued));
    EXPECT_NE(Describe(queued), queuedFrame) << "the queued buffer was delivered without a frame of its own";
    ASSERT_NO_FATAL_FAILURE(takeNewRun(kNewRunDeliveries, "after its delivery"));
    EXPECT_EQ(DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(DSFlushQueue(m_stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Streams, HeldBufferRestart, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<HeldRow>& info) { return std::string(info.param.name); });

} // namespace
