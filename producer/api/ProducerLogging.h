#pragma once
// What the producer's two loggers share: set-up from tavix_log.conf, release,
// stamping and sending, and the outgoing level filter. Each logger keeps its
// own LogChannel; the two share no state.
#include "common/LogChannel.h"
#include "common/LogRecord.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace producerlog {

struct LoggerKeys {
    const char* module;      // "module" of every record
    const char* outPortKey;  // own output port in "ports"
    const char* levelKey;    // threshold in "levels"
};

// Reads the configuration and switches the channel on; on any failure the
// channel stays off and nothing is reported.
void open(LogChannel& channel, const LoggerKeys& keys, TavixLog::IFilterOutFn& filter,
          uint16_t& outPort, int32_t& threshold) noexcept;
void close(LogChannel& channel, uint16_t outPort);
bool send(LogChannel& channel, const nlohmann::json& record);

// Entry points never fail on a null text; it counts as empty.
inline const char* orEmpty(const char* text)
{
    return text == nullptr ? "" : text;
}

} // namespace producerlog

// The three entry points of one level: name-value calls one-text calls two-text.
#define QUARN_PRODUCER_LOG_LEVEL(Logger, Name, level)                                        \
    void Logger::Name(const char* userid, const char* message)                               \
    {                                                                                        \
        Log(logrecord::make(producerlog::orEmpty(userid), producerlog::orEmpty(message), level)); \
    }                                                                                        \
    void Logger::Name(const char* message) { Name("", message); }                            \
    void Logger::Name(const char* name, int value) { Name(logrecord::nameValue(name, value).c_str()); }
