/*
 * Moves buffers in a circle between the caller and a grab thread. Announced buffers enter the
 * input queue through QueueBuffer, TakeInputHead hands them out for filling, AppendToOutput puts
 * them in the output queue, and WaitOnNewBuffer delivers them until they are queued again. Each
 * buffer's m_place records its station and decides whether it may be queued or revoked. The
 * announced list, input queue and output queue have a lock each; where two are held together, the
 * announced lock is taken before the input lock. The channel also owns at most one remote device
 * event, whose waits a kill request can end.
 */
#include "producer/events/MessageChannel.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/GLogger.h"
#include "producer/api/InfoUtility.h"
#include "producer/events/MCBuffer.h"
#include "producer/events/RemoteDeviceEvent.h"
#include "quarntl/GenTL.h"

namespace GenTL {
namespace {

using Place = MCBuffer::Place;

// The queues hold only the channel's own buffers, so the cast finds one.
void SetPlace(GenTLHandle* handle, Place place)
{
    if (MCBuffer* buffer = CastHandleTo<MCBuffer>(handle))
        buffer->m_place = place;
}

const char kOnlyGev[] = "only GEV message channels are supported";

// Waits longer than this are measured against this bound, so that the
// deadline stays representable on the monotonic clock.
constexpr uint64_t kLongestFiniteWaitMs = 100ULL * 365 * 24 * 3600 * 1000;

const char kEventTypeList[] =
    "EVENT_TYPE must be one of :\nGenTL::EVENT_REMOTE_DEVICE, GenTL::EVENT_ERROR, GenTL::EVENT_MODULE, "
    "\nGenTL::EVENT_FEATURE_INVALIDATE, GenTL::EVENT_FEATURE_CHANGE, GenTL::EVENT_NEW_BUFFER";

const char kInfoCommandList[] =
    "MC_INFO_CMD must be one of :\nGenTL::MC_INFO_ID , GenTL::MC_INFO_NUM_DELIVERED, GenTL::MC_INFO_NUM_UNDERRUN, "
    "\nGenTL::MC_INFO_NUM_ANNOUNCED, GenTL::MC_INFO_NUM_QUEUED, \nGenTL::MC_INFO_NUM_AWAIT_DELIVERY, "
    "GenTL::MC_INFO_NUM_STARTED, \nGenTL::MC_INFO_PAYLOAD_SIZE, GenTL::MC_INFO_IS_GRABBING, GenTL::MC_INFO_TLTYPE, "
    "\nGenTL::MC_INFO_BUF_ANNOUNCE_MIN, GenTL::MC_INFO_BUF_ALIGNMENT";

const char* EventTypeName(int32_t eventType)
{
    switch (eventType) {
    case EVENT_ERROR: return "EVENT_ERROR";
    case EVENT_NEW_BUFFER: return "EVENT_NEW_BUFFER";
    case EVENT_FEATURE_INVALIDATE: return "EVENT_FEATURE_INVALIDATE";
    case EVENT_FEATURE_CHANGE: return "EVENT_FEATURE_CHANGE";
    case EVENT_REMOTE_DEVICE: return "EVENT_REMOTE_DEVICE";
    case EVENT_MODULE: return "EVENT_MODULE";
    default: return nullptr;
    }
}

// Needs an event type that EventTypeName knows; for others the name is null and must not be
// appended to a string.
std::string NotImplementedText(int32_t eventType)
{
    return std::string("the EVENT_TYPE ") + EventTypeName(eventType) + " is not implemented";
}

// The caller must already have taken the buffer out of the announced list and the queues, or be
// about to clear them under lock. The memory goes first because the buffer's destructor does not
// free it, and the handle goes last because that destructor still detaches the handles leading to
// the buffer.
void FreeBuffer(GenTLHandle* handle, MCBuffer* buffer)
{
    delete[] buffer->m_pMemory;
    buffer->m_pMemory = nullptr;
    delete buffer;
    DeleteHandle(handle);
}

} // namespace

MessageChannel::MessageChannel()
{
    m_portInfo.m_id.clear();
    m_portInfo.m_tlType.clear();
}

// The event goes before the buffers, so that no waiter can still take a handle from the output
// queue while buffers are being freed. No grab thread may be at work any more, since a buffer
// being filled is freed as well.
MessageChannel::~MessageChannel()
{
    m_isGrabbing = false;
    ReleaseEvent();
    ReleaseAllBuffers();
}

// ------------------------------------------------------------ port defaults

int32_t MessageChannel::ReadPort(uint64_t, void*, size_t*) { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t MessageChannel::WritePort(uint64_t, const void*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev);
}
int32_t MessageChannel::GetPortURL(char*, size_t*) const { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t MessageChannel::GetPortInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize)
{
    // Unlike the other port calls here, this one has an answer in the base module.
    return BaseModule::GetPortInfo(iInfoCmd, piType, pBuffer, piSize);
}
int32_t MessageChannel::GetNumPortURLs(uint32_t*) { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t MessageChannel::GetPortURLInfo(uint32_t, int32_t, int32_t*, void*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev);
}
int32_t MessageChannel::ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev);
}
int32_t MessageChannel::WritePortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev);
}

