/*
 * Builds log records as JSON objects, turns them into one-line text, filters such text by level
 * and reads the logging configuration. stamp adds members to a record that make built, so it has
 * to run before text for them to appear. The filter works on the finished text and parses it again
 * to find the level. Levels from records and thresholds from the configuration both pass through
 * toLevel, so they are compared after the same reduction to 32 bits. readConfig gives a JSON null
 * when there is no file, and the config readers raise on that null, so a caller tests for it
 * first.
 */
#include "common/LogRecord.h"

#include "common/RegularFile.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace logrecord {

namespace {

using nlohmann::json;

const char* const kConfigFile = "tavix_log.conf";

// Low `bits` bits of the number cut toward zero.
uint64_t lowBits(const json& number, int bits)
{
    if (!number.is_number())
        throw json::type_error::create(302, "log setting is not a number", &number);
    // Shifting a 64-bit value by 64 is undefined, so the full mask is a case of its own.
    const uint64_t mask = bits == 64 ? ~uint64_t {0} : (uint64_t {1} << bits) - 1;
    if (number.is_number_unsigned())
        return number.get<uint64_t>() & mask;
    if (number.is_number_integer())
        return static_cast<uint64_t>(number.get<int64_t>()) & mask;
    // A float: cut toward zero, then reduce modulo 2^bits without overflow.
    const double modulus = std::ldexp(1.0, bits);
    double reduced = std::fmod(std::trunc(number.get<double>()), modulus);
    // fmod keeps the sign of its first operand. With 16 bits, -1.5 is cut to -1 and becomes 65535,
    // the same result as the integer -1.
    if (reduced < 0)
        reduced += modulus;
    return static_cast<uint64_t>(reduced) & mask;
}

// Values past the signed range wrap: 4294967295 becomes -1.
int32_t toLevel(const json& number)
{
    return static_cast<int32_t>(static_cast<uint32_t>(lowBits(number, 32)));
}

void appendEscaped(std::string& out, const std::string& value)
{
    out += '"';
    for (char c : value) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Where char is signed, bytes of 0x80 and above are negative; without the cast they
            // would count as control characters and be escaped.
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void appendValue(std::string& out, const json& value)
{
    switch (value.type()) {
    case json::value_t::object: {
        // The JSON library keeps object members ordered by key bytes.
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first)
                out += ',';
            first = false;
            appendEscaped(out, key);
            out += ':';
            appendValue(out, member);
        }
        out += '}';
        break;
    }
    case json::value_t::array: {
        out += '[';
        for (size_t i = 0; i < value.size(); ++i) {
            if (i != 0)
                out += ',';
            appendValue(out, value[i]);
        }
        out += ']';
        break;
    }
    // Strings and keys bypass dump(), which by default throws on invalid UTF-8; here such bytes
    // pass through as they are.
    case json::value_t::string:
        appendEscaped(out, value.get_ref<const std::string&>());
        break;
    default:
        out += value.dump();  // numbers, booleans and null
    }
}

const json& section(const json& config, const char* name, const char* key)
{
    return config.at(name).at(key);
}

} // namespace

json make(const char* userid, const char* message, int32_t level)
{
    // Checked first because the JSON strings below are built from these pointers, which must not
    // be null.
    if (userid == nullptr || message == nullptr)
        throw std::logic_error("log record: null text");
    json record = json::object();
    record["userid"] = userid;
    record["message"] = message;
    record["level"] = level;
    return record;
}

std::string nameValue(const char* name, int value)
{
    return std::string(name == nullptr ? "" : name) + ": " + std::to_string(value);
}

void stamp(json& record, const char* module)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch());
    record["module"] = module;
    record["timestamp"] = std::to_string(sinceEpoch.count());
}

std::string text(const json& record)
{
    std::string out;
    appendValue(out, record);
    return out;
}

std::optional<int32_t> levelOf(const char* recordText)
{
    if (recordText == nullptr)
        return std::nullopt;
    // With exceptions turned off, malformed text gives a discarded value, which is no object and
    // so ends in the empty result below.
    const json record = json::parse(recordText, nullptr, false);
    if (!record.is_object())
        return std::nullopt;
    auto it = record.find("level");
    if (it == record.end() || !it->is_number())
        return std::nullopt;
    return toLevel(*it);
}

bool withinThreshold(int32_t threshold, const char* recordText)
{
    const std::optional<int32_t> level = levelOf(recordText);
    // A lower number is more severe: threshold 300 lets 200 and 300 through and holds back 400.
    return level.has_value() && threshold >= *level;
}

json readConfig()
{
    regularfile::Content file = regularfile::read(kConfigFile, regularfile::kConfigLimit);
    if (file.outcome == regularfile::Content::Outcome::Missing)
        return nullptr;
    if (file.outcome == regularfile::Content::Outcome::Refused)
        throw std::runtime_error(std::string(kConfigFile) + " " + file.problem);
    // JSON forbids a raw line feed inside a string, so removing them lets a string run over
    // several lines. An empty file still fails in the parse.
    std::erase(file.text, '\n');
    return json::parse(file.text);
}

uint16_t configPort(const json& config, const char* key)
{
    // A number beyond the port range wraps instead of raising: 70000 gives 4464.
    return static_cast<uint16_t>(lowBits(section(config, "ports", key), 16));
}

int32_t configLevel(const json& config, const char* key)
{
    return toLevel(section(config, "levels", key));
}

bool configFlag(const json& config, const char* key)
{
    return section(config, "logging", key).get<bool>();
}

} // namespace logrecord
