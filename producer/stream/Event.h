#pragma once
// Common base of the producer's event objects: the five event-information
// values, the EVENT_INFO answers over them and "not implemented" defaults.
#include <atomic>
#include <cstdint>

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

    int32_t GetData(void* buffer, size_t* size, uint64_t timeoutMs) override;
    int32_t GetDataInfo(const void* data, size_t dataSize, int32_t command, int32_t* type,
                        void* out, size_t* outSize) const override;
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, size_t* size) override;
    int32_t Flush() const override;
    int32_t Kill() const override;

    // Ends every wait in GetData and returns when none is left; later
    // GetData calls fail at once. Called before the event is deleted.
    virtual void EndWaits() {}

protected:
    int32_t m_eventType;
    std::atomic<uint64_t> m_numInQueue{0};
    std::atomic<uint64_t> m_numFired{0};
    uint64_t m_eventSizeMax;
    uint64_t m_infoDataSizeMax;
};

} // namespace GenTL
