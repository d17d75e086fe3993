/*
 * Connects a logger to its channel: open applies the configured ports, level and filter, send
 * passes each record on as text, and close needs the output port that open stored.
 */
#include "producer/api/ProducerLogging.h"

namespace producerlog {

void open(LogChannel& channel, const LoggerKeys& keys, TavixLog::IFilterOutFn& filter,
          uint16_t& outPort, int32_t& threshold) noexcept
{
    // Set before anything can throw, so a failed configuration read still leaves a defined level.
    threshold = logrecord::kInfo;
    try {
        const nlohmann::json config = logrecord::readConfig();
        channel.open([&](TavixLog::ITavixLog& log) {
            outPort = logrecord::configPort(config, keys.outPortKey);
            threshold = logrecord::configLevel(config, keys.levelKey);
            log.OpenOutPort(outPort);
            log.AddDestinationPort(logrecord::configPort(config, "quarn_in"));
            log.AddDestinationPort(logrecord::configPort(config, "ox_in"));
            // Registered last, because the filter may run on another thread at once and reads the
            // threshold stored above.
            log.SetFilterOutFn(&filter);
        });
    } catch (...) {
        // A logger that cannot be set up stays off.
    }
}

void close(LogChannel& channel, uint16_t outPort)
{
    channel.close([outPort](TavixLog::ITavixLog& log) { log.CloseOutPort(outPort); });
}

bool send(LogChannel& channel, const nlohmann::json& record)
{
    return channel.send(logrecord::text(record));
}

} // namespace producerlog
