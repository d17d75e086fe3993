// Starting acquisition on one of a device's streams: buffer size and count,
// announcing and queueing the buffers, resend tuning, the new-buffer event,
// the producer's and the camera's start.
#include <algorithm>
#include <memory>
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
// The automatic count holds what the camera's maximum throughput fills in 40 ms.
constexpr uint64_t kAutomaticWindowMs = 40;
constexpr uint64_t kMinAutomaticBuffers = 10;
constexpr uint64_t kMaxAutomaticBuffers = 1000;

// The value that read() gives, or `fallback` when the camera lacks the feature
// or cannot answer it.
template <class T, class Read>
T ReadOptional(Read&& read, T fallback)
{
    // A missing node ends here too: the smart pointer made from a null node throws when it is
    // dereferenced, so callers need no presence check of their own.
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

// Each feature is read under its own ReadOptional, so a camera without AcquisitionFrameRate, for
// example, still passes on its serial number and image size.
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
    // Unlike the part-count node below, a switch that is implemented but not available also means
    // a single part.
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
    // Refused before the division below, which would otherwise divide by zero or turn a negative
    // height into a huge unsigned divisor.
    if (heightValue <= 0)
        ThrowError(ExceptionClass::Runtime,
                   "Height is " + std::to_string(heightValue) + ": the number of multipart parts cannot be limited",
                   kSourceFile, "StartStream", __LINE__);
    // The parts of one buffer may together be no higher than the camera's maximum height. With a
    // maximum of 2048 and a current height of 512 the limit is 4, so a setting of 6 is written
    // back as 4 and a setting of 3 stays.
    const uint64_t maximum = static_cast<uint64_t>(height->GetMax()) / static_cast<uint64_t>(heightValue);
    if (partCount > static_cast<int64_t>(maximum)) {
        QLogger::Warn(("Number of parts selected for multipart greater than maximum allowed. Setting number of "
                       "parts to maximum: " +
                       std::to_string(maximum))
                          .c_str());
        partCount = static_cast<int64_t>(maximum);
        SetNodeValue<int64_t>(streamMap, "StreamMultipartNumParts", partCount);
    } else if (partCount <= 0) {
        // Negative counts come here as well. The result multiplies the payload size, so a count of
        // 0 would ask for buffers of no bytes.
        QLogger::Warn("Number of parts cannot be 0. Setting number of parts to minimum value 1");
        partCount = 1;
        SetNodeValue<int64_t>(streamMap, "StreamMultipartNumParts", partCount);
    }
    return static_cast<uint64_t>(partCount);
}

} // namespace

void FailStart(StreamInfo* stream, int32_t code, const char* what, const char* function, const char* label,
               unsigned line)
{
    // Fetched first: the clean-up asks the producer again and would leave its
    // own text in place of the failed call's.
    const std::string producerText = FetchGenTLErrorText();
    // A GenICam exception from the clean-up must not leave this function, or the caller would see
    // it in place of the failure that ended the start.
    try {
        CleanupAnnouncedBuffersOnStartFailure(stream);
    } catch (const GenICam_3_3_TAVIX::GenericException& cleanup) {
        QLogger::Error((std::string(function) + ": the clean-up after the failed start failed too, and the buffers "
                                                "it did not reach stay announced: " +
                        cleanup.what())
                           .c_str());
    }
    ThrowGenTLMessage(code, what, producerText, kSourceFile, function, label, line);
}

void SetUpResendRetry(TLDataStream* stream, gapi::INodeMap* camera)
{
    const ResendTuning tuning = ReadResendTuning(camera);
    // Both text pointers point into the local tuning object and are valid only until this function
    // returns.
    stream->SetupResendRetryParams(tuning.windowFrameCount, tuning.frameRate, tuning.serialNumber.c_str(),
                                   tuning.firmwareVersion.c_str(), tuning.width, tuning.height);
}

uint64_t AutomaticBufferCount(gapi::INodeMap* camera, uint64_t bufferBytes, uint64_t windowMs, const char* sizeName,
                              const char* function)
{
    // Read before the size is checked, so a camera without this feature fails here even when
    // bufferBytes is 0.
    gapi::CIntegerPtr throughput = camera->GetNode("DeviceMaxThroughput");
    const auto bytesPerSecond = static_cast<uint64_t>(throughput->GetValue());
    if (bufferBytes == 0)
        ThrowError(ExceptionClass::Runtime,
                   std::string(sizeName) + " is 0: the number of acquisition buffers cannot be computed", kSourceFile,
                   function, __LINE__);
    // Multiplying first keeps the precision that a window below one second needs, and the division
    // rounds down to whole buffers. At 125,000,000 bytes per second, 40 ms carry 5,000,000 bytes:
    // buffers of 100,000 bytes give 50, while buffers of 1,000,000 bytes give 5, which the clamp
    // raises to 10.
    const uint64_t count = bytesPerSecond * windowMs / 1000 / bufferBytes;
    return std::clamp(count, kMinAutomaticBuffers, kMaxAutomaticBuffers);
}

