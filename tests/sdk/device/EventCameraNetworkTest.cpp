// Event-camera acquisition through the device object against the camera
// simulator's event-camera mode in a test network: every output format with
// its buffer size and contents, trigger records read back, the stop and a
// second start, starts that fail without leaving buffers announced, the
// automatic buffer count, trigger reads and callbacks around a stop, and
// starts and stops refused from a node callback of a start or stop.
#include <gtest/gtest.h>

#include <GenApi/NodeCallback.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/GenApiCustom.h"
#include "Quarn/IImageCallback.h"
#include "sdk/DeadlockWatchdog.h"
#include "sdk/device/AcquisitionTestSupport.h"
#include "sdk/nodes/NodeTestSupport.h"
#include "sim/DeviceDescription.h"
#include "sim/Evt3Words.h"

namespace {

using namespace std::chrono_literals;
using acquisition_test::EventCameraConfig;
using acquisition_test::StartsWith;
using nodetest::Outcome;
using quarn::sim::CdEvent;
using quarn::sim::Evt3Scene;
using quarn::sim::TriggerRecord;
using Quarn::GetNodeValue;
namespace feature = quarn::sim::feature;

const char kSerial[] = "SIM00024";
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;
// 64 x 48 = 3072 bytes. The output formats' buffer sizes and the throughput cases are multiples of
// this value, so a change of the image size moves them too.
constexpr uint64_t kPayloadSize = uint64_t{kWidth} * kHeight; // Mono8
// The device reports 4 streams, so 3 is the last valid index, and the 4 in RefusalsChangeNothing
// is the first one past the end.
constexpr int kEventStream = 3;
constexpr uint64_t kBuffers = 8;
constexpr uint64_t kWait = 3000;
constexpr uint32_t kMono8 = 0x01080001;
constexpr uint32_t kBgr8 = 0x02180015;
constexpr uint32_t kXytp = 0x82804556;
constexpr uint16_t kWriteRegister = 0x0082;
constexpr uint16_t kAccessDenied = 0x8006;

// The start of the message of a trigger read while no trigger event is registered. The tests
// expect it before a start, after a failed start and after a stop. On a running stream without
// triggers the read ends in a TimeoutException instead, so the two states can be told apart.
const std::string kNoTriggerEvent = "InvalidArgumentException (GC_ERR_INVALID_HANDLE): Unable to get EVS trigger "
                                    "event, event handle is NULL (Device, GetNextEvsTriggerEvent; "
                                    "GenTL::EventGetEvsTrigger)";

// A decoded record takes 16 bytes: x at 0, y at 2, p at 4 and t at 8; bytes 6 and 7 are not read.
// The fields are copied out with memcpy because a byte pointer into a buffer promises no alignment
// for a 64-bit read.
CdEvent FromDecoded(const uint8_t* record)
{
    CdEvent e;
    std::memcpy(&e.x, record, 2);
    std::memcpy(&e.y, record + 2, 2);
    std::memcpy(&e.p, record + 4, 2);
    std::memcpy(&e.t, record + 8, 8);
    return e;
}

// An XYTP record is four floats in the order x, y, time, polarity. CdEvent takes p before t, which
// is why f[3] is passed ahead of f[2].
CdEvent FromXytp(const uint8_t* record)
{
    float f[4];
    std::memcpy(f, record, sizeof f);
    return {static_cast<uint16_t>(f[0]), static_cast<uint16_t>(f[1]), static_cast<uint16_t>(f[3]),
            static_cast<uint64_t>(f[2])};
}

// A test calls Open, starts the stream and then SendScene, which has the simulated camera send
// blocks and keeps a copy of them in m_sent. What the device delivers is compared with SentEvents
// and SentTriggers, which read that copy. The event source writes m_sent while the camera sends,
// so access to it goes through m_sentMutex.
class EventCameraNetworkTest : public testing::Test {
protected:
    void SetUp() override { QUARN_REQUIRE_TEST_NETWORK(); }

