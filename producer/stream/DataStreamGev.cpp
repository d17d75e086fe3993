/*
 * Answers the consumer's calls on a GigE Vision data stream and keeps its channel alive while
 * calls use it. Most operations test the open flag first, then check their arguments and pass the
 * work to the buffer state machine, a register handler built for the call, or the base class.
 * Opening, closing and acquiring are refused here and left to the stream kinds, which build on the
 * helpers for opening and closing. Those helpers share the open flag, a count of calls inside the
 * channel and one mutex. A close first clears the flag, then aborts the waits, then waits for the
 * count to reach 0, and only after that may the channel be deleted.
 */
#include "producer/stream/DataStreamGev.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "producer/api/InfoUtility.h"
#include "producer/gvcp/IHALGev.h"
#include "producer/gvsp/IHALGvsp.h"
#include "producer/stream/BufferStateMachine.h"
#include "producer/stream/StreamErrors.h"
#include "producer/stream/StreamRegImpl.h"

namespace GenTL {

// The URL carries the address and the length of the description, both in hex without a 0x prefix:
// a document of 4096 bytes gives "1000" as its length. The address is written out in the text, so
// it has to be changed together with kStreamDescriptionAddress.
std::string StreamPortURL()
{
    // A 64-bit size needs at most 16 hex digits and the terminating zero, so 24 bytes hold any
    // length.
    char length[24];
    std::snprintf(length, sizeof length, "%zX", StreamDescriptionDocument().size());
    return std::string("local:SFNC_GenTLDataStream_Reference_Version_1_0_0_Schema_1_1.xml;F0F00000;") +
           length + "?SchemaVersion=1.0.0";
}

// Constructing a stream does not open it: m_isOpen starts as false, and operations that check it
// refuse until an Open succeeds. pHALGev may be null; the payload size query then reports that it
// is not available.
DataStreamGev::DataStreamGev(IHALGev* pHALGev, void* hDevice, void* hParentDevice,
                             uint32_t streamIndex, int accessMode)
    : DataStream(hDevice, hParentDevice), m_pHALGev(pHALGev), m_accessMode(accessMode)
{
    m_portInfo.m_id = std::to_string(streamIndex);
    m_portInfo.m_module = "TLDataStream";
    m_portInfo.m_portName = "StreamPort";
    m_portInfo.m_tlType = "GEV";
    m_bufAnnounceMin = 1;
    m_bufAlignment = 1;
}

// The thread is joined before the events are released, so it cannot touch an event that is going
// away. The derived part of the object is already destroyed when this body runs, so a stream kind
// whose thread uses its own members must stop the thread in its own destructor; the call here then
// finds nothing to join.
DataStreamGev::~DataStreamGev()
{
    StopGrabThread();
    ReleaseEvents();
}

void DataStreamGev::StopGrabThread()
{
    // A thread that was never started or is already joined is not joinable, which makes repeated
    // calls harmless.
    if (m_grabThread.joinable()) {
        // A Boost interruption takes effect only at an interruption point, such as a Boost sleep
        // or condition wait. The join therefore lasts until the thread reaches one or returns by
        // itself, and it must not be made from the grab thread.
        m_grabThread.interrupt();
        m_grabThread.join();
    }
}

// The answer holds only for the moment of the check. A call that needs the channel to stay alive
// has to go through WithOpenChannel, which also counts it in.
int32_t DataStreamGev::CheckOpen(const char* operation, int line, const char* message) const
{
    if (IsOpen()) {
        return GC_ERR_SUCCESS;
    }
    return RecordReplace(GC_ERR_INVALID_HANDLE, OperationText(operation, line, message));
}

// A macro rather than a function, because it has to return from the calling operation and because
// __func__ and __LINE__ must name that operation in the recorded error. The do-while makes it a
// single statement that takes a semicolon.
#define STREAM_CHECK_OPEN(message)                                                \
    do {                                                                          \
        const int32_t openCheck = CheckOpen(__func__, __LINE__, (message));       \
        if (openCheck != GC_ERR_SUCCESS) {                                        \
            return openCheck;                                                     \
        }                                                                         \
    } while (false)

bool DataStreamGev::IsOpen() const
{
    return m_isOpen;
}

int32_t DataStreamGev::Open(IHALGvsp*)
{
    return STREAM_NOT_IMPLEMENTED();
}

int32_t DataStreamGev::Close()
{
    return STREAM_NOT_IMPLEMENTED();
}

// An open stream is reported before a wrong transport, so a second Open with an unsuitable channel
// still yields GC_ERR_RESOURCE_IN_USE. The errors are recorded under "Open", the operation the
// consumer called, not under this helper.
int32_t DataStreamGev::RefuseOpen(bool otherTransport, const char* otherTransportMessage,
                                  const char* alreadyOpen) const
{
    if (m_isOpen && alreadyOpen != nullptr)
        return RecordReplace(GC_ERR_RESOURCE_IN_USE, OperationText("Open", __LINE__, alreadyOpen));
    // Reached on an open stream only when the stream kind gave no text of its own.
    if (m_isOpen)
        return RecordReplaceDefault(GC_ERR_RESOURCE_IN_USE);
    if (otherTransport)
        return RecordReplace(GC_ERR_INVALID_PARAMETER, OperationText("Open", __LINE__, otherTransportMessage));
    return GC_ERR_SUCCESS;
}

int32_t DataStreamGev::MarkClosed()
{
    // Testing and clearing the flag under one lock lets a single close win; the second finds the
    // flag cleared. Closing a closed stream gives the same code as closing a grabbing one.
    std::lock_guard<std::mutex> lock(m_channelCallsMutex);
    if (!m_isOpen || m_isGrabbing)
        return RecordReplaceDefault(GC_ERR_RESOURCE_IN_USE);
    m_isOpen = false;
    return GC_ERR_SUCCESS;
}

bool DataStreamGev::EnterChannel()
{
    // The test and the count share one lock with the close. Either the close sees this call in the
    // count and waits for it, or the call sees the stream closed and stays out. Every true result
    // needs exactly one LeaveChannel, which ChannelCall provides.
    std::lock_guard<std::mutex> lock(m_channelCallsMutex);
    if (!m_isOpen)
        return false;
    ++m_channelCalls;
    return true;
}

void DataStreamGev::LeaveChannel()
{
    // The last touch of the stream by the call: a close may delete the
    // channel, and the destructor the stream, once the count reaches 0.
    std::lock_guard<std::mutex> lock(m_channelCallsMutex);
    --m_channelCalls;
    // Notified with the mutex still held, so the waiting close cannot go on and destroy the
    // condition variable while it is being notified.
    m_channelCallsLeft.notify_all();
}

// The callback runs with m_channelCallsMutex held, so it must not call anything that takes this
// mutex again, such as AbortLeaderWaits of the stream. A thread that is itself inside a channel
// call must not come here, since it would wait for its own call to leave.
void DataStreamGev::EndChannelCalls(const std::function<void()>& abortLeaderWaits)
{
    std::unique_lock<std::mutex> lock(m_channelCallsMutex);
    m_isOpen = false;
    // Cleared before the channel is deleted, so a later AbortLeaderWaits finds null instead of a
    // dangling pointer.
    m_openChannel = nullptr;
    // No call enters any more; a call inside that has not reached its wait
    // yet finds it aborted when it does.
    abortLeaderWaits();
    // The wait releases the mutex while it blocks, which is what lets the calls inside get through
    // LeaveChannel. With two calls inside, the first to leave brings the count to 1 and the wait
    // goes on; the second brings it to 0 and ends it.
    m_channelCallsLeft.wait(lock, [this] { return m_channelCalls == 0; });
}

void DataStreamGev::AbortLeaderWaits()
{
    // The lock is held across the call on the channel. A close needs the same lock to clear the
    // pointer before it deletes the channel, so the channel cannot disappear in between. On a
    // closed stream this does nothing.
    std::lock_guard<std::mutex> lock(m_channelCallsMutex);
    if (m_openChannel != nullptr)
        m_openChannel->AbortLeaderWaits();
}

int DataStreamGev::ChannelCallsInside()
{
    std::lock_guard<std::mutex> lock(m_channelCallsMutex);
    // A snapshot: calls may enter or leave as soon as the lock is released.
    return m_channelCalls;
}

int32_t DataStreamGev::StartAcquisition(int32_t, uint64_t)
{
    return RecordReplaceDefault(GC_ERR_NOT_IMPLEMENTED);
}

int32_t DataStreamGev::StopAcquisition(int32_t)
{
    return RecordReplaceDefault(GC_ERR_NOT_IMPLEMENTED);
}

// ---- buffers ----

int32_t DataStreamGev::AnnounceBuffer(void* pBuffer, size_t size, void* pPrivate, void** phBuffer)
{
    STREAM_CHECK_OPEN(kNotOpen);
    if (phBuffer == nullptr) {
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    }
    if (pBuffer == nullptr) {
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "pBuffer==nullptr");
    }
    // The set of announced buffers may not grow while the stream grabs. QueueBuffer has no such
    // test, because buffers have to be handed back during an acquisition.
    if (m_isGrabbing) {
        return GENTL_REPLACE(GC_ERR_BUSY, "acquisition engine is already grabbing");
    }
    const int32_t result = m_pBufferStateMachine->AnnounceBuffer(pBuffer, size, pPrivate, phBuffer);
    return result == GC_ERR_SUCCESS ? result : STREAM_CHAIN_NAME(result);
}

