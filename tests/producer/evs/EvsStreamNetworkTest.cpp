// A GenTL consumer receives an event camera's EVT 3.0 stream from the camera
// simulator over GVSP/UDP in a test network, through data stream "3": raw
// blocks, decoded events, XYTP records and rendered frames, trigger records
// through EVENT_NEW_EVS_TRIGGER, with packet loss made good by resend, and
// without resend payloads read straight into their buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

#include <metavision/ColorPalette.h>

#include "common/LogTestSupport.h"
#include "producer/api/GenTLHandle.h"
#include "producer/evs/DataStreamGevUDPEvs.h"
#include "producer/evs/Evt3Decoder.h"
#include "producer/stream/BufferStateMachine.h"
#include "quarntl/GenTL.h"
#include "sim/Evt3Words.h"
#include "sim/SimulatorInNetwork.h"
#include "support/ConsumerSession.h"

namespace {

using namespace GenTL;
using quarn::sim::CdEvent;
using quarn::sim::Evt3Scene;
using quarn::sim::StreamFaults;
using quarn::sim::TriggerRecord;
using quarn::test::BufferInfo;
using quarn::test::StreamInfoValue;

constexpr uint32_t kSensorWidth = 64;
constexpr uint32_t kSensorHeight = 48;
constexpr uint64_t kMaxBlockSize = 8192;
constexpr uint64_t kWaitMs = 3000;
constexpr uint64_t kFirstFrameWaitMs = 20000;
const char* const kSerial = "SIM00001";
// The producer's warnings and errors go to this port of the host namespace's loopback.
constexpr int kLogInPort = 47101;

// One buffer as the consumer received it.
struct Received {
    BUFFER_HANDLE handle = nullptr;
    uint64_t frameId = 0;
    uint64_t pixelFormat = 0;
    uint64_t width = 0;
    uint64_t height = 0;
    bool incomplete = true;
    std::vector<uint8_t> bytes;  // the filled part
    std::vector<uint8_t> all;    // the whole buffer
};

class EvsStreamNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        RegisterDataStreamGevUDP();
        RegisterDataStreamGevUDPEvs();
        m_session.EnterTemporaryDirectory("quarn-evs-net");
        logtest::writeFile("tavix_log.conf", "{\"ports\": {\"gentl_out\": 47100, \"hal_out\": 47102, \"quarn_in\": " +
                                                 std::to_string(kLogInPort) +
                                                 ", \"ox_in\": 47103}, \"levels\": {\"gentl\": 300, \"hal\": 300}}");
        m_session.BuildNetwork(1);
        quarn::sim::SimulatorConfig config;
        config.serial = kSerial;
        config.width = kSensorWidth;
        config.height = kSensorHeight;
        config.maxBlockSize = kMaxBlockSize;
        m_session.StartSimulator(0, config);
        ASSERT_NO_FATAL_FAILURE(m_session.OpenLibrary());
        ASSERT_NO_FATAL_FAILURE(m_session.OpenSystem());
        m_device = m_session.OpenCameraOnLink(0, kSerial);
        ASSERT_NE(m_device, nullptr);
        ASSERT_EQ(DevOpenDataStream(m_device, "3", &m_stream), GC_ERR_SUCCESS);
        ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &m_event), GC_ERR_SUCCESS);
        ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_EVS_TRIGGER, &m_triggers), GC_ERR_SUCCESS);
    }

    void TearDown() override
    {
        if (m_stream != nullptr)
            DSClose(m_stream);
    }

    DataStreamGevUDPEvs& Stream() { return *CastHandleTo<DataStreamGevUDPEvs>(m_stream); }

    template <typename T>
    void Set(int32_t command, int32_t type, T value)
    {
        ASSERT_EQ(Stream().SetInfo(command, type, &value, sizeof value), GC_ERR_SUCCESS) << command;
    }

    // Output format, resend, a pool of one megabyte and the sensor size.
    void Configure(int64_t format, bool resend)
    {
        Set<int64_t>(STREAM_INFO_EVS_OUTPUT_FORMAT, INFO_DATATYPE_INT64, format);
        Set<bool8_t>(STREAM_INFO_PACKET_RESEND_ENABLE, INFO_DATATYPE_BOOL8, resend ? 1 : 0);
        Set<int64_t>(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, 0);  // OldestFirst: every block counts
        Set<uint64_t>(STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE, INFO_DATATYPE_UINT64, 1);
        // At 5 frames per second a block may take 400 ms, time enough to ask for lost packets.
        ASSERT_EQ(DSSetupResendRetryParams(m_stream, 0, 5.0, "", "", kSensorWidth, kSensorHeight), GC_ERR_SUCCESS);
    }

    void Start(size_t count, uint64_t bufferSize, int32_t flags = ACQ_START_FLAGS_DEFAULT)
    {
        for (size_t i = 0; i < count; ++i) {
            BUFFER_HANDLE buffer = nullptr;
            ASSERT_EQ(DSAllocAndAnnounceBuffer(m_stream, bufferSize, nullptr, &buffer), GC_ERR_SUCCESS);
            ASSERT_EQ(DSQueueBuffer(m_stream, buffer), GC_ERR_SUCCESS);
        }
        ASSERT_EQ(DSStartAcquisition(m_stream, flags, GENTL_INFINITE), GC_ERR_SUCCESS);
    }

    // Lets the camera send from a second address of its subnet; answers that address.
    uint32_t AddSecondCameraAddress()
    {
        const auto& link = m_session.Network().Link(0);
        EXPECT_EQ(m_session.Network()
                      .RunInCamera(0, {"ip", "addr", "add", link.AddressInSubnet(9) + "/28", "dev", link.cameraInterface})
                      .exitCode,
                  0);
        return (link.hostAddressValue & link.subnetMaskValue) + 9;
    }

    // The camera sends `blocks` blocks of the scene; their contents are kept by block id.
    void SendScene(Evt3Scene& scene, uint32_t blocks)
    {
        m_session.Simulator().Stream().SetEventSource([this, &scene](uint64_t blockId) {
            Evt3Scene::Block block = scene.Next();
            for (TriggerRecord& trigger : block.triggers)
                trigger.blockId = blockId;
            std::lock_guard<std::mutex> lock(m_sentMutex);
            m_sent[blockId] = block;
            return block.bytes;
        });
        ASSERT_TRUE(m_session.Simulator().Stream().SendFrames(blocks));
    }

    // The next delivered buffer, queued again.
    std::optional<Received> Receive(uint64_t waitMs = kWaitMs)
    {
        std::optional<Received> r = Take(waitMs);
        if (r) {
            EXPECT_EQ(DSQueueBuffer(m_stream, r->handle), GC_ERR_SUCCESS);
        }
        return r;
    }

    // The next delivered buffer, kept by the consumer.
    std::optional<Received> Take(uint64_t waitMs = kWaitMs)
    {
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof data;
        if (EventGetData(m_event, &data, &size, waitMs) != GC_ERR_SUCCESS)
            return std::nullopt;
        Received r;
        r.handle = data.BufferHandle;
        r.frameId = BufferInfo<uint64_t>(m_stream, data.BufferHandle, BUFFER_INFO_FRAMEID);
        r.pixelFormat = BufferInfo<uint64_t>(m_stream, data.BufferHandle, BUFFER_INFO_PIXELFORMAT);
        r.width = BufferInfo<size_t>(m_stream, data.BufferHandle, BUFFER_INFO_WIDTH);
        r.height = BufferInfo<size_t>(m_stream, data.BufferHandle, BUFFER_INFO_HEIGHT);
        r.incomplete = BufferInfo<bool8_t>(m_stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE) != 0;
        const auto filled = BufferInfo<size_t>(m_stream, data.BufferHandle, BUFFER_INFO_SIZE_FILLED);
        const auto* base = BufferInfo<const uint8_t*>(m_stream, data.BufferHandle, BUFFER_INFO_BASE);
        r.bytes.assign(base, base + filled);
        r.all.assign(base, base + BufferInfo<size_t>(m_stream, data.BufferHandle, BUFFER_INFO_SIZE));
        return r;
    }

    std::vector<CdEvent> SentEvents()
    {
        std::lock_guard<std::mutex> lock(m_sentMutex);
        std::vector<CdEvent> all;
        for (const auto& [id, block] : m_sent)
            all.insert(all.end(), block.events.begin(), block.events.end());
        return all;
    }

    std::vector<TriggerRecord> SentTriggers()
    {
        std::lock_guard<std::mutex> lock(m_sentMutex);
        std::vector<TriggerRecord> all;
        for (const auto& [id, block] : m_sent)
            all.insert(all.end(), block.triggers.begin(), block.triggers.end());
        return all;
    }

    // Decoded-event or XYTP records until `count` events have come or nothing more arrives.
    std::vector<CdEvent> ReceiveEvents(size_t count, bool xytp, std::vector<uint64_t>& frameIds)
    {
        std::vector<CdEvent> events;
        while (events.size() < count) {
            const std::optional<Received> r = Receive();
            if (!r)
                break;
            frameIds.push_back(r->frameId);
            EXPECT_EQ(r->pixelFormat, xytp ? 0x82804556u : 0x01080001u);
            EXPECT_EQ(r->width, kSensorWidth);
            EXPECT_EQ(r->height, kSensorHeight);
            EXPECT_EQ(r->bytes.size() % 16, 0u);
            for (size_t at = 0; at + 16 <= r->bytes.size(); at += 16)
                events.push_back(xytp ? FromXytp(&r->bytes[at]) : FromDecoded(&r->bytes[at]));
        }
        return events;
    }

    static CdEvent FromDecoded(const uint8_t* record)
    {
        CdEvent e;
        std::memcpy(&e.x, record, 2);
        std::memcpy(&e.y, record + 2, 2);
        std::memcpy(&e.p, record + 4, 2);
        std::memcpy(&e.t, record + 8, 8);
        EXPECT_EQ(record[6] | record[7], 0);
        return e;
    }

    static CdEvent FromXytp(const uint8_t* record)
    {
        float f[4];
        std::memcpy(f, record, sizeof f);
        return {static_cast<uint16_t>(f[0]), static_cast<uint16_t>(f[1]), static_cast<uint16_t>(f[3]),
                static_cast<uint64_t>(f[2])};
    }

    std::vector<TriggerRecord> ReceiveTriggers(size_t count)
    {
        std::vector<TriggerRecord> out;
        for (size_t i = 0; i < count; ++i) {
            uint8_t record[24];
            size_t size = sizeof record;
            if (EventGetData(m_triggers, record, &size, kWaitMs) != GC_ERR_SUCCESS)
                break;
            EXPECT_EQ(record[1] & 0xF0, 0xA0);
            TriggerRecord t;
            t.value = record[0];
            t.id = record[1] & 0x0F;
            std::memcpy(&t.t, record + 8, 8);
            std::memcpy(&t.blockId, record + 16, 8);
            out.push_back(t);
        }
        return out;
    }

    // A value of the stream, as its stream information and its register alike report it.
    uint64_t Reported(STREAM_INFO_CMD command, uint64_t address)
    {
        const uint64_t info = StreamInfoValue(m_stream, command);
        uint64_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(GCReadPort(m_stream, address, &value, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(value, info) << "the register and the stream information differ";
        return info;
    }

    uint64_t PoolSizeReported() { return Reported(STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE, 0x2504); }

    // The underrun count (StreamLostFrameCount); read it while it stands still.
    uint64_t LostFrameCount() { return Reported(STREAM_INFO_NUM_UNDERRUN, 0x0700); }

    // Waits up to 10 s for the underrun count to reach count.
    void AwaitLostFrameCount(uint64_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (StreamInfoValue(m_stream, STREAM_INFO_NUM_UNDERRUN) < count &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // True once the producer has logged a warning that holds the text.
    static bool AwaitWarning(logtest::Capture& capture, const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        do {
            for (const std::string& record : capture.texts())
                if (record.find("\"level\":300") != std::string::npos && record.find(text) != std::string::npos)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // Takes every event buffer out of the pool's input queue: the receiver finds none.
    std::vector<GenTLHandle*> DrainPool()
    {
        std::vector<GenTLHandle*> taken;
        bool dummyUsed = false;
        while (GenTLHandle* handle = Stream().EventBufferPool()->PopNextBuffer(nullptr, dummyUsed))
            taken.push_back(handle);
        EXPECT_EQ(taken.size(), Stream().NumEventBuffers());
        return taken;
    }

    void Stop()
    {
        EXPECT_EQ(DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        EXPECT_EQ(Stream().NumEventBuffers(), 0u);
        EXPECT_EQ(Stream().GetBufferStateMachine()->GetQueuedBufferCount(), 0u) << "every buffer is announced again";
    }

    quarn::test::ConsumerSession m_session;
    DEV_HANDLE m_device = nullptr;
    DS_HANDLE m_stream = nullptr;
    EVENT_HANDLE m_event = nullptr;
    EVENT_HANDLE m_triggers = nullptr;
    std::mutex m_sentMutex;
    std::map<uint64_t, Evt3Scene::Block> m_sent;
};

TEST_F(EvsStreamNetworkTest, TheDeviceOffersTheEventCameraAsItsFourthStream)
{
    uint32_t streams = 0;
    ASSERT_EQ(DevGetNumDataStreams(m_device, &streams), GC_ERR_SUCCESS);
    EXPECT_EQ(streams, 4u);
    char id[8] = {};
    size_t size = sizeof id;
    ASSERT_EQ(DevGetDataStreamID(m_device, 3, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "3");
}

class EvsRawEncoded : public EvsStreamNetworkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EvsRawEncoded, DeliversEachBlockAsReceivedShapedOnTheSensor)
{
    Configure(kEvsRawFrameEncoded, GetParam());
    Start(6, kMaxBlockSize);
    EXPECT_EQ(Stream().NumEventBuffers(), 0u) << "raw blocks need no pool";
    Evt3Scene scene(kSensorWidth, kSensorHeight, 1500);
    SendScene(scene, 4);
    for (uint64_t block = 1; block <= 4; ++block) {
        const std::optional<Received> r = Receive();
        ASSERT_TRUE(r.has_value()) << block;
        EXPECT_EQ(r->frameId, block);
        EXPECT_FALSE(r->incomplete);
        EXPECT_EQ(r->pixelFormat, 0x01080001u);
        std::lock_guard<std::mutex> lock(m_sentMutex);
        EXPECT_EQ(r->bytes, m_sent[block].bytes) << block;
        const uint64_t words = r->bytes.size() / 2;
        EXPECT_EQ(r->width, kSensorWidth);
        EXPECT_EQ(r->height, (words + kSensorWidth - 1) / kSensorWidth);
    }
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_IMAGE_COUNT), 0u);
    Stop();
    EXPECT_EQ(m_session.Simulator().Registers().Peek(0x0D00), 0u) << "the stream channel was not closed";
}

INSTANTIATE_TEST_SUITE_P(ResendOnAndOff, EvsRawEncoded, ::testing::Bool());

using DecodedCase = std::tuple<int64_t, bool>;  // output format, resend

class EvsDecoded : public EvsStreamNetworkTest, public ::testing::WithParamInterface<DecodedCase> {};

TEST_P(EvsDecoded, EveryEventAndTriggerOfTheSceneArrivesInOrder)
{
    const auto [format, resend] = GetParam();
    const bool xytp = format == kEvsXYTPFrame;
    Configure(format, resend);
    Start(8, 64 * 1024);
    EXPECT_EQ(Stream().NumEventBuffers(), (uint64_t{1} << 20) / kMaxBlockSize);
    EXPECT_EQ(Stream().TriggerCapacity(), (uint64_t{1} << 20) / kMaxBlockSize);
    Evt3Scene scene(kSensorWidth, kSensorHeight, 1500);
    SendScene(scene, 6);
    const std::vector<CdEvent> sent = SentEvents();
    std::vector<uint64_t> frameIds;
    const std::vector<CdEvent> received = ReceiveEvents(sent.size(), xytp, frameIds);
    ASSERT_EQ(received.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        CdEvent expected = sent[i];
        if (xytp)  // a float keeps 24 significant bits of the time
            expected.t = static_cast<uint64_t>(static_cast<float>(expected.t));
        ASSERT_EQ(received[i], expected) << "event " << i;
    }
    // Decoded buffers count up from 1; XYTP buffers carry the block id: here the same.
    EXPECT_EQ(frameIds, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
    const std::vector<TriggerRecord> triggers = SentTriggers();
    ASSERT_FALSE(triggers.empty());
    EXPECT_EQ(ReceiveTriggers(triggers.size()), triggers);
    Stop();
}

INSTANTIATE_TEST_SUITE_P(FormatsAndResend, EvsDecoded,
                         ::testing::Values(DecodedCase{kEvsRawFrameDecoded, true},
                                           DecodedCase{kEvsRawFrameDecoded, false},
                                           DecodedCase{kEvsXYTPFrame, true}));

TEST_F(EvsStreamNetworkTest, ADecodedBufferClosesWhenLessThan256BytesAreLeft)
{
    Configure(kEvsRawFrameDecoded, true);
    Start(16, 1024);
    Evt3Scene scene(kSensorWidth, kSensorHeight, 120);
    SendScene(scene, 1);
    const size_t total = SentEvents().size();
    size_t received = 0;
    for (uint64_t frameId = 1; received < total; ++frameId) {
        const std::optional<Received> r = Receive();
        ASSERT_TRUE(r.has_value()) << received << " of " << total;
        EXPECT_EQ(r->frameId, frameId);
        const size_t records = r->bytes.size() / 16;
        received += records;
        if (received < total) {
            EXPECT_EQ(records, 49u) << "a 1024-byte buffer takes 49 records";
        }
    }
    EXPECT_EQ(received, total);
    Stop();
}

// The pool's event buffers take the camera's maximum block size. A block size
// below the stream's floor, which holds on every link whatever its packet
// size, or above the pool is refused before anything is allocated; the count
// of event buffers is capped, with a warning, and while the stream runs it
// reports the pool it uses, not the one asked for.
TEST_F(EvsStreamNetworkTest, TheMaximumBlockSizeSizesThePoolWithinSaneBounds)
{
    Configure(kEvsRawFrameDecoded, true);
    for (int i = 0; i < 8; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(DSAllocAndAnnounceBuffer(m_stream, 64 * 1024, nullptr, &buffer), GC_ERR_SUCCESS);
    }
    // Jumbo frames on both ends of the link; the other cases keep 1500-byte packets.
    const quarn::test::TestNetwork& network = m_session.Network();
    const auto& link = network.Link(0);
    ASSERT_EQ(network.RunInHost({"ip", "link", "set", "dev", link.hostInterface, "mtu", "9000"}).exitCode, 0);
    ASSERT_EQ(network.RunInCamera(0, {"ip", "link", "set", "dev", link.cameraInterface, "mtu", "9000"}).exitCode, 0);
    logtest::Capture warnings(kLogInPort);
    quarn::sim::RegisterSpace& camera = m_session.Simulator().Registers();

    struct Case {
        const char* what;
        uint64_t blockSize;
        uint64_t poolMegabytes;
        uint32_t packetSize;
        GC_ERROR code;
        std::string text;         // of the refusal, or of the warning when the cap applies
        uint64_t eventBuffers;
        uint64_t poolInUse;       // megabytes the stream reports while it runs
    };
    const uint64_t floor = DataStreamGevUDPEvs::kMinBlockSize;
    const uint64_t megabyte = uint64_t{1} << 20;
    const std::string belowFloor = " bytes is below the smallest the stream takes, " + std::to_string(floor) + " bytes";
    const Case cases[] = {
        {"zero", 0, 1, 1500, GC_ERR_INVALID_VALUE, "maximum block size of 0" + belowFloor, 0, 0},
        {"one byte", 1, 1, 1500, GC_ERR_INVALID_VALUE, "maximum block size of 1" + belowFloor, 0, 0},
        {"just below the floor", floor - 1, 1, 1500, GC_ERR_INVALID_VALUE,
         "maximum block size of " + std::to_string(floor - 1) + belowFloor, 0, 0},
        {"the floor", floor, 1, 1500, GC_ERR_SUCCESS, "", megabyte / floor, 1},
        {"the camera's own", kMaxBlockSize, 1, 1500, GC_ERR_SUCCESS, "", megabyte / kMaxBlockSize, 1},
        {"the camera's own on a jumbo-frame link", kMaxBlockSize, 1, 9000, GC_ERR_SUCCESS, "",
         megabyte / kMaxBlockSize, 1},
        {"exactly the pool", megabyte, 1, 1500, GC_ERR_SUCCESS, "", 1, 1},
        {"one byte more than the pool", megabyte + 1, 1, 1500, GC_ERR_INVALID_VALUE,
         "the event buffer pool of 1 MB is smaller than the camera's maximum block size of 1048577 bytes", 0, 0},
        {"far larger than the pool", uint64_t{1} << 40, 3, 1500, GC_ERR_INVALID_VALUE,
         "the event buffer pool of 3 MB is smaller than the camera's maximum block size of 1099511627776 bytes", 0,
         0},
        {"the camera's own in the default pool", kMaxBlockSize, 500, 1500, GC_ERR_SUCCESS,
         "the event buffer pool of 500 MB is cut to 64 MB: at most 8192 event buffers of 8192 bytes are made",
         DataStreamGevUDPEvs::kMaxEventBuffers, 64},
        {"the floor in a large pool", floor, 100, 1500, GC_ERR_SUCCESS,
         "the event buffer pool of 100 MB is cut to 4 MB: at most 8192 event buffers of " + std::to_string(floor) +
             " bytes are made",
         DataStreamGevUDPEvs::kMaxEventBuffers, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camera.Poke(0x0D04, c.packetSize);
        camera.Poke(0x0D34, static_cast<uint32_t>(c.blockSize >> 32));
        camera.Poke(0x0D38, static_cast<uint32_t>(c.blockSize));
        Set<uint64_t>(STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE, INFO_DATATYPE_UINT64, c.poolMegabytes);
        const int32_t started = DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
        EXPECT_EQ(started, c.code);
        if (started != GC_ERR_SUCCESS) {
            const std::string text = quarn::test::QueryText([](char* text, size_t* size) {
                GC_ERROR last = GC_ERR_SUCCESS;
                return GCGetLastError(&last, text, size);
            });
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
            EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_IS_GRABBING), 0u);
            EXPECT_EQ(camera.Peek(0x0D00), 0u) << "the stream channel was left open";
            EXPECT_EQ(PoolSizeReported(), c.poolMegabytes);
            continue;
        }
        if (c.code != GC_ERR_SUCCESS) {
            Stop();
            continue;
        }
        EXPECT_EQ(camera.Peek(0x0D04) & 0xFFFF, c.packetSize);
        EXPECT_EQ(Stream().NumEventBuffers(), c.eventBuffers);
        EXPECT_EQ(Stream().TriggerCapacity(), c.eventBuffers);
        EXPECT_EQ(PoolSizeReported(), c.poolInUse);
        if (!c.text.empty()) {
            EXPECT_TRUE(AwaitWarning(warnings, c.text)) << c.text;
        }
        if (c.packetSize > 1500) {
            // Blocks of one short packet each, every one decoded whole.
            {
                std::lock_guard<std::mutex> lock(m_sentMutex);
                m_sent.clear();
            }
            Evt3Scene scene(kSensorWidth, kSensorHeight, 1500);
            SendScene(scene, 4);
            {
                std::lock_guard<std::mutex> lock(m_sentMutex);
                for (const auto& [id, block] : m_sent)
                    ASSERT_LT(block.bytes.size(), c.blockSize) << "block " << id;
            }
            const std::vector<CdEvent> sent = SentEvents();
            std::vector<uint64_t> frameIds;
            EXPECT_EQ(ReceiveEvents(sent.size(), false, frameIds), sent);
            EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), 0u);
        }
        Stop();
        EXPECT_EQ(PoolSizeReported(), c.poolMegabytes) << "a stopped stream reports the setting again";
    }
    EXPECT_NE(StreamDescriptionDocument().find("at most " + std::to_string(DataStreamGevUDPEvs::kMaxEventBuffers) +
                                               " of them"),
              std::string::npos)
        << "the pool setting's description names the cap";
}

// A buffer too small for any record is delivered empty and decoding goes on in
// the next one; every buffer a decoder sets up starts zero-filled.
TEST_F(EvsStreamNetworkTest, ABufferTooSmallForARecordIsDeliveredEmptyAndDecodingGoesOn)
{
    Configure(kEvsRawFrameDecoded, true);
    constexpr size_t kSizes[] = {128, 1024, 128, 1024, 1024, 1024};
    std::vector<std::vector<uint8_t>> memory;
    for (size_t size : kSizes) {
        memory.emplace_back(size, 0xAA);
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(DSAnnounceBuffer(m_stream, memory.back().data(), size, nullptr, &buffer), GC_ERR_SUCCESS);
        ASSERT_EQ(DSQueueBuffer(m_stream, buffer), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    Evt3Scene scene(kSensorWidth, kSensorHeight, 120);
    SendScene(scene, 1);
    const std::vector<CdEvent> sent = SentEvents();
    std::vector<CdEvent> received;
    std::vector<size_t> recordsPerBuffer;
    for (uint64_t frameId = 1; received.size() < sent.size(); ++frameId) {
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof data;
        ASSERT_EQ(EventGetData(m_event, &data, &size, kWaitMs), GC_ERR_SUCCESS) << received.size();
        EXPECT_EQ(BufferInfo<uint64_t>(m_stream, data.BufferHandle, BUFFER_INFO_FRAMEID), frameId);
        const auto filled = BufferInfo<size_t>(m_stream, data.BufferHandle, BUFFER_INFO_SIZE_FILLED);
        const auto total = BufferInfo<size_t>(m_stream, data.BufferHandle, BUFFER_INFO_SIZE);
        const auto* base = BufferInfo<const uint8_t*>(m_stream, data.BufferHandle, BUFFER_INFO_BASE);
        for (size_t at = 0; at + 16 <= filled; at += 16)
            received.push_back(FromDecoded(base + at));
        for (size_t at = filled; at < total; ++at)
            ASSERT_EQ(base[at], 0) << "byte " << at << " of buffer " << frameId << " was not cleared";
        recordsPerBuffer.push_back(filled / 16);
        ASSERT_EQ(DSQueueBuffer(m_stream, data.BufferHandle), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(received, sent);
    ASSERT_GE(recordsPerBuffer.size(), 4u);
    EXPECT_EQ((std::vector<size_t>(recordsPerBuffer.begin(), recordsPerBuffer.begin() + 4)),
              (std::vector<size_t>{0, 49, 0, 49}));
    Stop();
}

TEST_F(EvsStreamNetworkTest, ResendRecoversLostPacketsBeforeDecoding)
{
    Configure(kEvsRawFrameDecoded, true);
    Start(8, 64 * 1024);
    quarn::sim::StreamFaults faults;
    faults.lossRatio = 0.15;
    faults.seed = 11;
    faults.dropLeader = {2};
    faults.dropTail = {{3, 1}};
    faults.reorder = true;
    m_session.Simulator().Stream().SetFaults(faults);
    Evt3Scene scene(kSensorWidth, kSensorHeight, 3000);
    for (int i = 0; i < 5; ++i)
        SendScene(scene, 1);
    const std::vector<CdEvent> sent = SentEvents();
    std::vector<uint64_t> frameIds;
    const std::vector<CdEvent> received = ReceiveEvents(sent.size(), false, frameIds);
    ASSERT_EQ(received.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(received[i], sent[i]) << "event " << i;
    EXPECT_GT(m_session.Simulator().Stream().ResendsSent(), 0u);
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_IMAGE_COUNT), 0u);
    Stop();
}

TEST_F(EvsStreamNetworkTest, StopEndsATriggerWaitAndTheNextStartBeginsEmpty)
{
    Configure(kEvsRawFrameDecoded, true);
    Start(4, 4096);
    std::atomic<int32_t> wait{1};
    std::thread waiter([&] {
        uint8_t record[24];
        size_t size = sizeof record;
        wait = EventGetData(m_triggers, record, &size, GENTL_INFINITE);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Stop();
    waiter.join();
    EXPECT_EQ(wait.load(), GC_ERR_ABORT);
}

// ---- event data lost for want of a buffer ----

// Where a starved stream runs out of buffers: the pool's event buffers, which
// the receiver fills with blocks, or the consumer's buffers, which the decoder
// fills with a block's records.
enum class Starved { kEventPool, kConsumerBuffers };

struct StarvedCase {
    const char* name;
    int64_t format;
    bool resend;
    Starved starved;
};

void PrintTo(const StarvedCase& c, std::ostream* os)
{
    *os << c.name;
}

class EvsStarved : public EvsStreamNetworkTest, public ::testing::WithParamInterface<StarvedCase> {};

// Every block lost for want of a buffer, an event buffer for its packets or a
// consumer buffer for its records, counts once in the stream's underrun count;
// the blocks that find buffers are delivered as ever, and XYTP buffers, which
// carry the block id, show the lost blocks as a gap.
TEST_P(EvsStarved, EachBlockLostForWantOfABufferCountsAsUnderrun)
{
    const StarvedCase& c = GetParam();
    Configure(c.format, c.resend);
    constexpr size_t kConsumerBuffers = 2;
    Start(kConsumerBuffers, 64 * 1024);
    Evt3Scene scene(kSensorWidth, kSensorHeight, 1500);
    std::vector<Received> held;
    std::vector<GenTLHandle*> eventBuffers;
    if (c.starved == Starved::kConsumerBuffers) {
        SendScene(scene, kConsumerBuffers);
        for (size_t i = 0; i < kConsumerBuffers; ++i) {
            std::optional<Received> r = Take();
            ASSERT_TRUE(r.has_value()) << i;
            held.push_back(*r);
        }
    } else {
        eventBuffers = DrainPool();
    }
    constexpr uint64_t kLost = 4;
    SendScene(scene, kLost);
    AwaitLostFrameCount(kLost);
    EXPECT_EQ(LostFrameCount(), kLost);

    for (const Received& r : held)
        ASSERT_EQ(DSQueueBuffer(m_stream, r.handle), GC_ERR_SUCCESS);
    for (GenTLHandle* handle : eventBuffers)
        ASSERT_EQ(Stream().QueueEvsBuffer(handle), GC_ERR_SUCCESS);
    SendScene(scene, 1);
    const std::optional<Received> after = Receive();
    ASSERT_TRUE(after.has_value()) << "the stream did not recover";
    EXPECT_FALSE(Receive(300).has_value()) << "a lost block came after all";
    const uint64_t delivered = held.size() + 1;
    uint64_t sent = 0;
    {
        std::lock_guard<std::mutex> lock(m_sentMutex);
        sent = m_sent.size();
    }
    EXPECT_EQ(LostFrameCount(), sent - delivered);
    if (c.format == kEvsXYTPFrame) {
        const uint64_t before = held.empty() ? 0 : held.back().frameId;
        EXPECT_EQ(after->frameId - before - 1, kLost) << "the block-id gap";
    }
    Stop();
}

INSTANTIATE_TEST_SUITE_P(
    PoolAndConsumerBuffers, EvsStarved,
    ::testing::Values(StarvedCase{"eventPoolWithResend", kEvsXYTPFrame, true, Starved::kEventPool},
                      StarvedCase{"eventPoolWithoutResend", kEvsRawFrameDecoded, false, Starved::kEventPool},
                      StarvedCase{"decodedRecords", kEvsRawFrameDecoded, true, Starved::kConsumerBuffers},
                      StarvedCase{"xytpRecords", kEvsXYTPFrame, true, Starved::kConsumerBuffers},
                      StarvedCase{"xytpRecordsWithoutResend", kEvsXYTPFrame, false, Starved::kConsumerBuffers}),
    [](const ::testing::TestParamInfo<StarvedCase>& info) { return std::string(info.param.name); });

// A block counted lost for want of an event buffer stays lost when buffers
// come free while its later packets are still on their way: it is never
// delivered as well, and the next block is.
TEST_F(EvsStreamNetworkTest, ABlockCountedLostIsNotDeliveredWhenABufferComesFreeDuringIt)
{
    Configure(kEvsXYTPFrame, true);  // XYTP buffers carry the block id
    Start(2, 64 * 1024);
    const std::vector<GenTLHandle*> eventBuffers = DrainPool();
    quarn::sim::StreamChannel& camera = m_session.Simulator().Stream();
    const uint64_t lost = camera.NextBlock().blockId;
    // Only the block's leader leaves at first.
    StreamFaults faults;
    faults.dropTail = {{lost, UINT32_MAX}};
    faults.dropTrailer = {lost};
    camera.SetFaults(faults);
    Evt3Scene scene(kSensorWidth, kSensorHeight, 1500);
    SendScene(scene, 1);
    AwaitLostFrameCount(1);
    ASSERT_EQ(LostFrameCount(), 1u);
    for (GenTLHandle* handle : eventBuffers)
        ASSERT_EQ(Stream().QueueEvsBuffer(handle), GC_ERR_SUCCESS);
    // The rest of the block arrives once event buffers are free again, ahead of the next block.
    camera.SetFaults({});
    quarn::sim::ResendRecord late;
    late.blockId = lost;
    late.firstPacket = 1;
    late.lastPacket = UINT32_MAX;
    late.extendedIds = camera.ExtendedIds();
    camera.Resend(late);
    SendScene(scene, 1);
    const std::optional<Received> next = Receive();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->frameId, lost + 1) << "the block counted lost was delivered";
    EXPECT_EQ(LostFrameCount(), 1u);
    Stop();
}

// A block whose records fill one buffer and find no next loses its end: it
// counts once.
TEST_F(EvsStreamNetworkTest, ABlockWhoseEndFindsNoBufferCountsOnce)
{
    Configure(kEvsRawFrameDecoded, true);
    Start(1, 1024);
    Evt3Scene scene(kSensorWidth, kSensorHeight, 120);
    SendScene(scene, 1);
    const std::optional<Received> start = Take();
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->bytes.size() / 16, 49u) << "a 1024-byte buffer takes 49 records";
    AwaitLostFrameCount(1);
    ASSERT_EQ(DSQueueBuffer(m_stream, start->handle), GC_ERR_SUCCESS);
    Stop();
    EXPECT_EQ(LostFrameCount(), 1u);
}

// A rendered frame that finds no consumer buffer is lost for want of one, and
// counted so, once: the consumer holds its one buffer from the first frame on,
// so every later frame of the scene is lost.
TEST_F(EvsStreamNetworkTest, RenderedFramesLostForWantOfABufferCountAsUnderrun)
{
    Configure(kEvsCDFrame, true);
    constexpr uint64_t kFramePeriodUs = 40000;
    Set<double>(STREAM_INFO_FRAME_GENERATOR_FPS, INFO_DATATYPE_FLOAT64, 1e6 / kFramePeriodUs);
    Start(1, uint64_t{kSensorWidth} * kSensorHeight);
    // 100 us between rows: each block spans about one frame period.
    Evt3Scene scene(kSensorWidth, kSensorHeight, 3000, 0x10000, 100);
    SendScene(scene, 4);
    // Silent stretches aside, a frame is rendered at each frame time that the events pass.
    const std::vector<CdEvent> sent = SentEvents();
    const uint64_t rendered = sent.back().t / kFramePeriodUs - sent.front().t / kFramePeriodUs;
    ASSERT_GE(rendered, 3u);
    const std::optional<Received> first = Take(kFirstFrameWaitMs);
    ASSERT_TRUE(first.has_value());
    AwaitLostFrameCount(rendered - 1);
    ASSERT_EQ(DSQueueBuffer(m_stream, first->handle), GC_ERR_SUCCESS);
    Stop();
    EXPECT_EQ(LostFrameCount(), rendered - 1);
}

// Rendered frames for every colour theme and bit depth: the pixels carry only
// the theme's three colours, in one or three channels.
using FrameCase = std::tuple<int64_t, int64_t>;  // theme, bit depth

class EvsCdFrames : public EvsStreamNetworkTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(EvsCdFrames, FramesUseTheThemeColoursInTheBitDepth)
{
    const auto [theme, depth] = GetParam();
    const bool colour = depth == 1;
    Configure(kEvsCDFrame, true);
    Set<int64_t>(STREAM_INFO_EVS_COLOR_THEME, INFO_DATATYPE_INT64, theme);
    Set<int64_t>(STREAM_INFO_EVS_BIT_DEPTH, INFO_DATATYPE_INT64, depth);
    const uint64_t frameBytes = uint64_t{kSensorWidth} * kSensorHeight * (colour ? 3 : 1);
    Start(4, frameBytes);
    // 100 us between rows: each block spans more than one 33 ms frame period.
    Evt3Scene scene(kSensorWidth, kSensorHeight, 3000, 0x10000, 100);
    SendScene(scene, 3);
    // The frame decoder sets up a batch of a million events when it starts,
    // which takes seconds in a sanitizer build on a loaded machine: the blocks
    // wait in the pool until then.
    const std::optional<Received> frame = Receive(kFirstFrameWaitMs);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->pixelFormat, colour ? 0x02180015u : 0x01080001u);
    EXPECT_EQ(frame->width, kSensorWidth);
    EXPECT_EQ(frame->height, kSensorHeight);
    ASSERT_EQ(frame->bytes.size(), frameBytes);
    const auto palette = static_cast<Metavision::ColorPalette>(theme);
    // A pixel's bytes (one or three) as one number.
    const size_t step = colour ? 3 : 1;
    const auto pixelKey = [step](const uint8_t* bytes) {
        uint32_t key = 0;
        for (size_t i = 0; i < step; ++i)
            key = key << 8 | bytes[i];
        return key;
    };
    std::set<uint32_t> allowed;
    for (auto type : {Metavision::ColorType::Background, Metavision::ColorType::Positive,
                      Metavision::ColorType::Negative}) {
        const Metavision::PaletteColor c = Metavision::get_color(palette, type);
        const uint8_t bytes[] = {c[0], c[1], c[2]};
        allowed.insert(pixelKey(bytes));
    }
    std::set<uint32_t> seen;
    for (size_t at = 0; at + step <= frame->bytes.size(); at += step)
        seen.insert(pixelKey(frame->bytes.data() + at));
    for (const auto& pixel : seen)
        EXPECT_TRUE(allowed.count(pixel)) << "a pixel outside the theme";
    EXPECT_GE(seen.size(), 2u) << "events and background both show";
    Stop();
}

INSTANTIATE_TEST_SUITE_P(ThemesAndDepths, EvsCdFrames,
                         ::testing::Combine(::testing::Values(int64_t{0}, int64_t{1}, int64_t{2}, int64_t{3}),
                                            ::testing::Values(int64_t{0}, int64_t{1})));

// ---- without resend: payloads read straight into their buffers ----

// Payload bytes per packet at the simulator's packet size of 1500.
uint64_t PayloadPerPacket(bool extended)
{
    return 1500 - 28 - (extended ? 20 : 8);
}

uint32_t DataPackets(size_t bytes, uint64_t perPacket)
{
    return static_cast<uint32_t>((bytes + perPacket - 1) / perPacket);
}

// Where payload packet id of a block of `total` bytes lies: offset and length.
std::pair<size_t, size_t> SlotOf(uint32_t id, size_t total, uint64_t perPacket)
{
    const size_t offset = (id - 1) * perPacket;
    return {offset, std::min<size_t>(perPacket, total - offset)};
}

struct NoCopyCase {
    const char* name;
    StreamFaults faults;
    std::map<uint64_t, std::set<uint32_t>> lost;  // block -> payload packets that never arrive
    std::set<uint64_t> undelivered;               // blocks without a leader go back to input
    uint64_t lostTrailers;
    std::map<uint64_t, uint32_t> lostTail = {};   // block -> its last payload packets that never arrive
};

void PrintTo(const NoCopyCase& c, std::ostream* os)
{
    *os << c.name;
}

NoCopyCase Case(const char* name, const std::function<void(StreamFaults&)>& set,
                std::map<uint64_t, std::set<uint32_t>> lost = {}, std::set<uint64_t> undelivered = {},
                uint64_t lostTrailers = 0)
{
    StreamFaults faults;
    set(faults);
    return {name, faults, std::move(lost), std::move(undelivered), lostTrailers, faults.dropTail};
}

using NoCopyVariant = std::tuple<bool, NoCopyCase>;  // extended ids

class EvsRawNoCopy : public EvsStreamNetworkTest, public ::testing::WithParamInterface<NoCopyVariant> {};

// Every payload byte that arrives lands in its place of the raw block, however
// the packets come: lost, swapped, twice, or each after another sender's.
TEST_P(EvsRawNoCopy, EveryReceivedByteLandsInItsPlace)
{
    const auto& [extended, c] = GetParam();
    Configure(kEvsRawFrameEncoded, false);
    Start(6, kMaxBlockSize, extended ? ACQ_START_FLAGS_DEFAULT : ACQ_START_FLAGS_GVSP_LEGACY_ID);
    StreamFaults faults = c.faults;
    if (faults.foreignSource != 0)
        faults.foreignSource = AddSecondCameraAddress();
    m_session.Simulator().Stream().SetFaults(faults);
    constexpr uint64_t kBlocks = 4;
    Evt3Scene scene(kSensorWidth, kSensorHeight, 4500);
    {
        auto inCamera = m_session.Network().EnterCamera(0);
        SendScene(scene, kBlocks);
    }
    const uint64_t perPacket = PayloadPerPacket(extended);
    uint64_t lostPackets = c.lostTrailers;
    uint64_t payloadPackets = 0;
    std::map<uint64_t, std::set<uint32_t>> lostOf = c.lost;
    for (uint64_t block = 1; block <= kBlocks; ++block) {
        std::lock_guard<std::mutex> lock(m_sentMutex);
        const std::vector<uint8_t>& sent = m_sent[block].bytes;
        const uint32_t dataPackets = DataPackets(sent.size(), perPacket);
        ASSERT_GE(dataPackets, 4u) << "blocks of a few packets each";
        ASSERT_LE(sent.size(), kMaxBlockSize);
        payloadPackets += dataPackets;
        const auto tail = c.lostTail.find(block);
        for (uint32_t i = 0; tail != c.lostTail.end() && i < tail->second; ++i)
            lostOf[block].insert(dataPackets - i);
        // A block given back for want of its leader loses all its packets, each counted once.
        if (c.undelivered.count(block))
            lostPackets += dataPackets + 2;
    }
    for (uint64_t block = 1; block <= kBlocks; ++block) {
        if (c.undelivered.count(block))
            continue;
        const std::optional<Received> r = Receive();
        ASSERT_TRUE(r.has_value()) << block;
        ASSERT_EQ(r->frameId, block);
        std::lock_guard<std::mutex> lock(m_sentMutex);
        const std::vector<uint8_t>& sent = m_sent[block].bytes;
        const auto found = lostOf.find(block);
        const std::set<uint32_t> lost = found == lostOf.end() ? std::set<uint32_t>{} : found->second;
        size_t lostBytes = 0;
        for (uint32_t id = 1; id <= DataPackets(sent.size(), perPacket); ++id) {
            const auto [offset, length] = SlotOf(id, sent.size(), perPacket);
            if (lost.count(id)) {
                lostBytes += length;
                continue;
            }
            ASSERT_TRUE(std::equal(sent.begin() + offset, sent.begin() + offset + length, r->all.begin() + offset))
                << "block " << block << " packet " << id;
        }
        lostPackets += lost.size();
        EXPECT_EQ(r->bytes.size(), sent.size() - lostBytes) << block;
        EXPECT_EQ(r->incomplete, !lost.empty()) << block;
        EXPECT_EQ(r->pixelFormat, 0x01080001u);
    }
    EXPECT_FALSE(Receive(300).has_value()) << "a block came twice, or one that was not sent";
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_IMAGE_COUNT), c.undelivered.size());
    EXPECT_EQ(StreamInfoValue(m_stream, STREAM_INFO_MISSED_PACKET_COUNT), lostPackets);
    // Swapped pairs break every prediction: those packets are all copied.
    if (!faults.reorder) {
        EXPECT_GT(Stream().PacketsReadInPlace(), 0u) << "no payload was read straight into its buffer";
    }
    EXPECT_EQ(Stream().ForeignPackets(), faults.foreignSource != 0 ? payloadPackets : 0u);
    Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EvsRawNoCopy,
    ::testing::Combine(
        ::testing::Bool(),
        ::testing::Values(
            Case("inOrder", [](StreamFaults&) {}),
            Case("lostInTheMiddle", [](StreamFaults& f) { f.dropPayload = {{2, {3}}}; }, {{2, {3}}}),
            Case("lostFirstAndSecond", [](StreamFaults& f) { f.dropPayload = {{3, {1, 2}}}; }, {{3, {1, 2}}}),
            Case("lostLeader", [](StreamFaults& f) { f.dropLeader = {2}; }, {}, {2}),
            Case("lostTrailer", [](StreamFaults& f) { f.dropTrailer = {2}; }, {}, {}, 1),
            // Nothing but the leader's size can tell that the block came whole.
            Case("lostTrailerAndLastPackets",
                 [](StreamFaults& f) {
                     f.dropTrailer = {2};
                     f.dropTail = {{2, 2}};
                 },
                 {}, {}, 1),
            Case("swappedPairsSentTwice", [](StreamFaults& f) { f.reorder = f.duplicate = true; }),
            Case("anotherSenderBeforeEachPacket",
                 [](StreamFaults& f) {
                     f.foreignSource = 1;  // the address is set by the test
                     f.dropPayload = {{2, {2}}, {3, {4}}};
                 },
                 {{2, {2}}, {3, {4}}}))));

// What the decoder would make of the blocks as the event buffers should hold
// them: each block's bytes with the lost packets' places zeroed, as far as the
// bytes received reach.
std::vector<CdEvent> DecodeAsReceived(const std::map<uint64_t, Evt3Scene::Block>& sent,
                                      const std::map<uint64_t, std::set<uint32_t>>& lost, uint64_t perPacket)
{
    struct Collect {
        std::vector<CdEvent> events;
        bool Row(uint16_t) { return true; }
        bool Event(evt3::EventSource, uint16_t x, uint16_t y, uint16_t p, uint64_t t)
        {
            events.push_back({x, y, p, t});
            return true;
        }
        bool Trigger(uint8_t, uint8_t, uint64_t) { return true; }
    } collect;
    evt3::Decoder decoder;
    for (const auto& [id, block] : sent) {
        std::vector<uint8_t> bytes = block.bytes;
        size_t received = bytes.size();
        const auto found = lost.find(id);
        for (uint32_t packet : found == lost.end() ? std::set<uint32_t>{} : found->second) {
            const auto [offset, length] = SlotOf(packet, bytes.size(), perPacket);
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), length, 0);
            received -= length;
        }
        decoder.Decode(bytes.data(), received, collect);
    }
    return collect.events;
}

