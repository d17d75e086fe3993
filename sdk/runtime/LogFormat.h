#pragma once
// The text forms of the log sinks: one console or text-file line per record,
// and the names of the log files.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

namespace Quarn {

// "FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "VERBOSE"; "NOLOG" for any other number.
const char* levelName(int64_t level);

// "[ hh:mm:ss.mmm ] :: [ ...INFO ] :: [ ....Quarn ] ||>  (userid) message" and a
// line feed, in the process's local time. Empty when the text is no record
// that can be shown (no JSON object, a "timestamp" that is not decimal
// digits, a "level" that is no number, a missing or non-text "userid",
// "message" or "module", a time that cannot be converted).
std::optional<std::string> simpleFormat(const std::string& recordText);

// "quarn_" + local time as yyyymmddhhmmss + suffix; with a copy number n > 0,
// "_n" stands before the suffix.
std::string fileName(std::time_t when, const char* suffix, int copy = 0);

// Creates a new log file in the working directory, named for the time; a name
// that is already taken gets the next free copy number, so an earlier log file
// is never overwritten. Null when no file can be created.
std::FILE* createLogFile(std::time_t when, const char* suffix);

} // namespace Quarn
