#include "producer/api/HLogger.h"

#include "producer/api/ProducerLogging.h"

namespace {

constexpr producerlog::LoggerKeys kKeys {"HAL", "hal_out", "hal"};
LogChannel g_channel;

} // namespace

HLogger::HLogger()
{
    producerlog::open(g_channel, kKeys, *this, m_outPort, m_threshold);
}

HLogger::~HLogger()
{
    producerlog::close(g_channel, m_outPort);
}

bool HLogger::OnFilterOut(const char* text)
{
    return logrecord::withinThreshold(m_threshold, text);
}

void HLogger::Log(nlohmann::json record)
{
    logrecord::stamp(record, kKeys.module);
    SendLog(std::move(record));
}

bool HLogger::SendLog(nlohmann::json record)
{
    return producerlog::send(g_channel, record);
}

QUARN_PRODUCER_LOG_LEVEL(HLogger, Fatal, logrecord::kFatal)
QUARN_PRODUCER_LOG_LEVEL(HLogger, Error, logrecord::kError)
QUARN_PRODUCER_LOG_LEVEL(HLogger, Warn, logrecord::kWarn)
QUARN_PRODUCER_LOG_LEVEL(HLogger, Info, logrecord::kInfo)
QUARN_PRODUCER_LOG_LEVEL(HLogger, Debug, logrecord::kDebug)
QUARN_PRODUCER_LOG_LEVEL(HLogger, Verbose, logrecord::kVerbose)
