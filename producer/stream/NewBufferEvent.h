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


    int32_t GetDataInfo(const void* data, size_t dataSize, int32_t command, int32_t* type,
                        void* out, size_t* outSize) const override;
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, size_t* size) override;
    int32_t Flush() const override;
    int32_t Kill() const override;

protected:
    int32_t TakeRecord(void* buffer, size_t* size, uint64_t timeoutMs) override;
    void AbortWaits() override;

private:
    DataStream* m_pStream;
};

} // namespace GenTL
