#pragma once
// The SDK's logger object and its record functions. The one object, owned by
// the open system, reads "tavix_log.conf", binds the SDK's own logging object
// of tavixlog, lets out only records within its level threshold, and hands
// every record that arrives on the SDK's input port (its own and the
// producer's) to the sinks. QLogger's level functions build their records and
// send them through Log.
#include <nlohmann/json.hpp>

#include "tavixlog/TavixLog.h"

#include <cstdint>

namespace Quarn {

class SdkLogger : public TavixLog::ILogFn, public TavixLog::IFilterFn, public TavixLog::IFilterOutFn {
public:
    // Never throws; a missing or faulty configuration leaves logging off.
    SdkLogger();
    SdkLogger(const SdkLogger&) = delete;
    SdkLogger& operator=(const SdkLogger&) = delete;

    // Queues a received record for the running sinks.
    void OnLog(const char* text) override;
    // Stops listening, releases the logging object, then writes out and stops the sinks.
    ~SdkLogger() override;
    // Accepts every received record.
    bool OnFilter(const char* text) override;
    // Lets a record out when its level is at most the configured threshold.
    bool OnFilterOut(const char* text) override;

    // Sets "module" to "Quarn" and "timestamp" to now, then sends the record.
    // Callable at any time, with or without a logger object.
    static void Log(nlohmann::json record);
    // Sends the record unchanged; false when logging is off.
    static bool SendLog(nlohmann::json record);

private:
    uint16_t m_inPort = 0;
    uint16_t m_outPort = 0;
    int32_t m_threshold = 400;
};

} // namespace Quarn
