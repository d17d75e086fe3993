// Starting acquisition on one of a device's streams: buffer size and count,
// announcing and queueing the buffers, resend tuning, the new-buffer event,
// the producer's and the camera's start.
#include <algorithm>
#include <string>

#include "Quarn/GenApiCustom.h"
#include "Quarn/QLogger.h"
#include "sdk/device/Device.h"
#include "sdk/device/StreamControl.h"
#include "sdk/runtime/GenTLError.h"

namespace Quarn {
namespace {

namespace gapi = GenApi_3_3_TAVIX;

constexpr char kSourceFile[] = "Device";
// The buffer count that asks for a count computed from the camera's throughput.
constexpr uint64_t kAutomaticBufferCount = 0xFFFFFFFF;
// The automatic count holds what the camera's maximum throughput fills in 40 ms.
constexpr uint64_t kAutomaticWindowMs = 40;
constexpr uint64_t kMinAutomaticBuffers = 10;
constexpr uint64_t kMaxAutomaticBuffers = 1000;

// The value that read() gives, or `fallback` when the camera lacks the feature
// or cannot answer it.
template <class T, class Read>
T ReadOptional(Read&& read, T fallback)
{
    try {
        return read();
    } catch (...) {
        return fallback;
    }
}

// What the stream needs to know to time its resend requests and frame timeouts.
struct ResendTuning {
    double frameRate = 0.0;
    uint64_t windowFrameCount = 0;
    gcstring serialNumber;
    gcstring firmwareVersion;
    int32_t width = 0;
    int32_t height = 0;
};

ResendTuning ReadResendTuning(gapi::INodeMap* camera)
{
    ResendTuning tuning;
    tuning.frameRate = ReadOptional(
        [&] { return gapi::CFloatPtr(camera->GetNode("AcquisitionFrameRate"))->GetValue(); }, 0.0);
    tuning.windowFrameCount = ReadOptional(
        [&] {
            return static_cast<uint64_t>(gapi::CIntegerPtr(camera->GetNode("PacketResendWindowFrameCount"))->GetValue());
        },
        uint64_t{0});
    tuning.serialNumber =
        ReadOptional([&] { return gapi::CStringPtr(camera->GetNode("DeviceSerialNumber"))->GetValue(); }, gcstring());
    tuning.firmwareVersion = ReadOptional(
        [&] { return gapi::CStringPtr(camera->GetNode("DeviceFirmwareVersion"))->GetValue(); }, gcstring());
    tuning.width = ReadOptional(
        [&] { return static_cast<int32_t>(gapi::CIntegerPtr(camera->GetNode("Width"))->GetValue()); }, 0);
    tuning.height = ReadOptional(
        [&] { return static_cast<int32_t>(gapi::CIntegerPtr(camera->GetNode("Height"))->GetValue()); }, 0);
    return tuning;
}

// The part count of a multipart stream, limited to what the camera's height
// allows and written back when it had to change; 1 when the stream is not
// multipart.
uint64_t MultipartPartCount(gapi::INodeMap* tlDeviceMap, gapi::INodeMap* streamMap, const gapi::CIntegerPtr& height,
                            int64_t heightValue)
{
    if (tlDeviceMap == nullptr || streamMap == nullptr)
        return 1;
    gapi::INode* enable = tlDeviceMap->GetNode("StreamMultipartEnable");
    if (enable == nullptr || enable->GetAccessMode() == gapi::NI || enable->GetAccessMode() == gapi::NA)
        return 1;
    gapi::CBooleanPtr multipart = enable;
    if (!multipart.IsValid() || !multipart->GetValue())
        return 1;
    gapi::INode* partsNode = streamMap->GetNode("StreamMultipartNumParts");
    if (partsNode == nullptr || partsNode->GetAccessMode() == gapi::NI)
        return 1;
    gapi::CIntegerPtr parts = partsNode;
    int64_t partCount = parts->GetValue();
    if (heightValue <= 0)
        ThrowError(ExceptionClass::Runtime,
                   "Height is " + std::to_string(heightValue) + ": the number of multipart parts cannot be limited",
                   kSourceFile, "StartStream", __LINE__);
    const uint64_t maximum = static_cast<uint64_t>(height->GetMax()) / static_cast<uint64_t>(heightValue);
    if (partCount > static_cast<int64_t>(maximum)) {
        QLogger::Warn(("Number of parts selected for multipart greater than maximum allowed. Setting number of "
                       "parts to maximum: " +
                       std::to_string(maximum))
                          .c_str());
        partCount = static_cast<int64_t>(maximum);
        SetNodeValue<int64_t>(streamMap, "StreamMultipartNumParts", partCount);
    } else if (partCount <= 0) {
        QLogger::Warn("Number of parts cannot be 0. Setting number of parts to minimum value 1");
        partCount = 1;
        SetNodeValue<int64_t>(streamMap, "StreamMultipartNumParts", partCount);
    }
    return static_cast<uint64_t>(partCount);
}

// The number of whole buffers that the camera's maximum throughput fills in
// the automatic window, within the automatic limits.
uint64_t AutomaticBufferCount(gapi::INodeMap* camera, uint64_t payloadSize)
{
    gapi::CIntegerPtr throughput = camera->GetNode("DeviceMaxThroughput");
    const auto bytesPerSecond = static_cast<uint64_t>(throughput->GetValue());
    if (payloadSize == 0)
        ThrowError(ExceptionClass::Runtime, "PayloadSize is 0: the number of acquisition buffers cannot be computed",
                   kSourceFile, "StartStream", __LINE__);
    const uint64_t count = bytesPerSecond * kAutomaticWindowMs / 1000 / payloadSize;
    return std::clamp(count, kMinAutomaticBuffers, kMaxAutomaticBuffers);
}

// Returns the stream's buffers to the producer, then reports the failed call.
[[noreturn]] void FailStart(StreamInfo* stream, int32_t code, const char* what, const char* label, unsigned line)
{
    CleanupAnnouncedBuffersOnStartFailure(stream);
    ThrowGenTLError(code, what, kSourceFile, "StartStream", label, line);
}

} // namespace

void Device::StartStream(int index, uint64_t numBuffers)
{
    RefuseOnImageCallbackThread(__func__);
    std::lock_guard lock(m_deviceMutex);
    if (numBuffers == 0)
        QUARN_THROW_ERROR(InvalidArgument, "Number of acquisition buffers must be 1 or greater");
    if (m_pNodeMap == nullptr)
        QUARN_THROW_ERROR(Runtime, "Node map not present");
    StreamInfo* stream = StreamAt(index, __func__);

    gapi::CIntegerPtr height = m_pNodeMap->GetNode("Height");
    gapi::CIntegerPtr payloadSizeNode = m_pNodeMap->GetNode("PayloadSize");
    const int64_t heightValue = height->GetValue();
    uint64_t payloadSize = static_cast<uint64_t>(payloadSizeNode->GetValue());

    m_activeStream = GetStreamNumber(GetNodeMap(), GetTLDeviceNodeMap(), m_streams.size());
    gapi::INodeMap* activeStreamMap = StreamAt(m_activeStream, __func__)->GetNodeMap();
    payloadSize *= MultipartPartCount(GetTLDeviceNodeMap(), activeStreamMap, height, heightValue);
    const uint64_t count =
        numBuffers == kAutomaticBufferCount ? AutomaticBufferCount(m_pNodeMap, payloadSize) : numBuffers;

    TLDataStream* tlStream = stream->GetTLDataStream();
    for (uint64_t i = 0; i < count; ++i) {
        void* buffer = nullptr;
        if (const int32_t code = tlStream->AllocAndAnnounceBuffer(payloadSize, nullptr, &buffer); code != 0)
            FailStart(stream, code, "Unable to prepare internal buffer", "DSAllocAndAnnounceBuffer", __LINE__);
        if (const int32_t code = tlStream->QueueBuffer(buffer); code != 0)
            FailStart(stream, code, "Unable to queue internal buffer", "DSQueueBuffer", __LINE__);
    }

    const ResendTuning tuning = ReadResendTuning(m_pNodeMap);
    tlStream->SetupResendRetryParams(tuning.windowFrameCount, tuning.frameRate, tuning.serialNumber.c_str(),
                                     tuning.firmwareVersion.c_str(), tuning.width, tuning.height);

    void* event = nullptr;
    if (const int32_t code = tlStream->RegisterEvent(GenTL::EVENT_NEW_BUFFER, &event); code != 0)
        FailStart(stream, code, "Unable to register new buffer events", "GCRegisterEvent, EVENT_NEW_BUFFER",
                  __LINE__);
    TLEvent*& slot = m_newBufferEvents.at(static_cast<size_t>(index));
    delete slot;
    slot = new TLEvent(event);

    if (const int32_t code = tlStream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, count); code != 0) {
        tlStream->UnregisterEvent(GenTL::EVENT_NEW_BUFFER);
        delete slot;
        slot = nullptr;
        FailStart(stream, code, "Unable to start acquisition", "DSStartAcquisition", __LINE__);
    }

    gapi::CIntegerPtr paramsLocked = m_pNodeMap->GetNode("TLParamsLocked");
    paramsLocked->SetValue(1, true);
    StartImageCallbackThreadIfRegistered();
    if (HasControl(GetTLDeviceNodeMap())) {
        gapi::CCommandPtr acquisitionStart = m_pNodeMap->GetNode("AcquisitionStart");
        acquisitionStart->Execute(true);
    }
}

} // namespace Quarn
