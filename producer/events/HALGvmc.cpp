/*
 * Sets up a camera's message channel through its registers and moves datagrams over one socket
 * that lives as long as the object. Start reads the capabilities, opens the socket, programs the
 * camera if the caller has control, and finally sends the firewall datagram. GetNextPacket and
 * SendTo then use that same socket until Stop closes it. The order matters, since the port written
 * to the camera is the one the socket was bound to.
 */
#include "producer/events/HALGvmc.h"

#include <arpa/inet.h>

#include <limits>
#include <string>

#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/HLogger.h"
#include "producer/gvcp/IHALGev.h"
#include "quarntl/GenTL.h"

namespace GenTL {
namespace {

constexpr int kTraversalSize = 4;

// Sends 4 zero bytes from the receive socket to the camera's MCSP port, so
// that a firewall between host and camera lets the camera's event packets in.
int32_t TraverseFirewall(IHALGev* gev, void* device, MCHandle& channel, GvmcCapabilities capabilities)
{
    // The capability bit tells whether the source port register may be used; without it there is
    // no port to send to.
    if ((capabilities & HALGvmc::kCapabilitySourcePort) == 0) {
        return RecordReplaceDefault(GC_ERR_NOT_AVAILABLE);
    }
    uint32_t sourcePort = 0;
    int32_t code = gev->ReadReg(device, HALGvmc::kSourcePortRegister, sourcePort);
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGvmc::TraverseFirewall ReadReg 2844 with err", code);
        return code;
    }
    // CameraAddress() is already in network order and is stored as it is, while the port comes
    // from a register value and needs htons.
    sockaddr_in camera{};
    camera.sin_family = AF_INET;
    camera.sin_addr.s_addr = static_cast<DeviceHandle*>(device)->CameraAddress();
    camera.sin_port = htons(static_cast<uint16_t>(sourcePort & 0xFFFF));
    const char zeros[kTraversalSize] = {};
    code = channel.m_pSocket->Send(zeros, kTraversalSize, camera);
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGvmc::TraverseFirewall Send with err", code);
    }
    return code;
}

} // namespace

HALGvmc::HALGvmc() : m_capabilities(0)
{
    m_capabilities &= ~kCapabilitySourcePort;
    m_handle.m_pSocket = new OverlappedSocket();
}

HALGvmc::~HALGvmc()
{
    m_handle.m_pSocket->Close();
    delete m_handle.m_pSocket;
    m_handle.m_pSocket = nullptr;
}

bool HALGvmc::HasControl(int access)
{
    return access == DEVICE_ACCESS_CONTROL || access == DEVICE_ACCESS_EXCLUSIVE;
}

// A failure up to and including ProgramChannel ends the start, and a socket opened by then is
// closed again.
int32_t HALGvmc::Start(IHALGev* gev, void* device, bool multicast, int access)
{
    if (gev == nullptr || device == nullptr) {
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    }
    int32_t code = gev->ReadReg(device, kCapabilityRegister, m_capabilities);
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error(loc::al("GenTL::HALGvmc::Start ReadReg {0} with err", {"2352"}).c_str(), code);
        return code;
    }
    const bool control = HasControl(access);
    // Unicast needs the camera to be pointed at this host, which takes control access. A read-only
    // caller can only join a multicast group.
    if (!multicast && !control) {
        HLogger::Error("GenTL::HALGvmc::Start unicast read-only failure");
        return RecordReplaceDefault(GC_ERR_RESOURCE_IN_USE);
    }
    code = OpenSocket(gev, device, multicast, control);
    if (code != GC_ERR_SUCCESS) {
        return code;
    }
    if (control) {
        const uint32_t destination =
            multicast ? kMulticastGroup : ntohl(static_cast<DeviceHandle*>(device)->LocalAddress().sin_addr.s_addr);
        code = ProgramChannel(gev, device, destination);
        if (code != GC_ERR_SUCCESS) {
            m_handle.m_pSocket->Close();
            return code;
        }
    }
    m_cameraAddress = static_cast<DeviceHandle*>(device)->CameraAddress();
    // A failed traversal is only logged. The channel is already set up, and a camera without the
    // source port capability, which yields GC_ERR_NOT_AVAILABLE, must still be able to start.
    code = TraverseFirewall(gev, device, m_handle, m_capabilities);
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGvmc::Start TraverseFirewall", code);
    }
    return GC_ERR_SUCCESS;
}

