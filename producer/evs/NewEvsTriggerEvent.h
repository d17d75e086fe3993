#pragma once
// The trigger event of a data stream (EVENT_NEW_EVS_TRIGGER): GetData waits
// for the stream's next external-trigger record and copies its 24 bytes out;
// Kill ends one such wait. Every data stream accepts the registration; only
// the event-camera stream has trigger records, the others refuse the wait.
#include "producer/stream/Event.h"

namespace GenTL {

class DataStream;

class NewEvsTriggerEvent : public Event {
public:
    static constexpr size_t kRecordSize = 24;
    static constexpr int32_t kEventType = 1001;

    explicit NewEvsTriggerEvent(DataStream* stream);
    ~NewEvsTriggerEvent() override;


    int32_t Kill() const override;

protected:
    int32_t TakeRecord(void* buffer, size_t* size, uint64_t timeoutMs) override;
    void AbortWaits() override;

private:
    DataStream* m_pStream;
};

} // namespace GenTL
