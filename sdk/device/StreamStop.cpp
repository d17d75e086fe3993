// Stopping a stream, the control test of a start and the clean-up after a
// failed start.
#include "Quarn/GenApiCustom.h"
#include "sdk/device/Device.h"
#include "sdk/device/StreamControl.h"
#include "sdk/runtime/GenTLError.h"

#include "quarntl/GenTL.h"

namespace Quarn {
namespace {

namespace gapi = GenApi_3_3_TAVIX;
using GenICam_3_3_TAVIX::GenericException;

constexpr char kSourceFile[] = "Device";

void CheckStreamCall(int32_t code, const char* what, const char* function, const char* label, unsigned line)
{
    if (code != 0)
        ThrowGenTLError(code, what, kSourceFile, function, label, line);
}

void FlushAll(TLDataStream* stream, const char* function)
{
    CheckStreamCall(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD), "Unable to flush queue", function,
                    "DSFlushQueue", __LINE__);
}

// Revokes the first announced buffer while the stream announces any; the
// producer frees the memory it allocated for them.
void RevokeAnnouncedBuffers(gapi::INodeMap* streamNodeMap, TLDataStream* stream, const char* function)
{
    gapi::CIntegerPtr announced = streamNodeMap->GetNode("StreamAnnouncedBufferCount");
    if (!announced.IsValid() || !gapi::IsReadable(announced->GetAccessMode()))
        return;
    while (announced->GetValue(false, false) > 0) {
        void* buffer = nullptr;
        CheckStreamCall(stream->GetBufferID(0, &buffer), "Unable to get internal buffer ID", function,
                        "DSGetBufferID", __LINE__);
        CheckStreamCall(stream->RevokeBuffer(buffer, nullptr, nullptr), "Unable to revoke internal buffer", function,
                        "DSRevokeBuffer", __LINE__);
    }
}

} // namespace

bool HasControl(gapi::INodeMap* tlDeviceNodeMap)
{
    return GetNodeValue<gcstring>(tlDeviceNodeMap, "DeviceAccessStatus") == "ReadWrite";
}

void CleanupAnnouncedBuffersOnStartFailure(StreamInfo* stream)
{
    FlushAll(stream->GetTLDataStream(), __func__);
    gapi::INodeMap* streamNodeMap = stream->GetNodeMap();
    if (streamNodeMap == nullptr)
        QUARN_THROW_GENTL_ERROR(GenTL::GC_ERR_INVALID_HANDLE, "Unable to get TLDatastream nodemap, NULL returned",
                                "GetNodeMap");
    RevokeAnnouncedBuffers(streamNodeMap, stream->GetTLDataStream(), __func__);
}

bool IsGrabbing(TLDataStream* stream)
{
    GenTL::bool8_t grabbing = 1;
    size_t size = sizeof grabbing;
    int32_t type = 0;
    return stream->GetInfo(GenTL::STREAM_INFO_IS_GRABBING, &type, &grabbing, &size) != 0 || grabbing != 0;
}

bool Device::IsAnyStreamGrabbing()
{
    for (StreamInfo* stream : m_streams)
        if (IsGrabbing(stream->GetTLDataStream()))
            return true;
    return false;
}

void Device::StopStream(int index)
{
    const OwnThreadCall call = EnterStreamControl(__func__);
    std::lock_guard lock(m_deviceMutex);
    StopStreamLocked(index, __func__, false);
}

void Device::StopStreamEVS(int index)
{
    const OwnThreadCall call = EnterStreamControl(__func__);
    std::lock_guard lock(m_deviceMutex);
    StopStreamLocked(index, __func__, true);
}

void Device::StopStreamLocked(int index, const char* function, bool withTriggerEvent)
{
    StreamInfo* record = StreamAt(index, function);
    const auto slot = static_cast<size_t>(index);
    TLDataStream* stream = record->GetTLDataStream();
    {
        // A registration waits for this part of the stop: one that still found
        // the stream grabbing would start a thread that waits on the event
        // removed here. Afterwards the stream no longer reports grabbing, so no
        // registration starts a thread; the node writes below, whose callbacks
        // may register or deregister image callbacks, run without the lock.
        std::lock_guard lifecycle(m_imageCallbackThreadMutex);
        JoinImageCallbackThread();
        ReturnKeptBuffer(index);
        // A stop that failed once the acquisition had stopped is finished by
        // the next stop, which skips what is done already. Any other stop of a
        // stream that does not acquire is refused by the producer.
        const bool resuming = m_unfinishedStops[slot];
        if (!resuming || IsGrabbing(stream)) {
            StopAcquisitionEndingLeaderWaits(index, stream, function);
            m_unfinishedStops[slot] = true;
        }
        if (!resuming || m_newBufferEvents.IsSet(slot))
            UnregisterStreamEvent(m_newBufferEvents, index, GenTL::EVENT_NEW_BUFFER,
                                  "GCUnregisterEvent, EVENT_NEW_BUFFER", function);
        if (withTriggerEvent && (!resuming || m_evsTriggerEvents.IsSet(slot)))
            UnregisterStreamEvent(m_evsTriggerEvents, index, GenTL::EVENT_NEW_EVS_TRIGGER,
                                  "GCUnregisterEvent, EVENT_NEW_EVS_TRIGGER", function);
    }
    gapi::CIntegerPtr paramsLocked = m_pNodeMap->GetNode("TLParamsLocked");
    paramsLocked->SetValue(0, true);
    EndBufferDelivery(index);
    FlushAll(stream, function);
    // A stream without a node map cannot tell how many buffers it announces;
    // they stay announced rather than failing a stop that is done otherwise.
    if (gapi::INodeMap* streamNodeMap = record->GetNodeMap())
        RevokeAnnouncedBuffers(streamNodeMap, stream, function);
    m_unfinishedStops[slot] = false;
    try {
        gapi::CCommandPtr acquisitionStop = m_pNodeMap->GetNode("AcquisitionStop");
        if (acquisitionStop.IsValid())
            acquisitionStop->Execute(false);
    } catch (const GenericException&) {
        // The host side is stopped; a camera that refuses the command keeps its state.
    }
}

void Device::StopAcquisitionEndingLeaderWaits(int index, TLDataStream* stream, const char* function)
{
    // Odd while the stop runs: a leader wait that overlaps it reports an abort
    // instead of the signal that the stop raises, and the raise that no wait
    // took is cleared before the count is even again.
    std::atomic<uint64_t>& leaderStops = m_streamTurns[static_cast<size_t>(index)].leaderStops;
    ++leaderStops;
    struct EvenAgain {
        std::atomic<uint64_t>& stops;
        ~EvenAgain() { ++stops; }
    } evenAgain{leaderStops};
    CheckStreamCall(stream->StopAcquisition(0), "Unable to stop acquisition", function, "DSStopAcquisition",
                    __LINE__);
    stream->ResetWaitForNextLeader();
}

void Device::UnregisterStreamEvent(GuardedEvents& events, int index, int32_t eventType, const char* label,
                                   const char* function)
{
    TLDataStream* stream = m_streams[static_cast<size_t>(index)]->GetTLDataStream();
    // No wait may use the event while the producer removes it.
    const int32_t code =
        events.Remove(static_cast<size_t>(index), [&] { return stream->UnregisterEvent(eventType); });
    if (code != 0)
        ThrowGenTLError(code, "Unable to unregister new buffer events", kSourceFile, function, label, __LINE__);
}

} // namespace Quarn
