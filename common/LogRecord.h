#pragma once
// The log record that every logger of both libraries builds, its one-line
// text, and the reading of "tavix_log.conf".
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace logrecord {

enum Level : int32_t {
    kFatal = 100,
    kError = 200,
    kWarn = 300,
    kInfo = 400,
    kDebug = 500,
    kVerbose = 600,
};

// {"userid", "message", "level"}; null texts raise std::logic_error.
nlohmann::json make(const char* userid, const char* message, int32_t level);
// name, ": " and the value in decimal.
std::string nameValue(const char* name, int value);
// Sets "module" and "timestamp" (milliseconds since the epoch, decimal text).
void stamp(nlohmann::json& record, const char* module);

// Compact text: members in ascending byte order of their keys, no whitespace,
// strings escaped as JSON requires and every other byte copied unchanged.
std::string text(const nlohmann::json& record);

// The "level" of a record text as a signed 32-bit number; empty when the text
// is no JSON object with a numeric "level".
std::optional<int32_t> levelOf(const char* recordText);
// The outgoing filter of every logger: true when the record's level is at
// most the threshold; a text without a numeric "level" is held back.
bool withinThreshold(int32_t threshold, const char* recordText);

// Reads "tavix_log.conf" from the working directory: its lines joined without
// their line feeds and parsed; null when there is no such file. A text that is
// no JSON raises nlohmann::json::parse_error; a file that is not regular, is
// larger than regularfile::kConfigLimit or cannot be read raises
// std::runtime_error.
nlohmann::json readConfig();
// "ports"/key as a port number (low 16 bits of the number cut toward zero).
uint16_t configPort(const nlohmann::json& config, const char* key);
// "levels"/key as a threshold (low 32 bits, signed).
int32_t configLevel(const nlohmann::json& config, const char* key);
// "logging"/key, which must be a boolean.
bool configFlag(const nlohmann::json& config, const char* key);
// Each config reader raises nlohmann::json::exception for a missing key or a
// value of another type.

} // namespace logrecord