// Without a transport behind it, opening and closing succeed with no effect, IsOpen stays false,
// and listening is refused.
int32_t MessageChannel::Open(IHALGvmc*, bool) { return GC_ERR_SUCCESS; }
int32_t MessageChannel::Close() { return GC_ERR_SUCCESS; }
bool MessageChannel::IsOpen() const { return false; }
int32_t MessageChannel::StartListening() { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }
int32_t MessageChannel::StopListening() { return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, kOnlyGev); }

// ------------------------------------------------------------------ buffers

int32_t MessageChannel::AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, void** phBuffer)
{
    if (phBuffer == nullptr) {
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    }
    // Announcing is refused during acquisition, whereas QueueBuffer has no such restriction.
    if (m_isGrabbing) {
        return GENTL_REPLACE(GC_ERR_BUSY, "acquisition engine is already started");
    }
    // A new buffer starts as kAnnounced and is in no queue; it takes part in acquisition only
    // after QueueBuffer. Its memory is not initialised.
    auto* buffer = new MCBuffer();
    buffer->m_pMemory = new uint8_t[iSize];
    buffer->m_size = iSize;
    buffer->m_pUserData = pPrivate;
    AllocateHandle(phBuffer, static_cast<IBuffer*>(buffer));
    std::lock_guard<std::recursive_mutex> lock(m_announcedMutex);
    m_announcedBuffers.push_back(static_cast<GenTLHandle*>(*phBuffer));
    return GC_ERR_SUCCESS;
}

// Confirms that the handle belongs to this channel and not just to some message buffer. The result
// stays valid only while the caller holds m_announcedMutex itself; that second acquisition by the
// same thread is why the mutex is recursive.
MCBuffer* MessageChannel::AnnouncedBuffer(void* handle) const
{
    std::lock_guard<std::recursive_mutex> lock(m_announcedMutex);
    const auto found = std::find(m_announcedBuffers.begin(), m_announcedBuffers.end(), handle);
    return found == m_announcedBuffers.end() ? nullptr : CastHandleTo<MCBuffer>(handle);
}

// Accepts a buffer that is newly announced, flushed or delivered, and appends it to the input
// queue. The checks go from general to specific: a valid handle, a buffer, a message-channel
// buffer, and finally one announced on this channel.
int32_t MessageChannel::QueueBuffer(void* hBuffer)
{
    if (const int32_t code = CheckHandle(hBuffer); code != GC_ERR_SUCCESS) {
        return GENTL_CHAIN(code, Error::NameOf(code));
    }
    IBaseModule* module = CastHandle(hBuffer);
    if (dynamic_cast<IBuffer*>(module) == nullptr) {
        return RecordReplace(GC_ERR_INVALID_HANDLE, "hBuffer is not a valid buffer type");
    }
    if (dynamic_cast<MCBuffer*>(module) == nullptr) {
        return RecordReplace(GC_ERR_INVALID_HANDLE, "pMCBuf is not a valid buffer type");
    }
    // Held until the buffer is in the queue, so that a revocation cannot free
    // it in between (lock order: announced list, then input queue).
    std::lock_guard<std::recursive_mutex> announced(m_announcedMutex);
    MCBuffer* buffer = AnnouncedBuffer(hBuffer);
    if (buffer == nullptr) {
        return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, "hBuffer is not announced on this message channel");
    }
    boost::lock_guard<boost::mutex> lock(m_inputMutex);
    const Place place = buffer->m_place.load();
    // A buffer in either queue or being filled is refused, since a second entry would let the same
    // memory be filled while the caller reads it.
    if (place != Place::kAnnounced && place != Place::kDelivered) {
        return GENTL_REPLACE(GC_ERR_BUSY, "hBuffer is already queued on this message channel");
    }
    m_inputQueue.push_back(static_cast<GenTLHandle*>(hBuffer));
    buffer->m_place = Place::kInputQueue;
    // Clears the byte count of the previous packet, so that the buffer reads as empty until it is
    // filled again.
    buffer->m_sizeFilled = 0;
    m_inputCondition.notify_one();
    return GC_ERR_SUCCESS;
}

