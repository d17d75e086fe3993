// The disconnect-callback manager: registration rules, one call per observed
// change of a device's connection state, and a polling thread that always
// pauses between passes and never asks a removed device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/StubDevice.h"
#include "sdk/nodes/NodeTestSupport.h"
#include "sdk/system/DeviceCbManager.h"

namespace {

using nodetest::Outcome;

using namespace std::chrono_literals;
using Quarn::DeviceCbManager;

class WatchedDevice : public sdk_test::StubDevice {
public:
    bool IsConnected() override
    {
        ++queries;
        if (failing)
            throw GenICam_3_3_TAVIX::TimeoutException("no answer", "Test", 1);
        return connected;
    }

    std::atomic<bool> connected{true};
    std::atomic<bool> failing{false};
    std::atomic<int> queries{0};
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

template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = 3s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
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

} // namespace
