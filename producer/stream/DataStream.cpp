/*
 * Gives every kind of data stream its common behaviour and refuses the operations that depend on a
 * transport, which a derived class has to override. Questions about queues and the wait for a new
 * buffer go to the state machine behind m_pBufferStateMachine; the other stream values come from
 * members and counters here. The constructor leaves that pointer null, so a derived class must set
 * it before any of the forwarding methods runs. A buffer query passes from handle check to counted
 * handle, receive lock and finally AnswerBufferInfo. An event object lives from RegisterEvent to
 * UnregisterEvent or ReleaseEvents, and teardown ends its waits before the state machine goes.
 */
#include "producer/stream/DataStream.h"

#include <stdexcept>

#include "common/localization.h"
#include "producer/api/GLogger.h"
#include "producer/api/GenTLHandle.h"
#include "producer/api/InfoUtility.h"
#include "producer/evs/NewEvsTriggerEvent.h"
#include "producer/stream/Buffer.h"
#include "producer/stream/BufferStateMachine.h"
#include "producer/stream/Event.h"
#include "producer/stream/NewBufferEvent.h"
#include "producer/stream/StreamErrors.h"

namespace GenTL {

namespace {

// Message text for GetInfo's refusal. It also names commands that have no case there, such as
// STREAM_INFO_BUFFER_HANDLING_MODE; a stream kind has to answer those before it falls back on the
// base, or the consumer gets GC_ERR_INVALID_INDEX.
const char* const kStreamInfoList =
    "STREAM_INFO_CMD must be one of :\nGenTL::STREAM_INFO_ID, GenTL::STREAM_INFO_NUM_DELIVERED, "
    "GenTL::STREAM_INFO_NUM_UNDERRUN, \nGenTL::STREAM_INFO_NUM_ANNOUNCED, "
    "GenTL::STREAM_INFO_NUM_QUEUED, GenTL::STREAM_INFO_NUM_AWAIT_DELIVERY, "
    "\nGenTL::STREAM_INFO_NUM_STARTED, GenTL::STREAM_INFO_PAYLOAD_SIZE, "
    "GenTL::STREAM_INFO_IS_GRABBING, \nGenTL::STREAM_INFO_DEFINES_PAYLOADSIZE, "
    "GenTL::STREAM_INFO_TLTYPE, GenTL::STREAM_INFO_NUM_CHUNKS_MAX, "
    "\nGenTL::STREAM_INFO_BUF_ANNOUNCE_MIN, GenTL::STREAM_INFO_BUF_ALIGNMENT, "
    "\nGenTL::STREAM_INFO_BUFFER_HANDLING_MODE, GenTL::STREAM_INFO_MISSED_IMAGE_COUNT, "
    "\nGenTL::STREAM_INFO_MISSED_PACKET_COUNT, GenTL::STREAM_INFO_TOTAL_MISSED_IMAGE_COUNT, "
    "\nGenTL::STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT, GenTL::STREAM_INFO_PACKET_RESEND_ENABLE, "
    "\nGenTL::STREAM_INFO_AUTO_PACKET_SIZE_ENABLE, GenTL::STREAM_INFO_MAX_RESEND_REQUESTS, "
    "\nGenTL::STREAM_INFO_MULTICAST_ENABLE";

// Used only as message text: the switch in RefuseEventType decides which types are accepted, so a
// new type has to be added there as well as here.
const char* const kEventTypeListRegister =
    "EVENT_TYPE must be one of :\nGenTL::EVENT_ERROR, GenTL::EVENT_MODULE, "
    "GenTL::EVENT_FEATURE_INVALIDATE, \nGenTL::EVENT_FEATURE_CHANGE, GenTL::EVENT_REMOTE_DEVICE, "
    "GenTL::EVENT_NEW_BUFFER, GenTL::EVENT_NEW_EVS_TRIGGER";
const char* const kEventTypeListUnregister =
    "EVENT_TYPE must be one of :\nGenTL::EVENT_ERROR, GenTL::EVENT_MODULE, "
    "GenTL::EVENT_FEATURE_INVALIDATE, \nGenTL::EVENT_FEATURE_CHANGE, GenTL::EVENT_REMOTE_DEVICE, "
    "GenTL::EVENT_NEW_BUFFER";

// The extended-chunk types count as image and as chunk payload alike, so a buffer of such a type
// answers the commands of both groups in AnswerBufferInfo.
bool IsImagePayload(uint64_t type)
{
    return type == PAYLOAD_TYPE_IMAGE || type == PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK ||
           type == PAYLOAD_TYPE_COMPRESSED_IMAGE ||
           type == PAYLOAD_TYPE_COMPRESSED_IMAGE_EXTENDED_CHUNK;
}

bool IsChunkPayload(uint64_t type)
{
    return type == PAYLOAD_TYPE_CHUNK_DATA || type == PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK ||
           type == PAYLOAD_TYPE_COMPRESSED_IMAGE_EXTENDED_CHUNK;
}

// The range tests rely on the consecutive numbering of the GenTL BUFFER_INFO commands: WIDTH to
// YPADDING are 10 to 15, PIXELFORMAT to DELIVERED_IMAGEHEIGHT are 20 to 22. The commands between
// and after those ranges that belong to images are therefore listed singly.
bool IsImageCommand(int32_t command)
{
    return (command >= BUFFER_INFO_WIDTH && command <= BUFFER_INFO_YPADDING) ||
           command == BUFFER_INFO_IMAGEPRESENT || command == BUFFER_INFO_IMAGEOFFSET ||
           (command >= BUFFER_INFO_PIXELFORMAT && command <= BUFFER_INFO_DELIVERED_IMAGEHEIGHT) ||
           command == BUFFER_INFO_PIXEL_ENDIANNESS;
}

// These commands are answered whatever the payload type. IMAGEPRESENT is an image command too, but
// it is repeated here so that a consumer can ask a buffer without an image whether it has one.
bool IsGeneralCommand(int32_t command)
{
    return (command >= BUFFER_INFO_BASE && command <= BUFFER_INFO_SIZE_FILLED) ||
           command == BUFFER_INFO_FRAMEID || command == BUFFER_INFO_IMAGEPRESENT ||
           command == BUFFER_INFO_PAYLOADTYPE ||
           (command >= BUFFER_INFO_DATA_SIZE && command <= BUFFER_INFO_CONTAINS_CHUNKDATA);
}

// Names just the types that RefuseEventType puts into a message by name; accepted and unknown
// types take the default, as no text is built from their name.
const char* EventTypeName(int32_t type)
{
    switch (type) {
    case EVENT_ERROR: return "EVENT_ERROR";
    case EVENT_FEATURE_INVALIDATE: return "EVENT_FEATURE_INVALIDATE";
    case EVENT_FEATURE_CHANGE: return "EVENT_FEATURE_CHANGE";
    case EVENT_REMOTE_DEVICE: return "EVENT_REMOTE_DEVICE";
    case EVENT_MODULE: return "EVENT_MODULE";
    default: return "";
    }
}

// The answer for the event types a data stream does not deliver; 0 for the
// types it does.
int32_t RefuseEventType(int32_t type, bool registering)
{
    const std::string name = EventTypeName(type);
    switch (type) {
    case EVENT_ERROR:
    case EVENT_MODULE:
        return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, "the EVENT_TYPE " + name + " is not implemented");
    case EVENT_FEATURE_INVALIDATE:
    case EVENT_FEATURE_CHANGE:
    case EVENT_REMOTE_DEVICE:
        // The flag changes the wording alone; registering and unregistering a refused type give
        // the same error code.
        return GENTL_REPLACE(GC_ERR_NOT_AVAILABLE,
                             "the EVENT_TYPE " + name +
                                 (registering ? " is not available" : " is not implemented"));
    case EVENT_NEW_BUFFER:
    case EVENT_NEW_EVS_TRIGGER:
        return GC_ERR_SUCCESS;
    default:
        return GENTL_REPLACE(GC_ERR_INVALID_INDEX,
                             registering ? kEventTypeListRegister : kEventTypeListUnregister);
    }
}

// Ends the waits on an event that is about to go away and lets every call in
// it leave, then deletes it.
void DestroyEvent(IEvent* event)
{
    DeleteWithdrawn(event, &Event::EndWaits);
}

} // namespace

