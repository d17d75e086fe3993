#pragma once
// The EVENT_REMOTE_DEVICE event of a message channel: GetData hands out the
// oldest received event packet, GVCP header included, and queues its buffer
// again; the channel's output queue is the event's queue.
#include <condition_variable>
#include <mutex>

#include "producer/stream/Event.h"

namespace GenTL {

class MessageChannel;

class RemoteDeviceEvent : public Event {
public:
    static constexpr uint64_t kSizeMax = 576;
    static constexpr uint64_t kInfoDataSizeMax = 256;

    explicit RemoteDeviceEvent(MessageChannel* channel);
    ~RemoteDeviceEvent() override;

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

    int32_t GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) override;
    int32_t GetDataInfo(const void* pInBuffer, size_t iInSize, int32_t iInfoCmd, int32_t* piType,
                        void* pOutBuffer, size_t* piOutSize) const override;
    int32_t GetInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize) override;
    int32_t Flush() const override;
    int32_t Kill() const override;

    // Refuses new GetData calls, aborts the pending ones and returns once
    // none is left inside the event.
    void EndWaits() override;

private:
    int32_t TakePacket(void* pBuffer, size_t* piSize, uint64_t iTimeout);

    MessageChannel* m_pChannel;
    std::mutex m_callsMutex;
    std::condition_variable m_callsDone;
    int m_activeCalls = 0;
    bool m_ending = false;
};

} // namespace GenTL
