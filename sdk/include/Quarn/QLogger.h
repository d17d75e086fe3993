#pragma once
// The SDK's logger. Every part of the SDK logs through the static level
// functions; each builds one JSON record and sends it through the logging
// library. The one QLogger object, owned by the open system, reads
// "tavix_log.conf", listens for the records of the SDK and the producer and
// writes them to the console and to log files.
//
// The static functions may be called from any thread at any time; while no
// logger object is on, their records are dropped.
#include <nlohmann/json.hpp>

#include "tavixlog/TavixLog.h"

#include "Quarn/Export.h"

#include <cstdint>

namespace Quarn {
class IDevice;
}

class QUARN_API QLogger : public TavixLog::ILogFn, public TavixLog::IFilterFn, public TavixLog::IFilterOutFn {
public:
    // Never throws; a missing or faulty configuration leaves logging off.
    QLogger();

    // Queues a received record for the running sinks.
    void OnLog(const char* text) override;
    // Stops listening, releases the logging object, then writes out and stops the sinks.
    ~QLogger() override;
    // Accepts every received record.
    bool OnFilter(const char* text) override;
    // Lets a record out when its level is at most the configured threshold.
    bool OnFilterOut(const char* text) override;

    // Level functions: a record with an empty user id, or with the given user
    // id (a camera serial number). A null text raises std::logic_error.
    static void Fatal(const char* message);
    static void Fatal(const char* userid, const char* message);
    static void Error(const char* message);
    static void Error(const char* userid, const char* message);
    static void Warn(const char* message);
    static void Warn(const char* userid, const char* message);
    static void Info(const char* message);
    static void Info(const char* userid, const char* message);
    static void Debug(const char* message);
    static void Debug(const char* userid, const char* message);
    static void Verbose(const char* message);
    static void Verbose(const char* userid, const char* message);

    // Device forms: the user id is the serial number that the device's
    // transport-layer node map shows ("DeviceSerialNumber"), or empty when the
    // device is null or the number cannot be read; that read never fails the call.
    static void Fatal(Quarn::IDevice* device, const char* message);
    static void Error(Quarn::IDevice* device, const char* message);
    static void Warn(Quarn::IDevice* device, const char* message);
    static void Info(Quarn::IDevice* device, const char* message);
    static void Debug(Quarn::IDevice* device, const char* message);
    static void Verbose(Quarn::IDevice* device, const char* message);

    // Sets "module" to "Quarn" and "timestamp" to now, then sends the record.
    static void Log(nlohmann::json record);
    // Sends the record unchanged; false when logging is off.
    static bool SendLog(nlohmann::json record);

private:
    uint16_t m_inPort = 0;
    uint16_t m_outPort = 0;
    int32_t m_threshold = 400;
};
