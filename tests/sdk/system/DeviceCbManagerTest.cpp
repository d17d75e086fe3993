// The disconnect-callback manager: registration rules, one call per observed
// change of a device's connection state, a polling thread that always pauses
// between passes and never asks a removed device, callbacks that use the
// manager themselves, and removals that wait for a callback under way, also
// one whose registration the callback itself has already removed, but refuse
// that wait at once where a call of a device is under way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "sdk/DeadlockWatchdog.h"
#include "sdk/StubDevice.h"
#include "sdk/device/OwnThreadCall.h"
#include "sdk/nodes/NodeTestSupport.h"
#include "sdk/system/DeviceCbManager.h"
#include "support/WaitUntil.h"

namespace {

using nodetest::Outcome;

using namespace std::chrono_literals;
using Quarn::DeviceCbManager;

class WatchedDevice : public sdk_test::StubDevice {
public:
    bool IsConnected() override
    {
        ++queries;
        if (destroyed)
            askedAfterDestruction = true;
        if (failing)
            throw GenICam_3_3_TAVIX::TimeoutException("no answer", "Test", 1);
        // A partner listed after this device loses its connection in the same pass.
        if (!connected && partner != nullptr)
            partner->connected = false;
        return connected;
    }

    std::atomic<bool> connected{true};
    std::atomic<bool> failing{false};
    std::atomic<int> queries{0};
    WatchedDevice* partner = nullptr;
    // Set by a test that plays the device's destruction.
    std::atomic<bool> destroyed{false};
    std::atomic<bool> askedAfterDestruction{false};
};

// Records every call with the device it was given.
class RecordingCallback : public Quarn::IDisconnectCallback {
public:
    explicit RecordingCallback(std::string name, std::vector<std::string>* order = nullptr, std::mutex* mutex = nullptr)
        : m_name(std::move(name)), m_order(order), m_mutex(mutex)
    {
    }
    void OnDeviceDisconnected(Quarn::IDevice* device) override
    {
        lastDevice = device;
        ++calls;
        if (m_order != nullptr) {
            std::lock_guard lock(*m_mutex);
            m_order->push_back(m_name);
        }
    }

    std::atomic<int> calls{0};
    std::atomic<Quarn::IDevice*> lastDevice{nullptr};

private:
    std::string m_name;
    std::vector<std::string>* m_order;
    std::mutex* m_mutex;
};

// Runs an action of the test on each call, then counts the call.
class ActingCallback : public Quarn::IDisconnectCallback {
public:
    void OnDeviceDisconnected(Quarn::IDevice* device) override
    {
        if (action)
            action(device);
        ++calls;
    }

