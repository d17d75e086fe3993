#pragma once
// Watches the connection state of devices for the application's disconnect
// callbacks. While at least one callback is registered, a polling thread asks
// every registered device IsConnected about twice a second and calls the
// registration's callback whenever the answer differs from the one it saw last
// (a new registration starts as connected).
//
// The polling thread holds m_callbackMutex only between calls: it works
// through a copy of the registrations and, right before it asks a device or
// calls a callback, checks under the mutex that the registration still
// stands. So a callback may use every operation of the manager (and of the
// system): deregister itself or others, register, destroy its own device or
// another one.
//
// Removal and the running poller: once DeregisterCallback,
// DeregisterAllCallbacks, RemoveDevice or Shutdown has returned (also by an
// exception) on any other thread, no query or call is running that serves a
// callback or a device that the operation names (every one, for the last two),
// nor will one start. This holds also for a call whose registration left the
// list before the operation came: a callback that deregistered itself, or
// whose device was removed, while it runs. The poller keeps a copy of the
// registration it serves for that. On the polling thread itself (from inside a
// callback) nothing waits; the callback that is running goes on to its end,
// and the poller touches neither its device nor its callback afterwards. The
// waiting caller holds no lock of the manager, but a callback that needs a
// lock the caller holds while removing would wait for it for ever: do not
// deregister or destroy a watched device while holding a lock that your
// callback takes. The SDK holds such locks itself while a call of a device
// is under way on the thread (OwnThreadCall), as in a node callback that a
// stream start fires: there a removal that would wait for a running callback
// is refused at once (LogicalErrorException) and removes nothing, so the
// guarantee above holds for every removal that went through. One that has
// only a state query to wait for (it runs no application code) or nothing
// goes through as anywhere else.
//
// The polling thread ends by itself after the pass in which the list became
// empty; it is joined by the next registration that needs a thread, or by
// Shutdown, never by itself.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Quarn/IDevice.h"
#include "Quarn/IDisconnectCallback.h"

namespace Quarn {

class DeviceCbManager {
public:
    DeviceCbManager() = default;
    // Shuts the manager down (it must not be destroyed on its polling thread,
    // nor where a call of a device is under way); no callback is called.
    virtual ~DeviceCbManager();
    DeviceCbManager(const DeviceCbManager&) = delete;
    DeviceCbManager& operator=(const DeviceCbManager&) = delete;

    // A callback object serves one device at a time; one device may have
    // several callbacks. Refused (LogicalErrorException) once Shutdown began.
    void RegisterCallback(IDevice* device, IDisconnectCallback* callback);
    // A callback that is not registered is refused ("Callback handle not
    // found"), after its call has ended if it deregistered itself in it.
    void DeregisterCallback(IDisconnectCallback* callback);
    void DeregisterAllCallbacks();
    // Drops every registration of the device; the system calls it before it
    // destroys the device, so that the poller never asks a destroyed device.
    void RemoveDevice(IDevice* device);
    // Stores the device's current state in its registrations without calling back.
    void ConnectDevice(IDevice* device);
    // Refuses every later registration, removes every registration, waits for
    // a query or call under way and joins the polling thread. Refused on the
    // polling thread (LogicalErrorException), which cannot join itself, and,
    // while a callback runs, on a thread where a call of a device is under
    // way (nothing changes then). A second call finds nothing left to do.
    void Shutdown();
    // Whether the calling thread is this manager's polling thread, as it is
    // inside a callback.
    bool IsPollingThread() const;

    // Time between two polling passes.
    static constexpr std::chrono::milliseconds kPollPeriod{500};

private:
    struct Registration {
        uint64_t id;
        IDevice* device;
        IDisconnectCallback* callback;
        bool lastConnected;
    };

    // What the poller does for the registration it serves.
    enum class Serving { Query, Callback };

    void CallbackThread();
    // One pass over a copy of the registrations; m_callbackMutex is held on
    // entry and exit, also when a query or a callback throws.
    void PollOnce(std::unique_lock<std::mutex>& lock);
    // Runs `work` for the registration without m_callbackMutex, kept as the
    // registration served so that a removal on another thread waits for it.
    template <class Work>
    auto RunUnlocked(std::unique_lock<std::mutex>& lock, const Registration& registration, Serving serving,
                     Work work);
    Registration* FindRegistration(uint64_t id);
    // Whether a removal of the registrations that `removed` selects waits for
    // the query or call under way: the registration it serves matches, also
    // one that has left the list already, and this is not the polling thread.
    template <class Predicate>
    bool WaitsForTheCallUnderWay(Predicate removed) const;
    // Refuses (LogicalErrorException naming `function`) a removal that would
    // wait for a running callback on a thread where a call of a device is
    // under way; the caller has changed nothing yet.
    template <class Predicate>
    void RefuseWaitForACallback(Predicate removed, const char* function) const;
    // Removes the registrations that `removed` selects, stops the poller when
    // none is left, and waits for the query or call under way when it serves
    // one of them. A removal that would wait for a callback on a thread where
    // a call of a device is under way is refused instead (RefuseWaitForACallback).
    template <class Predicate>
    void RemoveRegistrations(std::unique_lock<std::mutex>& lock, Predicate removed, const char* function);
    // Has a polling thread serve the registrations: keeps the running one or
    // joins the one that has ended and starts another.
    void EnsurePollerLocked();

    std::mutex m_callbackMutex;
    std::condition_variable m_wakeUp;     // ends the poller's pause when it is to stop
    std::condition_variable m_callEnded;  // the call under way has ended
    std::thread m_callbackThread;
    // Guarded by m_callbackMutex: whether the poller is to go on, and whether
    // it is still in its loop (it leaves the loop only under the mutex).
    bool m_callbackThreadRunning = false;
    bool m_pollerActive = false;
    std::vector<Registration> m_callbacks;
    uint64_t m_lastId = 0;
    // A copy of the registration whose device or callback the poller uses
    // right now without the mutex, and the number of queries and calls begun,
    // by which a waiting removal tells the end of the one it waits for.
    std::optional<Registration> m_served;
    Serving m_serving = Serving::Query; // what the poller does for m_served
    uint64_t m_callsBegun = 0;
    // Set by Shutdown: registrations are refused from then on.
    bool m_shutDown = false;
};

} // namespace Quarn
