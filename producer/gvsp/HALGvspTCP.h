#pragma once
// The TCP stream channel of one camera: points the camera's stream channel
// at the host over GVCP, holds the TCP connection the frames arrive on and
// the "frame began" signal.
//
// Start, Stop and ConfigureExtendedId run on the thread that starts and stops
// acquisition; the receives on the stream's grab thread; the leader wait and
// reset on any consumer thread.
#include <cstdint>

#include "producer/gvsp/IHALGvspTCP.h"
#include "producer/gvsp/LeaderSignal.h"
#include "producer/gvsp/StreamChannelSetup.h"

namespace GenTL {

constexpr uint16_t kTcpStreamPort = 58243;

class HALGvspTCP : public IHALGvspTCP {
public:
    HALGvspTCP();
    // Wakes leader waiters and closes a connection that is still open.
    ~HALGvspTCP() override;
    HALGvspTCP(const HALGvspTCP&) = delete;
    HALGvspTCP& operator=(const HALGvspTCP&) = delete;

    int32_t Start(IHALGev* gev, void* hDevice, StreamStartParams& params) override;
    int32_t Stop(IHALGev* gev, void* hDevice, uint32_t packetSize, int32_t accessMode) override;
    int32_t ConfigureExtendedId(IHALGev* gev, void* hDevice, bool legacy, bool& extended) override;
    int32_t WaitForNextLeader(uint64_t timeoutMs) override;
    int32_t ResetWaitForNextLeader() override;
    void AbortLeaderWaits() override;

    int32_t GetServerAddrTCP(void* hDevice, sockaddr_in& address) override;
    int32_t GetHostAddrTCP(void* hDevice, sockaddr_in& address) override;
    int32_t GetNextPacket(char* header, int32_t headerLength, int32_t& headerReceived, char* data,
                          int32_t dataLength, int32_t& dataReceived, uint64_t timeoutMs) override;
    int32_t SetNextLeaderArrived() override;
    int32_t ReceiveSome(char* data, int32_t length, int32_t& received, uint64_t timeoutMs) override;
    void InterruptReceive() override;

private:
    void _signalNextLeader();
    int32_t Connect(const sockaddr_in& server);
    void CloseConnection();
    void ClearInterrupt();

    int m_descriptor = -1;
    // An eventfd that InterruptReceive makes readable; every receive waits on
    // it beside the connection. -1 when none could be made: a receive then
    // ends only at its own time-out.
    int m_wake = -1;
    LeaderSignal m_leader;
    uint32_t m_gevVersion = 0;
    GvspCapabilities m_capabilities = 0;
};

} // namespace GenTL
