#pragma once
// The UDP receive socket of a GVSP stream channel. It reads datagrams in
// batches (recvmmsg), whole or scattered over caller-given areas, and accepts
// only those sent from the camera's address: anything else is dropped and
// counted before a byte of it is looked at. Once the camera's address is known
// a socket filter in the kernel cuts other senders' datagrams to nothing, so
// that not even a scattered read (which lands before the sender is known)
// writes a byte of them.
// Used by one receive thread at a time; Open/Close by the thread that starts
// and stops the channel while no receive runs.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "producer/gvsp/IHALGvsp.h"

namespace GenTL {

class GvspSocket {
public:
    GvspSocket() = default;
    GvspSocket(const GvspSocket&) = delete;
    GvspSocket& operator=(const GvspSocket&) = delete;
    ~GvspSocket();

    // Binds to the local address at a port the system chooses.
    int32_t OpenAndBindSocket(sockaddr_in local);
    // The same, then joins group (IPv4 in host order).
    int32_t OpenAndBindSocketForMulticast(sockaddr_in local, int32_t group);
    // Binds the group's port on any address and joins the group on local's interface.
    int32_t OpenAndBindSocketForMulticastListening(sockaddr_in local, int32_t group, uint16_t port);
    int32_t Send(const char* data, int32_t length, sockaddr_in destination);
    int32_t Close();
    bool IsOpen() const { return m_descriptor >= 0; }

    // Only datagrams from this IPv4 address (network order) are accepted.
    void SetExpectedSender(uint32_t address);
    // The kernel filter of other senders is on (see above).
    bool SendersFilteredBeforeRead() const { return m_sendersFiltered; }

    // One accepted datagram within timeoutMs: GC_ERR_TIMEOUT (recorded) when
    // none came, GC_ERR_IO for a socket failure.
    int32_t GetNextResult(char* buffer, int32_t size, int32_t& received, int32_t timeoutMs);
    // One accepted datagram scattered over a header and a payload area.
    int32_t GetNextResultNoCopy(char* header, int32_t headerSize, int32_t& headerReceived, char* payload,
                                int32_t payloadSize, int32_t& payloadReceived, int32_t timeoutMs);
    // See IHALGvspUDP::GetNextPackets.
    int32_t ReceiveBatch(uint8_t* slots, int32_t slotSize, GvspDatagram* out, int32_t count, int32_t timeoutMs);
    // See IHALGvspUDP::GetNextPacketsScattered.
    int32_t ReceiveScattered(ScatterRead* reads, int32_t count, int32_t timeoutMs);

    const sockaddr_in& LocalAddress() const { return m_localAddress; }
    uint64_t ForeignDatagrams() const { return m_foreign.load(std::memory_order_relaxed); }

private:
    int32_t Open(sockaddr_in bindAddress);
    int32_t JoinGroup(int32_t group, uint32_t interfaceAddress);
    // Installs (or, without an expected sender, removes) the kernel filter.
    void FilterSenders();
    bool FromCamera(const sockaddr_in& sender);
    int32_t SetReceiveTimeout(int32_t timeoutMs);

    int m_descriptor = -1;
    sockaddr_in m_localAddress{};
    uint32_t m_expectedSender = 0;
    bool m_sendersFiltered = false;
    int32_t m_receiveTimeoutMs = 0;  // SO_RCVTIMEO as last set; 0 = none (blocks)
    std::atomic<uint64_t> m_foreign{0};
};

} // namespace GenTL
