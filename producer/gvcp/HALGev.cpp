/*
 * Opens, configures and closes camera control handles and answers queries about them. OpenDevice
 * copies the camera's discovery record from the interface's list, binds a socket to it and hands
 * the new DeviceHandle out as void*; the other device calls turn that pointer back with AsDevice
 * and refuse null. CloseDevice ends the handle's life. The retry count and timeout come from the
 * settings file at construction, and the retry count can be changed later.
 */
#include "producer/gvcp/HALGev.h"

#include <mutex>
#include <new>
#include <string>

#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/HLogger.h"
#include "producer/gvcp/GvcpSettings.h"
#include "producer/gvcp/SysHelpers.h"
#include "quarntl/GenTL.h"

namespace GenTL {

namespace {
// Guards the retry count of every layer object.
std::mutex g_retriesMtx;

// Handles leave this layer as BaseHandle pointers, so the way back must pass through BaseHandle
// before it reaches the derived type. Null stays null, which lets callers test the result.
DeviceHandle* AsDevice(void* handle)
{
    return static_cast<DeviceHandle*>(static_cast<BaseHandle*>(handle));
}
} // namespace

HALGev::HALGev()
{
    GvcpSettings settings;
    // Without a usable file the defaults of GvcpSettings stay: 3 retries and 200 ms.
    ReadGvcpSettingsFile(settings);
    m_retries = settings.retries;
    m_timeoutMs = settings.timeoutMs;
    m_timeoutOverride = settings.timeoutOverride;
}

HALGev::~HALGev() = default;

int32_t HALGev::SetGvcpRetries(size_t count)
{
    std::lock_guard<std::mutex> lock(g_retriesMtx);
    m_retries = count;
    return GC_ERR_SUCCESS;
}

int32_t HALGev::GetGvcpRetries(size_t& count) const
{
    std::lock_guard<std::mutex> lock(g_retriesMtx);
    count = m_retries;
    return GC_ERR_SUCCESS;
}

// Steps the handle's own counter under its mutex, so that concurrent callers get different
// identifiers. After 65535 the 16-bit value wraps to 0, which is skipped because GVCP reserves it,
// and 1 follows.
uint16_t HALGev::GetReqID(BaseHandle* handle) const
{
    boost::lock_guard<boost::mutex> lock(handle->m_requestIdMutex);
    handle->m_requestId = static_cast<uint16_t>(handle->m_requestId + 1);
    if (handle->m_requestId == 0)
        handle->m_requestId = 1;
    return handle->m_requestId;
}

bool HALGev::IsLwfDriverInstalledForMac(long)
{
    return false;
}

// On success the caller owns the handle and gives it back through CloseDevice. On failure hDevice
// is not written. The new handle still counts as not connected until SetConnected turns the flag
// on.
int32_t HALGev::OpenDevice(void* hInterface, const std::string& deviceId, void** hDevice) const
{
    auto* adapter = static_cast<AdapterHandle*>(static_cast<BaseHandle*>(hInterface));
    if (!adapter)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    if (!hDevice)
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    DeviceData record;
    {
        // A discovery on this interface rewrites the list: wait until it has ended.
        std::lock_guard<std::mutex> discovery(adapter->m_discoveryMutex);
        // Taken after the discovery mutex; other code that needs both must keep this order to
        // avoid a deadlock.
        boost::lock_guard<boost::mutex> lock(adapter->m_devicesMutex);
        const DeviceData* found = FindDevice(adapter, deviceId);
        if (!found)
            return RecordReplaceDefault(GC_ERR_INVALID_ID);
        // Copied while the list is locked, because the pointer may not outlive the locks. The
        // socket can then be opened without holding up a discovery.
        record = *found;
    }
    DeviceHandle* device = nullptr;
    try {
        // The constructor also allocates the socket object, so a failure of either allocation ends
        // in the handler below.
        device = new DeviceHandle();
    } catch (const std::bad_alloc& e) {
        HLogger::Error(loc::al("GenTL::HALGev::OpenDevice bad_alloc caught: {0}", {e.what()}).c_str());
        return RecordReplaceDefault(GC_ERR_OUT_OF_MEMORY);
    }
    size_t retries = 0;
    GetGvcpRetries(retries);
    {
        boost::lock_guard<boost::mutex> lock(device->m_connectionMutex);
        // One first attempt plus the retries: with 3 retries the limit is 4, so a single
        // transaction that uses up all its attempts marks the camera as disconnected. The limit is
        // set at opening; SetGvcpRetries does not touch handles that are already open.
        device->m_timeoutLimit = retries + 1;
    }
    const int32_t opened = device->m_pSocket->OpenAndBindSocket(
        record.adapterAddress, DottedDecimal(record.CameraAddress()), gvcp::kPort, false, m_timeoutMs);
    if (opened != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGev::OpenDevice failed to open and bind socket", opened);
        delete device;
        // The caller gets GC_ERR_IO whatever the socket reported; the socket's own code survives
        // in the log and the recorded text.
        return RecordChain(GC_ERR_IO, "GenTL::HALGev::OpenDevice failed to open and bind socket: " +
                                          std::to_string(opened));
    }
    device->m_id = deviceId;
    device->m_discoveryRecord = record.payload;
    {
        boost::lock_guard<boost::mutex> interfaceLock(adapter->m_requestIdMutex);
        boost::lock_guard<boost::mutex> deviceLock(device->m_requestIdMutex);
        // The camera's numbering continues from the interface's. GetReqID increments first, so if
        // the interface stands at 7, the camera's first identifier is 8. From here on the two
        // counters run independently.
        device->m_requestId = adapter->m_requestId;
    }
    *hDevice = static_cast<BaseHandle*>(device);
    HLogger::Info(loc::al("GenTL::HALGev Using GVCP numRetries: {0}, GVCP timeout: {1}",
                          {std::to_string(retries).c_str(), std::to_string(m_timeoutMs).c_str()})
                      .c_str());
    return GC_ERR_SUCCESS;
}

int32_t HALGev::SetDeviceTimeout(void* hDevice, int timeoutMs) const
{
    DeviceHandle* device = AsDevice(hDevice);
    if (!device)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    // A timeout from the settings file wins over the caller's value; the call reports success
    // although the socket is not changed.
    if (m_timeoutOverride)
        return GC_ERR_SUCCESS;
    // A timeout of 0 or below would let a silent camera block its transactions:
    // the layer's timeout takes its place.
    const int bounded = timeoutMs > 0 ? timeoutMs : m_timeoutMs;
    int previous = 0;
    // The heartbeat may be transacting on this socket already: its timeout
    // changes between transactions only.
    boost::lock_guard<boost::mutex> lock(device->m_transactionMutex);
    const int32_t result = device->m_pSocket->SetTimeout(bounded, previous);
    if (result != GC_ERR_SUCCESS)
        HLogger::Error("GenTL::HALGev::SetDeviceTimeout failed", result);
    return result;
}

// Closes the descriptor but keeps the DeviceHandle, so the pointer stays valid for later calls and
// CloseDevice must still free it.
int32_t HALGev::CloseSocket(void* hDevice) const
{
    DeviceHandle* device = AsDevice(hDevice);
    if (!device)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    device->m_pSocket->Close();
    return GC_ERR_SUCCESS;
}

int32_t HALGev::CloseDevice(void* hDevice) const
{
    DeviceHandle* device = AsDevice(hDevice);
    if (!device)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    device->m_pSocket->Close();
    // Deleted as DeviceHandle because BaseHandle has no virtual destructor. The pointer is invalid
    // afterwards, so no other thread may still be using the handle.
    delete device;
    return GC_ERR_SUCCESS;
}

// This overload is not supported: it records GC_ERR_NOT_AVAILABLE and leaves the bool unwritten.
int32_t HALGev::IsConnected(void*, std::string, bool&) const
{
    return RecordReplaceDefault(GC_ERR_NOT_AVAILABLE);
}

int32_t HALGev::IsConnected(void* hDevice, bool& connected) const
{
    DeviceHandle* device = AsDevice(hDevice);
    if (!device)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    connected = device->IsConnected();
    return GC_ERR_SUCCESS;
}

int32_t HALGev::SetConnected(void* hDevice, bool connected) const
{
    DeviceHandle* device = AsDevice(hDevice);
    if (!device)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    // Changes the flag alone. After a loss the timeout count stays at its limit, so IsLost remains
    // true until a datagram resets it.
    device->SetIsConnected(connected);
    return GC_ERR_SUCCESS;
}

int32_t HALGev::GetPort(void* handle, uint16_t& port) const
{
    // Needs only the BaseHandle part, so interface and camera handles both work here and in
    // GetDevPort.
    auto* base = static_cast<BaseHandle*>(handle);
    if (!base)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    // Socket addresses hold the port in network order; ntohs gives the caller the host's number.
    port = ntohs(base->m_pSocket->LocalAddress().sin_port);
    return GC_ERR_SUCCESS;
}

int32_t HALGev::GetDevPort(void* handle, uint16_t& port) const
{
    auto* base = static_cast<BaseHandle*>(handle);
    if (!base)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    // The remote end of the same socket, where GetPort gives the local one; for a camera,
    // OpenDevice passed gvcp::kPort, 3956.
    port = ntohs(base->m_pSocket->DestinationAddress().sin_port);
    return GC_ERR_SUCCESS;
}

} // namespace GenTL
