// Callbacks that the device fires on the thread of one of its own calls and
// that call back into the same device, against the camera simulator in a test
// network: node callbacks that a stream start or stop fires (on
// TLParamsLocked and on PixelFormat, which TLParamsLocked locks) and chunk-node
// callbacks that a retrieval or a requeue fires. A call that would wait for
// the call under way on its own thread is refused at once, the call under way
// completes, and the device streams on; the same call from another thread
// waits and then works. A hang fails the case through its watchdog.
#include <gtest/gtest.h>

#include <GenApi/NodeCallback.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "Quarn/FeatureStream.h"
#include "Quarn/IImageCallback.h"
#include "sdk/DeadlockWatchdog.h"
#include "sdk/device/ArmedNodeCallback.h"
#include "sdk/device/AcquisitionTestSupport.h"
#include "sdk/device/StreamControl.h"
#include "sdk/nodes/NodeTestSupport.h"
#include "support/FileContents.h"
#include "support/TemporaryDirectory.h"

namespace {

using namespace acquisition_test;
using namespace std::chrono_literals;
using nodetest::Outcome;
using Quarn::GetNodeValue;
using Quarn::SetNodeValue;

constexpr auto kCaseLimit = 20s;

// What a start or a stop refuses from inside a callback of `outer`.
std::string StreamControlRefusal(const std::string& outer, const std::string& inner)
{
    if (inner == "DestroyDevice")
        return "LogicalErrorException: A device cannot be destroyed from inside a callback that its own " + outer +
               " fires: the destruction would wait for that " + outer +
               ", which is under way on this thread (System, DestroyDevice)";
    return "LogicalErrorException: Streams cannot be started or stopped from inside a callback that the device's " +
           outer + " fires: the call would wait for that " + outer + ", which is under way on this thread (Device, " +
           inner + ")";
}

class OwnThreadCallNetworkTest : public AcquisitionNetworkTest {
protected:
    // One image through GetImage and back, then a stop and a start and
    // another image: the device streams as before.
    void ExpectStreamingGoesOn(Quarn::Device& device)
    {
        ASSERT_NO_FATAL_FAILURE(Send(1));
        device.RequeueBuffer(NextImage());
        device.StopStream();
        device.StartStream(kBuffers);
        ASSERT_NO_FATAL_FAILURE(Send(1));
        device.RequeueBuffer(NextImage());
        device.StopStream();
    }
};

// A node callback that a start or a stop fires calls a start, a stop or the
// destruction of its own device.
struct StreamControlCase {
    const char* node;
    const char* outer; // StartStream or StopStream
    const char* inner; // StartStream, StopStream or DestroyDevice
};

void PrintTo(const StreamControlCase& c, std::ostream* os)
{
    *os << c.node << " fired by " << c.outer << " calls " << c.inner;
}

class StreamControlInANodeCallback : public OwnThreadCallNetworkTest,
                                     public testing::WithParamInterface<StreamControlCase> {};

TEST_P(StreamControlInANodeCallback, IsRefusedAndTheOuterCallCompletes)
{
    const StreamControlCase& c = GetParam();
    const bool outerStarts = std::string(c.outer) == "StartStream";
    Quarn::Device& device = Open();
    if (!outerStarts)
        device.StartStream(kBuffers);
    const std::function<void()> inner = [&, name = std::string(c.inner)] {
        if (name == "StartStream")
            device.StartStream(kBuffers);
        else if (name == "StopStream")
            device.StopStream();
        else
            m_session.System().DestroyDevice(&device);
    };
    std::string innerOutcome = "not called";
    ArmedCallback callback(device.GetNodeMap()->GetNode(c.node), [&] { innerOutcome = Outcome(inner); });
    std::string outerOutcome;
    {
        sdk_test::DeadlockWatchdog watchdog(std::string(c.outer) + " with a callback of " + c.node + " calling " +
                                                c.inner,
                                            kCaseLimit);
        callback.Arm();
        outerOutcome = Outcome([&] { outerStarts ? device.StartStream(kBuffers) : device.StopStream(); });
    }
    ASSERT_TRUE(callback.Fired()) << c.outer << " fired no callback of " << c.node;
    EXPECT_EQ(outerOutcome, "ok");
    EXPECT_EQ(innerOutcome, StreamControlRefusal(c.outer, c.inner));

    // The outer call did all it does without the refused one.
    EXPECT_EQ(GetNodeValue<int64_t>(device.GetNodeMap(), "TLParamsLocked"), outerStarts ? 1 : 0);
    EXPECT_EQ(Announced(), outerStarts ? static_cast<int64_t>(kBuffers) : 0);
    EXPECT_EQ(m_camera->Registers().Peek(feature::kAcquisitionActive), outerStarts ? 1u : 0u);
    if (!outerStarts)
        device.StartStream(kBuffers);
    ASSERT_NO_FATAL_FAILURE(ExpectStreamingGoesOn(device));
}

std::vector<StreamControlCase> StreamControlCases()
{
    std::vector<StreamControlCase> cases;
    for (const char* node : {"TLParamsLocked", "PixelFormat"})
        for (const char* outer : {"StartStream", "StopStream"})
            for (const char* inner : {"StartStream", "StopStream", "DestroyDevice"})
                cases.push_back({node, outer, inner});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Calls, StreamControlInANodeCallback, testing::ValuesIn(StreamControlCases()),
                         [](const testing::TestParamInfo<StreamControlCase>& info) {
                             return std::string(info.param.node) + "From" + info.param.outer + "Calls" +
                                    info.param.inner;
                         });

// The same calls from another thread that such a callback starts wait for
// the call under way and then run: only the call's own thread is refused.
TEST_F(OwnThreadCallNetworkTest, TheSameCallsFromAnotherThreadWaitAndWork)
{
    Quarn::Device& device = Open();
    std::thread other;
    std::string otherOutcome = "not called";
    const auto callFromAnotherThread = [&](std::function<void()> call) {
        other = std::thread([&otherOutcome, call] { otherOutcome = Outcome(call); });
    };
    {
        // A start's callback stops the stream on another thread.
        ArmedCallback callback(device.GetNodeMap()->GetNode("TLParamsLocked"),
                               [&] { callFromAnotherThread([&] { device.StopStream(); }); });
        sdk_test::DeadlockWatchdog watchdog("StartStream with a stop on another thread", kCaseLimit);
        callback.Arm();
        device.StartStream(kBuffers);
        other.join();
        ASSERT_TRUE(callback.Fired());
    }
    EXPECT_EQ(otherOutcome, "ok");
    EXPECT_EQ(Announced(), 0);
    EXPECT_EQ(GetNodeValue<int64_t>(device.GetNodeMap(), "TLParamsLocked"), 0);
    {
        // A stop's callback starts the stream again on another thread.
        device.StartStream(kBuffers);
        ArmedCallback callback(device.GetNodeMap()->GetNode("PixelFormat"),
                               [&] { callFromAnotherThread([&] { device.StartStream(kBuffers); }); });
        sdk_test::DeadlockWatchdog watchdog("StopStream with a start on another thread", kCaseLimit);
        callback.Arm();
        device.StopStream();
        other.join();
        ASSERT_TRUE(callback.Fired());
    }
    EXPECT_EQ(otherOutcome, "ok");
    EXPECT_EQ(Announced(), static_cast<int64_t>(kBuffers));
    EXPECT_EQ(GetNodeValue<int64_t>(device.GetNodeMap(), "TLParamsLocked"), 1);
    ASSERT_NO_FATAL_FAILURE(ExpectStreamingGoesOn(device));
}

// A chunk-node callback that a retrieval or a requeue fires (attaching or
// detaching a buffer's chunk data in the camera node map) calls a retrieval,
// a requeue, a stop or the destruction of its own device.
struct ChunkCallbackCase {
    const char* outer; // GetImage or RequeueBuffer
    const char* inner; // GetImage, RequeueBuffer, StopStream or DestroyDevice
};

void PrintTo(const ChunkCallbackCase& c, std::ostream* os)
{
    *os << "chunk callback fired by " << c.outer << " calls " << c.inner;
}

class CallInAChunkCallback : public OwnThreadCallNetworkTest, public testing::WithParamInterface<ChunkCallbackCase> {};

TEST_P(CallInAChunkCallback, IsRefusedAndTheOuterCallCompletes)
{
    const ChunkCallbackCase& c = GetParam();
    const bool outerTakes = std::string(c.outer) == "GetImage";
    const std::string inner = c.inner;
    Quarn::Device& device = Open();
    device.StartStream(kBuffers);
    // As many chunk-bearing images as the stream has buffers: two held, the
    // third for the outer retrieval, the fourth for the inner one.
    ASSERT_NO_FATAL_FAILURE(Send(static_cast<uint32_t>(kBuffers), kImageExtendedChunk));
    Quarn::IImage* earlier = NextImage();
    Quarn::IImage* current = NextImage(); // its chunks are the ones the camera node map shows
    std::string innerOutcome = "not called";
    ArmedCallback callback(device.GetNodeMap()->GetNode("ChunkFrameID"), [&] {
        innerOutcome = Outcome([&] {
            if (inner == "GetImage")
                device.RequeueBuffer(device.GetImage(0));
            else if (inner == "RequeueBuffer")
                device.RequeueBuffer(outerTakes ? current : earlier);
            else if (inner == "StopStream")
                device.StopStream();
            else
                m_session.System().DestroyDevice(&device);
        });
    });
    Quarn::IImage* taken = nullptr;
    std::string outerOutcome;
    {
        sdk_test::DeadlockWatchdog watchdog(std::string(c.outer) + " with a chunk callback calling " + inner,
                                            kCaseLimit);
        callback.Arm();
        outerOutcome = Outcome([&] {
            if (outerTakes)
                taken = device.GetImage(kWait);
            else
                device.RequeueBuffer(current);
        });
    }
    ASSERT_TRUE(callback.Fired()) << c.outer << " fired no chunk callback";
    EXPECT_EQ(outerOutcome, "ok");
    const std::string exchange = outerTakes ? "GetBuffer" : "RequeueBuffer";
    const bool refusedAsExchange = inner == "GetImage" || inner == "RequeueBuffer";
    EXPECT_EQ(innerOutcome,
              refusedAsExchange
                  ? "LogicalErrorException: Buffers cannot be taken or requeued from inside a callback that the "
                    "device's " +
                        exchange + " fires: the call would wait for that " + exchange +
                        ", which is under way on this thread (Device, " + (inner == "GetImage" ? "GetBuffer" : inner) +
                        ")"
                  : StreamControlRefusal(exchange, inner));

    // Every image goes back; the stream still has every buffer and delivers.
    if (outerTakes) {
        EXPECT_TRUE(HasSimulatorPixels(taken));
        device.RequeueBuffer(taken);
        device.RequeueBuffer(current);
    }
    device.RequeueBuffer(earlier);
    for (int waiting = outerTakes ? 1 : 2; waiting > 0; --waiting)
        device.RequeueBuffer(NextImage());
    EXPECT_EQ(BuffersWithTheStream(), kBuffers);
    ASSERT_NO_FATAL_FAILURE(ExpectStreamingGoesOn(device));
}

INSTANTIATE_TEST_SUITE_P(Calls, CallInAChunkCallback,
                         testing::Values(ChunkCallbackCase{"GetImage", "GetImage"},
                                         ChunkCallbackCase{"GetImage", "RequeueBuffer"},
                                         ChunkCallbackCase{"GetImage", "StopStream"},
                                         ChunkCallbackCase{"GetImage", "DestroyDevice"},
                                         ChunkCallbackCase{"RequeueBuffer", "GetImage"},
                                         ChunkCallbackCase{"RequeueBuffer", "RequeueBuffer"},
                                         ChunkCallbackCase{"RequeueBuffer", "StopStream"},
                                         ChunkCallbackCase{"RequeueBuffer", "DestroyDevice"}),
                         [](const testing::TestParamInfo<ChunkCallbackCase>& info) {
                             return std::string(info.param.outer) + "Calls" + info.param.inner;
                         });

// Counts the images it gets.
class CountingCallback : public Quarn::IImageCallback {
public:
    void OnImage(Quarn::IImage*) override { ++m_calls; }
    int Calls() const { return m_calls; }

private:
    std::atomic<int> m_calls{0};
};

// A node callback that one of the SDK's own feature writes fires on its
// thread destroys the device whose node map the write is in: the
// destruction would free that map under the write. It is refused, the write
// completes, and the device streams on.
struct FeatureWriteCase {
    const char* call; // the SDK call that writes, as the refusal names it
    const char* node; // the feature it writes, whose callback destroys the device
};

void PrintTo(const FeatureWriteCase& c, std::ostream* os)
{
    *os << c.node << " written by " << c.call << " calls DestroyDevice";
}

// The camera's timestamp latch and a line selector, in the free register
// area after the TCP camera's registers.
constexpr uint32_t kLatchAt = feature::kFreeArea + 12;
constexpr uint32_t kLineSelectorAt = feature::kFreeArea + 16;
constexpr uint32_t kLatchCommand = 2;
constexpr uint32_t kOtherWidth = kWidth / 2;

// The TCP camera's features, the timestamp latch, and LineSelector (Line0,
// Line1) with the LineInverter it selects, which saving all features walks.
std::string FeatureWriteCameraFeatures()
{
    return TcpCameraFeatures() + IntRegXml("GevTimestampControlLatchReg", kLatchAt, "RW") +
           "<Command Name=\"GevTimestampControlLatch\"><pValue>GevTimestampControlLatchReg</pValue>"
           "<CommandValue>" +
           std::to_string(kLatchCommand) + "</CommandValue></Command>" +
           IntRegXml("LineSelectorReg", kLineSelectorAt, "RW") +
           IntRegXml("LineInverterReg", kLineSelectorAt + 4, "RW") +
           "<Enumeration Name=\"LineSelector\"><pSelected>LineInverter</pSelected><Streamable>Yes</Streamable>"
           "<EnumEntry Name=\"Line0\"><Value>0</Value></EnumEntry><EnumEntry Name=\"Line1\"><Value>1</Value>"
           "</EnumEntry><pValue>LineSelectorReg</pValue></Enumeration>"
           "<Boolean Name=\"LineInverter\"><Streamable>Yes</Streamable><pValue>LineInverterReg</pValue>"
           "<OnValue>1</OnValue><OffValue>0</OffValue></Boolean>";
}

class DestructionInAFeatureWriteCallback : public OwnThreadCallNetworkTest,
                                           public testing::WithParamInterface<FeatureWriteCase> {};

TEST_P(DestructionInAFeatureWriteCallback, IsRefusedAndTheOuterCallCompletes)
{
    const std::string call = GetParam().call;
    Quarn::Device& device = Open(FeatureWriteCameraFeatures());
    GenApi::INodeMap* camera = device.GetNodeMap();
    // The stream choice writes TransportStreamProtocol when the camera may stream over TCP.
    const bool choosesTheStream = call == "GetTLStreamNodeMap" || call == "RegisterImageCallback";
    if (choosesTheStream)
        m_camera->Registers().Poke(kTcpEnableAt, 1);
    // A feature file that sets Width to the other width.
    const quarn::test::TemporaryDirectory folder("quarn-feature-write", false);
    const std::string file = (folder.Path() / "features.txt").string();
    SetNodeValue<int64_t>(camera, "Width", kOtherWidth);
    Quarn::FeatureStream saved(camera);
    saved.Select("Width");
    saved.Write(file);
    SetNodeValue<int64_t>(camera, "Width", kWidth);

    std::string innerOutcome = "not called";
    ArmedCallback callback(camera->GetNode(GetParam().node), [&] {
        innerOutcome = Outcome([&] { m_session.System().DestroyDevice(&device); });
    });
    CountingCallback images;
    GenApi::INodeMap* streamMap = nullptr;
    std::string outerOutcome;
    {
        sdk_test::DeadlockWatchdog watchdog(call + " with a callback destroying the device", kCaseLimit);
        callback.Arm();
        outerOutcome = Outcome([&] {
            if (call == "GetTLStreamNodeMap")
                streamMap = device.GetTLStreamNodeMap();
            else if (call == "RegisterImageCallback")
                device.RegisterImageCallback(&images);
            else if (call == "SetNodeValue")
                SetNodeValue<int64_t>(camera, "Width", kOtherWidth);
            else if (call == "ExecuteNode")
                Quarn::ExecuteNode(camera, "GevTimestampControlLatch");
            else if (call == "FeatureStream::Write")
                Quarn::FeatureStream(camera).Write(file);
            else
                Quarn::FeatureStream(camera).Read(file);
        });
    }
    ASSERT_TRUE(callback.Fired()) << call << " fired no callback of " << GetParam().node;
    EXPECT_EQ(outerOutcome, "ok");
    EXPECT_EQ(innerOutcome, "LogicalErrorException: A device cannot be destroyed from inside a callback that " +
                                call +
                                " fires as it writes a feature of the device: the destruction would free the node "
                                "map under that " +
                                call + ", which is under way on this thread (System, DestroyDevice)");

    // The outer call did all it does; then the camera gets its own settings back.
    if (choosesTheStream) {
        EXPECT_EQ(m_camera->Registers().Peek(kProtocolAt), 1u); // TCP
        m_camera->Registers().Poke(kTcpEnableAt, 0);
        SetNodeValue<Quarn::gcstring>(camera, "TransportStreamProtocol", "UDP");
    }
    if (call == "GetTLStreamNodeMap")
        EXPECT_EQ(streamMap, device.GetTLStreamNodeMap(Quarn::kTcpStream));
    if (call == "RegisterImageCallback")
        EXPECT_TRUE(device.DeregisterImageCallback(&images));
    if (call == "SetNodeValue" || call == "FeatureStream::Read")
        EXPECT_EQ(m_camera->Registers().Peek(feature::kWidth), kOtherWidth);
    if (call == "ExecuteNode")
        EXPECT_EQ(m_camera->Registers().Peek(kLatchAt), kLatchCommand);
    if (call == "FeatureStream::Write") {
        const std::string text = quarn::test::Contents(file);
        EXPECT_NE(text.find("LineSelector\tLine1\n"), std::string::npos) << text;
        EXPECT_EQ(m_camera->Registers().Peek(kLineSelectorAt), 0u); // Line0 again
    }
    SetNodeValue<int64_t>(camera, "Width", kWidth);
    device.StartStream(kBuffers);
    ASSERT_NO_FATAL_FAILURE(ExpectStreamingGoesOn(device));
    EXPECT_EQ(images.Calls(), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, DestructionInAFeatureWriteCallback,
                         testing::Values(FeatureWriteCase{"GetTLStreamNodeMap", "TransportStreamProtocol"},
                                         FeatureWriteCase{"RegisterImageCallback", "TransportStreamProtocol"},
                                         FeatureWriteCase{"SetNodeValue", "Width"},
                                         FeatureWriteCase{"ExecuteNode", "GevTimestampControlLatch"},
                                         FeatureWriteCase{"FeatureStream::Read", "Width"},
                                         FeatureWriteCase{"FeatureStream::Write", "LineSelector"}),
                         [](const testing::TestParamInfo<FeatureWriteCase>& info) {
                             std::string name = info.param.call;
                             name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
                             return name;
                         });

// The image-callback thread's own retrievals fire chunk-node callbacks before
// it delivers the image: registrations from there change the callback list
// under its lock, against registrations on another thread at the same time.
TEST_F(OwnThreadCallNetworkTest, RegistrationsFromTheImageThreadsChunkCallbacksTakeTheListsLock)
{
    Quarn::Device& device = Open({}, 200.0);
    m_camera->Stream().SetPayloadType(kImageExtendedChunk);
    CountingCallback served;
    CountingCallback fromTheThread;
    CountingCallback fromTheTest;
    std::atomic<int> changes{0};
    const GenApi::CallbackHandleType watch =
        GenApi::Register(device.GetNodeMap()->GetNode("ChunkFrameID"), [&](GenApi::INode*) {
            if (!device.IsImageCallbackThread())
                return;
            device.RegisterImageCallback(&fromTheThread);
            device.DeregisterImageCallback(&fromTheThread);
            ++changes;
        });
    device.RegisterImageCallback(&served);
    device.StartStream(kBuffers);
    {
        sdk_test::DeadlockWatchdog watchdog("registrations beside the image thread's chunk callbacks", kCaseLimit);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (changes < 20 && std::chrono::steady_clock::now() < deadline) {
            device.RegisterImageCallback(&fromTheTest);
            EXPECT_TRUE(device.DeregisterImageCallback(&fromTheTest));
        }
        device.StopStream();
    }
    GenApi::Deregister(watch);
    EXPECT_GE(changes.load(), 20) << "the image thread's retrievals fired too few chunk callbacks";
    EXPECT_GT(served.Calls(), 0);
    EXPECT_FALSE(device.DeregisterImageCallback(&fromTheThread));
    EXPECT_TRUE(device.DeregisterImageCallback(&served));
}

} // namespace
