/*
 * Reads overrides for the GVCP retry count and timeout from whitespace-separated lines of key and
 * value. The file is loaded whole, then each line goes to the Apply function of its key, which
 * parses, bounds and stores the value. Unknown keys and blank lines are passed over, and a later
 * valid line replaces an earlier one.
 */
#include "producer/gvcp/GvcpSettings.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/RegularFile.h"
#include "common/localization.h"
#include "producer/api/HLogger.h"

namespace GenTL {

namespace {

std::string Lower(std::string text)
{
    // The parameter is unsigned char because tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void LogRejected(const char* templateText, const std::string& detail)
{
    HLogger::Error(loc::al(templateText, {detail.c_str()}).c_str());
}

void ApplyRetries(const std::string& value, GvcpSettings& settings)
{
    try {
        // A key without a value arrives as an empty text, for which stol throws; the previous
        // count then stays.
        const long parsed = std::stol(value);
        const uint64_t count = static_cast<uint64_t>(parsed);
        settings.retries = std::min(count, kMaxGvcpRetries);
    } catch (const std::exception& e) {
        LogRejected("GenTL::HALGev Failed to override gvcp numRetries count: {0}", e.what());
    }
}

void ApplyTimeout(const std::string& value, GvcpSettings& settings)
{
    int parsed = 0;
    try {
        parsed = std::stoi(value);
    } catch (const std::exception& e) {
        LogRejected("GenTL::HALGev Failed to override gvcp timeout: {0}", e.what());
        return;
    }
    if (parsed <= 0) {
        LogRejected("GenTL::HALGev Failed to override gvcp timeout: invalid value specified: {0}", value);
        return;
    }
    // A value of 15000 is cut to 10000, while 0 and negative values were refused above.
    settings.timeoutMs = std::min(parsed, kMaxGvcpTimeoutMs);
    // Set only for an accepted value; from then on HALGev::SetDeviceTimeout leaves the socket's
    // timeout alone.
    settings.timeoutOverride = true;
}

} // namespace

void ReadGvcpSettings(std::istream& input, GvcpSettings& settings)
{
    std::string line;
    while (std::getline(input, line)) {
        // The key ends at white space, so "GVCP.Timeout 500" is recognised, but "gvcp.timeout=500"
        // is one unknown word and has no effect.
        std::istringstream words(line);
        std::string key;
        std::string value;
        if (!(words >> key))
            continue;
        words >> value;
        key = Lower(key);
        if (key == "gvcp.maxretries")
            ApplyRetries(value, settings);
        else if (key == "gvcp.timeout")
            ApplyTimeout(value, settings);
    }
}

void ReadGvcpSettingsFile(GvcpSettings& settings)
{
    regularfile::Content file = regularfile::read(kGvcpSettingsFileName, regularfile::kConfigLimit);
    // Only a refused file ends here; in every other outcome the text is parsed, and an empty text
    // changes nothing.
    if (file.outcome == regularfile::Content::Outcome::Refused) {
        HLogger::Warn(loc::al("GenTL::HALGev {0} {1}: the default GVCP settings stay",
                              {kGvcpSettingsFileName, file.problem.c_str()})
                          .c_str());
        return;
    }
    std::istringstream text(std::move(file.text));
    ReadGvcpSettings(text, settings);
}

} // namespace GenTL
