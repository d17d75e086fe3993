#pragma once
// The TCP leaf of the stream-channel interface.
#include <netinet/in.h>

#include <cstdint>

#include "producer/gvsp/IHALGvsp.h"

namespace GenTL {

class IHALGvspTCP : public IHALGvsp {
public:
    virtual int32_t GetServerAddrTCP(void* hDevice, sockaddr_in& address) = 0;
    virtual int32_t GetHostAddrTCP(void* hDevice, sockaddr_in& address) = 0;
    // Receives exactly dataLength bytes into data and copies the first
    // headerLength of them to header.
    virtual int32_t GetNextPacket(char* header, int32_t headerLength, int32_t& headerReceived, char* data,
                                  int32_t dataLength, int32_t& dataReceived, uint64_t timeoutMs) = 0;
    virtual int32_t SetNextLeaderArrived() = 0;
    // One receive of at most length bytes: 0 with received > 0; GC_ERR_TIMEOUT
    // (nothing recorded) when nothing came in time; GC_ERR_IO when the camera
    // closed the connection or the receive failed. Unlike GetNextPacket it
    // never loses bytes that arrived before a time-out.
    virtual int32_t ReceiveSome(char* data, int32_t length, int32_t& received, uint64_t timeoutMs) = 0;
    // Ends a ReceiveSome that waits now, or else the next one, at once with
    // GC_ERR_ABORT (nothing recorded, no byte taken). Callable from any
    // thread; the stream calls it to stop its grab thread, after the
    // interrupt. Start clears a wake-up that no receive took.
    virtual void InterruptReceive() = 0;
};

} // namespace GenTL
