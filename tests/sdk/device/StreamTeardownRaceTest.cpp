// Racing pairs around a device's stream tear-down: one thread inside the
// device's API (image waits, requeues, reads of an image's chunks and pixels,
// camera-event waits, leader waits) while
// the main thread stops and starts the stream or turns camera events off and
// on. Each pair runs a bounded number of rounds under a watchdog: the
// tear-down never fails, and the thread inside meets only the outcomes that a
// tear-down may give it. Then images held by two worker threads, which read
// their values or convert them while the main thread stops their stream, and
// buffers of the event camera's outputs and of an image stream whose values
// are first read across their stream's stop.
#include <gtest/gtest.h>

#include <GenApi/NodeCallback.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/ImageFactory.h"
#include "Quarn/PixelFormat.h"
#include "sdk/DeadlockWatchdog.h"
#include "sdk/buffer/Buffer.h"
#include "sdk/device/AcquisitionTestSupport.h"
#include "sdk/nodes/NodeTestSupport.h"
#include "sim/Evt3Words.h"
#include "sim/MessageChannel.h"

namespace {

using namespace acquisition_test;
using namespace std::chrono_literals;
using nodetest::Outcome;
using sdk_test::WaitUntil;

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer reports the unguarded accesses on their first meeting; its
// build runs several times slower.
constexpr int kRoundDivisor = 4;
#else
constexpr int kRoundDivisor = 1;
#endif
// No pair runs longer than this, whatever its round count.
constexpr auto kRaceTime = 4s;

// Messages start with the exception class, the code and what failed.
const char kNoEvent[] = "InvalidArgumentException (GC_ERR_INVALID_HANDLE): Unable to get buffer data, event handle";
const char kImageTimeout[] = "TimeoutException (GC_ERR_TIMEOUT): Unable to get buffer data";
const char kImageWaitEnded[] = "RuntimeException (GC_ERR_ABORT): Unable to get buffer data";
const char kStaleImage[] = "LogicalErrorException: The buffer's stream was stopped after the buffer was delivered";
const char kStaleData[] = "InvalidArgumentException (GC_ERR_INVALID_HANDLE): The buffer's stream was stopped after "
                          "the buffer was delivered";
const char kStaleValue[] = "InvalidArgumentException (GC_ERR_INVALID_HANDLE): Unable to get buffer information";
const char kEventTimeout[] = "TimeoutException (GC_ERR_TIMEOUT): Unable to get event data";
const char kEventWaitEnded[] = "RuntimeException (GC_ERR_ABORT): Unable to get event data";
const char kEventsOff[] = "LogicalErrorException: Failure waiting on event because device events not initialized";
const char kLeaderTimeout[] = "TimeoutException (GC_ERR_TIMEOUT): Wait for next leader failed";
const char kLeaderWaitEnded[] = "RuntimeException (GC_ERR_ABORT): Wait for next leader failed";

// The test's camera event (id 9001) and the node that shows its timestamp.
const std::string kEventFeatures =
    "<Port Name=\"EventTestPort\"><EventID>9001</EventID></Port>"
    "<IntReg Name=\"EventTestTimestamp\"><Address>8</Address><Length>8</Length><AccessMode>RO</AccessMode>"
    "<pPort>EventTestPort</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>"
    "</IntReg>";

// A camera event message with one event of the test's own id.
quarn::sim::EventMessage CameraEvent(uint64_t timestamp)
{
    quarn::sim::EventMessage message;
    message.events.push_back({0x9001, 0xFFFF, 1, timestamp});
    return message;
}

// Gives an image back, or releases it when its stream stopped since it came.
void GiveBack(Quarn::IDevice& device, Quarn::IImage* image) noexcept
{
    try {
        device.RequeueBuffer(image);
    } catch (...) {
        delete image;
    }
}

// Takes an image, uses it and gives it back; an image whose stream stopped in
// between is refused and released by its holder.
void TakeAndRequeue(Quarn::IDevice& device, uint64_t timeout,
                    const std::function<void(Quarn::IImage*)>& use = nullptr)
{
    Quarn::IImage* image = device.GetImage(timeout);
    try {
        if (use)
            use(image);
    } catch (...) {
        GiveBack(device, image);
        throw;
    }
    try {
        device.RequeueBuffer(image);
    } catch (...) {
        delete image;
        throw;
    }
}

// Reads a complete image's frame-id chunk and checks its CRC, which reads the
// pixels: a stop on another thread either waits for the reads or refuses them.
void ReadChunksAndCrc(Quarn::IImage* image)
{
    const uint64_t frameId = image->GetFrameId();
    if (image->IsIncomplete())
        return;
    GenApi::CIntegerPtr frameIdChunk = image->AsChunkData()->GetChunk("ChunkFrameID");
    try {
        EXPECT_EQ(frameIdChunk->GetValue(), static_cast<int64_t>(frameId));
    } catch (const GenICam::AccessException&) {
        // A chunk node stops reading only once the stop has ended the buffer's delivery.
        image->GetData();
        ADD_FAILURE() << "a chunk node stopped reading a buffer that was still delivered";
        throw;
    }
    EXPECT_TRUE(image->VerifyCRC());
}

void StopAndStart(Quarn::IDevice& device)
{
    device.StopStream();
    device.StartStream(kBuffers);
}

void EventsOffAndOn(Quarn::IDevice& device)
{
    device.DeinitializeEvents();
    device.InitializeEvents();
}

struct RacingPair {
    const char* name;
    // One pass of the thread inside the API.
    std::function<void(Quarn::IDevice&)> inside;
    // One round of the tear-down on the main thread; it must not fail.
    std::function<void(Quarn::IDevice&)> tearDown;
    // How a pass may end besides "ok"; a pass that must not succeed has okAllowed false.
    std::vector<std::string> endings;
    bool okAllowed;
    // Frames per second the camera sends while it acquires, of the payload
    // type; camera events are sent throughout when eventsSent.
    double frameRate;
    uint16_t payloadType;
    bool eventsSent;
    int rounds;
};

void PrintTo(const RacingPair& pair, std::ostream* os)
{
    *os << pair.name;
}

// A GetImage and requeue loop that polls (timeout 0) or waits, against stream
// stops and starts while the camera sends.
RacingPair ImageLoop(const char* name, uint64_t timeout)
{
    return {name,
            [timeout](Quarn::IDevice& device) { TakeAndRequeue(device, timeout); },
            StopAndStart,
            {kNoEvent, kImageTimeout, kImageWaitEnded, kStaleImage},
            true,
            2000.0,
            kImage,
            false,
            400};
}

const RacingPair kRacingPairs[] = {
    ImageLoop("PollingImageLoopAgainstStreamStopAndStart", 0),
    ImageLoop("WaitingImageLoopAgainstStreamStopAndStart", 20),
    {"CameraEventWaitsAgainstEventsOffAndOn",
     [](Quarn::IDevice& device) { device.WaitOnEvent(20); },
     EventsOffAndOn,
     {kEventTimeout, kEventWaitEnded, kEventsOff},
     true,
     0.0,
     kImage,
     true,
     400},
    // The reads of an image's buffer meet the stop that frees it.
    {"ChunkAndCrcReadsAgainstStreamStopAndStart",
     [](Quarn::IDevice& device) { TakeAndRequeue(device, 20, ReadChunksAndCrc); },
     StopAndStart,
     {kNoEvent, kImageTimeout, kImageWaitEnded, kStaleImage, kStaleData, kStaleValue},
     true,
     2000.0,
     kImageExtendedChunk,
     false,
     400},
    // No frame is sent: no wait may end as though a leader had come.
    {"LeaderWaitsAgainstStreamStopAndStart",
     [](Quarn::IDevice& device) { device.WaitForNextLeader(1000); },
     StopAndStart,
     {kLeaderTimeout, kLeaderWaitEnded},
     false,
     0.0,
     kImage,
     false,
     30},
};

// Counts how passes ended, by the start of their message.
class Endings {
public:
    explicit Endings(const RacingPair& pair) : m_pair(pair) {}

