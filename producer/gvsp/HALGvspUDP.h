#pragma once
// The UDP stream channel of one camera: sets up unicast or multicast
// reception over GVCP, owns the receive socket and the leader wait.
//
// Start, Stop and ConfigureExtendedId run on the thread that starts and
// stops acquisition; the receive operations on the stream's grab thread; the
// leader wait and reset on any consumer thread.

#include "producer/gvsp/IHALGvsp.h"
#include "producer/gvsp/LeaderSignal.h"
#include "producer/gvsp/StreamChannelSetup.h"

namespace GenTL {

class HALGvspUDP : public IHALGvspUDP {
public:
    HALGvspUDP();
    ~HALGvspUDP() override;
    HALGvspUDP(const HALGvspUDP&) = delete;
    HALGvspUDP& operator=(const HALGvspUDP&) = delete;

    int32_t Start(IHALGev* gev, void* hDevice, StreamStartParams& params) override;
    int32_t Stop(IHALGev* gev, void* hDevice, uint32_t packetSize, int32_t accessMode) override;
    int32_t ConfigureExtendedId(IHALGev* gev, void* hDevice, bool legacy, bool& extended) override;
    int32_t WaitForNextLeader(uint64_t timeoutMs) override;
    int32_t ResetWaitForNextLeader() override;
    void AbortLeaderWaits() override;

    int32_t GetNextPacket(char* buffer, int32_t size, int32_t& received, uint64_t timeoutMs) override;
    int32_t GetNextPacket(char* header, int32_t headerSize, int32_t& headerReceived, char* payload,
                          int32_t payloadSize, int32_t& payloadReceived, uint64_t timeoutMs) override;
    int32_t SetNextLeaderArrived() override;
    int32_t GetNextPackets(uint8_t* slots, int32_t slotSize, GvspDatagram* out, int32_t count,
                           uint64_t timeoutMs) override;
    int32_t GetNextPacketsScattered(ScatterRead* reads, int32_t count, uint64_t timeoutMs) override;
    bool SendersFilteredBeforeRead() const override;
    uint64_t ForeignDatagrams() const override;

protected:
    // The steps of Start that can fail.
    enum class StartStep {
        kCapabilityRead,
        kPacketSizeRead,
        kReadOnlyUnicast,
        kPortRead,
        kSocketOpen,
        kDestinationWrite,
        kPortWrite,
        kFirewall,  // Start goes on
        kPacketSizeTest,
    };
    // Reports a failed step and returns its code. The image streams' channel
    // logs the step and leaves the callee's error pending.
    virtual int32_t StartFailed(StartStep step, int32_t code);
    // Runs once the channel is open, before the timing is set; a failure ends Start.
    virtual int32_t CheckOpenedChannel(IHALGev*, void*, StreamStartParams&) { return 0; }

private:
    int32_t StartUnicast(IHALGev* gev, void* hDevice, StreamStartParams& params, bool thenMulticast);
    int32_t StartListener(IHALGev* gev, void* hDevice);
    // Writes SCDA and SCP for the open socket (destination address given in network order).
    int32_t PointChannelAt(IHALGev* gev, void* hDevice, uint32_t destination);
    void SetTiming(IHALGev* gev, void* hDevice, StreamStartParams& params);

    GvspCapabilities m_capabilities = 0;
    StreamHandle m_streamHandle;
    uint32_t m_gevVersion = 0;
    LeaderSignal m_leader;
};

} // namespace GenTL
