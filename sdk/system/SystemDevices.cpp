// Discovery, device creation and destruction, and the interface node map of a
// discovered device.
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "sdk/device/Device.h"
#include "sdk/runtime/GenTLError.h"
#include "sdk/system/InfoRecords.h"
#include "sdk/system/InterfaceList.h"
#include "sdk/system/System.h"

#include "quarntl/GenTL.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "System";

// What one discovery thread hands back to the caller.
struct DiscoveryOutcome {
    int result = 0;
    bool changed = false;
    std::string errorText;        // the producer's text for a failure on that thread
    std::exception_ptr failure;   // anything that escaped the thread's body
};

void RunDiscovery(DiscoveryOutcome& outcome, Interface* iface, uint64_t timeout)
{
    try {
        UpdateDevicesHelper(outcome.result, iface, &outcome.changed, timeout);
        if (outcome.result != 0)
            outcome.errorText = FetchGenTLErrorText();
    } catch (...) {
        outcome.failure = std::current_exception();
    }
}

// Runs every interface's discovery on a thread of its own and waits for all of
// them; no thread outlives the call, also when starting one fails.
void DiscoverInParallel(const std::vector<Interface*>& interfaces, uint64_t timeout,
                        std::vector<DiscoveryOutcome>& outcomes)
{
    std::vector<std::thread> threads;
    threads.reserve(interfaces.size());
    try {
        for (size_t i = 0; i < interfaces.size(); ++i)
            threads.emplace_back(RunDiscovery, std::ref(outcomes[i]), interfaces[i], timeout);
    } catch (...) {
        for (std::thread& thread : threads)
            thread.join();
        throw;
    }
    for (std::thread& thread : threads)
        thread.join();
}

// A stop that failed only because the stream was not running (or could not be
// reached any more) does not keep a device from being destroyed.
bool IsToleratedStopFailure(const GenICam_3_3_TAVIX::GenericException& failure)
{
    const std::string text = failure.what();
    for (const char* token : {"RESOURCE_IN_USE", "Code:-1010", "GC_ERR_ABORT"})
        if (text.find(token) != std::string::npos)
            return true;
    return false;
}

// Why a device cannot be destroyed from inside a callback that `underWay`,
// a call of the device under way on this thread, fires: the destruction
// would wait for that call, or free the node map that it writes.
std::string DestructionRefusal(const OwnThreadCall& underWay)
{
    const std::string call = underWay.Function();
    if (underWay.GetKind() == OwnThreadCall::Kind::FeatureWrite)
        return "A device cannot be destroyed from inside a callback that " + call +
               " fires as it writes a feature of the device: the destruction would free the node map under that " +
               call + ", which is under way on this thread";
    return "A device cannot be destroyed from inside a callback that its own " + call +
           " fires: the destruction would wait for that " + call + ", which is under way on this thread";
}

// Stops the device's stream; throws when the stop failed in a way that keeps
// the device open (its stream may still run).
void StopBeforeDestruction(IDevice* device, Device* concrete)
{
    try {
        device->StopStream();
    } catch (const GenICam_3_3_TAVIX::TimeoutException&) {
    } catch (const GenICam_3_3_TAVIX::GenericException& failure) {
        // A stop that failed with nothing left running (a camera whose features
        // choose no stream it can have) does not keep the device alive.
        if (!IsToleratedStopFailure(failure) && (concrete == nullptr || concrete->IsAnyStreamGrabbing()))
            throw;
    }
}

} // namespace

void UpdateDevicesHelper(int& result, Interface* iface, bool* changed, uint64_t timeout)
{
    result = iface->GetTLInterface()->UpdateDeviceList(changed, timeout);
}

bool System::UpdateDevices(uint64_t timeout)
{
    std::lock_guard update(m_updateMutex);
    std::vector<DiscoveryOutcome> outcomes;
    bool interfacesChanged = false;
    {
        std::lock_guard lock(m_interfacesMutex);
        interfacesChanged = RefreshInterfaces(__func__);
        if (m_interfaces.empty())
            return interfacesChanged;
        outcomes.resize(m_interfaces.size());
        DiscoverInParallel(m_interfaces, timeout, outcomes);
    }
    bool devicesChanged = false;
    bool anySucceeded = false;
    for (const DiscoveryOutcome& outcome : outcomes) {
        if (outcome.failure)
            std::rethrow_exception(outcome.failure);
        devicesChanged = devicesChanged || outcome.changed;
        anySucceeded = anySucceeded || outcome.result == 0;
    }
    if (!anySucceeded)
        ThrowGenTLMessage(outcomes.back().result, "Unable to update list of devices", outcomes.back().errorText,
                          kSourceFile, __func__, "IFUpdateDeviceList", __LINE__);
    return devicesChanged || interfacesChanged;
}

