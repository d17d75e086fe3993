#pragma once
// The settings file TavixGentl.cfg: GVCP retry count and acknowledge timeout.
#include <cstdint>
#include <istream>

namespace GenTL {

struct GvcpSettings {
    uint64_t retries = 3;
    int32_t timeoutMs = 200;
    bool timeoutOverride = false;
};

constexpr const char* kGvcpSettingsFileName = "TavixGentl.cfg";
constexpr uint64_t kMaxGvcpRetries = 100;
constexpr int32_t kMaxGvcpTimeoutMs = 10000;

// Applies every line of the stream in order; rejected values are logged and
// leave the previous value in place.
void ReadGvcpSettings(std::istream& input, GvcpSettings& settings);
// Reads the file from the current working directory when it exists. A file
// that is not regular, is larger than regularfile::kConfigLimit or cannot be
// read is logged as a warning and leaves the defaults.
void ReadGvcpSettingsFile(GvcpSettings& settings);

} // namespace GenTL
