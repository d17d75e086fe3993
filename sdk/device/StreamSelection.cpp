// The choice of a device's stream channel and the stream operations of the
// device that act on the channel the features choose.
#include <string>

#include "Quarn/GenApiCustom.h"
#include "Quarn/QLogger.h"
#include "sdk/device/Device.h"
#include "sdk/device/StreamControl.h"
#include "sdk/runtime/GenTLError.h"

namespace Quarn {
namespace {

namespace gapi = GenApi_3_3_TAVIX;
using GenICam_3_3_TAVIX::GenericException;

constexpr char kSourceFile[] = "Device";
// The packet size written for TCP streaming, in bytes.
constexpr int64_t sk_hardcodedTcpPacketSize = 9000;

// A node counts as present when the map has it and it is implemented; a node
// that is not available counts as present.
bool IsPresent(gapi::INodeMap* nodeMap, const char* name)
{
    gapi::INode* node = nodeMap->GetNode(name);
    return node != nullptr && node->GetAccessMode() != gapi::NI;
}

// The symbolic name of the enumeration's current entry; a missing enumeration
// or entry raises GenApi's null-pointer exception.
gcstring CurrentEntry(gapi::INodeMap* nodeMap, const char* name)
{
    gapi::CEnumerationPtr enumeration = nodeMap->GetNode(name);
    gapi::CEnumEntryPtr entry = enumeration->GetCurrentEntry(false, false);
    return entry->GetSymbolic();
}

[[noreturn]] void RefuseSelection(const std::string& logLine, const std::string& text, unsigned line)
{
    if (!logLine.empty())
        QLogger::Error(logLine.c_str());
    ThrowError(ExceptionClass::Runtime, text, kSourceFile, "GetStreamNumber", line);
}

int EventCameraRule(gapi::INodeMap* cameraMap, size_t streamCount)
{
    const gcstring format = CurrentEntry(cameraMap, "EventFormat");
    const std::string name = format.c_str();
    if (format == "EVT3_0") {
        if (streamCount > kEventCameraStream)
            return kEventCameraStream;
        RefuseSelection("Unsupported Event Format Detected: " + name, "Unsupported Event Format type: " + name,
                        __LINE__);
    }
    RefuseSelection("Unsupported Event Format Detected(2): " + name, "Unsupported Event Format type: " + name,
                    __LINE__);
}

int MultipartRule(size_t streamCount)
{
    if (streamCount > kMultipartStream)
        return kMultipartStream;
    RefuseSelection("Unsupported Camera Detected", "Unsupported Camera Detected", __LINE__);
}

// The camera's protocol becomes "TCP" while its transport parameters are unlocked.
int TcpRule(gapi::INodeMap* cameraMap)
{
    gapi::CEnumerationPtr protocol = cameraMap->GetNode("TransportStreamProtocol");
    gapi::CIntegerPtr locked = cameraMap->GetNode("TLParamsLocked");
    const int64_t lockedValue = locked->GetValue(false, false);
    if (protocol.IsValid() && lockedValue == 0 && gapi::IsWritable(protocol->GetAccessMode()))
        protocol->FromString("TCP", true);
    return kTcpStream;
}

struct ProtocolEntry {
    const char* name;
    int channel;
};
constexpr ProtocolEntry kProtocolEntries[] = {
    {"UDP", kUdpStream},
    {"TCP", kTcpStream},
    {"RDMA", kRdmaStream},
};

int ProtocolEntryRule(gapi::INodeMap* cameraMap, size_t streamCount)
{
    const gcstring entry = CurrentEntry(cameraMap, "TransportStreamProtocol");
    for (const ProtocolEntry& known : kProtocolEntries)
        if (entry == known.name && streamCount > static_cast<size_t>(known.channel))
            return known.channel;
    RefuseSelection({}, std::string("Unsupported Transport Stream Protocol: ") + entry.c_str(), __LINE__);
}

// Whether the producer streams multipart: a readable boolean that reads true.
bool MultipartEnabled(gapi::INodeMap* tlDeviceMap)
{
    gapi::CBooleanPtr multipart = tlDeviceMap->GetNode("StreamMultipartEnable");
    return multipart.IsValid() && gapi::IsReadable(multipart->GetAccessMode()) && multipart->GetValue(false, false);
}

} // namespace

int GetStreamNumber(gapi::INodeMap* cameraMap, gapi::INodeMap* tlDeviceMap, size_t streamCount)
{
    bool tcpEnable = false;
    bool protocol = false;
    bool eventFormat = false;
    bool multipart = false;
    try {
        if (cameraMap != nullptr) {
            tcpEnable = IsPresent(cameraMap, "TCPEnable");
            protocol = IsPresent(cameraMap, "TransportStreamProtocol");
            eventFormat = IsPresent(cameraMap, "EventFormat");
        }
        if (tlDeviceMap != nullptr)
            multipart = IsPresent(tlDeviceMap, "StreamMultipartEnable");
    } catch (const GenericException&) {
        return kUdpStream;
    }
    if (eventFormat)
        return EventCameraRule(cameraMap, streamCount);
    if (multipart) {
        bool enabled = false;
        try {
            enabled = MultipartEnabled(tlDeviceMap);
        } catch (const GenericException&) {
            return kUdpStream;
        }
        if (enabled)
            return MultipartRule(streamCount);
    }
    if (!tcpEnable)
        return kUdpStream;
    bool tcpEnabled = false;
    try {
        tcpEnabled = GetNodeValue<bool>(cameraMap, "TCPEnable");
    } catch (const GenericException&) {
        return protocol ? ProtocolEntryRule(cameraMap, streamCount) : kUdpStream;
    }
    if (!protocol)
        return tcpEnabled && streamCount > 1 ? kTcpStream : kUdpStream;
    if (!tcpEnabled)
        return ProtocolEntryRule(cameraMap, streamCount);
    return streamCount <= 1 ? kUdpStream : TcpRule(cameraMap);
}

void Device::StartStream(uint64_t numBuffers)
{
    if (m_streams.empty())
        QUARN_THROW_ERROR(LogicalError, "Device has no available streams");
    // Refused before the lock: the image-callback thread holds the callback
    // lock, which a start takes after this one, and a callback that a start
    // or stop of the device fires runs with this lock held.
    OwnThreadCall call = EnterStreamControl(__func__);
    std::lock_guard lock(m_defaultStreamMutex);
    const int channel = GetStreamNumber(GetNodeMap(), GetTLDeviceNodeMap(), m_streams.size());
    m_activeStream = channel;
    // The camera's own packet size is saved once: while a TCP start is in
    // effect the camera holds the TCP size, and a second start, which the
    // producer refuses, changes nothing.
    const bool tcp = channel == kTcpStream && m_streams.size() > 1;
    const bool saving = tcp && m_savedPacketSize == -1;
    if (saving) {
        m_savedPacketSize = GetNodeValue<int64_t>(GetNodeMap(), "DeviceStreamChannelPacketSize");
        SetNodeValue<int64_t>(GetNodeMap(), "DeviceStreamChannelPacketSize", sk_hardcodedTcpPacketSize);
    }
    try {
        call.HandOver([&] {
            if (channel == kEventCameraStream)
                StartStreamEVS(channel, numBuffers);
            else
                StartStream(channel, numBuffers);
        });
    } catch (...) {
        // A start that left the stream idle gives the camera its packet size
        // back; one that left it acquiring leaves that to the stop.
        if (saving && !IsGrabbing(m_streams[kTcpStream]->GetTLDataStream()))
            RestorePacketSize();
        throw;
    }
}

void Device::StopStream()
{
    if (m_streams.empty())
        QUARN_THROW_ERROR(LogicalError, "Failure stopping stream due to device not having been streaming");
    OwnThreadCall call = EnterStreamControl(__func__);
    std::lock_guard lock(m_defaultStreamMutex);
    const int channel = GetStreamNumber(GetNodeMap(), GetTLDeviceNodeMap(), m_streams.size());
    m_activeStream = channel;
    call.HandOver([&] {
        if (channel == kEventCameraStream)
            StopStreamEVS(channel);
        else
            StopStream(channel);
    });
    if (channel == kTcpStream && m_streams.size() > 1 && m_savedPacketSize != -1) {
        SetNodeValue<int64_t>(GetNodeMap(), "DeviceStreamChannelPacketSize", m_savedPacketSize);
        m_savedPacketSize = -1;
    }
}

void Device::RestorePacketSize() noexcept
{
    try {
        SetNodeValue<int64_t>(GetNodeMap(), "DeviceStreamChannelPacketSize", m_savedPacketSize);
    } catch (...) {
        // The start's own failure is the one to report.
    }
    m_savedPacketSize = -1;
}

gapi::INodeMap* Device::GetTLStreamNodeMap()
{
    if (m_streams.empty())
        QUARN_THROW_ERROR(LogicalError, "Device has no available streams");
    // The choice may write the camera's TransportStreamProtocol.
    const OwnThreadCall choosing(GetNodeMap(), OwnThreadCall::Kind::FeatureWrite, __func__);
    return GetTLStreamNodeMap(GetStreamNumber(GetNodeMap(), GetTLDeviceNodeMap(), m_streams.size()));
}

} // namespace Quarn