    // The event camera and the device over it, its stream set to the format.
    Quarn::Device& Open(const char* format, const char* bitDepth = "Bits8")
    {
        m_camera = &m_session.StartSimulator(0, EventCameraConfig(kSerial, kWidth, kHeight));
        m_session.OpenSystem();
        m_device = m_session.DiscoverAndCreate(kSerial);
        if (m_device == nullptr)
            throw std::runtime_error("the simulated camera did not open");
        // The format and bit depth are set before the tests start the stream, since they decide
        // the size and pixel format that the tests expect of the buffers.
        GenApi::INodeMap* stream = Device().GetTLStreamNodeMap(kEventStream);
        Quarn::SetNodeValue<Quarn::gcstring>(stream, "StreamEvsOutputFormat", format);
        Quarn::SetNodeValue<Quarn::gcstring>(stream, "StreamEvsBitDepth", bitDepth);
        Quarn::SetNodeValue<int64_t>(stream, "StreamEvsEventBufferPoolSize", 1); // megabytes
        return Device();
    }

    // Needs Open to have run, as m_device is null until then. The cast is to a reference, so a
    // device of another class raises std::bad_cast rather than yielding a null pointer.
    Quarn::Device& Device() { return dynamic_cast<Quarn::Device&>(*m_device); }

    // The camera sends `blocks` blocks of the scene; they are kept by block id.
    void SendScene(Evt3Scene& scene, uint32_t blocks)
    {
        // The source holds the scene by reference, so the scene must outlive the sending. The
        // block id is known just when the camera asks for a block; it is stamped into the triggers
        // here so that they compare equal to the records that the device returns.
        m_camera->Stream().SetEventSource([this, &scene](uint64_t blockId) {
            Evt3Scene::Block block = scene.Next();
            for (TriggerRecord& trigger : block.triggers)
                trigger.blockId = blockId;
            std::lock_guard lock(m_sentMutex);
            m_sent[blockId] = block;
            return block.bytes;
        });
        // A failed ASSERT leaves this function but not the test that called it, which is why the
        // callers wrap SendScene in ASSERT_NO_FATAL_FAILURE. They read m_sent right afterwards and
        // so count on the blocks having been asked for by the time SendFrames returns.
        ASSERT_TRUE(m_camera->Stream().SendFrames(blocks));
    }

    std::vector<CdEvent> SentEvents()
    {
        // The map is ordered by block id, so the events of block 1 come before those of block 2.
        // The tests compare by position and depend on that order.
        std::lock_guard lock(m_sentMutex);
        std::vector<CdEvent> all;
        for (const auto& [id, block] : m_sent)
            all.insert(all.end(), block.events.begin(), block.events.end());
        return all;
    }

    std::vector<TriggerRecord> SentTriggers()
    {
        std::lock_guard lock(m_sentMutex);
        std::vector<TriggerRecord> all;
        for (const auto& [id, block] : m_sent)
            all.insert(all.end(), block.triggers.begin(), block.triggers.end());
        return all;
    }

    std::vector<TriggerRecord> ReadTriggers(size_t count)
    {
        // A trigger that does not come within kWait raises an exception from the read, so the
        // result holds `count` records or the test fails. The values are put in the order of
        // TriggerRecord's fields: value, id, timestamp, block id.
        std::vector<TriggerRecord> read;
        for (size_t i = 0; i < count; ++i) {
            const Quarn::EvsTriggerData data = m_device->GetNextEvsTriggerEvent(kWait);
            read.push_back({data.value, data.id, data.timestamp, data.blockId});
        }
        return read;
    }

    // Takes and requeues buffers until none comes within a short wait; how many came.
    int DrainImages()
    {
        // The timeout is the normal way out. With three buffers waiting, the fourth GetImage
        // throws while images is 3, and 3 is returned. Other exceptions pass through to the test.
        for (int images = 0;; ++images) {
            try {
                m_device->RequeueBuffer(m_device->GetImage(300));
            } catch (const GenICam::TimeoutException&) {
                return images;
            }
        }
    }

    int64_t Announced() { return GetNodeValue<int64_t>(Device().GetTLStreamNodeMap(kEventStream), "StreamAnnouncedBufferCount"); }
    int64_t ParamsLocked() { return GetNodeValue<int64_t>(Device().GetNodeMap(), "TLParamsLocked"); }

    sdk_test::SdkNetworkSession m_session{"quarn-sdk-evs", 1};
    quarn::sim::CameraSimulator* m_camera = nullptr;
    Quarn::IDevice* m_device = nullptr;
    std::mutex m_sentMutex;
    std::map<uint64_t, Evt3Scene::Block> m_sent;
};

// One output format: its buffer size and pixel format, and how its buffers
// hold the events.
struct FormatCase {
    const char* format;
    const char* bitDepth;
    uint64_t bufferBytes;
    uint32_t pixelFormat;
    enum Content { kRawBlocks, kDecodedRecords, kXytpRecords, kFrame } content;
};

// GoogleTest finds this by the type's namespace and prints the case by name in its messages
// instead of as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.format << "/" << c.bitDepth;
}

