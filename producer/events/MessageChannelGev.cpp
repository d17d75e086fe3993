/*
 * Receives a GigE Vision camera's event packets on a grab thread and hands them on through the
 * base class's two buffer queues. StartListening starts the HAL and then the thread, which takes
 * the head of the input queue, receives one packet, and either moves the buffer to the output
 * queue or puts it back. StopListening and the destructor end the thread before they stop the HAL,
 * because the thread receives through it. The channel must be open and have m_bufAnnounceMin
 * announced buffers before it can listen; buffer and event operations reach MessageChannel only
 * while m_isOpen is set.
 */
#include "producer/events/MessageChannelGev.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "producer/api/Error.h"
#include "producer/events/EventPacket.h"
#include "producer/events/HALGvmc.h"
#include "producer/events/MCBuffer.h"
#include "producer/modules/DeviceChannelFactory.h"
#include "producer/modules/ThreadPriority.h"
#include "quarntl/GenTL.h"

// Refusals recorded under the refusing operation's name with the code's name text.
#define MC_REFUSE(code) GENTL_REPLACE((code), ::GenTL::Error::NameOf(code))
#define MC_REFUSE_CLOSED() MC_REFUSE(::GenTL::GC_ERR_INVALID_HANDLE)
// A port operation: the channel has no register port.
#define MC_NO_PORT() MC_REFUSE(m_isOpen ? ::GenTL::GC_ERR_NOT_IMPLEMENTED : ::GenTL::GC_ERR_INVALID_HANDLE)

namespace GenTL {
namespace {

// Registration is a side effect of static initialization: the comma expression calls
// SetMessageChannelMaker and then yields true.
const bool g_makerInstalled = (SetMessageChannelMaker(&MakeMessageChannelGev), true);

} // namespace

IMessageChannel* MakeMessageChannelGev(IHALGev* gev, void* hDevice, unsigned index, int accessFlags)
{
    return new MessageChannelGev(gev, hDevice, index, accessFlags);
}

MessageChannelGev::MessageChannelGev(IHALGev* gev, void* hDevice, uint32_t index, int32_t access)
    : m_pHALGev(gev), m_hDevice(hDevice), m_accessMode(access)
{
    static_cast<void>(g_makerInstalled);
    m_portInfo.m_id = std::to_string(index);
    m_portInfo.m_tlType = "GEV";
    m_payloadSize = kPacketSize;
    m_bufAnnounceMin = 1;
    m_bufAlignment = 1;
}

MessageChannelGev::~MessageChannelGev()
{
    // Read before the flag is cleared below, since Stop is due only if the channel was still
    // listening.
    const bool listening = m_isGrabbing;
    JoinGrabThread();
    m_isGrabbing = false;
    // Readers of the event still call this channel's operations: they are
    // ended while the channel is whole.
    ReleaseEvent();
    if (m_pHALGvmc != nullptr) {
        if (listening) {
            m_pHALGvmc->Stop(m_pHALGev, m_hDevice, m_accessMode);
        }
        delete m_pHALGvmc;
        m_pHALGvmc = nullptr;
    }
    m_pHALGev = nullptr;
    m_hDevice = nullptr;
}

int32_t MessageChannelGev::ReadPort(uint64_t, void*, size_t*) { return MC_NO_PORT(); }
int32_t MessageChannelGev::WritePort(uint64_t, const void*, size_t*) { return MC_NO_PORT(); }
int32_t MessageChannelGev::GetPortURL(char*, size_t*) const { return MC_NO_PORT(); }
int32_t MessageChannelGev::GetPortInfo(int32_t, int32_t*, void*, size_t*) { return MC_NO_PORT(); }
int32_t MessageChannelGev::GetNumPortURLs(uint32_t*) { return MC_NO_PORT(); }
int32_t MessageChannelGev::GetPortURLInfo(uint32_t, int32_t, int32_t*, void*, size_t*) { return MC_NO_PORT(); }
int32_t MessageChannelGev::ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*) { return MC_NO_PORT(); }
int32_t MessageChannelGev::WritePortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*) { return MC_NO_PORT(); }

int32_t MessageChannelGev::RegisterEvent(int32_t iEventID, void** phEvent)
{
    return m_isOpen ? MessageChannel::RegisterEvent(iEventID, phEvent) : MC_REFUSE_CLOSED();
}

int32_t MessageChannelGev::UnregisterEvent(int32_t iEventID)
{
    return m_isOpen ? MessageChannel::UnregisterEvent(iEventID) : MC_REFUSE_CLOSED();
}

