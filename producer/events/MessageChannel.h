#pragma once
// The transport-independent message channel: its buffer pool with the
// announced list, the input queue (buffers to fill) and the output queue
// (filled buffers awaiting delivery), the channel information, the one event
// it supports (EVENT_REMOTE_DEVICE), and the blocking wait for the next
// filled buffer with the kill that aborts it.
//
// Locks: m_announcedMutex, m_inputMutex and m_outputMutex are never held two
// at a time; the producer's error-stack lock is taken inside them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "producer/api/BaseModule.h"
#include "producer/api/GenTLHandle.h"
#include "producer/api/ModuleInterfaces.h"

namespace GenTL {

class MCBuffer;
class RemoteDeviceEvent;

enum MC_INFO_CMD_LIST : int32_t {
    MC_INFO_ID = 0,
    MC_INFO_NUM_DELIVERED = 1,
    MC_INFO_NUM_UNDERRUN = 2,
    MC_INFO_NUM_ANNOUNCED = 3,
    MC_INFO_NUM_QUEUED = 4,
    MC_INFO_NUM_AWAIT_DELIVERY = 5,
    MC_INFO_NUM_STARTED = 6,
    MC_INFO_PAYLOAD_SIZE = 7,
    MC_INFO_IS_GRABBING = 8,
    MC_INFO_TLTYPE = 9,
    MC_INFO_BUF_ANNOUNCE_MIN = 10,
    MC_INFO_BUF_ALIGNMENT = 11,
};

class MessageChannel : public IMessageChannel, public BaseModule {
public:
    MessageChannel();
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;
    // Releases a registered event (after ending its waits) and every buffer
    // still announced.
    ~MessageChannel() override;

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

    int32_t Open(IHALGvmc* pHALGvmc, bool multicast) override;
    int32_t Close() override;
    int32_t AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, void** phBuffer) override;
    // Only a buffer announced on this channel that is in no queue (and not
    // being filled) is queued.
    int32_t QueueBuffer(void* hBuffer) override;
    // Only a buffer in no queue, not being filled and not handed out by
    // WaitOnNewBuffer without being queued again is revoked.
    int32_t RevokeBuffer(void* hBuffer, void** ppPrivate) override;
    int32_t GetBufferID(uint32_t iIndex, void** phBuffer) override;
    int32_t GetBufferInfo(void* hBuffer, int32_t iInfoCmd, int32_t* piType, void* pBuffer,
                          size_t* piSize) override;
    int32_t StartListening() override;
    int32_t StopListening() override;
    // Not listening: empties both queues, the buffers stay announced.
    // Listening: discards the packets awaiting delivery and gives their
    // buffers back to the input queue, so that receiving goes on.
    int32_t Flush() override;
    bool IsOpen() const override;
    int32_t GetInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize) const override;

    // Takes the oldest filled buffer; iTimeout in milliseconds, GENTL_INFINITE
    // waits without limit, other values of 2^63 or more are refused.
    virtual int32_t WaitOnNewBuffer(void** phBuffer, uint64_t iTimeout);
    // Ends one wait; without a waiter the next wait that finds nothing ends.
    virtual int32_t KillWaitForNewBuffer();

    // Drops a kill request that no wait consumed.
    void CancelKillRequest();
    uint64_t NumAwaitingDelivery() const;

protected:
    // Grab-thread side. Blocks until the input queue has a buffer
    // (interruptible) and takes its head.
    MCBuffer* TakeInputHead(void*& handle);
    void ReturnToInputHead(void* handle, MCBuffer* buffer);
    void AppendToOutput(void* handle, MCBuffer* buffer);

    // The buffer behind a handle announced on this channel, or null.
    MCBuffer* AnnouncedBuffer(void* handle) const;
    void ReleaseEvent();
    void ReleaseAllBuffers();

    std::vector<GenTLHandle*> m_announcedBuffers;
    std::deque<GenTLHandle*> m_inputQueue;
    std::deque<GenTLHandle*> m_outputQueue;
    mutable std::recursive_mutex m_announcedMutex;
    mutable boost::mutex m_inputMutex;
    mutable std::mutex m_outputMutex;
    boost::condition_variable m_inputCondition;
    std::condition_variable m_outputCondition;
    RemoteDeviceEvent* m_pRemoteDeviceEvent = nullptr;
    void* m_hRemoteDeviceEvent = nullptr;
    uint64_t m_numDelivered = 0;
    uint64_t m_numUnderrun = 0;
    std::atomic<uint64_t> m_numStarted{0};
    uint64_t m_payloadSize = 0;
    std::atomic<bool> m_isGrabbing{false};
    uint64_t m_bufAnnounceMin = 0;
    uint64_t m_bufAlignment = 0;
    std::atomic<bool> m_killRequested{false};

private:
    int32_t RegisterRemoteDeviceEvent(void** phEvent);
    int32_t UnregisterRemoteDeviceEvent();
    int32_t WaitUntilDeliverable(std::unique_lock<std::mutex>& lock, uint64_t iTimeout);
    void FlushIntoInputQueue();
    void EmptyQueues();
};

} // namespace GenTL