class EvsDecodedWithoutResend : public EvsStreamNetworkTest, public ::testing::WithParamInterface<bool> {};

// A lost packet's place in the event buffer reads as zeros, also where the
// packet after it was read into that place first: the decoder sees each
// received word once. Reading straight into the buffers and copying agree.
TEST_P(EvsDecodedWithoutResend, ALostPacketReadsAsZerosToTheDecoder)
{
    const bool scatter = GetParam();
    Configure(kEvsRawFrameDecoded, false);
    Stream().UseScatterReads(scatter);
    Start(8, 64 * 1024);
    const std::map<uint64_t, std::set<uint32_t>> lost = {{2, {2}}, {3, {3}}};
    StreamFaults faults;
    faults.dropPayload = lost;
    m_session.Simulator().Stream().SetFaults(faults);
    Evt3Scene scene(kSensorWidth, kSensorHeight, 4500);
    SendScene(scene, 4);
    std::vector<CdEvent> expected;
    {
        std::lock_guard<std::mutex> lock(m_sentMutex);
        expected = DecodeAsReceived(m_sent, lost, PayloadPerPacket(true));
    }
    std::vector<uint64_t> frameIds;
    const std::vector<CdEvent> received = ReceiveEvents(expected.size(), false, frameIds);
    ASSERT_EQ(received.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(received[i], expected[i]) << "event " << i;
    EXPECT_FALSE(Receive(300).has_value()) << "more records than the received words make";
    if (scatter)
        EXPECT_GT(Stream().PacketsReadInPlace(), 0u);
    else
        EXPECT_EQ(Stream().PacketsReadInPlace(), 0u);
    Stop();
}

INSTANTIATE_TEST_SUITE_P(StraightAndCopied, EvsDecodedWithoutResend, ::testing::Bool());

} // namespace
