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


    int32_t GetDataInfo(const void* pInBuffer, size_t iInSize, int32_t iInfoCmd, int32_t* piType,
                        void* pOutBuffer, size_t* piOutSize) const override;
    int32_t GetInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize) override;
    int32_t Flush() const override;
    int32_t Kill() const override;

protected:
    int32_t TakeRecord(void* pBuffer, size_t* piSize, uint64_t iTimeout) override;
    void AbortWaits() override;

private:

    MessageChannel* m_pChannel;
};

} // namespace GenTL
