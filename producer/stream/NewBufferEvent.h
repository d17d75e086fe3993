#pragma once
// The new-buffer event of a data stream: GetData waits on the stream's output
// queue and hands the consumer the next filled buffer.
#include <condition_variable>
#include <mutex>

#include "producer/stream/Event.h"

namespace GenTL {

class DataStream;

class NewBufferEvent : public Event {
public:
    static constexpr size_t kRecordSize = 16;

    explicit NewBufferEvent(DataStream* stream);
    ~NewBufferEvent() override;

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

    int32_t GetData(void* buffer, size_t* size, uint64_t timeoutMs) override;
    int32_t GetDataInfo(const void* data, size_t dataSize, int32_t command, int32_t* type,
                        void* out, size_t* outSize) const override;
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, size_t* size) override;
    int32_t Flush() const override;
    int32_t Kill() const override;

    void EndWaits() override;

private:
    DataStream* m_pStream;
    std::mutex m_waitMutex;
    std::condition_variable m_waitsDone;
    int m_activeWaits = 0;
    bool m_ending = false;
};

} // namespace GenTL
