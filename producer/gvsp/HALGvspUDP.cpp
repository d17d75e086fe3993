/*
 * Opens and closes one camera's UDP stream channel by reading and writing its stream registers and
 * binding a matching receive socket, and passes packet reads straight on to that socket. Start
 * reads the capabilities and packet size, opens the socket for unicast, multicast with control or
 * multicast listening, lets CheckOpenedChannel object, and last fills in the timing values of
 * params. The capabilities stay in a member for the firewall step and ConfigureExtendedId. Leader
 * waits do not touch the socket: SetNextLeaderArrived raises the signal that WaitForNextLeader
 * consumes.
 */
#include "producer/gvsp/HALGvspUDP.h"

#include <arpa/inet.h>


#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/HLogger.h"
#include "producer/gvcp/GvcpHandles.h"
#include "producer/gvcp/IHALGev.h"
#include "producer/gvsp/GvspSocket.h"
#include "quarntl/GenTL.h"

namespace GenTL {
namespace {

int32_t ToMs(uint64_t timeoutMs)
{
    return timeoutMs > INT32_MAX ? INT32_MAX : static_cast<int32_t>(timeoutMs);
}

DeviceHandle* Device(void* hDevice)
{
    return static_cast<DeviceHandle*>(hDevice);
}

// The log line of each failed step of Start, in StartStep order.
constexpr const char* kStartFailureLogs[] = {
    "GenTL::HALGvspUDP::Start ReadReg 2348",
    "GenTL::HALGvspUDP::Start ReadReg 3332",
    nullptr,  // read-only unicast: recorded, not logged
    "GenTL::HALGvspUDP::Port ReadReg SCP",
    "GenTL::HALGvspUDP::Start OpenAndBindSocket",
    "GenTL::HALGvspUDP::Start WriteReg SCDA",
    "GenTL::HALGvspUDP::Start WriteReg SCP",
    "GenTL::HALGvspUDP::Start TraverseFirewall",
    "GenTL::HALGvspUDP::Start TestPacketSize",
};

} // namespace

HALGvspUDP::HALGvspUDP()
{
    m_streamHandle.m_pSocket = new GvspSocket();
}

HALGvspUDP::~HALGvspUDP()
{
    // Waiters are woken before the signal they wait on goes away. The abort does not wait for them
    // to return.
    m_leader.Abort();
    delete m_streamHandle.m_pSocket;
}

int32_t HALGvspUDP::Start(IHALGev* gev, void* hDevice, StreamStartParams& params)
{
    if (gev == nullptr || hDevice == nullptr)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    // A raise left over from an earlier run would let the first wait of this run return before a
    // frame began. This does not undo an abort.
    ResetWaitForNextLeader();
    int32_t code = gev->ReadReg(hDevice, streamreg::kGvspCapability, m_capabilities);
    if (code != GC_ERR_SUCCESS)
        return StartFailed(StartStep::kCapabilityRead, code);
    params.m_packetSize = 0;
    code = gev->ReadReg(hDevice, streamreg::kPacketSize, params.m_packetSize);
    if (code != GC_ERR_SUCCESS)
        return StartFailed(StartStep::kPacketSizeRead, code);
    // Keeps the low 16 bits of the register: 0x400005DC becomes 0x05DC, a packet size of 1500.
    params.m_packetSize &= 0xFFFF;
    // Only the camera may feed this socket, test packets included.
    m_streamHandle.m_pSocket->SetExpectedSender(Device(hDevice)->CameraAddress());
    // With control the channel registers can be written, so the host sets up unicast or multicast
    // itself. Without it the host can just listen to a multicast that is already set up; a
    // read-only unicast start is refused with GC_ERR_RESOURCE_IN_USE.
    const bool control = HasControl(params.m_accessMode);
    if (control)
        code = StartUnicast(gev, hDevice, params, params.m_multicast);
    else if (params.m_multicast)
        code = StartListener(gev, hDevice);
    else
        return StartFailed(StartStep::kReadOnlyUnicast, GC_ERR_RESOURCE_IN_USE);
    if (code != GC_ERR_SUCCESS)
        return code;
    if ((code = CheckOpenedChannel(gev, hDevice, params)) != GC_ERR_SUCCESS)
        return code;
    SetTiming(gev, hDevice, params);
    return GC_ERR_SUCCESS;
}

// Needs an open socket, because the port it writes is the one the socket was bound to. A failed
// write closes the socket again, so Start does not fail with a bound socket left behind.
int32_t HALGvspUDP::PointChannelAt(IHALGev* gev, void* hDevice, uint32_t destination)
{
    GvspSocket& socket = *m_streamHandle.m_pSocket;
    int32_t code = gev->WriteReg(hDevice, streamreg::kDestination, ntohl(destination));
    if (code != GC_ERR_SUCCESS) {
        socket.Close();
        return StartFailed(StartStep::kDestinationWrite, code);
    }
    const uint16_t port = ntohs(socket.LocalAddress().sin_port);
    HLogger::Debug(loc::al("HALGvspUDP::Start :: Writing unicast port {0}", {std::to_string(port).c_str()}).c_str());
    code = gev->WriteReg(hDevice, streamreg::kPort, port);
    if (code != GC_ERR_SUCCESS) {
        socket.Close();
        return StartFailed(StartStep::kPortWrite, code);
    }
    return code;
}

// A multicast start also passes through the unicast setup first, so the packet size is tested on a
// direct path before the channel is moved to the group.
int32_t HALGvspUDP::StartUnicast(IHALGev* gev, void* hDevice, StreamStartParams& params, bool thenMulticast)
{
    GvspSocket& socket = *m_streamHandle.m_pSocket;
    const sockaddr_in local = Device(hDevice)->LocalAddress();
    int32_t code = socket.OpenAndBindSocket(local);
    if (code != GC_ERR_SUCCESS)
        return StartFailed(StartStep::kSocketOpen, code);
    if ((code = PointChannelAt(gev, hDevice, local.sin_addr.s_addr)) != GC_ERR_SUCCESS)
        return code;
    // A firewall failure is logged and then dropped: the returned value is ignored and the next
    // step overwrites code.
    if ((code = TraverseFirewall(gev, hDevice, m_streamHandle, m_capabilities)) != GC_ERR_SUCCESS)
        StartFailed(StartStep::kFirewall, code);
    code = TestPacketSize(gev, hDevice, m_streamHandle, params.m_packetSize, params.m_autoNegotiatePacketSize);
    if (code != GC_ERR_SUCCESS) {
        // The camera already points at this socket, so the port register is cleared along with
        // closing the socket, before the failure is reported.
        Stop(gev, hDevice, params.m_packetSize, params.m_accessMode);
        return StartFailed(StartStep::kPacketSizeTest, code);
    }
    if (!thenMulticast)
        return GC_ERR_SUCCESS;
    // The multicast socket is a new one and may have another port, so both channel registers are
    // written again and the firewall step is repeated for it.
    socket.Close();
    code = socket.OpenAndBindSocketForMulticast(local, streamreg::kMulticastGroup);
    if (code != GC_ERR_SUCCESS)
        return StartFailed(StartStep::kSocketOpen, code);
    if ((code = PointChannelAt(gev, hDevice, htonl(static_cast<uint32_t>(streamreg::kMulticastGroup)))) !=
        GC_ERR_SUCCESS)
        return code;
    if ((code = TraverseFirewall(gev, hDevice, m_streamHandle, m_capabilities)) != GC_ERR_SUCCESS)
        StartFailed(StartStep::kFirewall, code);
    return GC_ERR_SUCCESS;
}

// Writes no channel register: it reads the port the camera already sends to and joins the group on
// that port.
int32_t HALGvspUDP::StartListener(IHALGev* gev, void* hDevice)
{
    uint32_t port = 0;
    int32_t code = gev->ReadReg(hDevice, streamreg::kPort, port);
    if (code != GC_ERR_SUCCESS)
        return StartFailed(StartStep::kPortRead, code);
    code = m_streamHandle.m_pSocket->OpenAndBindSocketForMulticastListening(
        Device(hDevice)->LocalAddress(), streamreg::kMulticastGroup, static_cast<uint16_t>(port & 0xFFFF));
    if (code != GC_ERR_SUCCESS)
        return StartFailed(StartStep::kSocketOpen, code);
    if ((code = TraverseFirewall(gev, hDevice, m_streamHandle, m_capabilities)) != GC_ERR_SUCCESS)
        StartFailed(StartStep::kFirewall, code);
    return GC_ERR_SUCCESS;
}

// The step is the index into kStartFailureLogs, so enum and table must keep the same order.
// Read-only unicast has a null entry there and must return before the lookup. A failed packet size
// test also gets its own error text chained on; the other steps pass the code through.
int32_t HALGvspUDP::StartFailed(StartStep step, int32_t code)
{
    if (step == StartStep::kReadOnlyUnicast)
        return RecordReplaceDefault(code);
    HLogger::Error(kStartFailureLogs[static_cast<size_t>(step)], code);
    if (step != StartStep::kPacketSizeTest)
        return code;
    return RecordChain(code, OperationText("Start", __LINE__,
                                           "GenTL::HALGvspUDP::Start TestPacketSize Failed with err: " +
                                               std::to_string(code)));
}

// With a window frame count one call works out expiry, frame time-out and retry count together.
// Without one the order counts: the frame time-out is derived from the expiry, and the retry count
// from both.
void HALGvspUDP::SetTiming(IHALGev* gev, void* hDevice, StreamStartParams& params)
{
    if (params.m_windowFrameCount != 0) {
        CalculateInterPacketExpiry(gev, hDevice, params.m_windowFrameCount, params.m_frameRate,
                                   params.m_frameTimeout, params.m_interPacketExpiry, params.m_retryCount);
        return;
    }
    CalculateInterPacketExpiry(gev, hDevice, params.m_interPacketExpiry);
    params.m_frameTimeout = FrameTimeoutMs(0, params.m_frameRate, params.m_interPacketExpiry);
    params.m_retryCount = RetriesFor(params.m_frameTimeout, params.m_interPacketExpiry);
}

int32_t HALGvspUDP::Stop(IHALGev* gev, void* hDevice, uint32_t, int32_t accessMode)
{
    // The camera's port is cleared while the socket is still open, so the stream is told to end
    // before its receiver disappears. The packet size argument is not used.
    const int32_t cleared = ClearStreamChannelPort(gev, hDevice, accessMode);
    if (cleared != GC_ERR_SUCCESS)
        return cleared;
    m_streamHandle.m_pSocket->Close();
    return GC_ERR_SUCCESS;
}

int32_t HALGvspUDP::ConfigureExtendedId(IHALGev* gev, void* hDevice, bool legacy, bool& extended)
{
    return ConfigureExtendedIdHelper(gev, hDevice, legacy, extended, m_gevVersion, m_capabilities);
}

int32_t HALGvspUDP::WaitForNextLeader(uint64_t timeoutMs)
{
    return m_leader.Wait(timeoutMs);
}

int32_t HALGvspUDP::ResetWaitForNextLeader()
{
    m_leader.Reset();
    return GC_ERR_SUCCESS;
}

void HALGvspUDP::AbortLeaderWaits()
{
    m_leader.Abort();
}

int32_t HALGvspUDP::SetNextLeaderArrived()
{
    m_leader.Raise();
    return GC_ERR_SUCCESS;
}

int32_t HALGvspUDP::GetNextPacket(char* buffer, int32_t size, int32_t& received, uint64_t timeoutMs)
{
    return m_streamHandle.m_pSocket->GetNextResult(buffer, size, received, ToMs(timeoutMs));
}

int32_t HALGvspUDP::GetNextPacket(char* header, int32_t headerSize, int32_t& headerReceived, char* payload,
                                  int32_t payloadSize, int32_t& payloadReceived, uint64_t timeoutMs)
{
    return m_streamHandle.m_pSocket->GetNextResultNoCopy(header, headerSize, headerReceived, payload, payloadSize,
                                                         payloadReceived, ToMs(timeoutMs));
}

int32_t HALGvspUDP::GetNextPackets(uint8_t* slots, int32_t slotSize, GvspDatagram* out, int32_t count,
                                   uint64_t timeoutMs)
{
    return m_streamHandle.m_pSocket->ReceiveBatch(slots, slotSize, out, count, ToMs(timeoutMs));
}

int32_t HALGvspUDP::GetNextPacketsScattered(ScatterRead* reads, int32_t count, uint64_t timeoutMs)
{
    return m_streamHandle.m_pSocket->ReceiveScattered(reads, count, ToMs(timeoutMs));
}

bool HALGvspUDP::SendersFilteredBeforeRead() const
{
    return m_streamHandle.m_pSocket->SendersFilteredBeforeRead();
}

uint64_t HALGvspUDP::ForeignDatagrams() const
{
    return m_streamHandle.m_pSocket->ForeignDatagrams();
}

} // namespace GenTL