// Only a buffer in place kAnnounced can be revoked. A delivered one gets there by being queued
// again and then flushed while acquisition is stopped.
int32_t MessageChannel::RevokeBuffer(void* hBuffer, void** ppPrivate)
{
    if (const int32_t code = CheckHandle(hBuffer); code != GC_ERR_SUCCESS) {
        return GENTL_REPLACE(code, "hBuffer handle is of wrong type");
    }
    std::unique_lock<std::recursive_mutex> lock(m_announcedMutex);
    const auto found = std::find(m_announcedBuffers.begin(), m_announcedBuffers.end(), hBuffer);
    MCBuffer* buffer = found == m_announcedBuffers.end() ? nullptr : CastHandleTo<MCBuffer>(hBuffer);
    if (buffer == nullptr) {
        GLogger::Error(loc::al("GenTL::MessageChannel::RevokeBuffer Buffer not found").c_str());
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    }
    // A buffer leaves "announced" only through QueueBuffer, which holds this
    // lock: once checked here it stays out of every queue and thread. A
    // delivered buffer may still be read by its taker, so it is in use too.
    if (buffer->m_place.load() != Place::kAnnounced) {
        GLogger::Error(loc::al("GenTL::MessageChannel::RevokeBuffer Buffer in use").c_str());
        return RecordReplaceDefault(GC_ERR_BUSY);
    }
    m_announcedBuffers.erase(found);
    // The buffer is now in no list or queue, so it can be freed without the lock. The user pointer
    // has to be read before FreeBuffer deletes the buffer.
    lock.unlock();
    if (ppPrivate != nullptr) {
        *ppPrivate = buffer->m_pUserData;
    }
    FreeBuffer(static_cast<GenTLHandle*>(hBuffer), buffer);
    return GC_ERR_SUCCESS;
}

int32_t MessageChannel::GetBufferID(uint32_t iIndex, void** phBuffer)
{
    if (phBuffer == nullptr) {
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    }
    // The index is a position in the announced list, so it shifts down for later buffers when an
    // earlier one is revoked.
    std::lock_guard<std::recursive_mutex> lock(m_announcedMutex);
    if (iIndex >= m_announcedBuffers.size()) {
        return GENTL_REPLACE(GC_ERR_INVALID_INDEX, "iIndex >= m_announcedBuffers.size()");
    }
    *phBuffer = m_announcedBuffers[iIndex];
    return GC_ERR_SUCCESS;
}

int32_t MessageChannel::GetBufferInfo(void* hBuffer, int32_t iInfoCmd, int32_t* piType, void* pBuffer,
                                      size_t* piSize)
{
    if (const int32_t code = CheckHandle(hBuffer); code != GC_ERR_SUCCESS) {
        return GENTL_REPLACE(code, Error::NameOf(code));
    }
    const MCBuffer* buffer = CastHandleTo<MCBuffer>(hBuffer);
    // The handle can be valid and still lead to another kind of module, in which case the cast
    // gives null.
    if (buffer == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    }
    const InfoUtility info;
    switch (iInfoCmd) {
    case BUFFER_INFO_BASE:
        return info.SetInfo(reinterpret_cast<char*>(buffer->m_pMemory), piType, pBuffer, piSize, false);
    case BUFFER_INFO_SIZE: return info.SetInfo(buffer->m_size, piType, pBuffer, piSize, false);
    case BUFFER_INFO_USER_PTR:
        return info.SetInfo(static_cast<char*>(buffer->m_pUserData), piType, pBuffer, piSize, false);
    case BUFFER_INFO_TIMESTAMP: return info.SetInfo(buffer->m_timestamp, piType, pBuffer, piSize, false);
    case BUFFER_INFO_NEW_DATA: return info.SetInfo(buffer->m_sizeFilled, piType, pBuffer, piSize, false);
    default: return RecordReplaceDefault(GC_ERR_INVALID_INDEX);
    }
}

