#include "sdk/system/DeviceCbManager.h"

#include <algorithm>

#include "sdk/runtime/GenTLError.h"

#include "quarntl/GenTL.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "DeviceCbManager";

} // namespace

DeviceCbManager::~DeviceCbManager()
{
    std::lock_guard lifecycle(m_lifecycleMutex);
    std::thread thread;
    {
        std::lock_guard lock(m_callbackMutex);
        thread = StopThreadLocked();
        m_callbacks.clear();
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
    std::lock_guard lifecycle(m_lifecycleMutex);
    std::lock_guard lock(m_callbackMutex);
    const bool known = std::any_of(m_callbacks.begin(), m_callbacks.end(),
                                   [callback](const Entry& entry) { return std::get<1>(entry) == callback; });
    if (known)
        QUARN_THROW_GENTL_ERROR(GenTL::GC_ERR_RESOURCE_IN_USE, "Callback already registered",
                                "DeviceCbManager::Registerllback");
    const bool wasEmpty = m_callbacks.empty();
    m_callbacks.emplace_back(device, callback, true);
    if (wasEmpty) {
        try {
            StartThreadLocked();
        } catch (...) {
            m_callbacks.pop_back();
            throw;
        }
    }
}

void DeviceCbManager::DeregisterCallback(IDisconnectCallback* callback)
{
    if (callback == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Null disconnect callback pointer specified");
    std::lock_guard lifecycle(m_lifecycleMutex);
    std::thread thread;
    {
        std::lock_guard lock(m_callbackMutex);
        const auto found = std::find_if(m_callbacks.begin(), m_callbacks.end(),
                                        [callback](const Entry& entry) { return std::get<1>(entry) == callback; });
        if (found == m_callbacks.end())
            QUARN_THROW_GENTL_ERROR(GenTL::GC_ERR_INVALID_HANDLE, "Callback handle not found",
                                    "DeviceCbManager::Deregisterllback");
        m_callbacks.erase(found);
        if (m_callbacks.empty())
            thread = StopThreadLocked();
    }
    if (thread.joinable())
        thread.join();
}

void DeviceCbManager::DeregisterAllCallbacks()
{
    std::lock_guard lifecycle(m_lifecycleMutex);
    std::thread thread;
    {
        std::lock_guard lock(m_callbackMutex);
        m_callbacks.clear();
        thread = StopThreadLocked();
    }
    if (thread.joinable())
        thread.join();
}

void DeviceCbManager::RemoveDevice(IDevice* device)
{
    std::lock_guard lifecycle(m_lifecycleMutex);
    std::thread thread;
    {
        std::lock_guard lock(m_callbackMutex);
        std::erase_if(m_callbacks, [device](const Entry& entry) { return std::get<0>(entry) == device; });
        if (m_callbacks.empty())
            thread = StopThreadLocked();
    }
    if (thread.joinable())
        thread.join();
}

void DeviceCbManager::ConnectDevice(IDevice* device)
{
    std::lock_guard lock(m_callbackMutex);
    for (Entry& entry : m_callbacks)
        if (std::get<0>(entry) == device)
            std::get<2>(entry) = device->IsConnected();
}

void DeviceCbManager::StartThreadLocked()
{
    m_callbackThreadRunning = true;
    try {
        m_callbackThread = std::thread(&DeviceCbManager::CallbackThread, this);
    } catch (...) {
        m_callbackThreadRunning = false;
        throw;
    }
}

std::thread DeviceCbManager::StopThreadLocked()
{
    m_callbackThreadRunning = false;
    m_wakeUp.notify_all();
    return std::move(m_callbackThread);
}

void DeviceCbManager::CallbackThread()
{
    while (m_callbackThreadRunning) {
        std::unique_lock lock(m_callbackMutex);
        try {
            PollOnce();
        } catch (...) {
            // A failing state query or callback ends this pass only; the next one comes after the pause.
        }
        m_wakeUp.wait_for(lock, kPollPeriod, [this] { return !m_callbackThreadRunning; });
    }
}

void DeviceCbManager::PollOnce()
{
    for (Entry& entry : m_callbacks) {
        auto& [device, callback, lastConnected] = entry;
        if (device->IsConnected() == lastConnected)
            continue;
        lastConnected = device->IsConnected();
        callback->OnDeviceDisconnected(device);
    }
}

} // namespace Quarn
