#pragma once
// The SDK's device object over one camera that the producer has opened: the
// TL device node map, the camera node map built from the description in the
// camera's register space, one record per data stream, camera events, the
// connection state, action commands and the stream stop.
//
// Locks: m_deviceMutex is held by construction, destruction and every stream
// start and stop, and is taken before m_imageCallbackMutex. The image-callback
// thread takes only m_imageCallbackMutex. m_interfacePtrMutex guards only the
// parent pointer and is the last lock of the system's chain. Events, the
// connection query, action commands and the description download take no lock.
#include <GenApi/ChunkAdapterGEV.h>
#include <GenApi/EventAdapterGEV.h>
#include <GenApi/GenApi.h>
#include <GenApi/NodeMapFactory.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/IDevice.h"
#include "sdk/device/StreamInfo.h"
#include "sdk/runtime/Port.h"
#include "sdk/runtime/TLDevice.h"
#include "sdk/runtime/TLEvent.h"

namespace Quarn {

class Interface;

class Device : public IDevice {
public:
    // A device without a camera: nothing to release.
    Device();
    // Builds everything over a device the producer has just opened. On failure
    // what was built is released and the producer device stays open with its
    // wrapper the caller's; on success the device owns the wrapper.
    Device(TLDevice* device, Interface* parent);
    // Stops the image-callback thread, releases the event adapter, node maps,
    // streams and wrappers and closes the device in the producer.
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool IsConnected() override;
    void StartStream(uint64_t numBuffers) override;
    void StopStream() override;
    IImage* GetImage(uint64_t timeout) override;
    ICompressedImage* GetCompressedImage(uint64_t timeout) override;
    IBuffer* GetBuffer(uint64_t timeout) override;
    void RequeueBuffer(IBuffer* buffer) override;
    void WaitForNextLeader(uint64_t timeout) override;
    void ResetWaitForNextLeader() override;
    void InitializeEvents() override;
    void DeinitializeEvents() override;
    void WaitOnEvent(uint64_t timeout) override;
    GenApi_3_3_TAVIX::INodeMap* GetNodeMap() override;
    GenApi_3_3_TAVIX::INodeMap* GetTLDeviceNodeMap() override;
    GenApi_3_3_TAVIX::INodeMap* GetTLStreamNodeMap() override;
    GenApi_3_3_TAVIX::INodeMap* GetTLInterfaceNodeMap() override;
    void SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask, uint64_t actionTime) override;
    void RegisterImageCallback(IImageCallback* callback) override;
    bool DeregisterImageCallback(IImageCallback* callback) override;
    bool DeregisterAllImageCallbacks() override;
    EvsTriggerData GetNextEvsTriggerEvent(uint64_t timeout) override;
    void DownloadXml() override;

    // Per-stream operations; the index is a position in the stream list and is
    // refused (OutOfRangeException) when it names no stream.
    virtual GenApi_3_3_TAVIX::INodeMap* GetTLStreamNodeMap(int index);
    virtual void StartStream(int index, uint64_t numBuffers);
    virtual void StopStream(int index);
    virtual ICompressedImage* GetCompressedImage(int index, uint64_t timeout);
    virtual IImage* GetImage(int index, uint64_t timeout);
    virtual IBuffer* GetBuffer(int index, uint64_t timeout);
    virtual void RequeueBuffer(int index, IBuffer* buffer);
    virtual void WaitForNextLeader(int index, uint64_t timeout);
    virtual void ResetWaitForNextLeader(int index);
    virtual void ImageCallbackThread();
    // Called by the parent interface when it is destroyed.
    virtual void ResetInterface();
    // The interface the device was opened through, or null once it is gone.
    virtual Interface* GetInterface();
    virtual void StartStreamEVS(int index, uint64_t numBuffers);
    virtual void StopStreamEVS(int index);

    // The record of the stream at `index`; refuses an index that names none.
    StreamInfo* GetStreamInfo(int index);
    // How many data streams the device has (index 0 to the count less one).
    size_t GetStreamCount() const { return m_streams.size(); }

    // Registers multipartStreamCallback on the producer's StreamMultipartEnable.
    void registerNodeCallbacks();
    // Makes the multipart stream the active one and has every stream node map
    // read its features anew.
    void multipartStreamCallback(GenApi_3_3_TAVIX::INode* node);

protected:
    // The stream record at `index`; the refusal names `function`.
    StreamInfo* StreamAt(int index, const char* function);
    // Joins the image-callback thread if one was started.
    void StopImageCallbackThread();

private:
    void SelectStandardByteOrder();
    void BuildCameraNodeMap();
    void TuneEventRateController();
    void ApplyScanType();
    void ReleaseEventAdapter();
    // Releases what construction built, in the destructor's order.
    void ReleaseAll();

    std::vector<TLEvent*> m_evsTriggerEvents;
    TLDevice* m_pTLDevice = nullptr;
    TLBase* m_pTLRemotePort = nullptr;
    Interface* m_pInterface = nullptr;
    GenApi_3_3_TAVIX::INodeMap* m_pTLDeviceNodeMap = nullptr;
    GenApi_3_3_TAVIX::INodeMap* m_pNodeMap = nullptr;
    Port m_tlDevicePort;
    Port m_remotePort;
    std::vector<StreamInfo*> m_streams;
    std::vector<TLEvent*> m_newBufferEvents;
    TLEvent* m_pRemoteDeviceEvent = nullptr;
    GenApi_3_3_TAVIX::CEventAdapter* m_pEventAdapter = nullptr;
    GenApi_3_3_TAVIX::CChunkAdapterGEV* m_pChunkAdapter = nullptr;
    GenApi_3_3_TAVIX::CNodeMapFactory m_chunkFactory;
    std::mutex m_interfacePtrMutex;
    std::mutex m_deviceMutex;
    std::mutex m_imageCallbackMutex;
    std::vector<IImageCallback*> m_imageCallbacks;
    std::thread m_imageCallbackThread;
    std::atomic<bool> m_imageCallbackThreadRunning{false};
    std::string m_deviceXml;
    int64_t m_savedPacketSize = -1;
    std::atomic<int32_t> m_activeStream{0};
    GenApi_3_3_TAVIX::CallbackHandleType m_multipartCallback = 0;
};

} // namespace Quarn