void DestroyStream(IDataStream* stream)
{
    // AbortLeaderWaits is virtual, so the member pointer runs the version of the actual stream
    // kind. The waits have to be ended because the delete is held up until the last consumer call
    // has left, and a leader wait could otherwise stay inside for its whole timeout.
    DeleteWithdrawn(stream, &DataStream::AbortLeaderWaits);
}

DataStream::DataStream(void* hDevice, void* hParentDevice)
    : m_hDevice(hDevice), m_hParentDevice(hParentDevice)
{
    // The error is recorded before the throw, so the GenTL error record holds the cause even
    // though the caller sees just an exception. A throw here also means the destructor does not
    // run, so anything this class owns must be acquired after this check.
    if (hDevice == nullptr || hParentDevice == nullptr) {
        RecordChain(GC_ERR_INVALID_HANDLE,
                    OperationText("DataStream", __LINE__, "DataStream parent device is null"));
        throw std::logic_error("DataStream parent device is null");
    }
    m_portInfo.m_id.clear();
    m_portInfo.m_module = "TLDataStream";
    m_portInfo.m_portName = "StreamPort";
}

// The events go first because a thread waiting for a new buffer is inside the state machine, which
// may be deleted only after that thread has left. At this point the derived part is already
// destroyed and virtual calls reach the base versions, so a derived class with its own trigger
// waits or receive threads has to end them in its own destructor, calling ReleaseEvents there if
// needed.
DataStream::~DataStream()
{
    ReleaseEvents();
    delete m_pBufferStateMachine;
    m_pBufferStateMachine = nullptr;
}

