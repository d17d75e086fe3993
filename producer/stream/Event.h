#pragma once
// Common base of the producer's event objects: the five event-information
// values, the EVENT_INFO answers over them, "not implemented" answers for the
// port operations, and GetData's argument checks with the bookkeeping of the
// calls waiting inside it, so that an event can be deleted safely.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "producer/api/BaseModule.h"
#include "producer/api/ModuleInterfaces.h"
#include "quarntl/GenTL.h"

namespace GenTL {

class Event : public IEvent, public BaseModule {
public:
    Event(int32_t eventType, uint64_t eventSizeMax, uint64_t infoDataSizeMax);
    ~Event() override = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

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

    // A null size fails, a null buffer asks for the record size, a size below
    // it fails; otherwise TakeRecord delivers one record.
    int32_t GetData(void* buffer, size_t* size, uint64_t timeoutMs) override;
    int32_t GetDataInfo(const void* data, size_t dataSize, int32_t command, int32_t* type,
                        void* out, size_t* outSize) const override;
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, size_t* size) override;
    int32_t Flush() const override;
    int32_t Kill() const override;

    // Ends every wait in GetData and returns when none is left; later
    // GetData calls fail at once. Called before the event is deleted.
    void EndWaits();
    // How many GetData calls are inside the event now.
    int ActiveWaits();

protected:
    // Waits for one record and copies it out (buffer and size checked).
    virtual int32_t TakeRecord(void* buffer, size_t* size, uint64_t timeoutMs);
    // Ends the waits running inside TakeRecord now.
    virtual void AbortWaits() {}

    int32_t m_eventType;
    std::atomic<uint64_t> m_numInQueue{0};
    std::atomic<uint64_t> m_numFired{0};
    uint64_t m_eventSizeMax;
    uint64_t m_infoDataSizeMax;

private:
    std::mutex m_waitMutex;
    std::condition_variable m_waitsDone;
    int m_activeWaits = 0;
    bool m_ending = false;
};

} // namespace GenTL
