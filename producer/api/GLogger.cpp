#include "producer/api/GLogger.h"

#include "producer/api/ProducerLogging.h"

namespace {

constexpr producerlog::LoggerKeys kKeys {"GenTL", "gentl_out", "gentl"};
LogChannel g_channel;

} // namespace

GLogger::GLogger()
{
    producerlog::open(g_channel, kKeys, *this, m_outPort, m_threshold);
}

GLogger::~GLogger()
{
    producerlog::close(g_channel, m_outPort);
}

bool GLogger::OnFilterOut(const char* text)
{
    return logrecord::withinThreshold(m_threshold, text);
}

void GLogger::Log(nlohmann::json record)
{
    logrecord::stamp(record, kKeys.module);
    SendLog(std::move(record));
}

bool GLogger::SendLog(nlohmann::json record)
{
    return producerlog::send(g_channel, record);
}

QUARN_PRODUCER_LOG_LEVEL(GLogger, Fatal, logrecord::kFatal)
QUARN_PRODUCER_LOG_LEVEL(GLogger, Error, logrecord::kError)
QUARN_PRODUCER_LOG_LEVEL(GLogger, Warn, logrecord::kWarn)
QUARN_PRODUCER_LOG_LEVEL(GLogger, Info, logrecord::kInfo)
QUARN_PRODUCER_LOG_LEVEL(GLogger, Debug, logrecord::kDebug)
QUARN_PRODUCER_LOG_LEVEL(GLogger, Verbose, logrecord::kVerbose)
