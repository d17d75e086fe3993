// Racing pairs around the system's tear-down: CloseSystem while a disconnect
// callback runs and uses the system, or from inside one, and DestroyDevice
// while the device's image callbacks call into the system.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "Quarn/IImageCallback.h"
#include "Quarn/Library.h"
#include "sdk/DeadlockWatchdog.h"
#include "sdk/SdkNetworkSession.h"
#include "sdk/StubDevice.h"
#include "sdk/device/AcquisitionTestSupport.h"
#include "sdk/nodes/NodeTestSupport.h"

namespace {

using namespace std::chrono_literals;
using nodetest::Outcome;
using sdk_test::WaitUntil;

// A device whose connection is lost from the start: the first polling pass
// calls its disconnect callbacks. It has no stream to stop.
class LostDevice : public sdk_test::StubDevice {
public:
    bool IsConnected() override { return false; }
    void StopStream() override {}
};

// Runs the test's action, if any, on each call.
class ActingCallback : public Quarn::IDisconnectCallback {
public:
    // The action may be left out: the callback that RegistersAnotherCallback registers has none.
    explicit ActingCallback(std::function<void()> action = {}) : m_action(std::move(action)) {}
    void OnDeviceDisconnected(Quarn::IDevice*) override
    {
        // Calling an empty std::function throws std::bad_function_call, so a callback without an
        // action must skip the call.
        if (m_action)
            m_action();
    }

private:
    std::function<void()> m_action;
};

// Does the test's work inside its one call, once the main thread is about to
// close the system and a pause has let it get inside CloseSystem.
class CallbackDuringClose : public Quarn::IDisconnectCallback {
public:
    explicit CallbackDuringClose(std::function<std::string(Quarn::IDevice*)> work) : m_work(std::move(work)) {}
    void OnDeviceDisconnected(Quarn::IDevice* device) override
    {
        // Only the first call gets past this exchange. Later calls return at once, so the work
        // runs once and `outcome` has a single writer.
        if (entered.exchange(true))
            return;
        // The wait is bounded: if `closing` does not come within 5 s, the work runs anyway and the
        // callback still ends.
        WaitUntil([this] { return closing.load(); }, 5s);
        // `closing` is set just before CloseSystem is called, so the flag alone does not show that
        // the main thread has got inside. The pause gives it time to.
        std::this_thread::sleep_for(300ms);
        outcome = m_work(device);
        // This atomic store comes after the write of `outcome`, so a thread that reads `finished`
        // as true may read the string without a lock.
        finished = true;
    }