// The size is not checked here, not even for 0; it goes to the state machine as given.
int32_t DataStreamGev::AllocAndAnnounceBuffer(size_t size, void* pPrivate, void** phBuffer)
{
    STREAM_CHECK_OPEN(kNotOpen);
    if (phBuffer == nullptr) {
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    }
    if (m_isGrabbing) {
        return GENTL_REPLACE(GC_ERR_BUSY, "acquisition engine is already grabbing");
    }
    const int32_t result = m_pBufferStateMachine->AllocAndAnnounceBuffer(size, pPrivate, phBuffer);
    return result == GC_ERR_SUCCESS ? result : STREAM_CHAIN_NAME(result);
}

int32_t DataStreamGev::QueueBuffer(void* hBuffer)
{
    STREAM_CHECK_OPEN(kNotOpen);
    if (hBuffer == nullptr) {
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "hBuffer==nullptr");
    }
    const int32_t result = m_pBufferStateMachine->QueueBufferToInput(hBuffer);
    return result == GC_ERR_SUCCESS ? result : STREAM_CHAIN_NAME(result);
}

// Only the open check is added here; a null or unknown handle is left to the base class. The
// buffer queries below work the same way.
int32_t DataStreamGev::RevokeBuffer(void* hBuffer, void** ppBuffer, void** ppPrivate)
{
    STREAM_CHECK_OPEN(kNotOpen);
    return DataStream::RevokeBuffer(hBuffer, ppBuffer, ppPrivate);
}