// Clearing the pointers makes a second call do nothing, so a derived destructor may call this
// before the base destructor does. Handle errors are not reported, as there is no caller left to
// act on them.
void DataStream::ReleaseEvents()
{
    if (m_pNewBufferEvent != nullptr) {
        DestroyEvent(m_pNewBufferEvent);
        m_pNewBufferEvent = nullptr;
        DeleteHandle(m_hNewBufferEvent);
        m_hNewBufferEvent = nullptr;
    }
    if (m_pNewEvsTriggerEvent != nullptr) {
        DestroyEvent(m_pNewEvsTriggerEvent);
        m_pNewEvsTriggerEvent = nullptr;
        DeleteHandle(m_hNewEvsTriggerEvent);
        m_hNewEvsTriggerEvent = nullptr;
    }
}

int32_t DataStream::WaitOnNewEvsTrigger(void*, uint64_t)
{
    return GENTL_REPLACE(GC_ERR_NOT_AVAILABLE, "the data stream delivers no trigger records");
}

int32_t DataStream::KillWaitForNewEvsTrigger()
{
    return GENTL_REPLACE(GC_ERR_NOT_AVAILABLE, "the data stream delivers no trigger records");
}

// ---- not implemented in the base ----

int32_t DataStream::ReadPort(uint64_t, void*, size_t*) { return STREAM_NOT_IMPLEMENTED(); }
int32_t DataStream::WritePort(uint64_t, const void*, size_t*) { return STREAM_NOT_IMPLEMENTED(); }
int32_t DataStream::GetPortURL(char*, size_t*) const { return STREAM_NOT_IMPLEMENTED(); }
int32_t DataStream::GetNumPortURLs(uint32_t*) { return STREAM_NOT_IMPLEMENTED(); }
int32_t DataStream::GetPortURLInfo(uint32_t, int32_t, int32_t*, void*, size_t*)
{
    return STREAM_NOT_IMPLEMENTED();
}
int32_t DataStream::ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return STREAM_NOT_IMPLEMENTED();
}
int32_t DataStream::WritePortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return STREAM_NOT_IMPLEMENTED();
}
// BufferStateMachine has matching operations for announcing, queueing and flushing, but the base
// does not forward to them: a stream kind that leaves one of these out refuses it to the consumer.
int32_t DataStream::AnnounceBuffer(void*, size_t, void*, void**) { return STREAM_NOT_IMPLEMENTED(); }
int32_t DataStream::AllocAndAnnounceBuffer(size_t, void*, void**) { return STREAM_NOT_IMPLEMENTED(); }
int32_t DataStream::QueueBuffer(void*) { return STREAM_NOT_IMPLEMENTED(); }
int32_t DataStream::FlushQueue(int32_t) { return STREAM_NOT_IMPLEMENTED(); }
int32_t DataStream::StartAcquisition(int32_t, uint64_t) { return STREAM_NOT_IMPLEMENTED(); }
int32_t DataStream::StopAcquisition(int32_t) { return STREAM_NOT_IMPLEMENTED(); }
int32_t DataStream::GetBufferChunkData(void*, S_SINGLE_CHUNK_DATA*, size_t*)
{
    return STREAM_NOT_IMPLEMENTED();
}
int32_t DataStream::WaitForNextLeader(uint64_t) { return STREAM_NOT_IMPLEMENTED(); }
int32_t DataStream::ResetWaitForNextLeader() { return STREAM_NOT_IMPLEMENTED(); }
int32_t DataStream::SetInfo(int32_t, int32_t, const void*, size_t) { return STREAM_NOT_IMPLEMENTED(); }
// The base FlushQueue does not dispatch to these five either; a stream kind that wants one
// function for each flush kind has to override FlushQueue and call them itself.
int32_t DataStream::FlushQueue_ACQ_QUEUE_INPUT_TO_OUTPUT_() { return STREAM_NOT_IMPLEMENTED(); }
int32_t DataStream::FlushQueue_ACQ_QUEUE_OUTPUT_DISCARD_() { return STREAM_NOT_IMPLEMENTED(); }
int32_t DataStream::FlushQueue_ACQ_QUEUE_ALL_TO_INPUT_() { return STREAM_NOT_IMPLEMENTED(); }
int32_t DataStream::FlushQueue_ACQ_QUEUE_UNQUEUED_TO_INPUT_() { return STREAM_NOT_IMPLEMENTED(); }
int32_t DataStream::FlushQueue_ACQ_QUEUE_ALL_DISCARD_() { return STREAM_NOT_IMPLEMENTED(); }