    void Add(const std::string& outcome)
    {
        std::string kind = outcome;
        for (const std::string& ending : m_pair.endings)
            if (outcome.rfind(ending, 0) == 0)
                kind = ending;
        std::lock_guard lock(m_mutex);
        ++m_counts[kind];
    }

    // Endings that the pair does not allow, with their counts.
    std::map<std::string, int> Unexpected()
    {
        std::lock_guard lock(m_mutex);
        std::map<std::string, int> unexpected;
        for (const auto& [kind, count] : m_counts) {
            const bool allowed = (kind == "ok" && m_pair.okAllowed) ||
                                 std::find(m_pair.endings.begin(), m_pair.endings.end(), kind) != m_pair.endings.end();
            if (!allowed)
                unexpected[kind] = count;
        }
        return unexpected;
    }

    int Count(const std::string& kind)
    {
        std::lock_guard lock(m_mutex);
        return m_counts[kind];
    }

    std::string Summary()
    {
        std::lock_guard lock(m_mutex);
        std::string text;
        for (const auto& [kind, count] : m_counts)
            text += "  " + std::to_string(count) + " x " + kind + "\n";
        return text;
    }

private:
    const RacingPair& m_pair;
    std::mutex m_mutex;
    std::map<std::string, int> m_counts;
};

class StreamTeardownRace : public AcquisitionNetworkTest, public testing::WithParamInterface<RacingPair> {};

TEST_P(StreamTeardownRace, EndsOnlyAsATearDownMayEndIt)
{
    const RacingPair& pair = GetParam();
    Quarn::Device& device = Open(pair.eventsSent ? kEventFeatures : std::string(), pair.frameRate);
    m_camera->Stream().SetPayloadType(pair.payloadType);
    device.StartStream(kBuffers);
    if (pair.eventsSent)
        device.InitializeEvents();
    Endings endings(pair);
    int round = 0;
    {
        sdk_test::DeadlockWatchdog watchdog(pair.name, 60s);
        std::atomic<bool> racing{true};
        std::thread inside([&] {
            while (racing)
                endings.Add(Outcome([&] { pair.inside(device); }));
        });
        std::thread events([&] {
            for (uint64_t sent = 1; racing && pair.eventsSent; ++sent) {
                m_camera->Messages().Send(CameraEvent(sent));
                std::this_thread::sleep_for(1ms);
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + kRaceTime;
        for (; round < pair.rounds / kRoundDivisor && std::chrono::steady_clock::now() < deadline; ++round) {
            const std::string outcome = Outcome([&] { pair.tearDown(device); });
            if (outcome != "ok") {
                ADD_FAILURE() << "round " << round << ": " << outcome;
                break;
            }
            // The thread inside gets a moment of the running stream or events.
            std::this_thread::sleep_for(std::chrono::microseconds(500 + 300 * (round % 7)));
        }
        racing = false;
        inside.join();
        events.join();
    }
    std::printf("%d rounds; the thread inside ended:\n%s", round, endings.Summary().c_str());
    EXPECT_TRUE(endings.Unexpected().empty()) << endings.Summary();
    if (pair.okAllowed) {
        EXPECT_GT(endings.Count("ok"), 0) << "the race never reached a successful pass";
    }

    // Afterwards everything works as before the race.
    if (pair.eventsSent) {
        ASSERT_TRUE(m_camera->Messages().Send(CameraEvent(0x1234)).has_value());
        bool delivered = false;
        for (int i = 0; i < 200 && !delivered; ++i) {
            device.WaitOnEvent(2000); // earlier messages may still wait in the queue
            delivered = Quarn::GetNodeValue<int64_t>(device.GetNodeMap(), "EventTestTimestamp") == 0x1234;
        }
        EXPECT_TRUE(delivered);
        device.DeinitializeEvents();
    }
    device.StopStream();
    EXPECT_EQ(Announced(), 0);
    EXPECT_EQ(m_camera->Registers().Peek(feature::kAcquisitionActive), 0u);
    // A stop leaves no leader behind for a later wait.
    EXPECT_EQ(Outcome([&] { device.WaitForNextLeader(0); }).rfind(kLeaderTimeout, 0), 0u);
    device.StartStream(kBuffers);
    if (pair.frameRate == 0.0) {
        ASSERT_NO_FATAL_FAILURE(Send(1));
    }
    Quarn::IImage* image = device.GetImage(kWait);
    EXPECT_TRUE(HasSimulatorPixels(image));
    device.RequeueBuffer(image);
}

INSTANTIATE_TEST_SUITE_P(Pairs, StreamTeardownRace, testing::ValuesIn(kRacingPairs),
                         [](const testing::TestParamInfo<RacingPair>& info) { return info.param.name; });

// An image requeued while the stop ends the stream's delivery. The stop takes
// the newest chunk data away from the camera node map just before that end; a
// node callback on a chunk feature, which this fires on the stopping thread,
// lets the image's holder requeue at that moment. The stop still revokes
// every buffer and stops the camera; the late requeue is refused.
TEST_F(AcquisitionNetworkTest, RequeuesWhileTheStopEndsDeliveryNeverFailTheStop)
{
    Quarn::Device& device = Open();
    const std::thread::id stopper = std::this_thread::get_id();
    std::atomic<bool> stopping{false};
    std::atomic<bool> requeueNow{false};
    const GenApi::CallbackHandleType chunkWatch =
        GenApi::Register(device.GetNodeMap()->GetNode("ChunkFrameID"), [&](GenApi::INode*) {
            if (std::this_thread::get_id() != stopper || !stopping.exchange(false))
                return;
            requeueNow = true;
            std::this_thread::sleep_for(20ms); // the holder comes now
        });
    std::map<std::string, int> requeues;
    sdk_test::DeadlockWatchdog watchdog("requeues racing the stop", 60s);
    for (int round = 0; round < 32 / kRoundDivisor; ++round) {
        device.StartStream(kBuffers);
        ASSERT_NO_FATAL_FAILURE(Send(1, kImageExtendedChunk));
        Quarn::IImage* held = device.GetImage(kWait);
        std::string requeue;
        std::thread holder([&] {
            if (!WaitUntil([&] { return requeueNow.load(); }, 5s)) {
                requeue = "the stop fired no chunk callback";
                delete held;
                return;
            }
            requeue = Outcome([&] { device.RequeueBuffer(held); });
            if (requeue != "ok")
                delete held;
        });
        stopping = true;
        const std::string stop = Outcome([&] { device.StopStream(); });
        holder.join();
        requeueNow = false;
        ++requeues[requeue.substr(0, 90)];
        EXPECT_EQ(stop, "ok") << "round " << round << ", the requeue: " << requeue;
        if (stop != "ok") {
            device.StopStream(); // finishes the failed stop
            break;
        }
        EXPECT_EQ(Announced(), 0);
        EXPECT_EQ(m_camera->Registers().Peek(feature::kAcquisitionActive), 0u);
    }
    GenApi::Deregister(chunkWatch);
    for (const auto& [requeue, count] : requeues) {
        std::printf("%d x %s\n", count, requeue.c_str());
        EXPECT_EQ(requeue.rfind(kStaleImage, 0), 0u) << count << " requeues";
    }
}

// What a worker thread does with each image it holds.
struct HeldImageWork {
    const char* name;
    std::function<void(Quarn::IImage*)> use;
    // The camera's image size: a conversion of a large image lasts long
    // enough to meet the stop's free of its buffer.
    int64_t width;
    int64_t height;
    int rounds;
};

void PrintTo(const HeldImageWork& work, std::ostream* os)
{
    *os << work.name;
}

// Every value of an image, none of which the image has asked the producer for before.
void ReadEveryValue(Quarn::IImage* image)
{
    image->GetWidth();
    image->GetHeight();
    image->GetOffsetX();
    image->GetOffsetY();
    image->GetPaddingX();
    image->GetPaddingY();
    image->GetPixelFormat();
    image->GetPixelEndianness();
    image->GetTimestamp();
    image->GetFrameId();
    image->GetSizeFilled();
    image->GetPayloadSize();
    image->GetSizeOfBuffer();
    image->GetPayloadType();
    image->HasImageData();
    image->HasChunkData();
    image->IsIncomplete();
    image->DataLargerThanBuffer();
}

void ConvertToRgb(Quarn::IImage* image)
{
    Quarn::ImageFactory::Destroy(Quarn::ImageFactory::Convert(image, Quarn::RGB8, Quarn::BayerAlgorithmCfa));
}

const HeldImageWork kHeldImageWork[] = {
    {"ValuesNotReadBefore", ReadEveryValue, kWidth, kHeight, 8},
    {"Conversions", ConvertToRgb, 640, 480, 3},
};

class HeldImagesAgainstAStop : public AcquisitionNetworkTest, public testing::WithParamInterface<HeldImageWork> {};

// 30 images of a 32-buffer stream, taken and not yet asked anything, split
// between two workers that use them while the main thread stops the stream.
// The workers start when the stop unlocks the camera's transport parameters,
// just before it ends the delivery and frees the buffers; the stop goes on
// once each worker has used one image. Each use either completes on the
// buffer, which the stop waits for, or is refused as a use of a buffer whose
// stream stopped; none reaches a freed buffer or the producer's answer for a
// revoked handle.
TEST_P(HeldImagesAgainstAStop, EachUseCompletesOrIsRefused)
{
    const HeldImageWork& work = GetParam();
    constexpr uint64_t kStreamBuffers = 32;
    constexpr size_t kHeld = 30;
    Quarn::Device& device = Open();
    Quarn::SetNodeValue<int64_t>(device.GetNodeMap(), "Width", work.width);
    Quarn::SetNodeValue<int64_t>(device.GetNodeMap(), "Height", work.height);
    std::atomic<bool> stopping{false};
    std::atomic<bool> go{false};
    std::atomic<int> workersUnderWay{0};
    const GenApi::CallbackHandleType release =
        GenApi::Register(device.GetNodeMap()->GetNode("TLParamsLocked"), [&](GenApi::INode*) {
            if (!stopping.exchange(false))
                return;
            go = true;
            const auto limit = std::chrono::steady_clock::now() + 5s;
            while (workersUnderWay.load() < 2 && std::chrono::steady_clock::now() < limit)
                std::this_thread::yield();
        });
    std::mutex outcomesMutex;
    std::map<std::string, int> outcomes;
    sdk_test::DeadlockWatchdog watchdog(work.name, 60s);
    const auto deadline = std::chrono::steady_clock::now() + kRaceTime;
    const int rounds = std::max(1, work.rounds / kRoundDivisor);
    for (int round = 0; round < rounds && std::chrono::steady_clock::now() < deadline; ++round) {
        device.StartStream(kStreamBuffers);
        ASSERT_NO_FATAL_FAILURE(Send(kHeld, kImage, 500.0));
        std::vector<Quarn::IImage*> held;
        for (size_t i = 0; i < kHeld; ++i)
            held.push_back(device.GetImage(kWait));
        go = false;
        workersUnderWay = 0;
        const auto worker = [&](size_t first, size_t end) {
            while (!go)
                std::this_thread::yield();
            for (size_t i = first; i < end; ++i) {
                const std::string outcome = Outcome([&] { work.use(held[i]); });
                if (i == first)
                    ++workersUnderWay;
                std::lock_guard lock(outcomesMutex);
                ++outcomes[outcome.substr(0, std::string(kStaleData).size())];
            }
        };
        std::thread first(worker, 0, kHeld / 2);
        std::thread second(worker, kHeld / 2, kHeld);
        stopping = true;
        const std::string stop = Outcome([&] { device.StopStream(); });
        go = true; // also when the stop failed before it unlocked the parameters
        first.join();
        second.join();
        for (Quarn::IImage* image : held)
            delete image;
        ASSERT_EQ(stop, "ok") << "round " << round;
        EXPECT_EQ(Announced(), 0);
    }
    GenApi::Deregister(release);
    std::string summary;
    int others = 0;
    for (const auto& [outcome, count] : outcomes) {
        summary += "  " + std::to_string(count) + " x " + outcome + "\n";
        if (outcome != "ok" && outcome != kStaleData)
            others += count;
    }
    std::printf("the workers' uses ended:\n%s", summary.c_str());
    EXPECT_EQ(others, 0) << summary;
    EXPECT_GT(outcomes["ok"], 0) << summary;
    EXPECT_GT(outcomes[kStaleData], 0) << "no use met the stop\n" << summary;
}

INSTANTIATE_TEST_SUITE_P(Work, HeldImagesAgainstAStop, testing::ValuesIn(kHeldImageWork),
                         [](const testing::TestParamInfo<HeldImageWork>& info) { return info.param.name; });

// A stream whose delivered buffers are held across its stop: the event
// camera's stream in one of its output formats, or (without a format) the
// image camera's UDP stream.
struct HeldBufferStream {
    const char* name;
    const char* evsFormat;
};

void PrintTo(const HeldBufferStream& stream, std::ostream* os)
{
    *os << stream.name;
}

// A value that a held buffer is asked for the first time, and the command
// with which the producer answers it for the buffer's handle.
struct HeldValue {
    const char* name;
    int32_t command;
    uint64_t (*read)(Quarn::IBuffer*);
};

const HeldValue kHeldValues[] = {
    {"frame id", GenTL::BUFFER_INFO_FRAMEID, [](Quarn::IBuffer* b) -> uint64_t { return b->GetFrameId(); }},
    {"size filled", GenTL::BUFFER_INFO_SIZE_FILLED, [](Quarn::IBuffer* b) -> uint64_t { return b->GetSizeFilled(); }},
    {"payload type", GenTL::BUFFER_INFO_PAYLOADTYPE,
     [](Quarn::IBuffer* b) -> uint64_t { return b->GetPayloadType(); }},
    {"width", GenTL::BUFFER_INFO_WIDTH, [](Quarn::IBuffer* b) -> uint64_t { return b->AsImage()->GetWidth(); }},
};
constexpr size_t kValueKinds = std::size(kHeldValues);

// When the buffers are first read, counted from the moment the stop begins:
// the held values from the start to well past the end of any stop here.
constexpr std::chrono::microseconds kReadDelays[] = {0us, 250us, 500us, 1ms,  2ms,   4ms,
                                                     8ms, 16ms,  32ms,  64ms, 128ms, 256ms};

// One held buffer and its value: what the producer answered before the stop,
// and what the buffer answered on its first read and on the read after the stop.
struct HeldRead {
    Quarn::IBuffer* buffer = nullptr;
    const HeldValue* value = nullptr;
    std::string truth;
    std::string first;
    std::string again;
    std::string when; // of the first read
};

class HeldBuffersAgainstAStop : public AcquisitionNetworkTest, public testing::WithParamInterface<HeldBufferStream> {
protected:
    static constexpr uint64_t kStreamBuffers = 24;
    static constexpr int kEventCameraStream = 3;

    // The camera of the stream, started with kStreamBuffers buffers.
    Quarn::Device& OpenAndStart(const HeldBufferStream& stream)
    {
        if (stream.evsFormat == nullptr) {
            Quarn::Device& device = Open();
            device.StartStream(kStreamBuffers);
            return device;
        }
        Quarn::Device& device = OpenCamera(EventCameraConfig(kSerial, kWidth, kHeight));
        GenApi::INodeMap* streamMap = device.GetTLStreamNodeMap(kEventCameraStream);
        Quarn::SetNodeValue<Quarn::gcstring>(streamMap, "StreamEvsOutputFormat", stream.evsFormat);
        Quarn::SetNodeValue<int64_t>(streamMap, "StreamEvsEventBufferPoolSize", 1); // megabytes
        // A frame per millisecond of event time, as much as a row of the scene below spans.
        Quarn::SetNodeValue<double>(streamMap, "StreamFrameGeneratorFPS", 1000.0);
        device.StartStream(kStreamBuffers);
        return device;
    }

    // Has the camera send `count` frames or blocks, which fill at least as many buffers.
    void SendFor(const HeldBufferStream& stream, uint32_t count)
    {
        if (stream.evsFormat == nullptr) {
            ASSERT_NO_FATAL_FAILURE(Send(count, kImage, 500.0));
            return;
        }
        // Blocks of some eight rows, a millisecond of event time apart: each
        // fits the smallest buffer (a raw block) and renders several frames.
        quarn::sim::Evt3Scene scene(kWidth, kHeight, 60, 0x10000, 1000);
        m_camera->Stream().SetEventSource([&scene](uint64_t) { return scene.Next().bytes; });
        ASSERT_TRUE(m_camera->Stream().SendFrames(count, 500.0));
        m_camera->Stream().SetEventSource(nullptr);
    }

    // What the producer answers for the buffer's value, asked past the SDK object.
    std::string ProducerAnswer(Quarn::IBuffer* buffer, const HeldValue& value)
    {
        Quarn::TLDataStream* stream = Concrete().GetStreamInfo(Stream())->GetTLDataStream();
        uint64_t answer = 0;
        size_t size = sizeof answer;
        int32_t type = 0;
        void* handle = dynamic_cast<Quarn::Buffer&>(*buffer).GetBufferHandle();
        if (stream->GetBufferInfo(handle, value.command, &type, &answer, &size) != 0)
            return "refused by the producer";
        return std::to_string(answer);
    }

    int Stream() { return GetParam().evsFormat == nullptr ? 0 : kEventCameraStream; }
};

// The value the buffer answers, or how it refuses.
std::string Answer(HeldRead& read)
{
    std::string answer;
    const std::string outcome = Outcome([&] { answer = std::to_string(read.value->read(read.buffer)); });
    return outcome == "ok" ? answer : outcome;
}

// Buffers taken and not yet asked anything, while another thread stops their
// stream: four read while the stop has stopped the acquisition and unlocked
// the camera's transport parameters, the moment just before it ends the
// delivery (a node callback holds the stop there until they are read); twelve
// at delays from the stop's begin, across the stop; four only after it. A read
// answers the buffer's own value, as the producer gave it before the stop, or
// refuses as a read of a buffer whose stream was stopped; a second read after
// the stop answers as the first did.
TEST_P(HeldBuffersAgainstAStop, AnswerTheirOwnValueOrTheStopsRefusalAndKeepIt)
{
    const HeldBufferStream& stream = GetParam();
    constexpr size_t kInTheStop = kValueKinds;
    constexpr size_t kTimed = std::size(kReadDelays);
    constexpr size_t kHeld = kInTheStop + kTimed + kValueKinds; // the last ones read after the stop
    static_assert(kHeld <= kStreamBuffers);
    Quarn::Device& device = OpenAndStart(stream);
    ASSERT_NO_FATAL_FAILURE(SendFor(stream, kHeld));
    std::vector<HeldRead> reads(kHeld);
    for (size_t i = 0; i < kHeld; ++i) {
        HeldRead& read = reads[i];
        read.buffer = device.GetBuffer(kWait);
        read.value = &kHeldValues[i % kValueKinds];
        read.truth = ProducerAnswer(read.buffer, *read.value);
        if (i < kInTheStop)
            read.when = "just before the stop ended the delivery";
        else if (i < kInTheStop + kTimed)
            read.when = std::to_string(kReadDelays[i - kInTheStop].count()) + " us into the stop";
        else
            read.when = "after the stop";
    }

    std::atomic<bool> stopping{false};
    std::atomic<bool> windowOpen{false};
    std::atomic<bool> windowRead{false};
    std::atomic<bool> windowSeen{false};
    const GenApi::CallbackHandleType hold =
        GenApi::Register(device.GetNodeMap()->GetNode("TLParamsLocked"), [&](GenApi::INode*) {
            if (!stopping.exchange(false))
                return;
            windowSeen = true;
            windowOpen = true;
            WaitUntil([&] { return windowRead.load(); }, 10s);
        });
    std::string stop;
    std::chrono::steady_clock::duration stopTime{};
    {
        sdk_test::DeadlockWatchdog watchdog(stream.name, 60s);
        stopping = true;
        const auto begin = std::chrono::steady_clock::now();
        std::thread atDelays([&] {
            for (size_t i = kInTheStop; i < kInTheStop + kTimed; ++i) {
                std::this_thread::sleep_until(begin + kReadDelays[i - kInTheStop]);
                reads[i].first = Answer(reads[i]);
            }
        });
        std::thread inTheStop([&] {
            WaitUntil([&] { return windowOpen.load(); }, 30s);
            for (size_t i = 0; i < kInTheStop; ++i)
                reads[i].first = Answer(reads[i]);
            windowRead = true;
        });
        stop = Outcome([&] { device.StopStream(); });
        stopTime = std::chrono::steady_clock::now() - begin;
        windowOpen = true; // also when the stop failed before it unlocked the parameters
        inTheStop.join();
        atDelays.join();
    }
    GenApi::Deregister(hold);
    for (size_t i = kInTheStop + kTimed; i < kHeld; ++i)
        reads[i].first = Answer(reads[i]);
    for (HeldRead& read : reads)
        read.again = Answer(read);
    for (HeldRead& read : reads)
        delete read.buffer;
    ASSERT_EQ(stop, "ok");
    EXPECT_TRUE(windowSeen) << "the stop fired no callback of TLParamsLocked";
    const auto answeredTheirValue =
        std::count_if(reads.begin(), reads.end(), [](const HeldRead& read) { return read.first == read.truth; });
    std::printf("the stop took %lld us; %d of %zu first reads answered the buffer's own value\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(stopTime).count()),
                static_cast<int>(answeredTheirValue), reads.size());

    for (size_t i = 0; i < kHeld; ++i) {
        const HeldRead& read = reads[i];
        SCOPED_TRACE(testing::Message() << "buffer " << i << ", its " << read.value->name << " first read "
                                        << read.when);
        ASSERT_NE(read.truth, "refused by the producer");
        ASSERT_NE(read.truth, "0") << "the producer gave the delivered buffer no " << read.value->name;
        if (i < kInTheStop) {
            EXPECT_EQ(read.first, read.truth);
        } else if (i >= kInTheStop + kTimed) {
            EXPECT_EQ(read.first.rfind(kStaleData, 0), 0u) << read.first;
        } else if (read.first != read.truth) {
            EXPECT_EQ(read.first.rfind(kStaleData, 0), 0u)
                << read.first << ", where the buffer's " << read.value->name << " is " << read.truth;
        }
        EXPECT_EQ(read.again, read.first) << "the read after the stop";
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, HeldBuffersAgainstAStop,
                         testing::Values(HeldBufferStream{"CdFrames", "CDFrame"},
                                         HeldBufferStream{"RawEvents", "RawFrameEncoded"},
                                         HeldBufferStream{"DecodedEvents", "RawFrameDecoded"},
                                         HeldBufferStream{"XytpEvents", "XYTPFrame"},
                                         HeldBufferStream{"UdpImages", nullptr}),
                         [](const testing::TestParamInfo<HeldBufferStream>& info) { return info.param.name; });

} // namespace