int32_t MessageChannelGev::Open(IHALGvmc* hal, bool multicast)
{
    // A refused hal stays with the caller; ownership passes only beyond this check.
    if (m_isOpen) {
        return GENTL_REPLACE(GC_ERR_RESOURCE_IN_USE, "GEV message channel is already open");
    }
    m_pHALGvmc = hal != nullptr ? hal : new HALGvmc();
    m_multicast = multicast;
    m_isOpen = true;
    return GC_ERR_SUCCESS;
}

int32_t MessageChannelGev::Close()
{
    if (!m_isOpen) {
        return GENTL_REPLACE(GC_ERR_RESOURCE_IN_USE, "GEV message channel is not open");
    }
    m_isOpen = false;
    delete m_pHALGvmc;
    m_pHALGvmc = nullptr;
    return GC_ERR_SUCCESS;
}

int32_t MessageChannelGev::AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, void** phBuffer)
{
    return m_isOpen ? MessageChannel::AllocAndAnnounceBuffer(iSize, pPrivate, phBuffer) : MC_REFUSE_CLOSED();
}

int32_t MessageChannelGev::QueueBuffer(void* hBuffer)
{
    return m_isOpen ? MessageChannel::QueueBuffer(hBuffer) : MC_REFUSE_CLOSED();
}

int32_t MessageChannelGev::RevokeBuffer(void* hBuffer, void** ppPrivate)
{
    return m_isOpen ? MessageChannel::RevokeBuffer(hBuffer, ppPrivate) : MC_REFUSE_CLOSED();
}

int32_t MessageChannelGev::GetBufferID(uint32_t iIndex, void** phBuffer)
{
    return m_isOpen ? MessageChannel::GetBufferID(iIndex, phBuffer) : MC_REFUSE_CLOSED();
}

int32_t MessageChannelGev::GetBufferInfo(void* hBuffer, int32_t iInfoCmd, int32_t* piType, void* pBuffer,
                                         size_t* piSize)
{
    return m_isOpen ? MessageChannel::GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize)
                    : MC_REFUSE_CLOSED();
}

int32_t MessageChannelGev::Flush()
{
    return m_isOpen ? MessageChannel::Flush() : MC_REFUSE_CLOSED();
}

bool MessageChannelGev::IsOpen() const { return m_isOpen; }

int32_t MessageChannelGev::GetInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize) const
{
    return m_isOpen ? MessageChannel::GetInfo(iInfoCmd, piType, pBuffer, piSize) : MC_REFUSE_CLOSED();
}

int32_t MessageChannelGev::StartListening()
{
    if (!m_isOpen) {
        return MC_REFUSE_CLOSED();
    }
    if (m_isGrabbing) {
        return GENTL_REPLACE(GC_ERR_RESOURCE_IN_USE, "acquisition engine is already started");
    }
    size_t announced = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_announcedMutex);
        announced = m_announcedBuffers.size();
    }
    // With the minimum of 1 set in the constructor, zero announced buffers are refused and one is
    // enough. Announced is not the same as queued: with an empty input queue the thread starts and
    // blocks in TakeInputHead until a buffer is queued.
    if (announced < m_bufAnnounceMin) {
        return GENTL_REPLACE(GC_ERR_INVALID_BUFFER, "the number of announced buffers is " + std::to_string(announced) +
                                                        "which is less than " + std::to_string(m_bufAnnounceMin) +
                                                        " --the minimum allowed");
    }
    if (const int32_t code = m_pHALGvmc->Start(m_pHALGev, m_hDevice, m_multicast, m_accessMode);
        code != GC_ERR_SUCCESS) {
        // m_isGrabbing is still false here, so a failed start leaves the counters alone and can be
        // tried again.
        return GENTL_CHAIN(code, Error::NameOf(code));
    }
    m_isGrabbing = true;
    {
        std::lock_guard<std::mutex> lock(m_outputMutex);
        m_numDelivered = 0;
    }
    m_numUnderrun = 0;
    {
        boost::lock_guard<boost::mutex> lock(m_inputMutex);
        // Counts the buffers queued at this moment, not the announced ones: with 4 announced and 3
        // queued it becomes 3.
        m_numStarted = m_inputQueue.size();
    }
    // Forgets the last run's packet, so a first packet that happens to carry the same command and
    // request ID is not dropped as a repeat. It has to precede the thread start because the grab
    // thread uses this field without a lock.
    m_lastAcknowledged.reset();
    if (m_grabThread.joinable()) {
        m_grabThread.detach();
    }
    m_grabThread = boost::thread(&MessageChannelGev::GrabThread, this);
    return GC_ERR_SUCCESS;
}

