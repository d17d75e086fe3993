#include "sdk/system/DeviceCbManager.h"

#include <algorithm>
#include <optional>

#include "sdk/runtime/GenTLError.h"

#include "quarntl/GenTL.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "DeviceCbManager";

// The device's state when it differs from the one seen last (asked a second
// time then), or nothing.
std::optional<bool> ChangedState(IDevice* device, bool seen)
{
    if (device->IsConnected() == seen)
        return std::nullopt;
    return device->IsConnected();
}

} // namespace

DeviceCbManager::~DeviceCbManager()
{
    std::thread thread;
    {
        std::lock_guard lock(m_callbackMutex);
        m_callbacks.clear();
        m_callbackThreadRunning = false;
        m_wakeUp.notify_all();
        thread = std::move(m_callbackThread);
    }
    if (thread.joinable())
        thread.join();
}

void DeviceCbManager::RegisterCallback(IDevice* device, IDisconnectCallback* callback)
{
    if (callback == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Null disconnect callback pointer specified");
    if (device == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Null device pointer specified");
    std::lock_guard lock(m_callbackMutex);
    const bool known =
        std::any_of(m_callbacks.begin(), m_callbacks.end(),
                    [callback](const Registration& registration) { return registration.callback == callback; });
    if (known)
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
    const auto found =
        std::find_if(m_callbacks.begin(), m_callbacks.end(),
                     [callback](const Registration& registration) { return registration.callback == callback; });
    if (found == m_callbacks.end())
        QUARN_THROW_GENTL_ERROR(GenTL::GC_ERR_INVALID_HANDLE, "Callback handle not found",
                                "DeviceCbManager::Deregisterllback");
    const uint64_t id = found->id;
    RemoveRegistrations(lock, [id](const Registration& registration) { return registration.id == id; });
}

void DeviceCbManager::DeregisterAllCallbacks()
{
    std::unique_lock lock(m_callbackMutex);
    RemoveRegistrations(lock, [](const Registration&) { return true; });
}

void DeviceCbManager::RemoveDevice(IDevice* device)
{
    std::unique_lock lock(m_callbackMutex);
    RemoveRegistrations(lock, [device](const Registration& registration) { return registration.device == device; });
}

void DeviceCbManager::ConnectDevice(IDevice* device)
{
    std::lock_guard lock(m_callbackMutex);
    for (Registration& registration : m_callbacks)
        if (registration.device == device)
            registration.lastConnected = device->IsConnected();
}

template <class Predicate>
void DeviceCbManager::RemoveRegistrations(std::unique_lock<std::mutex>& lock, Predicate removed)
{
    uint64_t removedUnderWay = 0;
    if (const Registration* underWay = FindRegistration(m_callUnderWay); underWay != nullptr && removed(*underWay))
        removedUnderWay = m_callUnderWay;
    std::erase_if(m_callbacks, removed);
    if (m_callbacks.empty()) {
        m_callbackThreadRunning = false;
        m_wakeUp.notify_all();
    }
    // On the polling thread the call under way is the caller's own.
    if (removedUnderWay != 0 && std::this_thread::get_id() != m_callbackThread.get_id())
        m_callEnded.wait(lock, [this, removedUnderWay] { return m_callUnderWay != removedUnderWay; });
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
auto DeviceCbManager::RunUnlocked(std::unique_lock<std::mutex>& lock, const Registration& registration, Work work)
{
    m_callUnderWay = registration.id;
    lock.unlock();
    struct Relock {
        DeviceCbManager& manager;
        std::unique_lock<std::mutex>& lock;
        ~Relock()
        {
            lock.lock();
            manager.m_callUnderWay = 0;
            manager.m_callEnded.notify_all();
        }
    } relock{*this, lock};
    return work();
}

void DeviceCbManager::CallbackThread()
{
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
            RunUnlocked(lock, taken, [&taken, seen] { return ChangedState(taken.device, seen); });
        // Removed meanwhile on another thread, which waited for the query: no call.
        Registration* current = FindRegistration(taken.id);
        if (!changedTo || current == nullptr)
            continue;
        current->lastConnected = *changedTo;
        RunUnlocked(lock, taken, [&taken] { taken.callback->OnDeviceDisconnected(taken.device); });
    }
}

} // namespace Quarn
