#include "producer/stream/Event.h"

#include "producer/api/InfoUtility.h"
#include "producer/stream/StreamErrors.h"

namespace GenTL {

Event::Event(int32_t eventType, uint64_t eventSizeMax, uint64_t infoDataSizeMax)
    : m_eventType(eventType), m_eventSizeMax(eventSizeMax), m_infoDataSizeMax(infoDataSizeMax)
{
}

int32_t Event::GetData(void*, size_t*, uint64_t) { return STREAM_NOT_IMPLEMENTED(); }

int32_t Event::GetDataInfo(const void*, size_t, int32_t, int32_t*, void*, size_t*) const
{
    return STREAM_NOT_IMPLEMENTED();
}

int32_t Event::Flush() const { return STREAM_NOT_IMPLEMENTED(); }

int32_t Event::Kill() const { return STREAM_NOT_IMPLEMENTED(); }

int32_t Event::GetInfo(int32_t command, int32_t* type, void* buffer, size_t* size)
{
    InfoUtility info;
    switch (command) {
    case EVENT_EVENT_TYPE: return info.SetInfo(m_eventType, type, buffer, size, false);
    case EVENT_NUM_IN_QUEUE:
        return info.SetInfo(static_cast<uint64_t>(m_numInQueue), type, buffer, size, false);
    case EVENT_NUM_FIRED:
        return info.SetInfo(static_cast<uint64_t>(m_numFired), type, buffer, size, false);
    case EVENT_SIZE_MAX: return info.SetInfo(m_eventSizeMax, type, buffer, size, false);
    case EVENT_INFO_DATA_SIZE_MAX: return info.SetInfo(m_infoDataSizeMax, type, buffer, size, false);
    default:
        return GENTL_REPLACE(GC_ERR_INVALID_INDEX,
                             "iInfoCmd must be one of :\nGenTL::EVENT_EVENT_TYPE, "
                             "GenTL::EVENT_NUM_IN_QUEUE, GenTL::EVENT_NUM_FIRED, "
                             "\nGenTL::EVENT_SIZE_MAX, GenTL::EVENT_INFO_DATA_SIZE_MAX");
    }
}

} // namespace GenTL
