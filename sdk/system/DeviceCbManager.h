#pragma once
// Watches the connection state of devices for the application's disconnect
// callbacks. While at least one callback is registered, a polling thread asks
// every registered device IsConnected about twice a second and calls the
// entry's callback whenever the answer differs from the one it saw last (a
// new entry starts as connected).
//
// Lock order: m_lifecycleMutex before m_callbackMutex. The polling thread takes
// only m_callbackMutex, holding it for a whole pass (callbacks included), so a
// callback must not call any operation of the manager. Threads are joined only
// under m_lifecycleMutex, never under m_callbackMutex.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "Quarn/IDevice.h"
#include "Quarn/IDisconnectCallback.h"

namespace Quarn {

class DeviceCbManager {
public:
    DeviceCbManager() = default;
    // Stops the polling thread; no callback is called.
    virtual ~DeviceCbManager();
    DeviceCbManager(const DeviceCbManager&) = delete;
    DeviceCbManager& operator=(const DeviceCbManager&) = delete;

    // A callback object serves one device at a time; one device may have several callbacks.
    void RegisterCallback(IDevice* device, IDisconnectCallback* callback);
    void DeregisterCallback(IDisconnectCallback* callback);
    void DeregisterAllCallbacks();
    // Drops every registration of the device (the system calls it before it
    // destroys the device, so that the poller never asks a destroyed device).
    void RemoveDevice(IDevice* device);
    // Stores the device's current state in its entries without calling back.
    void ConnectDevice(IDevice* device);

    // Time between two polling passes.
    static constexpr std::chrono::milliseconds kPollPeriod{500};

private:
    using Entry = std::tuple<IDevice*, IDisconnectCallback*, bool>;

    void CallbackThread();
    void PollOnce();
    void StartThreadLocked();
    // Clears the run flag and hands the thread out for joining; both under m_callbackMutex.
    std::thread StopThreadLocked();

    std::mutex m_lifecycleMutex;
    std::mutex m_callbackMutex;
    std::condition_variable m_wakeUp;
    std::thread m_callbackThread;
    std::atomic<bool> m_callbackThreadRunning{false};
    std::vector<Entry> m_callbacks;
};

} // namespace Quarn