// Suppose the input queue holds A and the output queue B and C. While grabbing, the input queue
// becomes A, B, C and the output queue is empty. When stopped, both queues are empty and all three
// buffers are merely announced. Buffers being filled or already delivered are not touched in
// either case.
int32_t MessageChannel::Flush()
{
    if (m_isGrabbing) {
        FlushIntoInputQueue();
    } else {
        EmptyQueues();
    }
    return GC_ERR_SUCCESS;
}

// Returns every queued buffer to kAnnounced, which makes it revocable again. The two locks are
// taken one after the other and never together.
void MessageChannel::EmptyQueues()
{
    {
        boost::lock_guard<boost::mutex> lock(m_inputMutex);
        for (GenTLHandle* handle : m_inputQueue) {
            SetPlace(handle, Place::kAnnounced);
        }
        m_inputQueue.clear();
    }
    std::lock_guard<std::mutex> lock(m_outputMutex);
    for (GenTLHandle* handle : m_outputQueue) {
        SetPlace(handle, Place::kAnnounced);
    }
    m_outputQueue.clear();
}

// Recycles undelivered buffers for the grab thread, dropping their packets. The swap takes the
// whole output queue in one step, and the output lock is released before the input lock is taken,
// so the two are not nested.
void MessageChannel::FlushIntoInputQueue()
{
    std::deque<GenTLHandle*> discarded;
    {
        std::lock_guard<std::mutex> lock(m_outputMutex);
        discarded.swap(m_outputQueue);
        // Claimed for the input queue at once: nobody else may queue them meanwhile.
        for (GenTLHandle* handle : discarded) {
            SetPlace(handle, Place::kInputQueue);
        }
    }
    if (discarded.empty()) {
        return;
    }
    boost::lock_guard<boost::mutex> lock(m_inputMutex);
    for (GenTLHandle* handle : discarded) {
        // No null test is needed, as the queues hold only the channel's own buffers and a place of
        // kInputQueue keeps them from being revoked.
        CastHandleTo<MCBuffer>(handle)->m_sizeFilled = 0;
        m_inputQueue.push_back(handle);
    }
    m_inputCondition.notify_one();
}

// -------------------------------------------------------------- information

int32_t MessageChannel::GetInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize) const
{
    const InfoUtility info;
    uint64_t count = 0;
    switch (iInfoCmd) {
    case MC_INFO_ID: return info.SetInfo(m_portInfo.m_id, piType, pBuffer, piSize, false);
    case MC_INFO_NUM_DELIVERED: {
        std::lock_guard<std::mutex> lock(m_outputMutex);
        // Counts buffers handed out by WaitOnNewBuffer, not packets received.
        count = m_numDelivered;
        break;
    }
    case MC_INFO_NUM_UNDERRUN: count = m_numUnderrun; break;
    case MC_INFO_NUM_ANNOUNCED: {
        std::lock_guard<std::recursive_mutex> lock(m_announcedMutex);
        count = m_announcedBuffers.size();
        break;
    }
    case MC_INFO_NUM_QUEUED: {
        boost::lock_guard<boost::mutex> lock(m_inputMutex);
        count = m_inputQueue.size();
        break;
    }
    case MC_INFO_NUM_AWAIT_DELIVERY: count = NumAwaitingDelivery(); break;
    case MC_INFO_NUM_STARTED: count = m_numStarted; break;
    case MC_INFO_PAYLOAD_SIZE: count = m_payloadSize; break;
    case MC_INFO_IS_GRABBING: return info.SetInfo(m_isGrabbing.load(), piType, pBuffer, piSize, false);
    case MC_INFO_TLTYPE: return info.SetInfo(m_portInfo.m_tlType, piType, pBuffer, piSize, false);
    case MC_INFO_BUF_ANNOUNCE_MIN: count = m_bufAnnounceMin; break;
    case MC_INFO_BUF_ALIGNMENT: count = m_bufAlignment; break;
    default: return GENTL_REPLACE(GC_ERR_INVALID_INDEX, kInfoCommandList);
    }
    return info.SetInfo(count, piType, pBuffer, piSize, false);
}

uint64_t MessageChannel::NumAwaitingDelivery() const
{
    std::lock_guard<std::mutex> lock(m_outputMutex);
    return m_outputQueue.size();
}

// ------------------------------------------------------------ wait and kill