    std::function<void(Quarn::IDevice*)> action;
    std::atomic<int> calls{0};
};

bool WaitFor(const std::function<bool()>& condition)
{
    return quarn::test::WaitUntil(condition, 3s);
}

TEST(DeviceCbManager, RefusesNullAndDuplicateCallbacksAndUnknownOnes)
{
    DeviceCbManager manager;
    WatchedDevice device;
    WatchedDevice other;
    RecordingCallback callback("a");
    EXPECT_EQ(Outcome([&] { manager.RegisterCallback(&device, nullptr); }),
              "InvalidArgumentException: Null disconnect callback pointer specified (DeviceCbManager, RegisterCallback)");
    EXPECT_EQ(Outcome([&] { manager.DeregisterCallback(nullptr); }),
              "InvalidArgumentException: Null disconnect callback pointer specified (DeviceCbManager, DeregisterCallback)");
    EXPECT_THROW(manager.RegisterCallback(nullptr, &callback), GenICam_3_3_TAVIX::InvalidArgumentException);

    manager.RegisterCallback(&device, &callback);
    const std::string duplicate = Outcome([&] { manager.RegisterCallback(&other, &callback); });
    EXPECT_EQ(duplicate.rfind("LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Callback already registered "
                              "(DeviceCbManager, RegisterCallback; GenTL::DeviceCbManager::Registerllback); ",
                              0),
              0u)
        << duplicate;

    manager.DeregisterCallback(&callback);
    const std::string unknown = Outcome([&] { manager.DeregisterCallback(&callback); });
    EXPECT_EQ(unknown.rfind("InvalidArgumentException (GC_ERR_INVALID_HANDLE): Callback handle not found", 0), 0u)
        << unknown;
    EXPECT_EQ(other.queries, 0);
}

TEST(DeviceCbManager, CallsBackOncePerChangeInEitherDirection)
{
    DeviceCbManager manager;
    WatchedDevice device;
    RecordingCallback callback("a");
    manager.RegisterCallback(&device, &callback);
    ASSERT_TRUE(WaitFor([&] { return device.queries > 0; }));
    EXPECT_EQ(callback.calls, 0);

    device.connected = false;
    ASSERT_TRUE(WaitFor([&] { return callback.calls == 1; }));
    EXPECT_EQ(callback.lastDevice, &device);
    device.connected = true;
    ASSERT_TRUE(WaitFor([&] { return callback.calls == 2; }));
    const int queries = device.queries;
    ASSERT_TRUE(WaitFor([&] { return device.queries >= queries + 2; }));
    EXPECT_EQ(callback.calls, 2);
}

TEST(DeviceCbManager, ADeviceDisconnectedAtRegistrationIsReportedAtOnceToEveryCallbackInOrder)
{
    DeviceCbManager manager;
    WatchedDevice device;
    device.connected = false;
    std::vector<std::string> order;
    std::mutex orderMutex;
    RecordingCallback first("first", &order, &orderMutex);
    RecordingCallback second("second", &order, &orderMutex);
    // Registered while a pass may already run: both calls come in registration order.
    manager.RegisterCallback(&device, &first);
    manager.RegisterCallback(&device, &second);
    ASSERT_TRUE(WaitFor([&] { return first.calls == 1 && second.calls == 1; }));
    std::lock_guard lock(orderMutex);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST(DeviceCbManager, AFailingQueryDoesNotMakeThePollerSpin)
{
    DeviceCbManager manager;
    WatchedDevice device;
    device.failing = true;
    RecordingCallback callback("a");
    manager.RegisterCallback(&device, &callback);
    std::this_thread::sleep_for(DeviceCbManager::kPollPeriod * 2 + 200ms);
    EXPECT_GE(device.queries, 1);
    EXPECT_LE(device.queries, 4);
    EXPECT_EQ(callback.calls, 0);

    device.failing = false;
    device.connected = false;
    ASSERT_TRUE(WaitFor([&] { return callback.calls == 1; }));
}

TEST(DeviceCbManager, ARemovedDeviceIsNeverAskedAgainAndOthersStayWatched)
{
    DeviceCbManager manager;
    WatchedDevice removed;
    WatchedDevice kept;
    RecordingCallback first("first");
    RecordingCallback second("second");
    manager.RegisterCallback(&removed, &first);
    manager.RegisterCallback(&kept, &second);
    ASSERT_TRUE(WaitFor([&] { return removed.queries > 0; }));
    manager.RemoveDevice(&removed);
    const int asked = removed.queries;
    kept.connected = false;
    ASSERT_TRUE(WaitFor([&] { return second.calls == 1; }));
    EXPECT_EQ(removed.queries, asked);
    // The removal also freed the callback object for another registration.
    manager.RegisterCallback(&kept, &first);
}

TEST(DeviceCbManager, StopsWhenEmptyAndStartsAgainAfterwards)
{
    WatchedDevice device;
    RecordingCallback callback("a");
    {
        DeviceCbManager manager;
        manager.DeregisterAllCallbacks(); // nothing registered: nothing happens
        manager.RegisterCallback(&device, &callback);
        manager.DeregisterAllCallbacks();
        const int asked = device.queries;
        std::this_thread::sleep_for(DeviceCbManager::kPollPeriod + 100ms);
        EXPECT_EQ(device.queries, asked);

        device.connected = false;
        manager.RegisterCallback(&device, &callback); // the same object again
        ASSERT_TRUE(WaitFor([&] { return callback.calls == 1; }));
        device.connected = true;
    }
    // The destructor stopped the thread without calling back.
    const int asked = device.queries;
    std::this_thread::sleep_for(DeviceCbManager::kPollPeriod + 100ms);
    EXPECT_EQ(device.queries, asked);
    EXPECT_EQ(callback.calls, 1);
}

// The device is no longer asked: two pauses pass without a query.
bool PollingEnded(WatchedDevice& device)
{
    const int asked = device.queries;
    std::this_thread::sleep_for(DeviceCbManager::kPollPeriod * 2 + 100ms);
    return device.queries == asked;
}

TEST(DeviceCbManager, ACallbackMayDeregisterItselfAndRegisterAnother)
{
    sdk_test::DeadlockWatchdog watchdog("callbacks that use the manager");
    DeviceCbManager manager;
    WatchedDevice device;
    device.connected = false;
    ActingCallback first;
    ActingCallback second;
    // The list is empty for a moment inside the call: the poller goes on for the new registration.
    first.action = [&](Quarn::IDevice* watched) {
        manager.DeregisterCallback(&first);
        manager.RegisterCallback(watched, &second);
    };
    // The last registration goes: the poller ends.
    second.action = [&](Quarn::IDevice*) { manager.DeregisterCallback(&second); };
    manager.RegisterCallback(&device, &first);
    ASSERT_TRUE(WaitFor([&] { return second.calls == 1; }));
    EXPECT_EQ(first.calls, 1);
    EXPECT_TRUE(PollingEnded(device));
    EXPECT_EQ(second.calls, 1);

    // A new poller serves a later registration.
    first.action = nullptr;
    manager.RegisterCallback(&device, &first);
    ASSERT_TRUE(WaitFor([&] { return first.calls == 2; }));
    manager.DeregisterAllCallbacks();
}

TEST(DeviceCbManager, ACallbackMayRemoveItsOwnDeviceAndOneThatTheSamePassHasStillToServe)
{
    sdk_test::DeadlockWatchdog watchdog("a callback that removes devices");
    DeviceCbManager manager;
    WatchedDevice own;
    WatchedDevice other;
    own.partner = &other;
    ActingCallback ownCallback;
    ActingCallback otherCallback;
    ownCallback.action = [&](Quarn::IDevice*) {
        for (WatchedDevice* device : {&other, &own}) {
            manager.RemoveDevice(device);
            device->destroyed = true;
        }
    };
    manager.RegisterCallback(&own, &ownCallback);
    manager.RegisterCallback(&other, &otherCallback);
    ASSERT_TRUE(WaitFor([&] { return other.queries > 0; }));

    // The pass that sees the loss of both devices removes the second before it comes to it.
    own.connected = false;
    ASSERT_TRUE(WaitFor([&] { return ownCallback.calls == 1; }));
    EXPECT_TRUE(PollingEnded(own));
    EXPECT_FALSE(other.connected);
    EXPECT_EQ(otherCallback.calls, 0);
    EXPECT_FALSE(own.askedAfterDestruction);
    EXPECT_FALSE(other.askedAfterDestruction);
}

// Holds a thread that comes to it until the test opens it.
class Gate {
public:
    void Pass()
    {
        std::unique_lock lock(m_mutex);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void WaitUntilReached()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_reached; });
    }
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

// Holds the poller inside a callback until the test lets it go.
class BlockingCallback : public Quarn::IDisconnectCallback {
public:
    void OnDeviceDisconnected(Quarn::IDevice*) override
    {
        m_gate.Pass();
        finished = true;
    }
    void WaitUntilEntered() { m_gate.WaitUntilReached(); }
    void Release() { m_gate.Open(); }