class EventCameraFormats : public EventCameraNetworkTest, public testing::WithParamInterface<FormatCase> {
protected:
    // Events out of buffers of decoded or XYTP records until `count` came.
    std::vector<CdEvent> ReceiveEvents(size_t count, const FormatCase& c)
    {
        // Whole buffers are taken, so the result can hold more than `count` events; the caller
        // compares the sizes to notice surplus ones. If too few come, GetImage throws after its
        // wait and the loop ends.
        std::vector<CdEvent> events;
        while (events.size() < count) {
            Quarn::IImage* image = NextImage(c);
            // Just the filled part is read, in whole records: 40 filled bytes would give the
            // records at 0 and 16, and the last 8 bytes would be left out.
            for (size_t at = 0; at + 16 <= image->GetSizeFilled(); at += 16) {
                const uint8_t* record = image->GetData() + at;
                events.push_back(c.content == FormatCase::kXytpRecords ? FromXytp(record) : FromDecoded(record));
            }
            // Requeued after the events were copied out, because the record pointers lead into
            // this buffer and the stream may fill it again.
            m_device->RequeueBuffer(image);
        }
        return events;
    }

    Quarn::IImage* NextImage(const FormatCase& c)
    {
        Quarn::IImage* image = m_device->GetImage(kWait);
        // EXPECT rather than ASSERT, because an ASSERT needs a function that returns void. The
        // caller has to requeue the returned buffer.
        EXPECT_EQ(image->GetSizeOfBuffer(), c.bufferBytes);
        EXPECT_EQ(image->GetPixelFormat(), c.pixelFormat);
        return image;
    }
};

TEST_P(EventCameraFormats, DeliverTheScenesEventsAndTriggersUntilTheStreamStops)
{
    const FormatCase& c = GetParam();
    Quarn::Device& device = Open(c.format, c.bitDepth);
    // Enough buffers for every buffer of the scene: a decoder without one drops the rest of its block.
    constexpr uint64_t kSceneBuffers = 32;
    device.StartStream(kSceneBuffers);
    // The start is checked in three places: the buffers announced to the stream, the lock on the
    // device's parameters, and the camera's own register.
    EXPECT_EQ(Announced(), static_cast<int64_t>(kSceneBuffers));
    EXPECT_EQ(ParamsLocked(), 1);
    EXPECT_EQ(m_camera->Registers().Peek(feature::kAcquisitionActive), 1u);

    switch (c.content) {
    case FormatCase::kRawBlocks: {
        Evt3Scene scene(kWidth, kHeight, 300);
        ASSERT_NO_FATAL_FAILURE(SendScene(scene, 3));
        for (uint64_t block = 1; block <= 3; ++block) {
            Quarn::IImage* image = NextImage(c);
            // `sent` refers into m_sent, so the lock is held until the comparison is done. An
            // image with an unknown frame id would make operator[] insert an empty block, and its
            // data would then fail the comparison.
            std::lock_guard lock(m_sentMutex);
            const std::vector<uint8_t>& sent = m_sent[image->GetFrameId()].bytes;
            ASSERT_LE(sent.size(), kPayloadSize) << "the scene's blocks must fit the buffers";
            EXPECT_EQ(std::vector<uint8_t>(image->GetData(), image->GetData() + image->GetSizeFilled()), sent);
            m_device->RequeueBuffer(image);
        }
        // Raw blocks are not decoded: no trigger records come.
        EXPECT_TRUE(StartsWith(Outcome([&] { device.GetNextEvsTriggerEvent(0); }),
                               "TimeoutException (GC_ERR_TIMEOUT): Unable to get buffer data (Device, "
                               "GetNextEvsTriggerEvent; GenTL::EventGetEvsTrigger)"));
        break;
    }
    case FormatCase::kDecodedRecords:
    case FormatCase::kXytpRecords: {
        Evt3Scene scene(kWidth, kHeight, 500);
        ASSERT_NO_FATAL_FAILURE(SendScene(scene, 3));
        const std::vector<CdEvent> sent = SentEvents();
        const std::vector<CdEvent> received = ReceiveEvents(sent.size(), c);
        ASSERT_EQ(received.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            // The expected time takes the same way through a float as the record's: 16777216 stays
            // as it is, but 16777217 becomes 16777216. The 16-bit coordinates and the polarity fit
            // a float exactly and need no such step.
            CdEvent expected = sent[i];
            if (c.content == FormatCase::kXytpRecords) // a float keeps 24 significant bits of the time
                expected.t = static_cast<uint64_t>(static_cast<float>(expected.t));
            ASSERT_EQ(received[i], expected) << "event " << i;
        }
        break;
    }
    case FormatCase::kFrame: {
        // 100 us between rows: each block spans more than one frame period.
        Evt3Scene scene(kWidth, kHeight, 3000, 0x10000, 100);
        ASSERT_NO_FATAL_FAILURE(SendScene(scene, 3));
        Quarn::IImage* frame = NextImage(c);
        EXPECT_EQ(frame->GetWidth(), kWidth);
        EXPECT_EQ(frame->GetHeight(), kHeight);
        EXPECT_EQ(frame->GetSizeFilled(), c.bufferBytes);
        m_device->RequeueBuffer(frame);
        break;
    }
    }
    if (c.content != FormatCase::kRawBlocks) {
        const std::vector<TriggerRecord> triggers = SentTriggers();
        // Without this check a scene that has no triggers would compare two empty lists and pass.
        ASSERT_FALSE(triggers.empty());
        EXPECT_EQ(ReadTriggers(triggers.size()), triggers);
    }

    // The stop must undo what the start did. The trigger read now reports a missing event instead
    // of a timeout, which shows that the event was unregistered too.
    device.StopStream();
    EXPECT_EQ(Announced(), 0);
    EXPECT_EQ(ParamsLocked(), 0);
    EXPECT_EQ(m_camera->Registers().Peek(feature::kAcquisitionActive), 0u);
    EXPECT_TRUE(StartsWith(Outcome([&] { device.GetNextEvsTriggerEvent(0); }), kNoTriggerEvent));
}