bool System::UpdateDevices(InterfaceInfo interfaceInfo, uint64_t timeout)
{
    std::lock_guard update(m_updateMutex);
    std::lock_guard lock(m_interfacesMutex);
    CleanupInterfaces(m_interfaces);
    bool interfacesChanged = false;
    const int32_t refreshed = m_pTLSystem->UpdateInterfaceList(&interfacesChanged, GENTL_INFINITE);
    if (refreshed != 0)
        QUARN_THROW_GENTL_ERROR(refreshed, "Unable to update list of interfaces", "TLUpdateInterfaceList");
    EnumerateInterfaces(m_pTLSystem, m_interfaces);
    Interface* iface = FindInterface(m_interfaces, interfaceInfo.MacAddress(), interfaceInfo.IpAddress(), false);
    if (iface == nullptr)
        QUARN_THROW_ERROR(LogicalError, "Matching Interface not found");
    bool devicesChanged = false;
    const int32_t code = iface->GetTLInterface()->UpdateDeviceList(&devicesChanged, timeout);
    if (code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Unable to update list of devices", "IFUpdateDeviceList");
    return devicesChanged || interfacesChanged;
}

IDevice* System::CreateDevice(DeviceInfo deviceInfo)
{
    const DeviceInfoRecord& record = DeviceInfoAccess::Record(deviceInfo);
    std::lock_guard update(m_updateMutex);
    std::lock_guard lock(m_interfacesMutex);
    Interface* iface = FindInterface(m_interfaces, record.interfaceMacAddress, record.interfaceIpAddress, true);
    if (iface == nullptr)
        QUARN_THROW_ERROR(LogicalError, "Camera Interface not found");

    void* handle = nullptr;
    int32_t code = iface->GetTLInterface()->OpenDevice(record.deviceId.c_str(), GenTL::DEVICE_ACCESS_CONTROL, &handle);
    if (code != 0) {
        handle = nullptr;
        code = iface->GetTLInterface()->OpenDevice(record.deviceId.c_str(), GenTL::DEVICE_ACCESS_READONLY, &handle);
    }
    if (code == GenTL::GC_ERR_RESOURCE_IN_USE)
        QUARN_THROW_GENTL_ERROR(code, "Failure opening device due to device already being open", "IFOpenDevice");
    if (code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Unable to open device", "IFOpenDevice");

    // Closes the producer device again when the device's objects, its wrapper
    // among them, cannot be made; on the stack it needs no allocation.
    TLDevice opened(handle);
    std::unique_ptr<Device> device;
    try {
        auto tlDevice = std::make_unique<TLDevice>(handle);
        device = std::make_unique<Device>(tlDevice.get(), iface);
        tlDevice.release(); // the device owns it from here on
    } catch (...) {
        opened.Close();
        throw;
    }
    iface->AddDevice(device.get()); // on failure the device's destruction closes it
    return device.release();
}

void System::DestroyDevice(IDevice* device)
{
    if (device == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Device is null");
    auto* concrete = dynamic_cast<Device*>(device);
    // Its image-callback thread would have to join itself.
    if (concrete != nullptr && concrete->IsImageCallbackThread())
        QUARN_THROW_ERROR(LogicalError, "A device cannot be destroyed from inside its own image callback");
    // A callback that a call of the device under way on this thread fires:
    // the stop and the destruction would wait for that call, or free the
    // node map that it writes.
    const void* const self = concrete != nullptr ? static_cast<const void*>(concrete) : device;
    const std::vector<const void*> subjects =
        concrete != nullptr ? concrete->OwnThreadSubjects() : std::vector<const void*>{self};
    if (const OwnThreadCall* underWay = OwnThreadCall::AdmitAmong(subjects, OwnThreadCall::Kind::Destruction))
        QUARN_THROW_ERROR(LogicalError, DestructionRefusal(*underWay));
    // No system lock is held from here on but around the unlinking: the stop
    // and the destruction join the device's image-callback thread, and the
    // removal waits for a disconnect callback of the device that is running;
    // both kinds of callback may call into the system.
    {
        // Node callbacks that the stop fires run on this thread.
        OwnThreadCall destroying(self, OwnThreadCall::Kind::Destruction, __func__);
        destroying.HandOver([&] { StopBeforeDestruction(device, concrete); });
    }
    // Not recorded: the destruction holds nothing of the device here, so the
    // removal refuses its wait only for a call of a device under way outside
    // it (one that fired the callback this destruction runs in).
    m_deviceCbManager.RemoveDevice(device);
    if (concrete == nullptr)
        return;
    // Node callbacks that the destruction fires run on this thread.
    const OwnThreadCall destroying(self, OwnThreadCall::Kind::Destruction, __func__);
    {
        // The parent is valid only under the lock; unlinked, no interface reaches the device any more.
        std::lock_guard lock(m_interfacesMutex);
        if (Interface* parent = concrete->GetInterface())
            parent->RemoveDevice(device);
        concrete->ResetInterface();
    }
    delete concrete;
}

GenApi_3_3_TAVIX::INodeMap* System::GetTLInterfaceNodeMap(DeviceInfo deviceInfo)
{
    const DeviceInfoRecord& record = DeviceInfoAccess::Record(deviceInfo);
    std::lock_guard lock(m_interfacesMutex);
    Interface* iface = FindInterface(m_interfaces, record.interfaceMacAddress, record.interfaceIpAddress, false);
    if (iface == nullptr)
        QUARN_THROW_ERROR(LogicalError, "Camera Interface not found");
    return iface->GetNodeMap();
}

} // namespace Quarn