    std::atomic<bool> finished{false};

private:
    Gate m_gate;
};

struct Removal {
    const char* name;
    std::function<void(DeviceCbManager&, Quarn::IDevice*, Quarn::IDisconnectCallback*)> remove;
};

void PrintTo(const Removal& removal, std::ostream* os)
{
    *os << removal.name;
}

// A removal (the parameter) while the callback of a lost device holds the
// poller until the test releases it.
class RemovalWhileACallbackRuns : public testing::TestWithParam<Removal> {
protected:
    void SetUp() override
    {
        device.connected = false;
        manager.RegisterCallback(&device, &callback);
        callback.WaitUntilEntered();
    }

    sdk_test::DeadlockWatchdog watchdog{GetParam().name};
    WatchedDevice device;
    BlockingCallback callback;
    DeviceCbManager manager; // destroyed first, once the test released the callback
};

class RemovalFromAnotherThread : public RemovalWhileACallbackRuns {};

TEST_P(RemovalFromAnotherThread, ReturnsOnlyOnceTheCallbackUnderWayHasEnded)
{
    std::atomic<bool> returned{false};
    std::atomic<bool> finishedAtReturn{false};
    std::thread remover([&] {
        GetParam().remove(manager, &device, &callback);
        finishedAtReturn = callback.finished.load();
        returned = true;
    });
    std::this_thread::sleep_for(200ms); // time in which a removal that does not wait would return
    EXPECT_FALSE(returned);
    callback.Release();
    remover.join();
    EXPECT_TRUE(finishedAtReturn);
    EXPECT_TRUE(PollingEnded(device));
}

const Removal kRemovals[] = {
    Removal{"DeregisterCallback",
            [](DeviceCbManager& manager, Quarn::IDevice*, Quarn::IDisconnectCallback* callback) {
                manager.DeregisterCallback(callback);
            }},
    Removal{"DeregisterAllCallbacks",
            [](DeviceCbManager& manager, Quarn::IDevice*, Quarn::IDisconnectCallback*) { manager.DeregisterAllCallbacks(); }},
    Removal{"RemoveDevice",
            [](DeviceCbManager& manager, Quarn::IDevice* device, Quarn::IDisconnectCallback*) {
                manager.RemoveDevice(device);
            }},
};

INSTANTIATE_TEST_SUITE_P(EveryRemoval, RemovalFromAnotherThread, testing::ValuesIn(kRemovals),
                         [](const testing::TestParamInfo<Removal>& info) { return std::string(info.param.name); });

// Leaves the list from inside its call (the way chosen by the test), then goes
// on working on its own members for a while: a removal on another thread that
// returns before the call ends lets the test free the object under it.
class LingeringCallback : public Quarn::IDisconnectCallback {
public:
    using Leave = std::function<void(Quarn::IDisconnectCallback*, Quarn::IDevice*)>;
    LingeringCallback(Leave leave, std::atomic<bool>& left, std::atomic<bool>& finished)
        : m_leave(std::move(leave)), m_left(left), m_finished(finished)
    {
    }
    void OnDeviceDisconnected(Quarn::IDevice* device) override
    {
        m_leave(this, device);
        m_left = true;
        std::this_thread::sleep_for(200ms);
        for (int& value : m_work)
            ++value;
        m_finished = true;
    }

private:
    Leave m_leave;
    std::atomic<bool>& m_left;
    std::atomic<bool>& m_finished;
    std::vector<int> m_work = std::vector<int>(64);
};

struct LeaveInside {
    const char* name;
    std::function<void(DeviceCbManager&, Quarn::IDisconnectCallback*, Quarn::IDevice*)> leave;
};

void PrintTo(const LeaveInside& leave, std::ostream* os)
{
    *os << leave.name;
}

class RemovalAfterTheCallbackLeftByItself : public testing::TestWithParam<std::tuple<LeaveInside, Removal>> {};

TEST_P(RemovalAfterTheCallbackLeftByItself, ReturnsOnlyOnceTheCallbackHasEnded)
{
    // Plain references rather than a structured binding: the lambdas below capture them.
    const LeaveInside& inside = std::get<0>(GetParam());
    const Removal& outside = std::get<1>(GetParam());
    sdk_test::DeadlockWatchdog watchdog(std::string(inside.name) + " then " + outside.name, std::chrono::seconds(20));
    DeviceCbManager manager;
    WatchedDevice device;
    device.connected = false;
    std::atomic<bool> left{false};
    std::atomic<bool> finished{false};
    auto callback = std::make_unique<LingeringCallback>(
        [&](Quarn::IDisconnectCallback* self, Quarn::IDevice* watched) { inside.leave(manager, self, watched); }, left,
        finished);
    manager.RegisterCallback(&device, callback.get());
    ASSERT_TRUE(WaitFor([&] { return left.load(); }));

    // The registration is gone already; the call that it began is still running.
    const std::string outcome = Outcome([&] { outside.remove(manager, &device, callback.get()); });
    EXPECT_TRUE(finished) << "the removal returned while the callback still ran";
    if (std::string(outside.name) == "DeregisterCallback")
        EXPECT_EQ(outcome.rfind("InvalidArgumentException (GC_ERR_INVALID_HANDLE): Callback handle not found", 0), 0u)
            << outcome;
    else
        EXPECT_EQ(outcome, "ok");
    callback.reset(); // what the application does once the removal has returned
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayOut, RemovalAfterTheCallbackLeftByItself,
    testing::Combine(
        testing::Values(LeaveInside{"DeregistersItself",
                                    [](DeviceCbManager& manager, Quarn::IDisconnectCallback* self, Quarn::IDevice*) {
                                        manager.DeregisterCallback(self);
                                    }},
                        LeaveInside{"RemovesItsDevice",
                                    [](DeviceCbManager& manager, Quarn::IDisconnectCallback*, Quarn::IDevice* device) {
                                        manager.RemoveDevice(device);
                                    }}),
        testing::ValuesIn(kRemovals)),
    [](const testing::TestParamInfo<std::tuple<LeaveInside, Removal>>& info) {
        return std::string(std::get<0>(info.param).name) + "Then" + std::get<1>(info.param).name;
    });

// Where a call of a device is under way (here: recorded on the test's
// thread, as a stream start records itself before it fires node callbacks),
// a removal that would wait for a running callback is refused at once and
// removes nothing; that callback might wait for the call under way.
class RemovalUnderADeviceCall : public RemovalWhileACallbackRuns {};

TEST_P(RemovalUnderADeviceCall, IsRefusedAtOnceWhileACallbackRunsAndRemovesNothing)
{
    std::string outcome;
    {
        const Quarn::OwnThreadCall starting(&device, Quarn::OwnThreadCall::Kind::StreamControl, "StartStream");
        outcome = Outcome([&] { GetParam().remove(manager, &device, &callback); });
    }
    EXPECT_EQ(outcome, std::string("LogicalErrorException: Disconnect callbacks cannot be removed from inside a "
                                   "callback that a device's StartStream fires while a disconnect callback that the "
                                   "removal would wait for is running: that callback may wait for the StartStream, "
                                   "which is under way on this thread (DeviceCbManager, ") +
                           GetParam().name + ")");
    EXPECT_FALSE(callback.finished);
    const std::string again = Outcome([&] { manager.RegisterCallback(&device, &callback); });
    EXPECT_EQ(again.rfind("LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Callback already registered", 0), 0u)
        << again;
    callback.Release();
    GetParam().remove(manager, &device, &callback);
    EXPECT_TRUE(callback.finished);
}

std::vector<Removal> RemovalsAndShutdown()
{
    std::vector<Removal> removals(std::begin(kRemovals), std::end(kRemovals));
    removals.push_back({"Shutdown", [](DeviceCbManager& manager, Quarn::IDevice*, Quarn::IDisconnectCallback*) {
                            manager.Shutdown();
                        }});
    return removals;
}

INSTANTIATE_TEST_SUITE_P(EveryRemoval, RemovalUnderADeviceCall, testing::ValuesIn(RemovalsAndShutdown()),
                         [](const testing::TestParamInfo<Removal>& info) { return std::string(info.param.name); });

// Holds the poller inside its state query until the test opens the gate.
class SlowlyAnsweringDevice : public sdk_test::StubDevice {
public:
    bool IsConnected() override
    {
        gate.Pass();
        answered = true;
        return true;
    }

    Gate gate;
    std::atomic<bool> answered{false};
};

// A state query runs no application callback: the same removal waits for it
// and goes through.
TEST(DeviceCbManager, ARemovalUnderADeviceCallWaitsForAStateQuery)
{
    sdk_test::DeadlockWatchdog watchdog("a removal during a state query", std::chrono::seconds(20));
    DeviceCbManager manager;
    SlowlyAnsweringDevice device;
    RecordingCallback callback("a");
    manager.RegisterCallback(&device, &callback);
    device.gate.WaitUntilReached();
    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        device.gate.Open();
    });
    std::string outcome;
    {
        const Quarn::OwnThreadCall starting(&device, Quarn::OwnThreadCall::Kind::StreamControl, "StartStream");
        outcome = Outcome([&] { manager.DeregisterCallback(&callback); });
    }
    releaser.join();
    EXPECT_EQ(outcome, "ok");
    EXPECT_TRUE(device.answered);
    EXPECT_EQ(callback.calls, 0);
}

} // namespace
