#pragma once
// The GigE Vision message channel of one open device: opens its HAL,
// listens with a grab thread that receives the camera's EVENT and EVENTDATA
// packets into the channel's buffers, acknowledges the packets that ask for
// it, and refuses every operation while it is not open.
#include <netinet/in.h>

#include <boost/thread/thread.hpp>

#include <cstdint>
#include <optional>

#include "producer/events/EventPacket.h"
#include "producer/events/MessageChannel.h"

namespace GenTL {

class IHALGev;

class MessageChannelGev : public MessageChannel {
public:
    static constexpr uint64_t kPacketSize = 576;
    static constexpr uint64_t kReceiveSliceMs = 200;

    MessageChannelGev(IHALGev* gev, void* hDevice, uint32_t index, int32_t access);
    // Stops listening (MCP = 0 with control access), closes the socket,
    // releases the event and frees every buffer.
    ~MessageChannelGev() override;

    int32_t ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    int32_t WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    int32_t GetPortURL(char* pURL, size_t* piSize) const override;
    int32_t GetPortInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize) override;
    int32_t RegisterEvent(int32_t iEventID, void** phEvent) override;
    int32_t UnregisterEvent(int32_t iEventID) override;
    int32_t GetNumPortURLs(uint32_t* piNumURLs) override;
    int32_t GetPortURLInfo(uint32_t iURLIndex, int32_t iInfoCmd, int32_t* piType, void* pBuffer,
                           size_t* piSize) override;
    int32_t ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    int32_t WritePortStacked(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;

    // Takes hal (owned from here on), or makes a HALGvmc when hal is null.
    int32_t Open(IHALGvmc* hal, bool multicast) override;
    int32_t Close() override;
    int32_t AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, void** phBuffer) override;
    int32_t QueueBuffer(void* hBuffer) override;
    int32_t RevokeBuffer(void* hBuffer, void** ppPrivate) override;
    int32_t GetBufferID(uint32_t iIndex, void** phBuffer) override;
    int32_t GetBufferInfo(void* hBuffer, int32_t iInfoCmd, int32_t* piType, void* pBuffer,
                          size_t* piSize) override;
    int32_t StartListening() override;
    int32_t StopListening() override;
    int32_t Flush() override;
    bool IsOpen() const override;
    int32_t GetInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize) const override;

private:
    void GrabThread();
    // Receives one datagram into the buffer; true when it is to be delivered.
    bool ReceiveInto(MCBuffer* buffer, uint8_t* area);
    // Answers an acknowledge request; false for a repeat that was delivered already.
    bool Acknowledge(const eventpacket::EventHeader& header, const sockaddr_in& sender);
    void JoinGrabThread();

    IHALGev* m_pHALGev;
    void* m_hDevice;
    IHALGvmc* m_pHALGvmc = nullptr;
    boost::thread m_grabThread;
    bool m_isOpen = false;
    bool m_multicast = false;
    int32_t m_accessMode;
    // (command, request ID) of the last acknowledged packet: a camera repeats
    // a packet with the same request ID until it hears the acknowledge.
    std::optional<std::pair<uint16_t, uint16_t>> m_lastAcknowledged;
};

// Makes message channel index of a device for the device module.
IMessageChannel* MakeMessageChannelGev(IHALGev* gev, void* hDevice, unsigned index, int accessFlags);

} // namespace GenTL
