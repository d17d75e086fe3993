#pragma once
// The data-stream module base: what every stream kind shares (device links,
// buffer state machine, registered events, STREAM_INFO values, the I/O context
// of the timer workers) and the answers that do not depend on the transport.
#include <atomic>
#include <cstdint>

#include <boost/asio/io_context.hpp>

#include "producer/api/BaseModule.h"
#include "producer/api/ModuleInterfaces.h"
#include "quarntl/GenTL.h"

namespace GenTL {

class Buffer;
class BufferStateMachine;
class IHALGvsp;

class DataStream : public IDataStream, public BaseModule {
public:
    // Throws std::logic_error (after recording the error) when a handle is null.
    DataStream(void* hDevice, void* hParentDevice);
    ~DataStream() override;
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;

    int32_t ReadPort(uint64_t address, void* buffer, size_t* size) override;
    int32_t WritePort(uint64_t address, const void* buffer, size_t* size) override;
    int32_t GetPortURL(char* url, size_t* size) const override;
    int32_t GetPortInfo(int32_t command, int32_t* type, void* buffer, size_t* size) override;
    int32_t RegisterEvent(int32_t eventType, void** phEvent) override;
    int32_t UnregisterEvent(int32_t eventType) override;
    int32_t GetNumPortURLs(uint32_t* count) override;
    int32_t GetPortURLInfo(uint32_t index, int32_t command, int32_t* type, void* buffer,
                           size_t* size) override;
    int32_t ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY* entries, size_t* count) override;
    int32_t WritePortStacked(S_PORT_REGISTER_STACK_ENTRY* entries, size_t* count) override;

    int32_t Open(IHALGvsp* pHALGvsp) override;
    int32_t Close() override;
    int32_t AnnounceBuffer(void* pBuffer, size_t size, void* pPrivate, void** phBuffer) override;
    int32_t AllocAndAnnounceBuffer(size_t size, void* pPrivate, void** phBuffer) override;
    int32_t QueueBuffer(void* hBuffer) override;
    int32_t RevokeBuffer(void* hBuffer, void** ppBuffer, void** ppPrivate) override;
    int32_t FlushQueue(int32_t kind) override;
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, size_t* size) const override;
    int32_t GetBufferID(uint32_t index, void** phBuffer) const override;
    int32_t GetBufferInfo(void* hBuffer, int32_t command, int32_t* type, void* buffer,
                          size_t* size) const override;
    int32_t StartAcquisition(int32_t flags, uint64_t numToAcquire) override;
    int32_t StopAcquisition(int32_t flags) override;
    int32_t GetBufferChunkData(void* hBuffer, S_SINGLE_CHUNK_DATA* chunks, size_t* count) override;
    int32_t GetParentDev(void** phDevice) const override;
    bool IsOpen() const override;
    int32_t WaitForNextLeader(uint64_t timeoutMs) override;
    int32_t ResetWaitForNextLeader() override;
    int32_t SetupResendRetryParams(uint64_t windowFrameCount, double frameRate,
                                   const char* serialNumber, const char* firmwareVersion,
                                   int32_t width, int32_t height) override;

    virtual int32_t SetInfo(int32_t command, int32_t type, const void* buffer, size_t size);
    virtual int32_t WaitOnNewBuffer(void** phBuffer, uint64_t timeoutMs);
    virtual int32_t KillWaitForNewBuffer();
    virtual int32_t FlushQueue_ACQ_QUEUE_INPUT_TO_OUTPUT_();
    virtual int32_t FlushQueue_ACQ_QUEUE_OUTPUT_DISCARD_();
    virtual int32_t FlushQueue_ACQ_QUEUE_ALL_TO_INPUT_();
    virtual int32_t FlushQueue_ACQ_QUEUE_UNQUEUED_TO_INPUT_();
    virtual int32_t FlushQueue_ACQ_QUEUE_ALL_DISCARD_();
    // The trigger records of the event-camera stream (see NewEvsTriggerEvent);
    // the other stream kinds have none and refuse the wait and the kill.
    virtual int32_t WaitOnNewEvsTrigger(void* record, uint64_t timeoutMs);
    virtual int32_t KillWaitForNewEvsTrigger();
    // Ends every trigger wait running now (the trigger event is going away).
    virtual void AbortEvsTriggerWaits() {}
    // Ends every leader wait running now, and each later one at once, with
    // GC_ERR_ABORT (the stream is going away).
    virtual void AbortLeaderWaits() {}

    BufferStateMachine* GetBufferStateMachine() const { return m_pBufferStateMachine; }

protected:
    // Unregisters both event types if registered: wakes and waits out the
    // threads waiting on them, deletes the objects and frees their handles.
    void ReleaseEvents();
    int32_t AnswerBufferInfo(Buffer& buffer, int32_t command, int32_t* type, void* out,
                             size_t* size) const;

    void* m_hDevice = nullptr;
    void* m_hParentDevice = nullptr;
    BufferStateMachine* m_pBufferStateMachine = nullptr;
    IEvent* m_pNewBufferEvent = nullptr;
    void* m_hNewBufferEvent = nullptr;
    IEvent* m_pNewEvsTriggerEvent = nullptr;
    void* m_hNewEvsTriggerEvent = nullptr;
    // Shared with the receive threads.
    std::atomic<uint64_t> m_numDelivered{0};
    std::atomic<uint64_t> m_numUnderrun{0};
    std::atomic<uint64_t> m_numStarted{0};
    uint64_t m_payloadSize = 0;
    std::atomic<bool> m_isGrabbing{false};
    bool m_definesPayloadSize = false;
    uint64_t m_numChunksMax = 0;
    uint64_t m_bufAnnounceMin = 0;
    uint64_t m_bufAlignment = 0;
    std::atomic<int64_t> m_bufferHandlingMode{1};
    boost::asio::io_context m_ioContext;
};

// Deletes a device's stream once no consumer call is inside it: withdraws its
// handles, ends its leader waits and waits for the calls to leave first.
void DestroyStream(IDataStream* stream);

} // namespace GenTL
