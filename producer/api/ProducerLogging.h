#pragma once
// The producer's logger design, shared by its two loggers: set-up from
// tavix_log.conf, release, the static entry points, stamping and sending, and
// the outgoing level filter. Each logger is its own instantiation and keeps
// its own LogChannel (library object and lock); the two share no state.
#include "common/LogChannel.h"
#include "common/LogRecord.h"
#include "tavixlog/TavixLog.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <utility>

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

// One producer logger; Logger is the final class that derives from it and
// names its module and configuration keys in Logger::kKeys. The logger's
// source file instantiates the template, so its channel lives there once.
//
// The logging library calls OnFilterOut from other threads as soon as the
// logger is registered, so the final class opens the channel in its own
// constructor and closes it in its own destructor: registration never
// overlaps with the object's construction or destruction.
template <class Logger>
class ProducerLogger : public TavixLog::IFilterOutFn {
public:
    bool OnFilterOut(const char* text) final;

    static void Fatal(const char* userid, const char* message);
    static void Fatal(const char* message);
    static void Fatal(const char* name, int value);
    static void Error(const char* userid, const char* message);
    static void Error(const char* message);
    static void Error(const char* name, int value);
    static void Warn(const char* userid, const char* message);
    static void Warn(const char* message);
    static void Warn(const char* name, int value);
    static void Info(const char* userid, const char* message);
    static void Info(const char* message);
    static void Info(const char* name, int value);
    static void Debug(const char* userid, const char* message);
    static void Debug(const char* message);
    static void Debug(const char* name, int value);
    static void Verbose(const char* userid, const char* message);
    static void Verbose(const char* message);
    static void Verbose(const char* name, int value);

    static void Log(nlohmann::json record);
    static bool SendLog(nlohmann::json record);

protected:
    ProducerLogger() = default;
    ~ProducerLogger() override = default;

    void Open() noexcept;
    void Close();

private:
    static LogChannel s_channel;

    uint16_t m_outPort = 0;
    int32_t m_threshold = 400;
};

template <class Logger>
LogChannel ProducerLogger<Logger>::s_channel;

template <class Logger>
void ProducerLogger<Logger>::Open() noexcept
{
    producerlog::open(s_channel, Logger::kKeys, *this, m_outPort, m_threshold);
}

template <class Logger>
void ProducerLogger<Logger>::Close()
{
    producerlog::close(s_channel, m_outPort);
}

template <class Logger>
bool ProducerLogger<Logger>::OnFilterOut(const char* text)
{
    return logrecord::withinThreshold(m_threshold, text);
}

template <class Logger>
void ProducerLogger<Logger>::Log(nlohmann::json record)
{
    logrecord::stamp(record, Logger::kKeys.module);
    SendLog(std::move(record));
}

template <class Logger>
bool ProducerLogger<Logger>::SendLog(nlohmann::json record)
{
    return producerlog::send(s_channel, record);
}

// The three entry points of one level: name-value calls one-text calls two-text.
#define QUARN_PRODUCER_LOG_LEVEL(Name, level)                                                     \
    template <class Logger>                                                                       \
    void ProducerLogger<Logger>::Name(const char* userid, const char* message)                    \
    {                                                                                             \
        Log(logrecord::make(producerlog::orEmpty(userid), producerlog::orEmpty(message), level)); \
    }                                                                                             \
    template <class Logger>                                                                       \
    void ProducerLogger<Logger>::Name(const char* message)                                        \
    {                                                                                             \
        Name("", message);                                                                        \
    }                                                                                             \
    template <class Logger>                                                                       \
    void ProducerLogger<Logger>::Name(const char* name, int value)                                \
    {                                                                                             \
        Name(logrecord::nameValue(name, value).c_str());                                          \
    }

QUARN_PRODUCER_LOG_LEVEL(Fatal, logrecord::kFatal)
QUARN_PRODUCER_LOG_LEVEL(Error, logrecord::kError)
QUARN_PRODUCER_LOG_LEVEL(Warn, logrecord::kWarn)
QUARN_PRODUCER_LOG_LEVEL(Info, logrecord::kInfo)
QUARN_PRODUCER_LOG_LEVEL(Debug, logrecord::kDebug)
QUARN_PRODUCER_LOG_LEVEL(Verbose, logrecord::kVerbose)

#undef QUARN_PRODUCER_LOG_LEVEL
