/*
 * Turns JSON log records into single text lines and creates the files such lines can go to.
 * simpleFormat parses a record, checks every member it needs, and only then builds the line, so a
 * bad record yields an empty result and no partial text. createLogFile asks fileName for one
 * candidate after another until it can create a file that did not exist. Nothing is kept between
 * calls.
 */
#include "sdk/runtime/LogFormat.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace Quarn {

namespace {

using nlohmann::json;

struct LevelEntry {
    int64_t level;
    const char* name;
};

constexpr LevelEntry kLevelNames[] = {
    {100, "FATAL"}, {200, "ERROR"}, {300, "WARNING"}, {400, "INFO"}, {500, "DEBUG"}, {600, "VERBOSE"},
};

// Copy numbers tried before a file sink gives up on a name.
constexpr int kMaxCopies = 1000;

// Text that already fills the width is returned whole, never cut. That test also keeps the
// unsigned subtraction from wrapping round.
std::string padLeft(const std::string& text, size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), '.') + text;
}

std::optional<uint64_t> decimalMs(const std::string& text)
{
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars takes no sign or leading blank for an unsigned value and reports overflow in
    // `ec`. The test of `ptr` refuses trailing characters, as in "12a".
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<int64_t> levelNumber(const json& level)
{
    // Must come before the next test, because the library counts unsigned numbers as integers too,
    // and a huge one would turn negative in the conversion. Here -1 stands for "no such level" and
    // is shown as NOLOG.
    if (level.is_number_unsigned())
        return level.get<uint64_t>() > 600 ? -1 : static_cast<int64_t>(level.get<uint64_t>());
    if (level.is_number_integer())
        return level.get<int64_t>();
    if (level.is_number_float()) {
        // Cut toward zero; numbers beyond the table's range name no level.
        const double cut = std::trunc(level.get<double>());
        // The bound keeps the cast within int64_t. 400.9 is cut to 400 and shows as INFO.
        return std::fabs(cut) <= 1e6 ? static_cast<int64_t>(cut) : -1;
    }
    return std::nullopt;
}

// The pointer leads into `record`, so it is valid only while that object lives unchanged.
const std::string* textMember(const json& record, const char* key)
{
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

} // namespace

const char* levelName(int64_t level)
{
    for (const LevelEntry& entry : kLevelNames)
        if (entry.level == level)
            return entry.name;
    return "NOLOG";
}

std::optional<std::string> simpleFormat(const std::string& recordText)
{
    // With exceptions switched off, malformed text gives a discarded value, which is not an object
    // and so fails the next test.
    const json record = json::parse(recordText, nullptr, false);
    if (!record.is_object())
        return std::nullopt;
    const std::string* timestamp = textMember(record, "timestamp");
    const std::string* userid = textMember(record, "userid");
    const std::string* message = textMember(record, "message");
    const std::string* module = textMember(record, "module");
    auto levelIt = record.find("level");
    if (!timestamp || !userid || !message || !module || levelIt == record.end())
        return std::nullopt;
    const std::optional<uint64_t> ms = decimalMs(*timestamp);
    const std::optional<int64_t> level = levelNumber(*levelIt);
    if (!ms || !level)
        return std::nullopt;

    const std::time_t seconds = static_cast<std::time_t>(*ms / 1000);
    std::tm local {};
    // Comparing back catches seconds that do not fit time_t; localtime_r returns null when the
    // year cannot be represented.
    if (static_cast<uint64_t>(seconds) != *ms / 1000 || localtime_r(&seconds, &local) == nullptr)
        return std::nullopt;
    char clock[32];
    std::snprintf(clock, sizeof clock, "[ %02d:%02d:%02d.%03u ] :: [ ", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<unsigned>(*ms % 1000));

    std::string line = clock;
    line += padLeft(levelName(*level), 7);
    line += " ] :: [ ";
    // A module name longer than 9 characters stays whole and pushes the rest of the line to the
    // right.
    line += padLeft(*module, 9);
    line += " ] ||>  ";
    if (!userid->empty())
        line += "(" + *userid + ") ";
    line += *message;
    line += '\n';
    return line;
}

std::string fileName(std::time_t when, const char* suffix, int copy)
{
    std::tm local {};
    localtime_r(&when, &local);
    char stamp[64];
    // tm counts years from 1900 and months from 0. The stamp is only as fine as one second, so
    // files made within the same second need the copy number.
    std::snprintf(stamp, sizeof stamp, "%d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string name = std::string("quarn_") + stamp;
    if (copy > 0) {
        name += '_';
        name += std::to_string(copy);
    }
    return name + suffix;
}

std::FILE* createLogFile(std::time_t when, const char* suffix)
{
    for (int copy = 0; copy < kMaxCopies; ++copy) {
        const std::string name = fileName(when, suffix, copy);
        // O_EXCL makes the check for an existing name and the creation one step, so two processes
        // cannot both get the same file.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            // Only a taken name is worth another try; other errors, such as a missing permission,
            // end the search.
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        // On success the stream owns the descriptor, and closing the stream closes it. On failure
        // it still belongs to this function and is closed below.
        if (std::FILE* file = ::fdopen(fd, "w"))
            return file;
        ::close(fd);
        return nullptr;
    }
    return nullptr;
}

} // namespace Quarn
