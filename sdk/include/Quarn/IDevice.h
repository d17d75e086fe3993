#pragma once
// A camera opened through the SDK. Devices are created and destroyed by the
// system object (ISystem::CreateDevice, ISystem::DestroyDevice); applications
// use them through this interface. Failures are GenICam exceptions.
#include <GenApi/GenApi.h>

#include <cstdint>

#include "Quarn/Export.h"

namespace Quarn {

class IBuffer;
class IImage;
class ICompressedImage;
class IImageCallback;

// One external trigger that an event camera recorded.
struct EvsTriggerData {
    uint8_t id = 0;         // trigger channel, 0 to 15
    uint8_t value = 0;      // the trigger's value bit, 0 or 1
    uint64_t timestamp = 0; // event time
    uint64_t blockId = 0;   // block the trigger arrived in
};

class QUARN_API IDevice {
public:
    // Whether the producer still counts the camera as reachable on its control
    // channel (a device opened read-only reports false). Sends nothing.
    virtual bool IsConnected() = 0;

    // Stream control on the stream channel the camera's features select.
    virtual void StartStream(uint64_t numBuffers) = 0;
    virtual void StopStream() = 0;

    // Buffer delivery; timeouts in milliseconds. Returned objects go back
    // through RequeueBuffer.
    virtual IImage* GetImage(uint64_t timeout) = 0;
    virtual ICompressedImage* GetCompressedImage(uint64_t timeout) = 0;
    virtual IBuffer* GetBuffer(uint64_t timeout) = 0;
    virtual void RequeueBuffer(IBuffer* buffer) = 0;
    virtual void WaitForNextLeader(uint64_t timeout) = 0;
    virtual void ResetWaitForNextLeader() = 0;

    // Camera events: InitializeEvents opens the camera's message channel,
    // WaitOnEvent brings one received event into the camera node map (waiting
    // at most `timeout` ms), DeinitializeEvents closes the channel again.
    virtual void InitializeEvents() = 0;
    virtual void DeinitializeEvents() = 0;
    virtual void WaitOnEvent(uint64_t timeout) = 0;

    // Node maps, owned by the device or its interface; they are valid until
    // the device is destroyed. GetTLInterfaceNodeMap answers null once the
    // interface the device was opened through has been closed.
    virtual GenApi_3_3_TAVIX::INodeMap* GetNodeMap() = 0;
    virtual GenApi_3_3_TAVIX::INodeMap* GetTLDeviceNodeMap() = 0;
    virtual GenApi_3_3_TAVIX::INodeMap* GetTLStreamNodeMap() = 0;
    virtual GenApi_3_3_TAVIX::INodeMap* GetTLInterfaceNodeMap() = 0;

    // Sends one GigE Vision action command to this camera and returns once it
    // is acknowledged; an action time of 0 asks for execution on arrival.
    virtual void SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                                   uint64_t actionTime) = 0;

    virtual void RegisterImageCallback(IImageCallback* callback) = 0;
    virtual bool DeregisterImageCallback(IImageCallback* callback) = 0;
    virtual bool DeregisterAllImageCallbacks() = 0;

    virtual EvsTriggerData GetNextEvsTriggerEvent(uint64_t timeout) = 0;

    // Writes the camera description, as the device read it when it opened, to
    // "<serial number>.xml" in the current working directory.
    virtual void DownloadXml() = 0;

    virtual ~IDevice() = default;
};

} // namespace Quarn
