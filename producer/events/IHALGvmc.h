#pragma once
// The network layer of one GigE Vision message channel as the channel sees
// it: points the camera's message channel at the host, receives datagrams
// with their sender, and sends the host's acknowledges back.
#include <netinet/in.h>

#include <cstdint>

namespace GenTL {

class IHALGev;

class IHALGvmc {
public:
    virtual ~IHALGvmc() = default;

    // access: the GenTL access flag of the device's open; CONTROL and
    // EXCLUSIVE program the camera, every other value only listens.
    virtual int32_t Start(IHALGev* gev, void* device, bool multicast, int access) = 0;
    virtual int32_t Stop(IHALGev* gev, void* device, int access) = 0;
    // One datagram of at most size bytes; sender (when not null) gets its source address.
    virtual int32_t GetNextPacket(char* buffer, int size, int& received, uint64_t timeoutMs,
                                  sockaddr_in* sender) = 0;
    // One datagram from the receive socket.
    virtual int32_t SendTo(const char* data, int length, const sockaddr_in& destination) = 0;
    // The camera's IPv4 address (network order) as the last Start found it; 0 before.
    virtual uint32_t CameraAddress() const = 0;
};

} // namespace GenTL