// With 3072 bytes of payload, a decoded buffer has 6144 bytes, or 384 records of 16 bytes; an XYTP
// buffer has 49152 bytes, one record for each pixel; a frame has one byte per pixel at Bits8 and
// three, 9216 in total, at Bits24.
INSTANTIATE_TEST_SUITE_P(
    OutputFormats, EventCameraFormats,
    testing::Values(FormatCase{"RawFrameEncoded", "Bits8", kPayloadSize, kMono8, FormatCase::kRawBlocks},
                    FormatCase{"RawFrameDecoded", "Bits8", 2 * kPayloadSize, kMono8, FormatCase::kDecodedRecords},
                    FormatCase{"XYTPFrame", "Bits24", 16 * kPayloadSize, kXytp, FormatCase::kXytpRecords},
                    FormatCase{"CDFrame", "Bits8", kPayloadSize, kMono8, FormatCase::kFrame},
                    FormatCase{"CDFrame", "Bits24", 3 * kPayloadSize, kBgr8, FormatCase::kFrame}),
    [](const testing::TestParamInfo<FormatCase>& info) {
        // The bit depth is part of the name because CDFrame occurs twice and test names must
        // differ: CDFrameBits8 and CDFrameBits24.
        return std::string(info.param.format) + info.param.bitDepth;
    });

