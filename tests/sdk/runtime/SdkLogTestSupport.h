#pragma once
// Shared by the SDK logger tests: the configuration text, standard output
// redirected to a file, and the log files a run leaves behind.
#include "common/LogTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace logtest {

struct SdkPorts {
    int quarnIn, oxIn, quarnOut, gentlOut, halOut;
    explicit SdkPorts(int suite)
        : quarnIn(basePort(suite)), oxIn(quarnIn + 1), quarnOut(quarnIn + 2), gentlOut(quarnIn + 3),
          halOut(quarnIn + 4)
    {
    }
};

inline std::string sdkConfig(const SdkPorts& p, const std::string& logging, int quarnLevel = 400,
                             int gentlLevel = 600, int halLevel = 600)
{
    return "{\"ports\": {\"quarn_in\": " + std::to_string(p.quarnIn) + ", \"ox_in\": " + std::to_string(p.oxIn) +
           ", \"quarn_out\": " + std::to_string(p.quarnOut) + ", \"gentl_out\": " + std::to_string(p.gentlOut) +
           ", \"hal_out\": " + std::to_string(p.halOut) + "},\n \"levels\": {\"quarn\": " +
           std::to_string(quarnLevel) + ", \"gentl\": " + std::to_string(gentlLevel) +
           ", \"hal\": " + std::to_string(halLevel) + "},\n \"logging\": {" + logging + "}}\n";
}

// "hh:mm:ss.mmm" of a record text's timestamp in UTC, worked out without the
// sinks' own formatting (the tests that use it run with TZ=UTC).
inline std::string utcClockOf(const std::string& text)
{
    const unsigned long long ms = std::stoull(timestampOf(text));
    const unsigned long long seconds = ms / 1000;
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02llu:%02llu:%02llu.%03llu", seconds / 3600 % 24, seconds / 60 % 60,
                  seconds % 60, ms % 1000);
    return clock;
}

// The text line of a record as the console and text-file sinks show it;
// `level` and `module` already padded to their fields.
inline std::string textLine(const std::string& text, const std::string& level, const std::string& module,
                            const std::string& rest)
{
    return "[ " + utcClockOf(text) + " ] :: [ " + level + " ] :: [ " + module + " ] ||>  " + rest + "\n";
}

// Sends standard output to a file while it lives.
class StdoutToFile {
public:
    explicit StdoutToFile(const std::string& name)
    {
        std::fflush(stdout);
        m_saved = ::dup(1);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~StdoutToFile()
    {
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
    }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;

private:
    int m_saved;
};

// Log files in the working directory whose names end with the suffix, sorted.
inline std::vector<std::string> logFiles(const std::string& suffix)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (auto name = entry.path().filename().string();
            name.rfind("quarn_", 0) == 0 && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace logtest
