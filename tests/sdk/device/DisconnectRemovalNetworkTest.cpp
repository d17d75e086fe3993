// Removals of disconnect callbacks (their deregistration, a device's
// destruction) from inside callbacks that run where a disconnect callback may
// have to wait: a node callback that a stream start fires on its thread, which
// holds the device's locks, and an image callback, whose thread a stop joins.
// Meanwhile a disconnect callback runs that stops that stream (its camera
// stopped answering), against two camera simulators in a test network. A
// removal that waited for that callback would wait for its own thread: it is
// refused at once instead and removes nothing; the call under way completes,
// then the callback's stop runs. A hang fails the case through its watchdog.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "Quarn/IDisconnectCallback.h"
#include "Quarn/IImageCallback.h"
#include "Quarn/Library.h"
#include "sdk/DeadlockWatchdog.h"
#include "sdk/device/AcquisitionTestSupport.h"
#include "sdk/device/ArmedNodeCallback.h"
#include "sdk/nodes/NodeTestSupport.h"
#include "sdk/system/DeviceCbManager.h"

namespace {

using namespace acquisition_test;
using namespace std::chrono_literals;
using nodetest::Outcome;
using Quarn::GetNodeValue;

// For a whole case, its set-up and its tear-down among it.
constexpr auto kCaseLimit = 45s;

// A register that the camera is asked for at each read.
const char kProbe[] = "Probe";

// A disconnect callback that stops a device's stream at its first call, as
// an application's recovery does, and tells whether a call is running.
class StoppingCallback : public Quarn::IDisconnectCallback {
public:
    explicit StoppingCallback(Quarn::IDevice& stopped) : m_stopped(stopped) {}

    void OnDeviceDisconnected(Quarn::IDevice*) override
    {
        ++m_running;
        if (m_calls++ == 0) {
            m_stopOutcome = Outcome([this] { m_stopped.StopStream(); });
            m_stopEnded = true;
        }
        --m_running;
    }

    bool Running() const { return m_running > 0; }
    int Calls() const { return m_calls; }
    bool StopEnded() const { return m_stopEnded; }
    // Read once StopEnded().
    const std::string& StopOutcome() const { return m_stopOutcome; }

private:
    Quarn::IDevice& m_stopped;
    std::atomic<int> m_running{0};
    std::atomic<int> m_calls{0};
    std::string m_stopOutcome;
    std::atomic<bool> m_stopEnded{false};
};

// The removal, and whether the disconnect callback watches the other camera
// (otherwise the one whose stream starts). The callback stops the start's
// stream either way.
struct RemovalCase {
    const char* removal; // DeregisterDeviceDisconnectCallback, DeregisterAllDeviceDisconnectCallbacks or DestroyDevice
    bool watchesOther;
};

void PrintTo(const RemovalCase& c, std::ostream* os)
{
    *os << c.removal << " while the callback of the " << (c.watchesOther ? "other" : "starting") << " device runs";
}

// The function of the disconnect-callback manager that refuses the removal.
const char* Refuser(const std::string& removal)
{
    if (removal == "DeregisterDeviceDisconnectCallback")
        return "DeregisterCallback";
    if (removal == "DeregisterAllDeviceDisconnectCallbacks")
        return "DeregisterAllCallbacks";
    return "RemoveDevice";
}

class DisconnectRemovalNetworkTest : public testing::Test {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        m_startingCamera = &StartCamera(0, "SIMSTART", 0x02005E000011);
        m_otherCamera = &StartCamera(1, "SIMOTHER", 0x02005E000012);
        m_session.OpenSystem();
        m_starting = m_session.DiscoverAndCreate("SIMSTART");
        m_other = m_session.DiscoverAndCreate("SIMOTHER");
        ASSERT_TRUE(m_starting != nullptr && m_other != nullptr);
    }

    // A small camera whose register kProbe is read from the camera each time.
    // Its heartbeat timeout outlasts the silences of the test, so that it
    // keeps our control through them.
    quarn::sim::CameraSimulator& StartCamera(int link, const char* serial, uint64_t mac)
    {
        quarn::sim::SimulatorConfig config;
        config.serial = serial;
        config.mac = mac;
        config.width = kWidth;
        config.height = kHeight;
        config.heartbeatTimeoutMs = 10000;
        config.extraFeatures = IntRegXml(kProbe, feature::kFreeArea, "RO");
        return m_session.StartSimulator(link, config);
    }

    // The camera stops answering: a read that it leaves unanswered has its
    // device count as lost, which the poller reports to the callback. The
    // camera answers again once the callback runs; false when it did not.
    bool SilenceUntilTheCallbackRuns(quarn::sim::CameraSimulator& camera, Quarn::IDevice& device,
                                     const StoppingCallback& callback)
    {
        camera.Faults().Silence(1000000);
        Outcome([&] { GetNodeValue<int64_t>(device.GetNodeMap(), kProbe); }, false);
        const bool runs = sdk_test::WaitUntil([&] { return callback.Running(); }, 5s);
        camera.Faults().Clear();
        return runs;
    }

