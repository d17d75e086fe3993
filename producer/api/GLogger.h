#pragma once
// The producer's logger for the GenTL module name: static entry points that
// build a JSON record and hand its text to the logging library.
#include "producer/api/ProducerLogging.h"

class GLogger final : public ProducerLogger<GLogger> {
public:
    GLogger() noexcept { Open(); }
    ~GLogger() override { Close(); }

private:
    friend class ProducerLogger<GLogger>;
    static constexpr producerlog::LoggerKeys kKeys {"GenTL", "gentl_out", "gentl"};
};

extern template class ProducerLogger<GLogger>;