int32_t DataStreamGev::FlushQueue(int32_t kind)
{
    STREAM_CHECK_OPEN("the data stream is not open");
    // The state machine gets the handling mode and the grabbing state as they are at this moment,
    // since both belong to the stream and the mode can be changed through SetInfo.
    const int32_t result = m_pBufferStateMachine->FlushQueue(kind, m_bufferHandlingMode, m_isGrabbing);
    return result == GC_ERR_SUCCESS ? result : STREAM_CHAIN_NAME(result);
}

int32_t DataStreamGev::GetBufferID(uint32_t index, void** phBuffer) const
{
    STREAM_CHECK_OPEN(kNotOpen);
    return DataStream::GetBufferID(index, phBuffer);
}

int32_t DataStreamGev::GetBufferInfo(void* hBuffer, int32_t command, int32_t* type, void* buffer,
                                     size_t* size) const
{
    STREAM_CHECK_OPEN(kNotOpen);
    return DataStream::GetBufferInfo(hBuffer, command, type, buffer, size);
}

int32_t DataStreamGev::GetParentDev(void** phDevice) const
{
    STREAM_CHECK_OPEN(kNotOpen);
    return DataStream::GetParentDev(phDevice);
}

int32_t DataStreamGev::GetBufferChunkData(void*, S_SINGLE_CHUNK_DATA*, size_t*)
{
    // Checked first even though the operation does nothing more, so a closed stream answers with
    // GC_ERR_INVALID_HANDLE like its other operations. The stacked port calls follow the same
    // order.
    STREAM_CHECK_OPEN(kNotOpen);
    return STREAM_NOT_IMPLEMENTED();
}

// ---- port ----

int32_t DataStreamGev::GetPortInfo(int32_t command, int32_t* type, void* buffer, size_t* size)
{
    STREAM_CHECK_OPEN(kNotOpen);
    return DataStream::GetPortInfo(command, type, buffer, size);
}

int32_t DataStreamGev::RegisterEvent(int32_t eventType, void** phEvent)
{
    STREAM_CHECK_OPEN(kNotOpen);
    return DataStream::RegisterEvent(eventType, phEvent);
}

int32_t DataStreamGev::UnregisterEvent(int32_t eventType)
{
    STREAM_CHECK_OPEN(kNotOpen);
    return DataStream::UnregisterEvent(eventType);
}

int32_t DataStreamGev::ReadPort(uint64_t address, void* buffer, size_t* size)
{
    STREAM_CHECK_OPEN(kNotOpen);
    // The handler lives for this one call and works on the stream through the pointer, so it keeps
    // nothing between two accesses. Address, buffer and size are passed on unchecked.
    StreamRegImpl registers(this);
    return registers.DispatchRead(address, buffer, size);
}

