// Streaming from an event camera: the start that sizes buffers for the
// stream's output format and registers the stream's trigger event beside its
// new-buffer event, and the trigger read.
#include <string>

#include "Quarn/GenApiCustom.h"
#include "Quarn/QLogger.h"
#include "sdk/device/Device.h"
#include "sdk/device/EvsTriggerRecord.h"
#include "sdk/device/StreamControl.h"
#include "sdk/runtime/GenTLError.h"

namespace Quarn {
namespace {

namespace gapi = GenApi_3_3_TAVIX;

constexpr char kSourceFile[] = "Device";
// The automatic count of an event camera holds what its maximum throughput fills in a second.
constexpr uint64_t kEvsAutomaticWindowMs = 1000;

// Bytes per buffer by output format: a multiple of the camera's PayloadSize
// or of its pixel count.
struct EvsBufferSizing {
    const char* format;
    bool fromPayload;
    uint64_t factor;
};

constexpr EvsBufferSizing kEvsBufferSizings[] = {
    {"RawFrameEncoded", true, 1}, // the blocks as received
    {"RawFrameDecoded", true, 2}, // 16-byte records of events packed into 2-byte words
    {"XYTPFrame", false, 16},     // at most one 16-byte record per pixel
};

uint64_t EvsBufferBytes(const gcstring& format, const gcstring& bitDepth, uint64_t payloadSize, uint64_t width,
                        uint64_t height)
{
    const uint64_t pixels = width * height;
    for (const EvsBufferSizing& sizing : kEvsBufferSizings)
        if (format == sizing.format)
            return (sizing.fromPayload ? payloadSize : pixels) * sizing.factor;
    // Rendered frames: one byte per pixel, three in 24 bits.
    return format == "CDFrame" && bitDepth == "Bits24" ? pixels * 3 : pixels;
}

uint64_t CameraInteger(gapi::INodeMap* camera, const char* name)
{
    gapi::CIntegerPtr node = camera->GetNode(name);
    return static_cast<uint64_t>(node->GetValue());
}

} // namespace

void Device::StartStreamEVS(int index, uint64_t numBuffers)
{
    const OwnThreadCall call = EnterStreamControl(__func__);
    std::lock_guard lock(m_deviceMutex);
    StreamInfo* stream = CheckStart(index, numBuffers, __func__);

    m_activeStream = GetStreamNumber(GetNodeMap(), GetTLDeviceNodeMap(), m_streams.size());
    gapi::INodeMap* formatMap = StreamAt(m_activeStream, __func__)->GetNodeMap();
    const auto format = GetNodeValue<gcstring>(formatMap, "StreamEvsOutputFormat");
    const auto bitDepth = GetNodeValue<gcstring>(formatMap, "StreamEvsBitDepth");
    const uint64_t payloadSize = CameraInteger(m_pNodeMap, "PayloadSize");
    const uint64_t width = CameraInteger(m_pNodeMap, "Width");
    const uint64_t height = CameraInteger(m_pNodeMap, "Height");
    const uint64_t bufferBytes = EvsBufferBytes(format, bitDepth, payloadSize, width, height);
    const uint64_t count =
        numBuffers == kAutomaticBufferCount
            ? AutomaticBufferCount(m_pNodeMap, bufferBytes, kEvsAutomaticWindowMs, "The buffer size", __func__)
            : numBuffers;
    QLogger::Info(("Quarn::Device(): Using " + std::to_string(count) + " image buffers of size " +
                   std::to_string(bufferBytes) + " bytes.")
                      .c_str());

    TLDataStream* tlStream = stream->GetTLDataStream();
    const auto fail = [&](int32_t code, const char* what, const char* label, unsigned line) {
        FailStart(stream, code, what, "StartStreamEVS", label, line);
    };
    AnnounceAndQueueBuffers(tlStream, count, bufferBytes, fail);
    SetUpResendRetry(tlStream, m_pNodeMap);

    const auto slot = static_cast<size_t>(index);
    void* event = nullptr;
    if (const int32_t code = tlStream->RegisterEvent(GenTL::EVENT_NEW_BUFFER, &event); code != 0)
        fail(code, "Unable to register new buffer events", "GCRegisterEvent, EVENT_NEW_BUFFER", __LINE__);
    m_newBufferEvents.Set(slot, std::make_unique<TLEvent>(event));
    const auto dropNewBufferEvent = [&] {
        const std::unique_ptr<TLEvent> withdrawn = m_newBufferEvents.Withdraw(slot);
        tlStream->UnregisterEvent(GenTL::EVENT_NEW_BUFFER);
    };

    void* triggerEvent = nullptr;
    if (const int32_t code = tlStream->RegisterEvent(GenTL::EVENT_NEW_EVS_TRIGGER, &triggerEvent); code != 0) {
        dropNewBufferEvent();
        fail(code, "Unable to register new buffer events", "GCRegisterEvent, )", __LINE__);
    }
    m_evsTriggerEvents.Set(slot, std::make_unique<TLEvent>(triggerEvent));

    if (const int32_t code = tlStream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, count); code != 0) {
        dropNewBufferEvent();
        const std::unique_ptr<TLEvent> withdrawn = m_evsTriggerEvents.Withdraw(slot);
        tlStream->UnregisterEvent(GenTL::EVENT_NEW_EVS_TRIGGER);
        fail(code, "Unable to start acquisition", "DSStartAcquisition", __LINE__);
    }
    LockTransportAndStartCamera();
}

EvsTriggerData Device::GetNextEvsTriggerEvent(uint64_t timeout)
{
    try {
        // Counted in on the event: a stop ends the wait before it removes the event.
        GuardedEvents::Reader reader = m_evsTriggerEvents.Enter(static_cast<size_t>(m_activeStream.load()));
        if (!reader)
            QUARN_THROW_GENTL_ERROR(GenTL::GC_ERR_INVALID_HANDLE,
                                    "Unable to get EVS trigger event, event handle is NULL", "EventGetEvsTrigger");
        EvsTriggerRecord record{};
        size_t size = record.size();
        if (const int32_t code = reader.Event().GetData(record.data(), &size, timeout); code != 0)
            QUARN_THROW_GENTL_ERROR(code, "Unable to get buffer data", "EventGetEvsTrigger");
        return DecodeEvsTriggerRecord(record);
    } catch (const std::exception&) {
        // GenICam exceptions are no standard exceptions: they pass.
        QUARN_THROW_ERROR(Runtime, "error indexing a stream!");
    }
}

} // namespace Quarn
