#pragma once
// The message-channel HAL over a device's control channel: reads the
// camera's message-channel capability, opens the receive socket (unicast or
// the group 239.11.11.11), programs MCDA and MCP with control access, sends
// the firewall-traversal datagram to the camera's MCSP port, and receives.
#include <cstdint>

#include "producer/events/IHALGvmc.h"
#include "producer/gvcp/GvcpHandles.h"

namespace GenTL {

using GvmcCapabilities = uint32_t;

class HALGvmc : public IHALGvmc {
public:
    static constexpr uint32_t kCapabilityRegister = 0x0930;
    static constexpr uint32_t kPortRegister = 0x0B00;         // MCP
    static constexpr uint32_t kAddressRegister = 0x0B10;      // MCDA
    static constexpr uint32_t kSourcePortRegister = 0x0B1C;   // MCSP
    static constexpr uint32_t kCapabilitySourcePort = 0x80000000;
    static constexpr uint32_t kMulticastGroup = 0xEF0B0B0B;   // 239.11.11.11

    HALGvmc();
    HALGvmc(const HALGvmc&) = delete;
    HALGvmc& operator=(const HALGvmc&) = delete;
    // Closes a socket that a failed Stop left open, then deletes it.
    ~HALGvmc() override;

    int32_t Start(IHALGev* gev, void* device, bool multicast, int access) override;
    int32_t Stop(IHALGev* gev, void* device, int access) override;
    int32_t GetNextPacket(char* buffer, int size, int& received, uint64_t timeoutMs, sockaddr_in* sender) override;
    int32_t SendTo(const char* data, int length, const sockaddr_in& destination) override;
    uint32_t CameraAddress() const override { return m_cameraAddress; }

    static bool HasControl(int access);

private:
    int32_t OpenSocket(IHALGev* gev, void* device, bool multicast, bool control);
    int32_t ProgramChannel(IHALGev* gev, void* device, uint32_t destination);

    GvmcCapabilities m_capabilities;
    MCHandle m_handle;
    uint32_t m_cameraAddress = 0;
};

} // namespace GenTL