int32_t DataStreamGev::WritePort(uint64_t address, const void* buffer, size_t* size)
{
    STREAM_CHECK_OPEN(kNotOpen);
    StreamRegImpl registers(this);
    return registers.DispatchWrite(address, buffer, size);
}

int32_t DataStreamGev::ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    STREAM_CHECK_OPEN(kNotOpen);
    return STREAM_NOT_IMPLEMENTED();
}

int32_t DataStreamGev::WritePortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    STREAM_CHECK_OPEN(kNotOpen);
    return STREAM_NOT_IMPLEMENTED();
}

// Meant to be called twice: with a null url it only reports the size needed, then with a buffer it
// copies the text. When the buffer is too small, neither url nor *size is changed.
int32_t DataStreamGev::GetPortURL(char* url, size_t* size) const
{
    STREAM_CHECK_OPEN(kNotOpen);
    if (size == nullptr) {
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piSize==nullptr");
    }
    const std::string text = StreamPortURL();
    // The terminating zero counts: a text of 100 characters needs 101 bytes, so *size of 100 is
    // refused and 101 is accepted.
    const size_t needed = text.size() + 1;
    if (url == nullptr) {
        *size = needed;
        return GC_ERR_SUCCESS;
    }
    if (*size < needed) {
        return GENTL_REPLACE(GC_ERR_BUFFER_TOO_SMALL, "*piSize=" + std::to_string(*size) + " < " +
                                                          "len=" + std::to_string(needed) +
                                                          ". iSize must be >= len");
    }
    std::memcpy(url, text.c_str(), needed);
    *size = needed;
    return GC_ERR_SUCCESS;
}

int32_t DataStreamGev::GetNumPortURLs(uint32_t* count)
{
    STREAM_CHECK_OPEN(kNotOpen);
    if (count == nullptr) {
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piNumURLs==nullptr");
    }
    *count = 1;
    return GC_ERR_SUCCESS;
}

int32_t DataStreamGev::GetPortURLInfo(uint32_t index, int32_t command, int32_t* type, void* buffer,
                                      size_t* size)
{
    STREAM_CHECK_OPEN(kNotOpen);
    return BaseModule::GetPortURLInfo(index, command, type, buffer, size);
}

// ---- stream information and settings ----

int32_t DataStreamGev::GetInfo(int32_t command, int32_t* type, void* buffer, size_t* size) const
{
    STREAM_CHECK_OPEN(kNotOpen);
    const StreamInfo& s = m_streamInfo;
    // The lambda is generic, so each value reaches InfoUtility with its own C++ type. Atomics are
    // therefore loaded and some values cast before they are passed in.
    const auto answer = [&](const auto& value) { return InfoUtility().SetInfo(value, type, buffer, size, false); };
    switch (command) {
    case STREAM_INFO_PAYLOAD_SIZE: {
        if (m_pHALGev == nullptr) {
            return GENTL_REPLACE(GC_ERR_NOT_AVAILABLE, "the stream has no control channel");
        }
        // Read from the device for each query, including one that only asks for the size, so the
        // answer follows the device's current setting but costs a register access. The 32-bit
        // register value is widened to 64 bits for the consumer.
        uint32_t value = 0;
        const int32_t read = m_pHALGev->ReadReg(m_hDevice, kPayloadSizeRegister, value);
        if (read != GC_ERR_SUCCESS) {
            return STREAM_CHAIN_NAME(read);
        }
        return answer(static_cast<uint64_t>(value));
    }
    case STREAM_INFO_BUFFER_HANDLING_MODE: return answer(static_cast<int64_t>(m_bufferHandlingMode));
    // Each counter is loaded separately, so values from successive queries need not belong to the
    // same moment. SetInfo has no case for the counters, the payload size or the measured rates
    // and hands those commands to the base class.
    case STREAM_INFO_MISSED_IMAGE_COUNT: return answer(s.m_missedImageCount.load());
    case STREAM_INFO_MISSED_PACKET_COUNT: return answer(s.m_missedPacketCount.load());
    case STREAM_INFO_TOTAL_MISSED_IMAGE_COUNT: return answer(s.m_totalMissedImageCount.load());
    case STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT: return answer(s.m_totalIncompleteImageCount.load());
    case STREAM_INFO_PACKET_RESEND_ENABLE: return answer(s.m_packetResendEnable);
    case STREAM_INFO_AUTO_PACKET_SIZE_ENABLE: return answer(s.m_autoPacketSize);
    case STREAM_INFO_MAX_RESEND_REQUESTS: return answer(s.m_maxResendRequests);
    case STREAM_INFO_MULTICAST_ENABLE: return answer(s.m_multicastEnable);
    case STREAM_INFO_EVS_OUTPUT_FORMAT: return answer(s.m_evsOutputFormat);
    case STREAM_INFO_EVS_BIT_DEPTH: return answer(s.m_evsBitDepth);
    case STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME: return answer(s.m_accumulationTimeUs);
    case STREAM_INFO_FRAME_GENERATOR_FPS: return answer(s.m_frameGeneratorFps);
    case STREAM_INFO_EVS_COLOR_THEME: return answer(s.m_evsColorTheme);
    case STREAM_INFO_EVS_EVENT_RATE: return answer(s.m_evsEventRate.load());
    case STREAM_INFO_EVS_GVSP_FRAME_RATE: return answer(s.m_evsGvspFrameRate.load());
    case STREAM_INFO_EVS_LINK_THROUGHPUT: return answer(s.m_evsLinkThroughput.load());
    case STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE: return answer(s.m_evsEventBufferPoolSize);
    case STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET: return answer(s.m_accumulationTimePresetUs);
    case STREAM_INFO_SPARE_SETTING: return answer(s.m_spareSetting);
    case STREAM_INFO_MULTIPART_NUM_PARTS: return answer(s.m_multipartNumParts);
    default: return DataStream::GetInfo(command, type, buffer, size);
    }
}