int32_t DataStream::SetupResendRetryParams(uint64_t, double, const char*, const char*, int32_t,
                                           int32_t)
{
    return RecordReplaceDefault(GC_ERR_NOT_IMPLEMENTED);
}

// ---- own answers ----

int32_t DataStream::Open(IHALGvsp*) { return GC_ERR_SUCCESS; }
int32_t DataStream::Close() { return GC_ERR_SUCCESS; }
// Stays false even after the base Open has returned success, because no open state is kept here. A
// stream kind with a real connection has to override Open, Close and IsOpen together.
bool DataStream::IsOpen() const { return false; }

// The interface declares this method and BaseModule implements it, so the two are joined here. The
// qualified name matters: an unqualified call would call this function again without end.
int32_t DataStream::GetPortInfo(int32_t command, int32_t* type, void* buffer, size_t* size)
{
    return BaseModule::GetPortInfo(command, type, buffer, size);
}

int32_t DataStream::GetParentDev(void** phDevice) const
{
    if (phDevice == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    // The constructor refuses a null parent, so this guards against a derived class clearing the
    // member later. On either error the caller's variable stays unwritten.
    if (m_hParentDevice == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    }
    *phDevice = m_hParentDevice;
    return GC_ERR_SUCCESS;
}

int32_t DataStream::GetBufferID(uint32_t index, void** phBuffer) const
{
    if (phBuffer == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    // A null handle is the state machine's way of saying that no buffer has this index. Asking
    // once and testing the result, rather than comparing with the count first, leaves no gap in
    // which a revoke could make the index stale.
    void* handle = m_pBufferStateMachine->GetBufferIDFromIndex(index);
    if (handle == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_INDEX);
    }
    *phBuffer = handle;
    return GC_ERR_SUCCESS;
}

// May block: the state machine deletes the buffer only after the consumer calls counted in on its
// handle, such as a running GetBufferInfo, have left. A thread must therefore not call this while
// it holds a HandleCall on the same buffer.
int32_t DataStream::RevokeBuffer(void* hBuffer, void** ppBuffer, void** ppPrivate)
{
    const int32_t checked = CheckHandle(hBuffer);
    if (checked != GC_ERR_SUCCESS) {
        GLogger::Error(
            loc::al("GenTL::DataStreamGev::RevokeBuffer(): Buffer handle is not valid GenTL handle")
                .c_str());
        return checked;
    }
    const int32_t revoked = m_pBufferStateMachine->RevokeBuffer(hBuffer, ppBuffer, ppPrivate);
    if (revoked != GC_ERR_SUCCESS) {
        return STREAM_CHAIN_NAME(revoked);
    }
    return GC_ERR_SUCCESS;
}

int32_t DataStream::WaitOnNewBuffer(void** phBuffer, uint64_t timeoutMs)
{
    const int32_t result = m_pBufferStateMachine->WaitOnNewBuffer(phBuffer, timeoutMs);
    // Timeouts, kills and aborts return another code and are not counted, so
    // STREAM_INFO_NUM_DELIVERED grows by one for each buffer really handed out. The counter is
    // atomic because several threads may wait at once while GetInfo reads it.
    if (result == GC_ERR_SUCCESS) {
        ++m_numDelivered;
    }
    return result;
}

int32_t DataStream::KillWaitForNewBuffer()
{
    return m_pBufferStateMachine->KillWaitForNewBuffer();
}

// Each command is a separate snapshot: the counters are atomics and the queue sizes are asked from
// the state machine at the time of the call, with no lock across calls. While buffers move, values
// from successive queries need not add up. The casts load an atomic into a plain value, whose type
// then selects how SetInfo reports it.
int32_t DataStream::GetInfo(int32_t command, int32_t* type, void* buffer, size_t* size) const
{
    InfoUtility info;
    switch (command) {
    case STREAM_INFO_ID:
        return info.SetInfo(m_portInfo.m_id, type, buffer, size, false);
    case STREAM_INFO_NUM_DELIVERED:
        return info.SetInfo(static_cast<uint64_t>(m_numDelivered), type, buffer, size, false);
    case STREAM_INFO_NUM_UNDERRUN:
        return info.SetInfo(static_cast<uint64_t>(m_numUnderrun), type, buffer, size, false);
    case STREAM_INFO_NUM_ANNOUNCED:
        return info.SetInfo(m_pBufferStateMachine->GetAnnouncedBufferQueueSize(), type, buffer,
                            size, false);
    case STREAM_INFO_NUM_QUEUED:
        return info.SetInfo(m_pBufferStateMachine->GetQueuedBufferCount(), type, buffer, size,
                            false);
    case STREAM_INFO_NUM_AWAIT_DELIVERY:
        return info.SetInfo(m_pBufferStateMachine->GetOutputBufferQueueSize(), type, buffer, size,
                            false);
    case STREAM_INFO_NUM_STARTED:
        return info.SetInfo(static_cast<uint64_t>(m_numStarted), type, buffer, size, false);
    case STREAM_INFO_PAYLOAD_SIZE:
        return info.SetInfo(m_payloadSize, type, buffer, size, false);
    case STREAM_INFO_IS_GRABBING:
        return info.SetInfo(static_cast<bool>(m_isGrabbing), type, buffer, size, false);
    case STREAM_INFO_DEFINES_PAYLOADSIZE:
        return info.SetInfo(m_definesPayloadSize, type, buffer, size, false);
    case STREAM_INFO_TLTYPE:
        return info.SetInfo(m_portInfo.m_tlType, type, buffer, size, false);
    case STREAM_INFO_NUM_CHUNKS_MAX:
        return info.SetInfo(m_numChunksMax, type, buffer, size, false);
    case STREAM_INFO_BUF_ANNOUNCE_MIN:
        return info.SetInfo(m_bufAnnounceMin, type, buffer, size, false);
    case STREAM_INFO_BUF_ALIGNMENT:
        return info.SetInfo(m_bufAlignment, type, buffer, size, false);
    default:
        return RecordReplace(GC_ERR_INVALID_INDEX,
                             OperationText(__func__, __LINE__, kStreamInfoList));
    }
}

int32_t DataStream::GetBufferInfo(void* hBuffer, int32_t command, int32_t* type, void* buffer,
                                  size_t* size) const
{
    const int32_t checked = CheckHandle(hBuffer);
    if (checked != GC_ERR_SUCCESS) {
        GLogger::Error(
            loc::al("GenTL::DataStream::GetBufferInfo Buffer handle is not valid GenTL handle").c_str());
        return STREAM_CHAIN_NAME(checked);
    }
    // Counted in on the buffer: a revoke on another thread waits for this
    // call before it deletes the buffer, and a call after it finds none.
    const HandleCall inside(hBuffer);
    // Covers two cases with one test: the handle belongs to another kind of module, or the buffer
    // was withdrawn after CheckHandle had passed. A dynamic_cast of null gives null, so both end
    // in GC_ERR_INVALID_HANDLE.
    Buffer* producerBuffer = dynamic_cast<Buffer*>(inside.Module());
    if (producerBuffer == nullptr) {
        GLogger::Error(loc::al("GenTL::DataStream::GetBufferInfo Buffer handle is of wrong type").c_str());
        return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, "pIBuffer==nullptr || pBuf==nullptr");
    }
    // AnswerBufferInfo takes no lock itself, so this one has to last until the answer is written.
    // It must also stay declared after the HandleCall: locals are destroyed in reverse order, so
    // the mutex is unlocked while the buffer is still counted in and cannot be deleted.
    std::lock_guard<std::mutex> lock(producerBuffer->m_receiveMutex);
    return AnswerBufferInfo(*producerBuffer, command, type, buffer, size);
}