int32_t MessageChannel::WaitOnNewBuffer(void** phBuffer, uint64_t iTimeout)
{
    if (phBuffer == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    *phBuffer = nullptr;
    std::unique_lock<std::mutex> lock(m_outputMutex);
    // With a buffer already queued, a pending kill request is not looked at; it stays set and ends
    // a later wait that finds the queue empty.
    if (m_outputQueue.empty()) {
        if (const int32_t code = WaitUntilDeliverable(lock, iTimeout); code != GC_ERR_SUCCESS) {
            return RecordReplaceDefault(code);
        }
    }
    GenTLHandle* handle = m_outputQueue.front();
    m_outputQueue.pop_front();
    // From here on the caller owns the contents: the buffer can be neither revoked nor refilled
    // until it is queued again.
    SetPlace(handle, Place::kDelivered);
    ++m_numDelivered;
    *phBuffer = handle;
    return GC_ERR_SUCCESS;
}

// Called with an empty output queue; returns with a buffer to deliver or a code.
int32_t MessageChannel::WaitUntilDeliverable(std::unique_lock<std::mutex>& lock, uint64_t iTimeout)
{
    // Both parts change under m_outputMutex, so a change cannot slip in between this test and
    // going to sleep.
    const auto ready = [this] { return !m_outputQueue.empty() || m_killRequested; };
    // Must be tested before the top-bit check, because the infinite value has that bit set too and
    // would otherwise be rejected.
    if (iTimeout == GENTL_INFINITE) {
        m_outputCondition.wait(lock, ready);
    } else if ((iTimeout >> 63) != 0) {
        return GC_ERR_INVALID_PARAMETER;
    } else {
        // A fixed deadline keeps spurious wake-ups from extending the wait. A timeout of 0 just
        // tests the condition and returns GC_ERR_TIMEOUT if nothing is ready.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(iTimeout, kLongestFiniteWaitMs));
        if (!m_outputCondition.wait_until(lock, deadline, ready)) {
            return GC_ERR_TIMEOUT;
        }
    }
    // Reading and clearing in one step makes one request end one wait. If a buffer arrived as
    // well, the abort wins and the buffer stays queued for the next call.
    if (m_killRequested.exchange(false)) {
        return GC_ERR_ABORT;
    }
    return GC_ERR_SUCCESS;
}

// The request is remembered: with nobody waiting, it aborts the next wait that finds the output
// queue empty, unless CancelKillRequest comes first.
int32_t MessageChannel::KillWaitForNewBuffer()
{
    {
        std::lock_guard<std::mutex> lock(m_outputMutex);
        m_killRequested = true;
    }
    m_outputCondition.notify_one();
    return GC_ERR_SUCCESS;
}

void MessageChannel::CancelKillRequest()
{
    std::lock_guard<std::mutex> lock(m_outputMutex);
    m_killRequested = false;
}

// --------------------------------------------------------- grab-thread side

MCBuffer* MessageChannel::TakeInputHead(void*& handle)
{
    boost::unique_lock<boost::mutex> lock(m_inputMutex);
    // The loop tests again after every wake-up, since a wait may return without a buffer having
    // been queued.
    while (m_inputQueue.empty()) {
        m_inputCondition.wait(lock);
    }
    handle = m_inputQueue.front();
    m_inputQueue.pop_front();
    MCBuffer* buffer = CastHandleTo<MCBuffer>(handle);
    buffer->m_place = Place::kFilling;
    return buffer;
}

// Undoes TakeInputHead. The buffer goes to the front, so it is the next one taken and the order in
// which the caller queued the buffers is kept.
void MessageChannel::ReturnToInputHead(void* handle, MCBuffer* buffer)
{
    boost::lock_guard<boost::mutex> lock(m_inputMutex);
    m_inputQueue.push_front(static_cast<GenTLHandle*>(handle));
    buffer->m_place = Place::kInputQueue;
}

void MessageChannel::AppendToOutput(void* handle, MCBuffer* buffer)
{
    {
        // Queue and place change under one lock, so a thread that finds the buffer in the output
        // queue cannot have its kDelivered overwritten by kOutputQueue.
        std::lock_guard<std::mutex> lock(m_outputMutex);
        m_outputQueue.push_back(static_cast<GenTLHandle*>(handle));
        buffer->m_place = Place::kOutputQueue;
    }
    // Notifying after the lock is released lets the woken waiter take the mutex at once.
    m_outputCondition.notify_one();
}

// ------------------------------------------------------------------- events

int32_t MessageChannel::RegisterEvent(int32_t iEventID, void** phEvent)
{
    if (phEvent == nullptr) {
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "phEvent == nullptr");
    }
    // Known but unsupported event types get GC_ERR_NOT_IMPLEMENTED, while unknown numbers get
    // GC_ERR_INVALID_INDEX with the list of valid ones.
    switch (iEventID) {
    case EVENT_REMOTE_DEVICE: return RegisterRemoteDeviceEvent(phEvent);
    case EVENT_ERROR:
    case EVENT_NEW_BUFFER:
    case EVENT_FEATURE_INVALIDATE:
    case EVENT_FEATURE_CHANGE:
    case EVENT_MODULE: return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, NotImplementedText(iEventID));
    default: return GENTL_REPLACE(GC_ERR_INVALID_INDEX, kEventTypeList);
    }
}

