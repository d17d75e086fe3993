#pragma once
// The producer's logger for the HAL module name: static entry points that
// build a JSON record and hand its text to the logging library.
#include "producer/api/ProducerLogging.h"

class HLogger final : public ProducerLogger<HLogger> {
public:
    HLogger() noexcept { Open(); }
    ~HLogger() override { Close(); }

private:
    friend class ProducerLogger<HLogger>;
    static constexpr producerlog::LoggerKeys kKeys {"HAL", "hal_out", "hal"};
};

extern template class ProducerLogger<HLogger>;