// The last step of a start, run once the producer already acquires. The transport parameters are
// locked before the camera is told to send; StopStreamLocked sets the lock back to 0.
void Device::LockTransportAndStartCamera()
{
    gapi::CIntegerPtr paramsLocked = m_pNodeMap->GetNode("TLParamsLocked");
    paramsLocked->SetValue(1, true);
    StartImageCallbackThreadIfRegistered();
    // Without control of the camera only the host side is started, and the stream receives
    // whatever the camera is already sending.
    if (HasControl(GetTLDeviceNodeMap())) {
        gapi::CCommandPtr acquisitionStart = m_pNodeMap->GetNode("AcquisitionStart");
        acquisitionStart->Execute(true);
    }
}

// Makes the checks that need no producer call, so a refused start has announced nothing and needs
// no clean-up. kAutomaticBufferCount passes as an ordinary non-zero count and is resolved later by
// the caller.
StreamInfo* Device::CheckStart(int index, uint64_t numBuffers, const char* function)
{
    if (numBuffers == 0)
        ThrowError(ExceptionClass::InvalidArgument, "Number of acquisition buffers must be 1 or greater", kSourceFile,
                   function, __LINE__);
    if (m_pNodeMap == nullptr)
        ThrowError(ExceptionClass::Runtime, "Node map not present", kSourceFile, function, __LINE__);
    return StreamAt(index, function);
}

void Device::StartStream(int index, uint64_t numBuffers)
{
    // Recorded before the mutex is requested: a start made from a callback that this thread runs
    // under the lock is refused here instead of waiting for its own thread.
    const OwnThreadCall call = EnterStreamControl(__func__);
    std::lock_guard lock(m_deviceMutex);
    StreamInfo* stream = CheckStart(index, numBuffers, __func__);

    gapi::CIntegerPtr height = m_pNodeMap->GetNode("Height");
    gapi::CIntegerPtr payloadSizeNode = m_pNodeMap->GetNode("PayloadSize");
    const int64_t heightValue = height->GetValue();
    uint64_t payloadSize = static_cast<uint64_t>(payloadSizeNode->GetValue());

    // May switch the camera's protocol to TCP and raises an exception for unsupported cameras, so
    // it runs while no buffer is announced yet.
    m_activeStream = GetStreamNumber(GetNodeMap(), GetTLDeviceNodeMap(), m_streams.size());
    gapi::INodeMap* activeStreamMap = StreamAt(m_activeStream, __func__)->GetNodeMap();
    // One buffer holds all parts of a multipart frame: a payload of 1,000,000 bytes with 4 parts
    // needs 4,000,000. The automatic count below must use this product, not the size of a single
    // part.
    payloadSize *= MultipartPartCount(GetTLDeviceNodeMap(), activeStreamMap, height, heightValue);
    const uint64_t count =
        numBuffers == kAutomaticBufferCount
            ? AutomaticBufferCount(m_pNodeMap, payloadSize, kAutomaticWindowMs, "PayloadSize", __func__)
            : numBuffers;

    TLDataStream* tlStream = stream->GetTLDataStream();
    // The handler throws, so the loop ends at the first failure. If the third buffer cannot be
    // allocated, the two already announced are flushed and revoked by FailStart.
    AnnounceAndQueueBuffers(tlStream, count, payloadSize,
                            [&](int32_t code, const char* what, const char* label, unsigned line) {
                                FailStart(stream, code, what, "StartStream", label, line);
                            });
    SetUpResendRetry(tlStream, m_pNodeMap);

    void* event = nullptr;
    // Registered before the acquisition starts, so the event exists when the first buffer is
    // filled. A failure here still has to give back the announced buffers.
    if (const int32_t code = tlStream->RegisterEvent(GenTL::EVENT_NEW_BUFFER, &event); code != 0)
        FailStart(stream, code, "Unable to register new buffer events", __func__, "GCRegisterEvent, EVENT_NEW_BUFFER",
                  __LINE__);
    const auto slot = static_cast<size_t>(index);
    // The slot is the stream's index, the same one under which StopStreamLocked later finds and
    // removes the event.
    m_newBufferEvents.Set(slot, std::make_unique<TLEvent>(event));

    if (const int32_t code = tlStream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, count); code != 0) {
        // Undoes the registration in reverse: the event leaves its slot before the producer
        // removes it, and the local owner keeps the wrapper alive until FailStart's exception
        // leaves this block.
        const std::unique_ptr<TLEvent> withdrawn = m_newBufferEvents.Withdraw(slot);
        tlStream->UnregisterEvent(GenTL::EVENT_NEW_BUFFER);
        FailStart(stream, code, "Unable to start acquisition", __func__, "DSStartAcquisition", __LINE__);
    }

    // The camera comes last because buffers, event and producer must be ready before it sends. An
    // exception from here triggers no clean-up: the stream goes on acquiring with its buffers and
    // event in place until a stop ends it.
    LockTransportAndStartCamera();
}

} // namespace Quarn
