#pragma once
// The stream-channel layer a data stream talks to: start and stop the
// camera's stream channel over GVCP, negotiate the block-id width and wait
// for the next data leader; and the records passed through it.
#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace GenTL {

class IHALGev;
class GvspSocket;

// What a stream passes to its stream channel at start and gets back.
struct StreamStartParams {
    uint32_t m_packetSize = 0;             // out: the negotiated packet size
    bool m_autoNegotiatePacketSize = false;
    bool m_extendedIds = false;
    uint64_t m_firstBufferSize = 0;
    bool m_packetResend = false;
    uint32_t m_interPacketExpiry = 0;      // out, ms
    uint32_t m_frameTimeout = 0;           // out, ms
    uint32_t m_maxResendRequests = 0;
    uint32_t m_retryCount = 0;             // out
    bool m_multicast = false;
    int32_t m_accessMode = 0;
    uint64_t m_windowFrameCount = 0;
    double m_frameRate = 0.0;
    std::string m_serialNumber;
    std::string m_firmwareVersion;
};

// The stream-channel handle of a UDP channel: the socket the stream arrives on.
struct StreamHandle {
    GvspSocket* m_pSocket = nullptr;
};

class IHALGvsp {
public:
    virtual ~IHALGvsp() = default;
    virtual int32_t Start(IHALGev* gev, void* hDevice, StreamStartParams& params) = 0;
    virtual int32_t Stop(IHALGev* gev, void* hDevice, uint32_t packetSize, int32_t accessMode) = 0;
    virtual int32_t ConfigureExtendedId(IHALGev* gev, void* hDevice, bool legacy, bool& extended) = 0;
    virtual int32_t WaitForNextLeader(uint64_t timeoutMs) = 0;
    virtual int32_t ResetWaitForNextLeader() = 0;
    // Ends every leader wait, and each later one at once, with GC_ERR_ABORT.
    // The stream calls it when it closes, before it deletes the channel.
    virtual void AbortLeaderWaits() = 0;
};

// One received datagram of a batch read.
struct GvspDatagram {
    uint8_t* data = nullptr;
    int32_t length = 0;       // bytes received (cut to the slot size)
    bool truncated = false;   // the datagram was longer than the slot
};

// One datagram of a scattered batch read: its first headerSize bytes go to
// header, the rest to payload (without a payload area the whole datagram goes
// to header). The caller fills the areas; the read fills the results.
struct ScatterRead {
    uint8_t* header = nullptr;
    int32_t headerSize = 0;
    uint8_t* payload = nullptr;
    int32_t payloadSize = 0;

    int32_t headerReceived = 0;
    int32_t payloadReceived = 0;
    bool truncated = false;  // longer than both areas; the rest is lost
    // Sent by the camera. A datagram of another sender is not accepted; where
    // the socket filters senders before the read, not a byte of it was written.
    bool accepted = false;
};

class IHALGvspUDP : public IHALGvsp {
public:
    virtual int32_t GetNextPacket(char* buffer, int32_t size, int32_t& received, uint64_t timeoutMs) = 0;
    virtual int32_t GetNextPacket(char* header, int32_t headerSize, int32_t& headerReceived, char* payload,
                                  int32_t payloadSize, int32_t& payloadReceived, uint64_t timeoutMs) = 0;
    virtual int32_t SetNextLeaderArrived() = 0;
    // Waits up to timeoutMs for datagrams from the camera and reads as many
    // as are ready (at most count) into the slots, each slotSize bytes.
    // Datagrams from any other sender are dropped and counted. Answers the
    // number read (0 on time-out) or a negative GenTL code.
    virtual int32_t GetNextPackets(uint8_t* slots, int32_t slotSize, GvspDatagram* out, int32_t count,
                                   uint64_t timeoutMs) = 0;
    // Waits up to timeoutMs for a datagram, then reads as many as are queued
    // (at most count), each into the areas of its entry. Answers the number of
    // entries filled (those of other senders included, marked not accepted),
    // 0 on time-out, or a negative GenTL code.
    virtual int32_t GetNextPacketsScattered(ScatterRead* reads, int32_t count, uint64_t timeoutMs) = 0;
    // True when the socket cuts datagrams of other senders to nothing before
    // they are read, so that a scattered read never writes a byte of them.
    virtual bool SendersFilteredBeforeRead() const = 0;
    // Datagrams dropped because another address sent them.
    virtual uint64_t ForeignDatagrams() const = 0;
};

} // namespace GenTL