int32_t MessageChannel::UnregisterEvent(int32_t iEventID)
{
    switch (iEventID) {
    case EVENT_REMOTE_DEVICE: return UnregisterRemoteDeviceEvent();
    case EVENT_ERROR:
    case EVENT_MODULE: return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, NotImplementedText(iEventID));
    case EVENT_NEW_BUFFER:
    case EVENT_FEATURE_INVALIDATE:
    case EVENT_FEATURE_CHANGE:
        return GENTL_REPLACE(GC_ERR_NOT_AVAILABLE,
                             std::string("the EVENT_TYPE ") + EventTypeName(iEventID) + " is not available");
    default: return GENTL_REPLACE(GC_ERR_INVALID_INDEX, kEventTypeList);
    }
}

// Creates the channel's single event; a second registration fails until the first event has been
// unregistered. The channel keeps the event and its handle, and ReleaseEvent disposes of both.
int32_t MessageChannel::RegisterRemoteDeviceEvent(void** phEvent)
{
    if (m_pRemoteDeviceEvent != nullptr) {
        return GENTL_REPLACE(GC_ERR_RESOURCE_IN_USE, "an event is already registered on the message channel");
    }
    // A kill left from an earlier event must not end the new event's first wait.
    CancelKillRequest();
    m_pRemoteDeviceEvent = new RemoteDeviceEvent(this);
    AllocateHandle(&m_hRemoteDeviceEvent, static_cast<IEvent*>(m_pRemoteDeviceEvent));
    *phEvent = m_hRemoteDeviceEvent;
    return GC_ERR_SUCCESS;
}

int32_t MessageChannel::UnregisterRemoteDeviceEvent()
{
    if (m_pRemoteDeviceEvent == nullptr) {
        return GENTL_REPLACE(GC_ERR_RESOURCE_IN_USE, "m_pRemoteDeviceEvent != nullptr");
    }
    ReleaseEvent();
    return GC_ERR_SUCCESS;
}

// Withdraws the event's handle and ends every call in the event before
// deleting it, so that no thread is left inside a deleted event.
void MessageChannel::ReleaseEvent()
{
    // The destructor calls this whether or not an event was ever registered.
    if (m_pRemoteDeviceEvent == nullptr) {
        return;
    }
    DeleteWithdrawn(static_cast<IEvent*>(m_pRemoteDeviceEvent), &Event::EndWaits);
    m_pRemoteDeviceEvent = nullptr;
    // Cleared once the waits have ended, as a request that no waiter consumed would otherwise
    // outlive the event.
    CancelKillRequest();
    DeleteHandle(m_hRemoteDeviceEvent);
    m_hRemoteDeviceEvent = nullptr;
}

// Empties both queues before freeing anything, so that neither is left with handles to deleted
// buffers. Places are ignored: delivered buffers are freed too, and pointers a caller still holds
// into their memory become invalid. Each queue lock is released before the announced lock is
// taken, which respects the order used by QueueBuffer.
void MessageChannel::ReleaseAllBuffers()
{
    {
        boost::lock_guard<boost::mutex> lock(m_inputMutex);
        m_inputQueue.clear();
    }
    {
        std::lock_guard<std::mutex> lock(m_outputMutex);
        m_outputQueue.clear();
    }
    std::lock_guard<std::recursive_mutex> lock(m_announcedMutex);
    for (GenTLHandle* handle : m_announcedBuffers) {
        if (MCBuffer* buffer = CastHandleTo<MCBuffer>(handle)) {
            FreeBuffer(handle, buffer);
        }
    }
    m_announcedBuffers.clear();
}

} // namespace GenTL