// Picks one of three ways to bind: unicast, multicast as the controlling host, or multicast as a
// listener.
int32_t HALGvmc::OpenSocket(IHALGev* gev, void* device, bool multicast, bool control)
{
    const sockaddr_in local = static_cast<DeviceHandle*>(device)->LocalAddress();
    int32_t code = GC_ERR_SUCCESS;
    if (!multicast) {
        code = m_handle.m_pSocket->OpenAndBindSocket(local);
    } else if (control) {
        code = m_handle.m_pSocket->OpenAndBindSocketForMulticast(local, static_cast<int32_t>(kMulticastGroup));
    } else {
        // A listener does not program the camera, so it has to take over the port already set
        // there; the low 16 bits hold it.
        uint32_t port = 0;
        code = gev->ReadReg(device, kPortRegister, port);
        if (code != GC_ERR_SUCCESS) {
            HLogger::Error("GenTL::HALGvmc::Start ReadReg MCP", code);
            return code;
        }
        code = m_handle.m_pSocket->OpenAndBindSocketForMulticastListening(
            local, static_cast<int32_t>(kMulticastGroup), static_cast<uint16_t>(port & 0xFFFF));
    }
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGvmc::Start OpenAndBindSocket", code);
        // A half-open socket would keep its descriptor until the HAL goes.
        m_handle.m_pSocket->Close();
    }
    return code;
}

// Writes the address before the port. The socket must be bound by now, because its local port is
// the value sent to the camera.
int32_t HALGvmc::ProgramChannel(IHALGev* gev, void* device, uint32_t destination)
{
    int32_t code = gev->WriteReg(device, kAddressRegister, destination);
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGvmc::Start WriteReg MCDA", code);
        return code;
    }
    const uint32_t port = ntohs(m_handle.m_pSocket->LocalAddress().sin_port);
    code = gev->WriteReg(device, kPortRegister, port);
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGvmc::Start WriteReg MCP", code);
    }
    return code;
}

int32_t HALGvmc::Stop(IHALGev* gev, void* device, int access)
{
    if (gev == nullptr) {
        return RecordReplace(GC_ERR_INVALID_HANDLE, "pHwInterface==nullptr");
    }
    if (HasControl(access)) {
        // Port 0 closes the channel on the camera, and this happens before the socket goes. If the
        // write fails, the socket stays open and Stop can be called again.
        const int32_t code = gev->WriteReg(device, kPortRegister, 0);
        if (code != GC_ERR_SUCCESS) {
            return GENTL_CHAIN(code, "failed to write 0 to MCP (0x0B00) register");
        }
    }
    m_handle.m_pSocket->Close();
    return GC_ERR_SUCCESS;
}

int32_t HALGvmc::GetNextPacket(char* buffer, int size, int& received, uint64_t timeoutMs, sockaddr_in* sender)
{
    // Clamps instead of just casting: 4294967296 ms would be cut to 0 and return at once, but
    // becomes 2147483647 ms here.
    const int timeout = timeoutMs > static_cast<uint64_t>(std::numeric_limits<int>::max())
                            ? std::numeric_limits<int>::max()
                            : static_cast<int>(timeoutMs);
    return m_handle.m_pSocket->GetNextResult(buffer, size, received, timeout, sender);
}

int32_t HALGvmc::SendTo(const char* data, int length, const sockaddr_in& destination)
{
    return m_handle.m_pSocket->Send(data, length, destination);
}

} // namespace GenTL