// Works in two stages: first the payload type and command decide whether the question makes sense
// for this buffer, then the switch reads the field. The caller holds the buffer's m_receiveMutex.
int32_t DataStream::AnswerBufferInfo(Buffer& b, int32_t command, int32_t* type, void* out,
                                     size_t* size) const
{
    InfoUtility info;
    const bool image = IsImagePayload(b.m_bufferPayloadType) && IsImageCommand(command);
    const bool chunk = IsChunkPayload(b.m_bufferPayloadType) &&
                       (command == BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE ||
                        command == BUFFER_INFO_CHUNKLAYOUTID);
    const bool file = b.m_bufferPayloadType == PAYLOAD_TYPE_FILE && command == BUFFER_INFO_FILENAME;
    if (!image && !chunk && !file && !IsGeneralCommand(command)) {
        // Tells an unknown command from one that merely does not fit the payload. For a buffer
        // with pure chunk data, BUFFER_INFO_PIXELFORMAT (20) lies within 0 to 30 and gives
        // GC_ERR_NOT_AVAILABLE, while command 31 gives GC_ERR_INVALID_INDEX.
        if (command < BUFFER_INFO_BASE || command > BUFFER_INFO_CONTAINS_CHUNKDATA) {
            return RecordReplaceDefault(GC_ERR_INVALID_INDEX);
        }
        return RecordReplaceDefault(GC_ERR_NOT_AVAILABLE);
    }
    switch (command) {
    case BUFFER_INFO_BASE:
        return info.SetInfo(static_cast<char*>(b.m_pMemory), type, out, size, false);
    case BUFFER_INFO_SIZE: return info.SetInfo(b.m_size, type, out, size, false);
    case BUFFER_INFO_USER_PTR:
        return info.SetInfo(static_cast<char*>(b.m_pPrivate), type, out, size, false);
    // Both commands return the same stored number without conversion, so the code that fills
    // m_timestamp sets the unit for both.
    case BUFFER_INFO_TIMESTAMP:
    case BUFFER_INFO_TIMESTAMP_NS: return info.SetInfo(b.m_timestamp, type, out, size, false);
    // Reading the flag consumes it. The value is reported before the reset, and this write is one
    // reason why the query needs the buffer's lock.
    case BUFFER_INFO_NEW_DATA: {
        const int32_t result = info.SetInfo(b.m_newData, type, out, size, false);
        b.m_newData = false;
        return result;
    }
    case BUFFER_INFO_IS_QUEUED: return info.SetInfo(b.m_isQueued, type, out, size, false);
    case BUFFER_INFO_IS_ACQUIRING: return info.SetInfo(b.m_isAcquiring, type, out, size, false);
    case BUFFER_INFO_IS_INCOMPLETE: return info.SetInfo(b.m_isIncomplete, type, out, size, false);
    // The one answer that comes from the stream and not from the buffer.
    case BUFFER_INFO_TLTYPE: return info.SetInfo(m_portInfo.m_tlType, type, out, size, false);
    case BUFFER_INFO_SIZE_FILLED: return info.SetInfo(b.m_sizeFilled, type, out, size, false);
    case BUFFER_INFO_WIDTH: return info.SetInfo(b.m_width, type, out, size, false);
    case BUFFER_INFO_HEIGHT: return info.SetInfo(b.m_height, type, out, size, false);
    case BUFFER_INFO_XOFFSET: return info.SetInfo(b.m_offsetX, type, out, size, false);
    case BUFFER_INFO_YOFFSET: return info.SetInfo(b.m_offsetY, type, out, size, false);
    case BUFFER_INFO_XPADDING: return info.SetInfo(b.m_paddingX, type, out, size, false);
    case BUFFER_INFO_YPADDING: return info.SetInfo(b.m_paddingY, type, out, size, false);
    case BUFFER_INFO_FRAMEID: return info.SetInfo(b.m_frameId, type, out, size, false);
    case BUFFER_INFO_IMAGEPRESENT: return info.SetInfo(b.m_imagePresent, type, out, size, false);
    case BUFFER_INFO_IMAGEOFFSET: return info.SetInfo(b.m_imageOffset, type, out, size, false);
    case BUFFER_INFO_PAYLOADTYPE: return info.SetInfo(b.m_bufferPayloadType, type, out, size, false);
    case BUFFER_INFO_PIXELFORMAT: return info.SetInfo(b.m_pixelFormat, type, out, size, false);
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
        return info.SetInfo(b.m_pixelFormatNamespace, type, out, size, false);
    case BUFFER_INFO_DELIVERED_IMAGEHEIGHT:
        return info.SetInfo(b.m_deliveredImageHeight, type, out, size, false);
    case BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE:
        return info.SetInfo(b.m_deliveredChunkPayloadSize, type, out, size, false);
    case BUFFER_INFO_CHUNKLAYOUTID: return info.SetInfo(b.m_chunkLayoutId, type, out, size, false);
    case BUFFER_INFO_FILENAME: return info.SetInfo(b.m_fileName, type, out, size, false);
    case BUFFER_INFO_PIXEL_ENDIANNESS:
        return info.SetInfo(b.m_pixelEndianness, type, out, size, false);
    case BUFFER_INFO_DATA_SIZE: return info.SetInfo(b.m_dataSize, type, out, size, false);
    case BUFFER_INFO_DATA_LARGER_THAN_BUFFER:
        return info.SetInfo(b.m_dataLargerThanBuffer, type, out, size, false);
    // Only BUFFER_INFO_CONTAINS_CHUNKDATA gets here, because the filter above has turned away
    // whatever has no case. A command added to one of the filter functions without a case of its
    // own would be answered with this flag instead of an error.
    default: return info.SetInfo(b.m_containsChunkData, type, out, size, false);
    }
}

