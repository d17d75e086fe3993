#include "sdk/system/DeviceCbManager.h"

#include <algorithm>
#include <optional>
#include <string>

#include "sdk/device/OwnThreadCall.h"
#include "sdk/runtime/GenTLError.h"

#include "quarntl/GenTL.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "DeviceCbManager";

// The manager whose polling thread the calling thread is.
thread_local const DeviceCbManager* t_pollingManager = nullptr;

// Selectors of registrations.
auto HoldingCallback(const IDisconnectCallback* callback)
{
    return [callback](const auto& registration) { return registration.callback == callback; };
}
auto WatchingDevice(const IDevice* device)
{
    return [device](const auto& registration) { return registration.device == device; };
}
constexpr auto kEveryRegistration = [](const auto&) { return true; };

// The device's state when it differs from the one seen last (asked a second
// time then), or nothing.
std::optional<bool> ChangedState(IDevice* device, bool seen)
{
    if (device->IsConnected() == seen)
        return std::nullopt;
    return device->IsConnected();
}

// Refuses a removal that would wait for a running disconnect callback on a
// thread where a call of a device is under way: that call holds its device's
// locks (or the thread that a stop joins), and the callback may wait for
// them in a call of that device.
void RefuseWaitUnderADeviceCall(const char* function)
{
    const char* underWay = OwnThreadCall::OutermostUnderWay();
    if (underWay == nullptr)
        return;
    ThrowError(ExceptionClass::LogicalError,
               std::string("Disconnect callbacks cannot be removed from inside a callback that a device's ") +
                   underWay +
                   " fires while a disconnect callback that the removal would wait for is running: that callback "
                   "may wait for the " +
                   underWay + ", which is under way on this thread",
               kSourceFile, function, __LINE__);
}

} // namespace

DeviceCbManager::~DeviceCbManager()
{
    Shutdown();
}

void DeviceCbManager::Shutdown()
{
    if (IsPollingThread())
        QUARN_THROW_ERROR(LogicalError,
                          "The disconnect-callback manager cannot be shut down from inside a disconnect callback");
    std::thread thread;
    {
        std::unique_lock lock(m_callbackMutex);
        RefuseWaitForACallback(kEveryRegistration, __func__);
        m_shutDown = true;
        RemoveRegistrations(lock, kEveryRegistration, __func__);
        // With the list empty and registrations refused the poller starts no
        // further call; it leaves its loop at its next look at the run flag.
        thread = std::move(m_callbackThread);
    }
    if (thread.joinable())
        thread.join();
}

bool DeviceCbManager::IsPollingThread() const
{
    return t_pollingManager == this;
}