// A start that fails leaves no buffer announced and no event registered; the
// next start registers both events again, a start on the running stream is
// refused without harm to it, and a start after a stop works like the first.
TEST_F(EventCameraNetworkTest, FailedStartsLeaveNothingBehindAndLaterStartsWork)
{
    Quarn::Device& device = Open("RawFrameDecoded");
    // The fault is meant for a single register write. It must be used up by this start, since the
    // next one has to succeed without the faults being cleared.
    m_camera->Faults().RespondWithStatus(kAccessDenied, 1, kWriteRegister);
    EXPECT_TRUE(StartsWith(Outcome([&] { device.StartStream(kBuffers); }),
                           "AccessException (GC_ERR_ACCESS_DENIED): Unable to start acquisition (Device, "
                           "StartStreamEVS; GenTL::DSStartAcquisition); "));
    // The error came from DSStartAcquisition, a step after the announcing of the buffers, so a
    // count of 0 means that the failed start took them back.
    EXPECT_EQ(Announced(), 0);
    EXPECT_EQ(ParamsLocked(), 0);
    EXPECT_TRUE(StartsWith(Outcome([&] { device.GetNextEvsTriggerEvent(0); }), kNoTriggerEvent));

    // Two small blocks, the second with a trigger: the trigger and the buffers arrive.
    const auto receiveScene = [&] {
        Evt3Scene scene(kWidth, kHeight, 100);
        ASSERT_NO_FATAL_FAILURE(SendScene(scene, 2));
        const std::vector<TriggerRecord> triggers = SentTriggers();
        ASSERT_EQ(triggers.size(), 1u);
        EXPECT_EQ(ReadTriggers(1), triggers);
        // At least two, not exactly two: a block may be spread over more than one buffer.
        EXPECT_GE(DrainImages(), 2);
        // Emptied for the next round, whose count of one trigger would otherwise include this
        // round's trigger.
        std::lock_guard lock(m_sentMutex);
        m_sent.clear();
    };
    device.StartStream(kBuffers);
    EXPECT_EQ(Announced(), static_cast<int64_t>(kBuffers));
    ASSERT_NO_FATAL_FAILURE(receiveScene());

    // Asks for 2 buffers while 8 are announced, so that a changed count would show: the 8 expected
    // below is neither 2 nor 10. The scene received after it shows that the running stream still
    // delivers.
    const std::string refusal = Outcome([&] { device.StartStream(2); });
    EXPECT_TRUE(StartsWith(refusal, "RuntimeException (GC_ERR_BUSY): Unable to prepare internal buffer (Device, "
                                    "StartStreamEVS; GenTL::DSAllocAndAnnounceBuffer); "));
    EXPECT_NE(refusal.find("acquisition engine is already grabbing"), std::string::npos) << refusal;
    EXPECT_EQ(Announced(), static_cast<int64_t>(kBuffers));
    ASSERT_NO_FATAL_FAILURE(receiveScene());

    device.StopStream();
    EXPECT_EQ(Announced(), 0);
    device.StartStream(2);
    EXPECT_EQ(Announced(), 2);
    ASSERT_NO_FATAL_FAILURE(receiveScene());
    device.StopStream();
}

TEST_F(EventCameraNetworkTest, RefusalsChangeNothing)
{
    Quarn::Device& device = Open("RawFrameDecoded");
    // Each refused call has one wrong argument and a valid one otherwise, so the message shows
    // which check refused it. The checks at the end show that no event, buffer or parameter lock
    // was left behind.
    EXPECT_EQ(Outcome([&] { device.StartStreamEVS(kEventStream, 0); }),
              "InvalidArgumentException: Number of acquisition buffers must be 1 or greater (Device, "
              "StartStreamEVS)");
    EXPECT_EQ(Outcome([&] { device.StartStreamEVS(4, kBuffers); }),
              "OutOfRangeException: Stream index 4 names no stream of the device (4 streams) (Device, "
              "StartStreamEVS)");
    EXPECT_EQ(Outcome([&] { device.StopStreamEVS(-1); }),
              "OutOfRangeException: Stream index -1 names no stream of the device (4 streams) (Device, "
              "StopStreamEVS)");
    EXPECT_TRUE(StartsWith(Outcome([&] { device.GetNextEvsTriggerEvent(0); }), kNoTriggerEvent));
    EXPECT_EQ(Announced(), 0);
    EXPECT_EQ(ParamsLocked(), 0);
}