// ---- events ----

int32_t DataStream::RegisterEvent(int32_t eventType, void** phEvent)
{
    if (phEvent == nullptr) {
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "phEvent == nullptr");
    }
    const int32_t refused = RefuseEventType(eventType, true);
    if (refused != GC_ERR_SUCCESS) {
        return refused;
    }
    const bool newBuffer = eventType == EVENT_NEW_BUFFER;
    // References to the members let the code below serve both event types and store the new object
    // and handle directly in the stream.
    IEvent*& event = newBuffer ? m_pNewBufferEvent : m_pNewEvsTriggerEvent;
    void*& handle = newBuffer ? m_hNewBufferEvent : m_hNewEvsTriggerEvent;
    // One event of each type can exist per stream, and the object pointer alone marks it as
    // registered. No lock guards these members here, so calls that register or unregister on one
    // stream must not overlap.
    if (event != nullptr) {
        return GENTL_REPLACE(GC_ERR_RESOURCE_IN_USE,
                             "an event is already registered for the data stream");
    }
    // The cast gives the conditional expression a common type; the two event classes are otherwise
    // unrelated pointer types to the compiler.
    event = newBuffer ? static_cast<IEvent*>(new NewBufferEvent(this)) : new NewEvsTriggerEvent(this);
    const int32_t allocated = AllocateHandle(&handle, event);
    if (allocated != GC_ERR_SUCCESS) {
        return STREAM_CHAIN_NAME(allocated);
    }
    *phEvent = handle;
    return GC_ERR_SUCCESS;
}

