/*
 * Links the SDK's records to tavixlog and the records tavixlog delivers to the sinks. The
 * constructor reads the configuration and opens the channel; Log stamps a record and SendLog
 * passes its text to that channel, while received texts come in through OnLog and go on to
 * LogSinks::feed. The channel is shared by the whole file, which is why the static functions need
 * no logger object.
 */
#include "sdk/runtime/SdkLogger.h"

#include "common/LogChannel.h"
#include "common/LogRecord.h"
#include "sdk/runtime/LogSinks.h"

namespace {

const char* const kModule = "Quarn";
LogChannel g_channel;

} // namespace

namespace Quarn {

SdkLogger::SdkLogger()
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
                LogSinks::startConsole();
            if (logrecord::configFlag(config, "json"))
                LogSinks::startJsonFile();
            if (logrecord::configFlag(config, "file"))
                LogSinks::startTextFile();
        });
    } catch (...) {
        // Logging stays off; sinks started before the failure idle until the destructor.
    }
}

SdkLogger::~SdkLogger()
{
    // The channel closes before the sinks stop, because a stopped sink is no longer fed: in the
    // other order, records received in between would be missing from the outputs.
    g_channel.close([this](TavixLog::ITavixLog& log) {
        log.CloseInPort(m_inPort);
        log.CloseOutPort(m_outPort);
    });
    LogSinks::stopAll();
}

void SdkLogger::OnLog(const char* text)
{
    LogSinks::feed(text);
}

bool SdkLogger::OnFilter(const char*)
{
    // The threshold limits only what goes out, so records from other senders reach the sinks
    // whatever their level.
    return true;
}

bool SdkLogger::OnFilterOut(const char* text)
{
    return logrecord::withinThreshold(m_threshold, text);
}

void SdkLogger::Log(nlohmann::json record)
{
    logrecord::stamp(record, kModule);
    SendLog(std::move(record));
}

bool SdkLogger::SendLog(nlohmann::json record)
{
    return g_channel.send(logrecord::text(record));
}

} // namespace Quarn
