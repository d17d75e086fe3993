// Camera events, the connection state, action commands and the download of
// the camera description. None of these takes a lock of the device; waits on
// camera events count themselves in on the event's slot, which
// DeinitializeEvents empties, ending them, before it unregisters the event.
#include <algorithm>
#include <memory>
#include <string>

#include "sdk/device/CameraDescription.h"
#include "sdk/device/Device.h"
#include "sdk/runtime/GenTLError.h"

#include "quarntl/GenTL.h"

namespace Quarn {
namespace {

namespace gapi = GenApi_3_3_TAVIX;

constexpr char kSourceFile[] = "Device";
constexpr size_t kEventPacketSize = 576;

// The wrapper of the producer device; a device without one (made without a
// camera) refuses the operation `function`.
TLDevice* ProducerDevice(TLDevice* device, const char* function)
{
    if (device == nullptr)
        ThrowError(ExceptionClass::LogicalError, "Device has no producer device", kSourceFile, function, __LINE__);
    return device;
}

} // namespace

void Device::InitializeEvents()
{
    void* handle = nullptr;
    const int32_t code = ProducerDevice(m_pTLDevice, __func__)->RegisterEvent(GenTL::EVENT_REMOTE_DEVICE, &handle);
    if (code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Unable to register remote device events", "GCRegisterEvent, EVENT_REMOTE_DEVICE");
    auto event = std::make_unique<TLEvent>(handle);
    // The adapter is in place before waits can find the event. A failed
    // device-type check leaves the event registered, without an adapter.
    try {
        // A missing node map or node raises GenApi's null-pointer exception here.
        gapi::CEnumerationPtr deviceType =
            m_pTLDeviceNodeMap == nullptr ? nullptr : m_pTLDeviceNodeMap->GetNode("DeviceType");
        const gapi::IEnumEntry* entry = deviceType->GetCurrentEntry();
        if (entry == nullptr)
            QUARN_THROW_ERROR(LogicalError,
                              "Failure initializing events because the device type's value has no enumeration entry");
        if (entry->GetSymbolic() == "GigEVision")
            m_pEventAdapter = new gapi::CEventAdapterGEV(m_pNodeMap);
    } catch (...) {
        m_remoteDeviceEvent.Set(0, std::move(event));
        throw;
    }
    m_remoteDeviceEvent.Set(0, std::move(event));
}

void Device::DeinitializeEvents()
{
    TLDevice* device = ProducerDevice(m_pTLDevice, __func__);
    // The removal would wait for that wait to leave the event.
    if (const char* underWay = OwnThreadCall::Admit(this, OwnThreadCall::Kind::EventTeardown))
        QUARN_THROW_ERROR(LogicalError, std::string("Camera events cannot be deinitialized from inside a callback "
                                                    "that the device's ") +
                                            underWay + " fires: the call would wait for that " + underWay +
                                            ", which is under way on this thread");
    // Waits on the event end before the producer removes it.
    const int32_t code =
        m_remoteDeviceEvent.Remove(0, [&] { return device->UnregisterEvent(GenTL::EVENT_REMOTE_DEVICE); });
    if (code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Unable to unregister remote device events",
                                "GCUnregisterEvent, EVENT_REMOTE_DEVICE");
    ReleaseEventAdapter();
}

void Device::ReleaseCameraEvents()
{
    if (m_pTLDevice != nullptr && m_remoteDeviceEvent.IsSet(0))
        m_remoteDeviceEvent.Remove(0, [&] { return m_pTLDevice->UnregisterEvent(GenTL::EVENT_REMOTE_DEVICE); });
    // The event itself, if the producer kept it, goes with the device's close.
    m_remoteDeviceEvent.Withdraw(0);
    ReleaseEventAdapter();
}

void Device::WaitOnEvent(uint64_t timeout)
{
    // Counted in on the event, the wait keeps it and the adapter in place.
    GuardedEvents::Reader reader = m_remoteDeviceEvent.Enter(0);
    if (!reader)
        QUARN_THROW_ERROR(LogicalError, "Failure waiting on event because device events not initialized");
    // Without an adapter a packet could go nowhere: it stays queued instead.
    if (m_pEventAdapter == nullptr)
        QUARN_THROW_ERROR(LogicalError, "Failure waiting on event because device events have no event adapter");
    uint8_t packet[kEventPacketSize] = {};
    size_t size = sizeof packet;
    const int32_t code = reader.Event().GetData(packet, &size, timeout);
    if (code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Unable to get event data", "EventGetData");
    // The delivery fires the event nodes' callbacks on this thread.
    const OwnThreadCall delivering(this, OwnThreadCall::Kind::EventDelivery, __func__);
    m_pEventAdapter->DeliverMessage(packet, static_cast<uint32_t>(std::min(size, sizeof packet)));
}

bool Device::IsConnected()
{
    int32_t type = GenTL::INFO_DATATYPE_BOOL8;
    uint8_t connected = 0;
    size_t size = sizeof connected;
    const int32_t code =
        ProducerDevice(m_pTLDevice, __func__)->GetInfo(GenTL::DEVICE_INFO_IS_CONNECTED, &type, &connected, &size);
    if (code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Unable to get info about device connection status", "DeviceGetInfo");
    return connected != 0;
}

void Device::SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask, uint64_t actionTime)
{
    const int32_t code =
        ProducerDevice(m_pTLDevice, __func__)->SendActionCommand(deviceKey, groupKey, groupMask, actionTime);
    if (code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Failed to issue action command", "DeviceSendActionCommand");
}

void Device::DownloadXml()
{
    if (m_pTLDeviceNodeMap == nullptr)
        QUARN_THROW_ERROR(Runtime, kDescriptionDownloadFailure);
    gapi::CStringPtr serialNode = m_pTLDeviceNodeMap->GetNode("DeviceSerialNumber");
    if (!serialNode.IsValid() || !gapi::IsReadable(serialNode->GetAccessMode()))
        QUARN_THROW_ERROR(Runtime, kDescriptionDownloadFailure);
    SaveCameraDescription(serialNode->GetValue(false, false).c_str(), m_deviceXml);
}

} // namespace Quarn
