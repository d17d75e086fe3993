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

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "Quarn/IImageCallback.h"
#include "sdk/DeadlockWatchdog.h"
#include "sdk/device/ArmedNodeCallback.h"
#include "sdk/device/AcquisitionTestSupport.h"
#include "sdk/nodes/NodeTestSupport.h"

namespace {

using namespace acquisition_test;
using namespace std::chrono_literals;
using nodetest::Outcome;
using Quarn::GetNodeValue;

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