    void Remove(const std::string& removal, StoppingCallback& callback, Quarn::IDevice& watched)
    {
        Quarn::ISystem& system = m_session.System();
        if (removal == "DeregisterDeviceDisconnectCallback")
            system.DeregisterDeviceDisconnectCallback(&callback);
        else if (removal == "DeregisterAllDeviceDisconnectCallbacks")
            system.DeregisterAllDeviceDisconnectCallbacks();
        else
            system.DestroyDevice(&watched);
    }

    // The callback's stop came after the call under way and ended the stream.
    void ExpectTheCallbacksStopEndedTheStream(const StoppingCallback& callback)
    {
        EXPECT_EQ(callback.StopOutcome(), "ok");
        EXPECT_EQ(GetNodeValue<int64_t>(m_starting->GetNodeMap(), "TLParamsLocked"), 0);
        EXPECT_EQ(m_startingCamera->Registers().Peek(feature::kAcquisitionActive), 0u);
    }

    // The refused removal removed nothing: the callback is still registered.
    void ExpectStillRegistered(Quarn::IDevice& watched, StoppingCallback& callback)
    {
        const std::string again =
            Outcome([&] { m_session.System().RegisterDeviceDisconnectCallback(&watched, &callback); });
        EXPECT_EQ(again.rfind("LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Callback already registered", 0), 0u)
            << again;
    }

    // Once a removal returned, no call of the callback runs, nor does one start later.
    void ExpectNoCallAfter(const StoppingCallback& callback)
    {
        EXPECT_FALSE(callback.Running());
        const int calls = callback.Calls();
        std::this_thread::sleep_for(2 * Quarn::DeviceCbManager::kPollPeriod + 200ms);
        EXPECT_EQ(callback.Calls(), calls);
    }

    // Before the session, so that it also catches a hang in the session's end.
    sdk_test::DeadlockWatchdog m_watchdog{testing::UnitTest::GetInstance()->current_test_info()->name(), kCaseLimit};
    sdk_test::SdkNetworkSession m_session{"quarn-sdk-cb-removal", 2};
    quarn::sim::CameraSimulator* m_startingCamera = nullptr;
    quarn::sim::CameraSimulator* m_otherCamera = nullptr;
    Quarn::IDevice* m_starting = nullptr;
    Quarn::IDevice* m_other = nullptr;
};

std::string Refusal(const std::string& underWay, const std::string& removal)
{
    return "LogicalErrorException: Disconnect callbacks cannot be removed from inside a callback that a device's " +
           underWay +
           " fires while a disconnect callback that the removal would wait for is running: that callback may wait "
           "for the " +
           underWay + ", which is under way on this thread (DeviceCbManager, " + Refuser(removal) + ")";
}

class DisconnectRemovalInAStartsCallback : public DisconnectRemovalNetworkTest,
                                           public testing::WithParamInterface<RemovalCase> {};

TEST_P(DisconnectRemovalInAStartsCallback, IsRefusedAtOnceAndTheCallbacksStopFollowsTheStart)
{
    const RemovalCase& c = GetParam();
    Quarn::IDevice& watched = c.watchesOther ? *m_other : *m_starting;
    StoppingCallback callback(*m_starting);
    m_session.System().RegisterDeviceDisconnectCallback(&watched, &callback);

    bool ranInTheStart = false;
    std::string removed = "not called";
    ArmedCallback locked(m_starting->GetNodeMap()->GetNode("TLParamsLocked"), [&] {
        ranInTheStart = SilenceUntilTheCallbackRuns(c.watchesOther ? *m_otherCamera : *m_startingCamera, watched,
                                                    callback);
        removed = Outcome([&] { Remove(c.removal, callback, watched); });
    });
    locked.Arm();
    const std::string started = Outcome([&] { m_starting->StartStream(kBuffers); });
    ASSERT_TRUE(sdk_test::WaitUntil([&] { return callback.StopEnded(); }, 10s))
        << "the disconnect callback's stop did not end after the start";
    ASSERT_TRUE(locked.Fired()) << "StartStream fired no callback of TLParamsLocked";
    ASSERT_TRUE(ranInTheStart) << "the disconnect callback did not run while the start was under way";
    EXPECT_EQ(removed, Refusal("StartStream", c.removal));
    EXPECT_EQ(started, "ok");
    ExpectTheCallbacksStopEndedTheStream(callback);
    ExpectStillRegistered(watched, callback);

    // From this thread the removal goes through.
    if (std::string(c.removal) == "DestroyDevice")
        m_session.Destroy(&watched);
    else
        Remove(c.removal, callback, watched);
    ExpectNoCallAfter(callback);
    // The starting device streams again.
    m_starting->StartStream(kBuffers);
    EXPECT_EQ(m_startingCamera->Registers().Peek(feature::kAcquisitionActive), 1u);
    m_starting->StopStream();
}

