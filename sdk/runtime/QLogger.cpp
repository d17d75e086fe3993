#include "Quarn/QLogger.h"

#include "common/LogChannel.h"
#include "common/LogRecord.h"
#include "sdk/runtime/LogSinks.h"

namespace {

const char* const kModule = "Quarn";
LogChannel g_channel;

} // namespace

QLogger::QLogger()
{
    m_threshold = logrecord::kInfo;
    try {
        const nlohmann::json config = logrecord::readConfig();
        g_channel.open([&](TavixLog::ITavixLog& log) {
            m_inPort = logrecord::configPort(config, "quarn_in");
            m_outPort = logrecord::configPort(config, "quarn_out");
            m_threshold = logrecord::configLevel(config, "quarn");
            log.OpenOutPort(m_outPort);
            log.AddDestinationPort(m_inPort);
            log.AddDestinationPort(logrecord::configPort(config, "ox_in"));
            log.OpenInPort(m_inPort);
            log.SetLogFn(this);
            log.SetFilterFn(this);
            log.SetFilterOutFn(this);
            // Each flag is read only after the sink of the one before has started.
            if (logrecord::configFlag(config, "console"))
                Quarn::LogSinks::startConsole();
            if (logrecord::configFlag(config, "json"))
                Quarn::LogSinks::startJsonFile();
            if (logrecord::configFlag(config, "file"))
                Quarn::LogSinks::startTextFile();
        });
    } catch (...) {
        // Logging stays off; sinks started before the failure idle until the destructor.
    }
}

QLogger::~QLogger()
{
    g_channel.close([this](TavixLog::ITavixLog& log) {
        log.CloseInPort(m_inPort);
        log.CloseOutPort(m_outPort);
    });
    Quarn::LogSinks::stopAll();
}

void QLogger::OnLog(const char* text)
{
    Quarn::LogSinks::feed(text);
}

bool QLogger::OnFilter(const char*)
{
    return true;
}

bool QLogger::OnFilterOut(const char* text)
{
    return logrecord::withinThreshold(m_threshold, text);
}

void QLogger::Log(nlohmann::json record)
{
    logrecord::stamp(record, kModule);
    SendLog(std::move(record));
}

bool QLogger::SendLog(nlohmann::json record)
{
    return g_channel.send(logrecord::text(record));
}

void QLogger::Fatal(const char* userid, const char* message) { Log(logrecord::make(userid, message, logrecord::kFatal)); }
void QLogger::Error(const char* userid, const char* message) { Log(logrecord::make(userid, message, logrecord::kError)); }
void QLogger::Warn(const char* userid, const char* message) { Log(logrecord::make(userid, message, logrecord::kWarn)); }
void QLogger::Info(const char* userid, const char* message) { Log(logrecord::make(userid, message, logrecord::kInfo)); }
void QLogger::Debug(const char* userid, const char* message) { Log(logrecord::make(userid, message, logrecord::kDebug)); }
void QLogger::Verbose(const char* userid, const char* message) { Log(logrecord::make(userid, message, logrecord::kVerbose)); }

void QLogger::Fatal(const char* message) { Fatal("", message); }
void QLogger::Error(const char* message) { Error("", message); }
void QLogger::Warn(const char* message) { Warn("", message); }
void QLogger::Info(const char* message) { Info("", message); }
void QLogger::Debug(const char* message) { Debug("", message); }
void QLogger::Verbose(const char* message) { Verbose("", message); }