// The automatic count: the buffers the camera's throughput fills in a second, 10 to 1000 of them.
TEST_F(EventCameraNetworkTest, TheAutomaticCountFollowsTheThroughputWithinItsLimits)
{
    Quarn::Device& device = Open("RawFrameEncoded");
    // The buffer size here is one payload, 3072 bytes. 367104 bytes per second fill 119.5 buffers,
    // rounded down to 119; 15360 fill 5, raised to 10; 3072000 fill exactly 1000; 4000000000 would
    // fill over a million, cut to 1000. The last value also exceeds a signed 32-bit integer.
    const struct {
        uint32_t bytesPerSecond;
        int64_t buffers;
    } cases[] = {{static_cast<uint32_t>(kPayloadSize * 1195 / 10), 119},
                 {static_cast<uint32_t>(kPayloadSize * 5), 10},
                 {static_cast<uint32_t>(kPayloadSize * 1000), 1000},
                 {4'000'000'000u, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytesPerSecond);
        m_camera->Registers().Poke(acquisition_test::kMaxThroughputAt, c.bytesPerSecond);
        // 0xFFFFFFFF asks for the automatic count. The throughput is poked before the start, which
        // derives the count from it.
        device.StartStream(0xFFFFFFFF);
        EXPECT_EQ(Announced(), c.buffers);
        device.StopStream();
    }
}

class CountingCallback : public Quarn::IImageCallback {
public:
    void OnImage(Quarn::IImage*) override { ++m_images; }
    int Images() const { return m_images; }

private:
    // Atomic because the image-callback thread counts while the test's thread polls Images().
    std::atomic<int> m_images{0};
};

// The image-callback thread serves the event stream, and a stop ends a
// trigger read that waits without a time limit.
TEST_F(EventCameraNetworkTest, CallbacksRunAndTheStopEndsAWaitingTriggerRead)
{
    Quarn::Device& device = Open("RawFrameDecoded");
    CountingCallback callback;
    device.RegisterImageCallback(&callback);
    device.StartStream(kBuffers);
    Evt3Scene scene(kWidth, kHeight, 300);
    ASSERT_NO_FATAL_FAILURE(SendScene(scene, 2));
    EXPECT_TRUE(sdk_test::WaitUntil([&] { return callback.Images() >= 2; }, 3s));

    // The triggers sent so far are read first. One left over would satisfy the unlimited read
    // below, which would then return instead of waiting for the stop.
    const size_t triggers = SentTriggers().size();
    ASSERT_NO_FATAL_FAILURE(ReadTriggers(triggers));
    std::string waitingRead;
    std::thread reader([&] { waitingRead = Outcome([&] { device.GetNextEvsTriggerEvent(GENTL_INFINITE); }); });
    // Gives the reader time to enter its wait. A read that began after the stop would find no
    // registered event and fail with a different error. The join below orders the write of
    // waitingRead before its check.
    std::this_thread::sleep_for(50ms);
    device.StopStream();
    reader.join();
    EXPECT_TRUE(StartsWith(waitingRead, "RuntimeException (GC_ERR_ABORT)")) << waitingRead;
    EXPECT_EQ(Announced(), 0);
    // The callback is a local object, so it is deregistered before it goes out of scope.
    device.DeregisterImageCallback(&callback);
}

// A node callback that the event-camera stream's start or stop fires on
// TLParamsLocked and that stops or starts the same device: refused at once,
// and the start or stop under way completes.
TEST_F(EventCameraNetworkTest, StartsAndStopsFromACallbackOfTheStartOrStopAreRefused)
{
    Quarn::Device& device = Open("RawFrameDecoded");
    std::atomic<bool> armed{false};
    std::string inner = "not called";
    const GenApi::CallbackHandleType watch =
        GenApi::Register(device.GetNodeMap()->GetNode("TLParamsLocked"), [&](GenApi::INode*) {
            // Disarmed before the inner call, so one arming leads to one attempt, and a further
            // firing of the node, even from within that attempt, returns here.
            if (!armed.exchange(false))
                return;
            // The node's value tells which call is under way: it is 1 when a start fires the
            // callback, which then tries a stop, and 0 when a stop does, which then tries a start.
            inner = Outcome([&] { ParamsLocked() == 1 ? device.StopStream() : device.StartStream(kBuffers); });
        });
    const std::string refusal =
        "LogicalErrorException: Streams cannot be started or stopped from inside a callback that the device's ";
    {
        // A call that waited for its own thread would hang, so the watchdog covers this block and
        // fails the test after 20 seconds.
        sdk_test::DeadlockWatchdog watchdog("an event camera's start and stop with a callback calling back", 20s);
        armed = true;
        device.StartStream(kBuffers);
        EXPECT_EQ(inner, refusal + "StartStream fires: the call would wait for that StartStream, which is under "
                                   "way on this thread (Device, StopStream)");
        EXPECT_EQ(Announced(), static_cast<int64_t>(kBuffers));
        // Reset so that a stop that fires no callback shows up as "not called" and not as the
        // refusal left from the start.
        inner = "not called";
        armed = true;
        device.StopStream();
        EXPECT_EQ(inner, refusal + "StopStream fires: the call would wait for that StopStream, which is under way "
                                   "on this thread (Device, StartStream)");
        EXPECT_EQ(Announced(), 0);
    }
    // From here on the node calls nothing back; the plain start, scene and stop show that the
    // refused calls left the device usable.
    GenApi::Deregister(watch);
    device.StartStream(2);
    Evt3Scene scene(kWidth, kHeight, 100);
    ASSERT_NO_FATAL_FAILURE(SendScene(scene, 2));
    EXPECT_GE(DrainImages(), 2);
    device.StopStream();
}

} // namespace