int32_t DataStream::UnregisterEvent(int32_t eventType)
{
    const int32_t refused = RefuseEventType(eventType, false);
    if (refused != GC_ERR_SUCCESS) {
        return refused;
    }
    const bool newBuffer = eventType == EVENT_NEW_BUFFER;
    IEvent*& event = newBuffer ? m_pNewBufferEvent : m_pNewEvsTriggerEvent;
    void* handle = newBuffer ? m_hNewBufferEvent : m_hNewEvsTriggerEvent;
    if (event == nullptr) {
        return GENTL_REPLACE(GC_ERR_NOT_INITIALIZED,
                             newBuffer ? "m_pNewBufferEvent == nullptr when EVENT_TYPE is EVENT_NEW_BUFFER"
                                       : "m_pNewEvsTriggerEvent == nullptr when EVENT_TYPE is "
                                         "EVENT_NEW_EVS_TRIGGER");
    }
    // Returns only after the threads waiting on the event have been woken and have left it, so
    // this must not be called from within a call on that same event.
    DestroyEvent(event);
    // Cleared before the handle is freed, so the type counts as unregistered and can be registered
    // again even if DeleteHandle reports an error. ReleaseEvents then skips it too, which prevents
    // a second delete.
    event = nullptr;
    const int32_t deleted = DeleteHandle(handle);
    if (deleted != GC_ERR_SUCCESS) {
        return STREAM_CHAIN_NAME(deleted);
    }
    return GC_ERR_SUCCESS;
}

} // namespace GenTL