    std::atomic<bool> entered{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> finished{false};
    std::string outcome; // written before `finished`

private:
    std::function<std::string(Quarn::IDevice*)> m_work;
};

class SystemTeardownRaceTest : public testing::Test {
protected:
    void SetUp() override { QUARN_REQUIRE_TEST_NETWORK(); }
};

// One way of using the system from the callback. The name ends up in the test's name, where gtest
// accepts only letters, digits and underscores, and in the watchdog's text.
struct UseDuringClose {
    const char* name;
    std::function<std::string(Quarn::ISystem&, Quarn::IDevice*)> use;
    const char* expected; // the start of the outcome
};

// gtest finds this by argument-dependent lookup and prints the case's name in its messages instead
// of the bytes of the struct.
void PrintTo(const UseDuringClose& use, std::ostream* os)
{
    *os << use.name;
}

class DisconnectCallbackDuringClose : public SystemTeardownRaceTest,
                                      public testing::WithParamInterface<UseDuringClose> {};

// The callback is held open on its own thread until this thread is about to close the system. It
// then uses the system while CloseSystem is expected to wait for it.
TEST_P(DisconnectCallbackDuringClose, TheCloseWaitsForTheCallbackAndReturns)
{
    sdk_test::SdkNetworkSession session("quarn-sdk-close-race", 1);
    Quarn::ISystem& system = session.OpenSystem();
    // The device and the callback are declared after the session and so are destroyed before it.
    // The test therefore closes the system itself, while both still exist.
    LostDevice device;
    CallbackDuringClose callback([&](Quarn::IDevice* watched) { return GetParam().use(system, watched); });
    system.RegisterDeviceDisconnectCallback(&device, &callback);
    // Without this wait the system could close before the callback has begun, and nothing would
    // overlap.
    ASSERT_TRUE(WaitUntil([&] { return callback.entered.load(); }, 3s));
    {
        // The watchdog lives only in this block, so its 10 s cover the close and not the set-up.
        // The callback itself needs about 300 ms plus its work.
        sdk_test::DeadlockWatchdog watchdog(std::string("CloseSystem while a callback ") + GetParam().name, 10s);
        // Must come before CloseSystem: this thread is then expected to wait for the callback,
        // which would sit out its full 5 s if the flag were set afterwards.
        callback.closing = true;
        session.CloseSystem();
    }
    EXPECT_TRUE(callback.finished) << "CloseSystem returned while the callback still ran";
    // rfind with position 0 can match only at the very start, so this compares a prefix: it gives
    // 0 on a match and npos otherwise.
    EXPECT_EQ(callback.outcome.rfind(GetParam().expected, 0), 0u) << callback.outcome;
}

INSTANTIATE_TEST_SUITE_P(
    EveryUse, DisconnectCallbackDuringClose,
    testing::Values(
        UseDuringClose{"ListsTheInterfaces",
                       [](Quarn::ISystem& system, Quarn::IDevice*) {
                           // The check inside the lambda fails the test by itself if the list is
                           // empty. The outcome only tells whether the call threw.
                           return Outcome([&] { EXPECT_FALSE(system.GetInterfaces().empty()); });
                       },
                       "ok"},
        UseDuringClose{"RegistersAnotherCallback",
                       [](Quarn::ISystem& system, Quarn::IDevice* device) {
                           // Static, so that the object outlives this call: had the registration
                           // been accepted, the system would not be left with a pointer to a dead
                           // local.
                           static ActingCallback another;
                           return Outcome([&] { system.RegisterDeviceDisconnectCallback(device, &another); });
                       },
                       "LogicalErrorException: Disconnect callbacks cannot be registered while the system closes "
                       "(DeviceCbManager, RegisterCallback)"},
        UseDuringClose{"DeregistersItselfAndDestroysItsDevice",
                       [](Quarn::ISystem& system, Quarn::IDevice* device) {
                           // The callback removes its own registration while it is still running,
                           // then destroys the device it was called for, all while another thread
                           // closes the system.
                           return Outcome([&] {
                               system.DeregisterAllDeviceDisconnectCallbacks();
                               system.DestroyDevice(device);
                           });
                       },
                       "ok"}),
    [](const testing::TestParamInfo<UseDuringClose>& info) { return std::string(info.param.name); });

TEST_F(SystemTeardownRaceTest, CloseSystemFromInsideADisconnectCallbackIsRefused)
{
    // Declared first and so destroyed last: unlike in the test above, the 10 s also cover opening
    // the session and tearing it down.
    sdk_test::DeadlockWatchdog watchdog("CloseSystem from inside a disconnect callback", 10s);
    sdk_test::SdkNetworkSession session("quarn-sdk-close-inside", 1);
    Quarn::ISystem& system = session.OpenSystem();
    LostDevice device;
    std::atomic<bool> done{false};
    std::string refusal;
    ActingCallback closing([&] {
        refusal = Outcome([&] { Quarn::CloseSystem(&system); });
        // Set after `refusal` is written, so once the wait below sees it, the test thread can read
        // the string.
        done = true;
    });
    system.RegisterDeviceDisconnectCallback(&device, &closing);
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 3s));
    EXPECT_EQ(refusal, "LogicalErrorException: The system cannot be closed from inside a disconnect callback "
                       "(Quarn, CloseSystem)");
    EXPECT_FALSE(system.GetInterfaces().empty()); // still open
    // The same close goes through from the test's thread, outside the callback, and while the
    // device and the callback still exist.
    session.CloseSystem();
}

// Image callbacks that call into the system while the device is taken down on
// another thread.
using acquisition_test::AcquisitionNetworkTest;

// Calls into the system on every image.
class SystemCallingCallback : public Quarn::IImageCallback {
public:
    explicit SystemCallingCallback(std::function<void()> call) : m_call(std::move(call)) {}
    void OnImage(Quarn::IImage*) override
    {
        m_call();
        // Counted after the call has returned, so a count of 3 means three completed calls into
        // the system, not three attempts.
        ++calls;
    }
    std::atomic<int> calls{0};

private:
    std::function<void()> m_call;
};