INSTANTIATE_TEST_SUITE_P(Removals, DisconnectRemovalInAStartsCallback,
                         testing::Values(RemovalCase{"DeregisterDeviceDisconnectCallback", false},
                                         RemovalCase{"DeregisterAllDeviceDisconnectCallbacks", false},
                                         RemovalCase{"DeregisterDeviceDisconnectCallback", true},
                                         RemovalCase{"DestroyDevice", true}),
                         [](const testing::TestParamInfo<RemovalCase>& info) {
                             return std::string(info.param.removal) +
                                    (info.param.watchesOther ? "OfTheOtherDevice" : "OfTheStartingDevice");
                         });

// With no disconnect callback running, a removal from the same place has
// nothing to wait for and goes through; closing the system there is refused
// whether a callback runs or not.
TEST_F(DisconnectRemovalNetworkTest, InAStartsCallbackWithNoCallbackRunningGoesThroughButClosingIsRefused)
{
    StoppingCallback callback(*m_starting);
    m_session.System().RegisterDeviceDisconnectCallback(m_starting, &callback);
    std::string removed = "not called";
    std::string closed = "not called";
    ArmedCallback locked(m_starting->GetNodeMap()->GetNode("TLParamsLocked"), [&] {
        closed = Outcome([&] { Quarn::CloseSystem(&m_session.System()); });
        removed = Outcome([&] { m_session.System().DeregisterDeviceDisconnectCallback(&callback); });
    });
    locked.Arm();
    m_starting->StartStream(kBuffers);
    ASSERT_TRUE(locked.Fired());
    EXPECT_EQ(closed, "LogicalErrorException: The system cannot be closed from inside a callback that a device's "
                      "StartStream fires, which is under way on this thread (Quarn, CloseSystem)");
    EXPECT_EQ(removed, "ok");
    EXPECT_EQ(m_startingCamera->Registers().Peek(feature::kAcquisitionActive), 1u);
    // The camera stops answering after the removal: nothing is called.
    m_startingCamera->Faults().Silence(1000000);
    Outcome([&] { GetNodeValue<int64_t>(m_starting->GetNodeMap(), kProbe); }, false);
    ExpectNoCallAfter(callback);
    EXPECT_EQ(callback.Calls(), 0);
    m_startingCamera->Faults().Clear();
    m_starting->StopStream();
}

// Runs its action in the first image it gets.
class ActingImageCallback : public Quarn::IImageCallback {
public:
    explicit ActingImageCallback(std::function<void()> action) : m_action(std::move(action)) {}
    void OnImage(Quarn::IImage*) override
    {
        if (!m_acted.exchange(true))
            m_action();
    }
    bool Acted() const { return m_acted; }

private:
    std::function<void()> m_action;
    std::atomic<bool> m_acted{false};
};

// The same from inside an image callback, whose thread the callback's stop joins.
TEST_F(DisconnectRemovalNetworkTest, FromAnImageCallbackIsRefusedAtOnceAndTheCallbacksStopFollows)
{
    StoppingCallback callback(*m_starting);
    m_session.System().RegisterDeviceDisconnectCallback(m_starting, &callback);
    bool ranInTheImageCallback = false;
    std::string removed = "not called";
    ActingImageCallback imageCallback([&] {
        ranInTheImageCallback = SilenceUntilTheCallbackRuns(*m_startingCamera, *m_starting, callback);
        removed = Outcome([&] { m_session.System().DeregisterAllDeviceDisconnectCallbacks(); });
    });
    m_starting->RegisterImageCallback(&imageCallback);
    m_starting->StartStream(kBuffers);
    ASSERT_TRUE(m_startingCamera->Stream().SendFrames(1));
    ASSERT_TRUE(sdk_test::WaitUntil([&] { return callback.StopEnded(); }, 10s))
        << "the disconnect callback's stop did not end";
    ASSERT_TRUE(imageCallback.Acted()) << "no image reached the image callback";
    ASSERT_TRUE(ranInTheImageCallback) << "the disconnect callback did not run while the image callback did";
    EXPECT_EQ(removed, Refusal("image-callback thread", "DeregisterAllDeviceDisconnectCallbacks"));
    ExpectTheCallbacksStopEndedTheStream(callback);
    ExpectStillRegistered(*m_starting, callback);
    m_session.System().DeregisterAllDeviceDisconnectCallbacks();
    ExpectNoCallAfter(callback);
    EXPECT_TRUE(m_starting->DeregisterImageCallback(&imageCallback));
}

} // namespace