int32_t MessageChannelGev::StopListening()
{
    if (!m_isOpen) {
        return MC_REFUSE_CLOSED();
    }
    if (!m_isGrabbing) {
        return GENTL_REPLACE(GC_ERR_RESOURCE_IN_USE, "acquisition engine was not started");
    }
    // The thread has to be gone before Stop, as it may be inside GetNextPacket on the same HAL.
    // The channel counts as stopped from here on, even when Stop returns an error.
    JoinGrabThread();
    m_isGrabbing = false;
    m_numStarted = 0;
    if (const int32_t code = m_pHALGvmc->Stop(m_pHALGev, m_hDevice, m_accessMode); code != GC_ERR_SUCCESS) {
        return GENTL_CHAIN(code, Error::NameOf(code));
    }
    return GC_ERR_SUCCESS;
}

void MessageChannelGev::JoinGrabThread()
{
    if (m_grabThread.joinable()) {
        // The interrupt takes effect at the thread's interruption point or in the wait for an
        // input buffer. A receive in progress is given kReceiveSliceMs (200 ms) as its timeout, so
        // the join may have to wait for that slice to end.
        m_grabThread.interrupt();
        m_grabThread.join();
    }
}

// Moves buffers from the head of the input queue to the tail of the output
// queue, one received event packet each, until interrupted. A buffer whose
// receive brings nothing deliverable goes back to the head of the input queue.
void MessageChannelGev::GrabThread()
{
    ThreadPriority::ApplyThreadPrioritySetting(ThreadPriority::m_priorityEventThread);
    // Packets land here first, so a rejected one leaves the channel buffer untouched and a buffer
    // smaller than kPacketSize is not overrun. The one area serves every pass and is freed when
    // the interruption unwinds the loop.
    const std::unique_ptr<uint8_t[]> area(new uint8_t[kPacketSize]);
    try {
        for (;;) {
            // Placed where the thread holds no buffer, so an interruption seen here leaves none
            // stranded outside both queues.
            boost::this_thread::interruption_point();
            void* handle = nullptr;
            MCBuffer* buffer = TakeInputHead(handle);
            if (ReceiveInto(buffer, area.get())) {
                AppendToOutput(handle, buffer);
            } else {
                ReturnToInputHead(handle, buffer);
            }
        }
    } catch (const boost::thread_interrupted&) {
    }
}

// Only a whole EVENT or EVENTDATA command from the camera's address counts;
// everything else is dropped.
bool MessageChannelGev::ReceiveInto(MCBuffer* buffer, uint8_t* area)
{
    int received = 0;
    sockaddr_in sender{};
    if (m_pHALGvmc->GetNextPacket(reinterpret_cast<char*>(area), static_cast<int>(kPacketSize), received,
                                  kReceiveSliceMs, &sender) != GC_ERR_SUCCESS) {
        return false;
    }
    // The sender starts zeroed, so an address that was not filled in fails the AF_INET test.
    if (received <= 0 || sender.sin_family != AF_INET || sender.sin_addr.s_addr != m_pHALGvmc->CameraAddress()) {
        return false;
    }
    const size_t size = std::min<size_t>(static_cast<size_t>(received), kPacketSize);
    eventpacket::EventHeader header;
    if (!eventpacket::ParseEventHeader(area, size, header)) {
        return false;
    }
    // Packets that ask for no acknowledge skip the repeat check and leave the remembered key as it
    // is.
    if (header.AckRequired() && !Acknowledge(header, sender)) {
        return false;
    }
    // Stores what fits: a 100-byte packet fills 100 bytes of a 576-byte buffer, but only the first
    // 64 of a 64-byte one, and m_sizeFilled tells the reader which.
    const size_t stored = std::min<uint64_t>(size, buffer->m_size);
    std::memcpy(buffer->m_pMemory, area, stored);
    buffer->m_sizeFilled = stored;
    return true;
}

// A repeat is answered again, since the camera repeats when it has not heard the first answer, but
// false keeps it from being delivered twice. Only the latest key is kept: request IDs 7, 7, 8 of
// one command deliver 7 and 8 once each, while a 7 arriving after 8 counts as new. The key is
// recorded without control access too, so a mere listener also drops repeats.
bool MessageChannelGev::Acknowledge(const eventpacket::EventHeader& header, const sockaddr_in& sender)
{
    // A listener without control leaves the acknowledges to the controlling application.
    if (HALGvmc::HasControl(m_accessMode)) {
        const eventpacket::AckBytes ack = eventpacket::BuildEventAck(header);
        m_pHALGvmc->SendTo(reinterpret_cast<const char*>(ack.data()), static_cast<int>(ack.size()), sender);
    }
    const std::pair<uint16_t, uint16_t> key{header.command, header.requestId};
    if (m_lastAcknowledged == key) {
        return false;
    }
    m_lastAcknowledged = key;
    return true;
}

} // namespace GenTL