// One race: what the image callback does on the stream's side, and how the main thread prepares
// the device before destroying it.
struct DestroyRace {
    const char* name;
    // What the image callback asks the system.
    std::function<void(Quarn::ISystem&, const Quarn::DeviceInfo&)> call;
    // What the main thread does to the device before it destroys it.
    std::function<void(Quarn::Device&, Quarn::IImageCallback*)> before;
};

void PrintTo(const DestroyRace& race, std::ostream* os)
{
    *os << race.name;
}

class ImageCallbackDuringDestroy : public AcquisitionNetworkTest, public testing::WithParamInterface<DestroyRace> {};

TEST_P(ImageCallbackDuringDestroy, TheDestructionReturnsAndTheCallbacksEnd)
{
    Quarn::Device& device = Open({}, 200.0);
    Quarn::ISystem& system = m_session.System();
    // Looked up before the stream starts, so that the callback has the info at hand and makes no
    // call but the one under test.
    const std::optional<Quarn::DeviceInfo> info = m_session.Find(acquisition_test::kSerial);
    ASSERT_TRUE(info.has_value());
    SystemCallingCallback callback([&] { GetParam().call(system, *info); });
    device.RegisterImageCallback(&callback);
    device.StartStream(acquisition_test::kBuffers);
    // Three completed calls show that images are flowing and that the callback is at work before
    // the tear-down starts.
    ASSERT_TRUE(WaitUntil([&] { return callback.calls >= 3; }, 5s));
    {
        sdk_test::DeadlockWatchdog watchdog(std::string("DestroyDevice while an image callback ") + GetParam().name,
                                            10s);
        // Runs under the watchdog too, so a hang in StopStream or DeregisterImageCallback is
        // caught as well as one in the destruction.
        GetParam().before(device, &callback);
        m_session.Destroy(&device);
    }
    // The count is taken once the destruction has returned. Any image delivered during the
    // following 100 ms would raise it and fail the comparison.
    const int calls = callback.calls;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(callback.calls, calls);
    // The system goes on serving: the camera opens again.
    EXPECT_NE(m_session.DiscoverAndCreate(acquisition_test::kSerial), nullptr);
}

// Stands in for an empty `before`, which would throw when the test calls it.
void Nothing(Quarn::Device&, Quarn::IImageCallback*) {}

// The first three cases destroy a device that is still streaming with its callback registered. The
// last two first stop the stream or remove the callback, so Destroy meets a device already partly
// taken down.
INSTANTIATE_TEST_SUITE_P(
    EveryCallIntoTheSystem, ImageCallbackDuringDestroy,
    testing::Values(
        DestroyRace{"ListsTheDevices", [](Quarn::ISystem& system, const Quarn::DeviceInfo&) { system.GetDevices(); },
                    Nothing},
        DestroyRace{"ListsTheInterfaces",
                    [](Quarn::ISystem& system, const Quarn::DeviceInfo&) { system.GetInterfaces(); }, Nothing},
        DestroyRace{"TakesTheInterfaceNodeMap",
                    [](Quarn::ISystem& system, const Quarn::DeviceInfo& info) { system.GetTLInterfaceNodeMap(info); },
                    Nothing},
        DestroyRace{"ListsTheDevicesAfterAStop",
                    [](Quarn::ISystem& system, const Quarn::DeviceInfo&) { system.GetDevices(); },
                    [](Quarn::Device& device, Quarn::IImageCallback*) { device.StopStream(); }},
        DestroyRace{"TakesTheInterfaceNodeMapAfterADeregistration",
                    [](Quarn::ISystem& system, const Quarn::DeviceInfo& info) { system.GetTLInterfaceNodeMap(info); },
                    [](Quarn::Device& device, Quarn::IImageCallback* callback) {
                        // Only the callback goes; the stream is still running when the device is
                        // destroyed.
                        device.DeregisterImageCallback(callback);
                    }}),
    [](const testing::TestParamInfo<DestroyRace>& info) { return std::string(info.param.name); });

} // namespace