void DeviceCbManager::RegisterCallback(IDevice* device, IDisconnectCallback* callback)
{
    if (callback == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Null disconnect callback pointer specified");
    if (device == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Null device pointer specified");
    std::lock_guard lock(m_callbackMutex);
    if (m_shutDown)
        QUARN_THROW_ERROR(LogicalError, "Disconnect callbacks cannot be registered while the system closes");
    if (std::any_of(m_callbacks.begin(), m_callbacks.end(), HoldingCallback(callback)))
        QUARN_THROW_GENTL_ERROR(GenTL::GC_ERR_RESOURCE_IN_USE, "Callback already registered",
                                "DeviceCbManager::Registerllback");
    m_callbacks.push_back({++m_lastId, device, callback, true});
    try {
        EnsurePollerLocked();
    } catch (...) {
        m_callbacks.pop_back();
        throw;
    }
}

void DeviceCbManager::DeregisterCallback(IDisconnectCallback* callback)
{
    if (callback == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Null disconnect callback pointer specified");
    std::unique_lock lock(m_callbackMutex);
    const bool registered = std::any_of(m_callbacks.begin(), m_callbacks.end(), HoldingCallback(callback));
    // Also when it is not registered: it may have deregistered itself in the call that is running.
    RemoveRegistrations(lock, HoldingCallback(callback), __func__);
    if (!registered)
        QUARN_THROW_GENTL_ERROR(GenTL::GC_ERR_INVALID_HANDLE, "Callback handle not found",
                                "DeviceCbManager::Deregisterllback");
}

void DeviceCbManager::DeregisterAllCallbacks()
{
    std::unique_lock lock(m_callbackMutex);
    RemoveRegistrations(lock, kEveryRegistration, __func__);
}

void DeviceCbManager::RemoveDevice(IDevice* device)
{
    std::unique_lock lock(m_callbackMutex);
    RemoveRegistrations(lock, WatchingDevice(device), __func__);
}

void DeviceCbManager::ConnectDevice(IDevice* device)
{
    std::lock_guard lock(m_callbackMutex);
    for (Registration& registration : m_callbacks)
        if (registration.device == device)
            registration.lastConnected = device->IsConnected();
}

template <class Predicate>
bool DeviceCbManager::WaitsForTheCallUnderWay(Predicate removed) const
{
    // On the polling thread the call under way is the caller's own.
    return m_served && removed(*m_served) && !IsPollingThread();
}

template <class Predicate>
void DeviceCbManager::RefuseWaitForACallback(Predicate removed, const char* function) const
{
    // A state query runs no application code: it takes no lock of a device.
    if (m_serving == Serving::Callback && WaitsForTheCallUnderWay(removed))
        RefuseWaitUnderADeviceCall(function);
}

template <class Predicate>
void DeviceCbManager::RemoveRegistrations(std::unique_lock<std::mutex>& lock, Predicate removed, const char* function)
{
    RefuseWaitForACallback(removed, function);
    const bool waits = WaitsForTheCallUnderWay(removed);
    std::erase_if(m_callbacks, removed);
    if (m_callbacks.empty()) {
        m_callbackThreadRunning = false;
        m_wakeUp.notify_all();
    }
    if (!waits)
        return;
    // The poller serves no removed registration after this one: it checks the list before each call.
    const uint64_t call = m_callsBegun;
    m_callEnded.wait(lock, [this, call] { return !m_served || m_callsBegun != call; });
}

void DeviceCbManager::EnsurePollerLocked()
{
    if (m_pollerActive) {
        // Also when it was told to stop: it has not left its loop yet, so it goes on.
        m_callbackThreadRunning = true;
        return;
    }
    // A previous poller left its loop under the mutex and touches nothing of the manager any more.
    if (m_callbackThread.joinable())
        m_callbackThread.join();
    m_callbackThreadRunning = true;
    m_pollerActive = true;
    try {
        m_callbackThread = std::thread(&DeviceCbManager::CallbackThread, this);
    } catch (...) {
        m_callbackThreadRunning = false;
        m_pollerActive = false;
        throw;
    }
}

DeviceCbManager::Registration* DeviceCbManager::FindRegistration(uint64_t id)
{
    const auto found = std::find_if(m_callbacks.begin(), m_callbacks.end(),
                                    [id](const Registration& registration) { return registration.id == id; });
    return found == m_callbacks.end() ? nullptr : &*found;
}

template <class Work>
auto DeviceCbManager::RunUnlocked(std::unique_lock<std::mutex>& lock, const Registration& registration,
                                  Serving serving, Work work)
{
    m_served = registration;
    m_serving = serving;
    ++m_callsBegun;
    lock.unlock();
    struct Relock {
        DeviceCbManager& manager;
        std::unique_lock<std::mutex>& lock;
        ~Relock()
        {
            lock.lock();
            manager.m_served.reset();
            manager.m_callEnded.notify_all();
        }
    } relock{*this, lock};
    return work();
}

void DeviceCbManager::CallbackThread()
{
    t_pollingManager = this;
    std::unique_lock lock(m_callbackMutex);
    while (m_callbackThreadRunning) {
        try {
            PollOnce(lock);
        } catch (...) {
            // A failing state query or callback ends this pass only; the next one comes after the pause.
        }
        m_wakeUp.wait_for(lock, kPollPeriod, [this] { return !m_callbackThreadRunning; });
    }
    m_pollerActive = false;
    t_pollingManager = nullptr;
}

void DeviceCbManager::PollOnce(std::unique_lock<std::mutex>& lock)
{
    const std::vector<Registration> pass = m_callbacks;
    for (const Registration& taken : pass) {
        const Registration* registration = FindRegistration(taken.id);
        if (registration == nullptr)
            continue;
        const bool seen = registration->lastConnected;
        const std::optional<bool> changedTo =
            RunUnlocked(lock, taken, Serving::Query, [&taken, seen] { return ChangedState(taken.device, seen); });
        // Removed meanwhile on another thread, which waited for the query: no call.
        Registration* current = FindRegistration(taken.id);
        if (!changedTo || current == nullptr)
            continue;
        current->lastConnected = *changedTo;
        RunUnlocked(lock, taken, Serving::Callback,
                    [&taken] { taken.callback->OnDeviceDisconnected(taken.device); });
    }
}

} // namespace Quarn
