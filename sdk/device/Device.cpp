#include "sdk/device/Device.h"

#include <GenApi/NodeCallback.h>

#include <string>

#include "Quarn/GenApiCustom.h"
#include "Quarn/IBuffer.h"
#include "sdk/device/CameraDescription.h"
#include "sdk/device/StreamControl.h"
#include "sdk/runtime/GenTLError.h"
#include "sdk/runtime/NodeMapUtility.h"
#include "sdk/system/Interface.h"

namespace Quarn {
namespace {

namespace gapi = GenApi_3_3_TAVIX;
using GenICam_3_3_TAVIX::GenericException;

constexpr char kSourceFile[] = "Device";
// Link speeds below this need the event-rate controller of an event camera.
constexpr double kFastLinkSpeed = 312500000.0;

// The symbolic name of the enumeration's current entry, or empty when the map
// has no such enumeration or it has no current entry.
gcstring CurrentEntryName(gapi::INodeMap* nodeMap, const char* name)
{
    gapi::CEnumerationPtr enumeration = nodeMap->GetNode(name);
    if (!enumeration.IsValid())
        return {};
    gapi::IEnumEntry* entry = enumeration->GetCurrentEntry();
    return entry == nullptr ? gcstring() : entry->GetSymbolic();
}

} // namespace

Device::Device() = default;

// No lock: no other thread reaches the device before it is built. Taking
// m_deviceMutex here, under the system's interface-list lock, would put that
// lock before the device's locks, while an image callback takes it after them.
Device::Device(TLDevice* device, Interface* parent) : m_tlDevicePort(device)
{
    m_pTLDevice = device;
    try {
        m_pTLDeviceNodeMap = InitNodeMap(device, m_tlDevicePort);
        SelectStandardByteOrder();
        m_pInterface = parent;
        m_pTLRemotePort = GetRemotePort(m_pTLDevice);
        BuildCameraNodeMap();
        EnumerateStreams(m_pTLDevice, m_streams);
        m_newBufferEvents.Assign(m_streams.size());
        m_evsTriggerEvents.Assign(m_streams.size());
        m_streamTurns = std::shared_ptr<StreamTurn[]>(new StreamTurn[m_streams.size()]);
        m_unfinishedStops.assign(m_streams.size(), false);
        TuneEventRateController();
        m_pChunkAdapter = new gapi::CChunkAdapterGEV(m_pNodeMap, -1);
        ApplyScanType();
    } catch (...) {
        ReleaseAll();
        m_pTLDevice = nullptr; // the producer device and its wrapper stay the caller's
        throw;
    }
}

Device::~Device()
{
    StopImageCallbackThread();
    std::lock_guard lock(m_deviceMutex);
    ReleaseCameraEvents();
    // The objects that the streams delivered may outlive the device: reads of
    // them under way end before the streams go, later ones are refused.
    for (size_t index = 0; index < m_streams.size(); ++index) {
        delete m_streamTurns[index].keptBuffer.exchange(nullptr);
        EndBufferDelivery(static_cast<int>(index));
    }
    ReleaseAll();
    if (m_pTLDevice != nullptr) {
        m_pTLDevice->Close();
        delete m_pTLDevice;
        m_pTLDevice = nullptr;
    }
}

// A description's register endianness describes the registers as the camera
// holds them, which is what the standard mechanism passes on. The legacy one
// re-orders the 4-byte registers of cameras that call themselves
// little-endian, so the values of a camera whose description declares its
// registers big-endian would come out byte-swapped.
void Device::SelectStandardByteOrder()
{
    if (m_pTLDeviceNodeMap == nullptr)
        return;
    gapi::CEnumerationPtr mechanism = m_pTLDeviceNodeMap->GetNode("DeviceEndianessMechanism");
    if (!mechanism.IsValid() || !gapi::IsWritable(mechanism->GetAccessMode()) ||
        mechanism->GetEntryByName("Standard") == nullptr)
        return;
    mechanism->FromString("Standard");
}

void Device::BuildCameraNodeMap()
{
    const std::vector<char> description = ReadXML(m_pTLRemotePort, GetUrlInfo(m_pTLRemotePort));
    // Plain and zipped descriptions alike, whatever the URL's file name says.
    gapi::CNodeMapFactory factory(gapi::ContentType_Auto, description.data(), description.size(),
                                  gapi::CacheUsage_Automatic, false);
    try {
        m_chunkFactory = factory.ExtractSubtree("ChunkDataControl", false);
    } catch (const GenericException&) {
        try {
            m_chunkFactory = factory.ExtractSubtree("ChunkData", false);
        } catch (const GenericException&) {
            // A camera without chunk data.
        }
    }
    m_pNodeMap = factory.CreateNodeMap("Device", false);
    if (!factory.IsPreprocessed())
        factory.Preprocess();
    factory.ReleaseCameraDescriptionFileData();
    m_deviceXml = factory.ToXml().c_str();
    m_remotePort = Port(m_pTLRemotePort);
    m_pNodeMap->Connect(&m_remotePort);
}

// Event cameras on links slower than the sensor's event rate get their rate
// limited to what the link carries.
void Device::TuneEventRateController()
{
    try {
        if (m_pNodeMap->GetNode("EventFormat") == nullptr)
            return;
        gapi::CIntegerPtr linkSpeed = m_pNodeMap->GetNode("DeviceLinkSpeed");
        if (!linkSpeed.IsValid() || !gapi::IsReadable(linkSpeed))
            return;
        const double speed = static_cast<double>(linkSpeed->GetValue());
        if (speed >= kFastLinkSpeed)
            return;
        gapi::CFloatPtr rateLimit = m_pNodeMap->GetNode("ErcRateLimit");
        if (!rateLimit.IsValid() || rateLimit->GetAccessMode() != gapi::RW)
            return;
        const double limit = speed / 6.25 / 1000000.0;
        if (rateLimit->GetValue() > limit)
            rateLimit->SetValue(limit);
        gapi::CBooleanPtr enable = m_pNodeMap->GetNode("ErcEnable");
        if (!enable.IsValid() || !gapi::IsWritable(enable))
            return;
        enable->SetValue(true);
    } catch (const GenericException&) {
        // Tuning is best effort; the camera opens without it.
    }
}

// Line-scan cameras deliver through the producer's multipart stream; a camera
// that does not name its scan type is an area-scan camera.
void Device::ApplyScanType()
{
    const bool lineScan = CurrentEntryName(GetNodeMap(), "DeviceScanType") == "Linescan";
    SetNodeValue<bool>(m_pTLDeviceNodeMap, "MultipartFeaturesImplementedEnable", lineScan);
    if (lineScan)
        registerNodeCallbacks();
}

void Device::registerNodeCallbacks()
{
    gapi::INodeMap* nodeMap = GetTLDeviceNodeMap();
    if (nodeMap == nullptr)
        return;
    gapi::INode* node = nodeMap->GetNode("StreamMultipartEnable");
    if (node == nullptr || !gapi::IsAvailable(node))
        return;
    gapi::CBooleanPtr multipart = node;
    m_multipartCallback = gapi::Register(multipart->GetNode(), *this, &Device::multipartStreamCallback);
}

void Device::multipartStreamCallback(gapi::INode*)
{
    m_activeStream = kMultipartStream;
    for (int index = 0; index <= kMultipartStream && index < static_cast<int>(m_streams.size()); ++index)
        if (gapi::INodeMap* streamMap = GetTLStreamNodeMap(index))
            streamMap->InvalidateNodes();
}

void Device::ReleaseEventAdapter()
{
    if (m_pEventAdapter == nullptr)
        return;
    m_pEventAdapter->DetachNodeMap();
    delete m_pEventAdapter;
    m_pEventAdapter = nullptr;
}

void Device::ReleaseAll()
{
    ReleaseEventAdapter(); // it refers to the camera node map
    if (m_pChunkAdapter != nullptr) {
        m_pChunkAdapter->DetachNodeMap();
        delete m_pChunkAdapter;
        m_pChunkAdapter = nullptr;
    }
    if (m_multipartCallback != 0) {
        gapi::Deregister(m_multipartCallback);
        m_multipartCallback = 0;
    }
    ReleaseNodeMap(m_pNodeMap);
    ReleaseNodeMap(m_pTLDeviceNodeMap);
    delete m_pTLRemotePort;
    m_pTLRemotePort = nullptr;
    m_remoteDeviceEvent.Clear();
    m_evsTriggerEvents.Clear();
    m_newBufferEvents.Clear();
    ReleaseStreams(m_streams);
}

StreamInfo* Device::StreamAt(int index, const char* function)
{
    if (index < 0 || static_cast<size_t>(index) >= m_streams.size())
        ThrowError(ExceptionClass::OutOfRange,
                   "Stream index " + std::to_string(index) + " names no stream of the device (" +
                       std::to_string(m_streams.size()) + " streams)",
                   kSourceFile, function, __LINE__);
    return m_streams[static_cast<size_t>(index)];
}

OwnThreadCall Device::EnterStreamControl(const char* function)
{
    RefuseOnImageCallbackThread(function);
    return EnterOwnThreadCall(OwnThreadCall::Kind::StreamControl, "Streams cannot be started or stopped", function);
}

OwnThreadCall Device::EnterBufferExchange(const char* function)
{
    return EnterOwnThreadCall(OwnThreadCall::Kind::BufferExchange, "Buffers cannot be taken or requeued", function);
}

OwnThreadCall Device::EnterOwnThreadCall(OwnThreadCall::Kind kind, const char* refused, const char* function)
{
    if (const char* underWay = OwnThreadCall::Admit(this, kind))
        ThrowError(ExceptionClass::LogicalError,
                   std::string(refused) + " from inside a callback that the device's " + underWay +
                       " fires: the call would wait for that " + underWay + ", which is under way on this thread",
                   kSourceFile, function, __LINE__);
    return OwnThreadCall(this, kind, function);
}

std::vector<const void*> Device::OwnThreadSubjects()
{
    std::vector<const void*> subjects{this};
    const auto add = [&](const gapi::INodeMap* nodeMap) {
        if (nodeMap != nullptr)
            subjects.push_back(nodeMap);
    };
    add(m_pNodeMap);
    add(m_pTLDeviceNodeMap);
    for (StreamInfo* stream : m_streams)
        add(stream->GetNodeMap());
    return subjects;
}

StreamInfo* Device::GetStreamInfo(int index)
{
    return StreamAt(index, __func__);
}

gapi::INodeMap* Device::GetNodeMap()
{
    return m_pNodeMap;
}

gapi::INodeMap* Device::GetTLDeviceNodeMap()
{
    return m_pTLDeviceNodeMap;
}

gapi::INodeMap* Device::GetTLStreamNodeMap(int index)
{
    return StreamAt(index, __func__)->GetNodeMap();
}

gapi::INodeMap* Device::GetTLInterfaceNodeMap()
{
    std::lock_guard lock(m_interfacePtrMutex);
    return m_pInterface == nullptr ? nullptr : m_pInterface->GetNodeMap();
}

void Device::ResetInterface()
{
    std::lock_guard lock(m_interfacePtrMutex);
    m_pInterface = nullptr;
}

Interface* Device::GetInterface()
{
    std::lock_guard lock(m_interfacePtrMutex);
    return m_pInterface;
}

} // namespace Quarn