// The template argument of StoreSetting is the type the consumer's value is read as. It has to
// stay the same as the type GetInfo answers with for that command, so that a value read out can be
// written back.
int32_t DataStreamGev::SetInfo(int32_t command, int32_t type, const void* buffer, size_t size)
{
    STREAM_CHECK_OPEN(kNotOpen);
    StreamInfo& s = m_streamInfo;
    switch (command) {
    case STREAM_INFO_BUFFER_HANDLING_MODE: {
        // A null or short buffer skips the range test and is left to the typed reader in
        // StoreSetting to judge.
        if (buffer != nullptr && size >= sizeof(uint64_t)) {
            uint64_t raw = 0;
            std::memcpy(&raw, buffer, sizeof raw);
            // The unsigned comparison catches negative modes too: -1 is read as
            // 0xFFFFFFFFFFFFFFFF, far above kNewestOnly. Returning here leaves the current mode in
            // place.
            if (raw > static_cast<uint64_t>(kNewestOnly)) {
                return RecordReplaceDefault(GC_ERR_INVALID_INDEX);
            }
        }
        return StoreSetting<int64_t>(type, buffer, size, m_bufferHandlingMode);
    }
    case STREAM_INFO_PACKET_RESEND_ENABLE:
        return StoreSetting<bool>(type, buffer, size, s.m_packetResendEnable);
    case STREAM_INFO_AUTO_PACKET_SIZE_ENABLE:
        return StoreSetting<bool>(type, buffer, size, s.m_autoPacketSize);
    case STREAM_INFO_MAX_RESEND_REQUESTS:
        return StoreSetting<uint32_t>(type, buffer, size, s.m_maxResendRequests);
    case STREAM_INFO_MULTICAST_ENABLE:
        return StoreSetting<bool>(type, buffer, size, s.m_multicastEnable);
    case STREAM_INFO_EVS_OUTPUT_FORMAT:
        return StoreSetting<int64_t>(type, buffer, size, s.m_evsOutputFormat);
    case STREAM_INFO_EVS_BIT_DEPTH: return StoreSetting<int64_t>(type, buffer, size, s.m_evsBitDepth);
    case STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME:
        return StoreSetting<uint32_t>(type, buffer, size, s.m_accumulationTimeUs);
    case STREAM_INFO_FRAME_GENERATOR_FPS:
        return StoreSetting<double>(type, buffer, size, s.m_frameGeneratorFps);
    case STREAM_INFO_EVS_COLOR_THEME:
        return StoreSetting<int64_t>(type, buffer, size, s.m_evsColorTheme);
    case STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE:
        return StoreSetting<uint64_t>(type, buffer, size, s.m_evsEventBufferPoolSize);
    case STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET:
        return StoreSetting<uint32_t>(type, buffer, size, s.m_accumulationTimePresetUs);
    case STREAM_INFO_SPARE_SETTING: return StoreSetting<uint32_t>(type, buffer, size, s.m_spareSetting);
    case STREAM_INFO_MULTIPART_NUM_PARTS:
        return StoreSetting<uint64_t>(type, buffer, size, s.m_multipartNumParts);
    default: return DataStream::SetInfo(command, type, buffer, size);
    }
}

} // namespace GenTL
