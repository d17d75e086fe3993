/*
 * Checks how JSON log records become console lines and how log files get their names. The record
 * helper builds the JSON text, and the tables pass such texts to simpleFormat, which gives either
 * a finished line or an empty optional. The file tests call fileName for the pure name and
 * createLogFile for a file on disk. The expected texts are spelled in UTC, so the suite sets the
 * zone before its tests run.
 */
#include "sdk/runtime/LogFormat.h"

#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Lines and file names in UTC, whatever the machine's zone.
class LogFormatTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The third argument replaces a TZ already set in the environment, and tzset makes the C
        // library take the new value up. Without both, the hour in the expected texts would depend
        // on the machine.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// 2026-12-16 20:30:05 UTC in milliseconds since the epoch.
const std::string kBase = "1797453005";

std::string record(const std::string& level, const std::string& ms, const std::string& module,
                   const std::string& userid, const std::string& message = "\"hello\"")
{
    // Level and message go in raw, so a caller passes a JSON number and a quoted JSON string. The
    // timestamp is a string joined from ten digits of seconds and three of milliseconds:
    // "1797453005" and "123" give "1797453005123", shown as 20:30:05.123.
    return "{\"level\":" + level + ",\"message\":" + message + ",\"module\":\"" + module + "\",\"timestamp\":\"" +
           kBase + ms + "\",\"userid\":\"" + userid + "\"}";
}

TEST_F(LogFormatTest, TextLines)
{
    struct Case {
        std::string text;
        std::string line;
    };
    // Levels are padded with dots to seven characters and modules to nine, while a longer module
    // name is kept whole. Level 500.9 shows as DEBUG, and 250 and -200, which match no named
    // level, show as NOLOG. A user id appears in brackets only when it is not empty.
    const std::vector<Case> cases = {
        {record("300", "123", "Quarn", ""), "[ 20:30:05.123 ] :: [ WARNING ] :: [ ....Quarn ] ||>  hello\n"},
        {record("400", "007", "HAL", ""), "[ 20:30:05.007 ] :: [ ...INFO ] :: [ ......HAL ] ||>  hello\n"},
        {record("250", "045", "GenTL", ""), "[ 20:30:05.045 ] :: [ ..NOLOG ] :: [ ....GenTL ] ||>  hello\n"},
        {record("100", "000", "Quarn", "21345678"),
         "[ 20:30:05.000 ] :: [ ..FATAL ] :: [ ....Quarn ] ||>  (21345678) hello\n"},
        {record("600", "999", "AModuleNameTooLong", ""),
         "[ 20:30:05.999 ] :: [ VERBOSE ] :: [ AModuleNameTooLong ] ||>  hello\n"},
        {record("500.9", "001", "Quarn", ""), "[ 20:30:05.001 ] :: [ ..DEBUG ] :: [ ....Quarn ] ||>  hello\n"},
        {record("-200", "001", "Quarn", ""), "[ 20:30:05.001 ] :: [ ..NOLOG ] :: [ ....Quarn ] ||>  hello\n"},
        {record("200", "500", "Quarn", "", "\"two\\nlines \\\"quoted\\\"\""),
         "[ 20:30:05.500 ] :: [ ..ERROR ] :: [ ....Quarn ] ||>  two\nlines \"quoted\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto line = Quarn::simpleFormat(c.text);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(*line, c.line);
    }
}

TEST_F(LogFormatTest, RecordsThatCannotBeShown)
{
    // After the three texts that are no JSON object, each record breaks one field: a timestamp
    // that is not all digits, empty, a number or too large, a level in quotes, a missing key, or a
    // module or user id that is no string.
    const std::vector<std::string> texts = {
        "",
        "not json",
        "[1,2]",
        "{\"level\":400,\"message\":\"m\",\"module\":\"Quarn\",\"timestamp\":\"12a\",\"userid\":\"\"}",
        "{\"level\":400,\"message\":\"m\",\"module\":\"Quarn\",\"timestamp\":\"-5\",\"userid\":\"\"}",
        "{\"level\":400,\"message\":\"m\",\"module\":\"Quarn\",\"timestamp\":\"\",\"userid\":\"\"}",
        "{\"level\":400,\"message\":\"m\",\"module\":\"Quarn\",\"timestamp\":123,\"userid\":\"\"}",
        "{\"level\":400,\"message\":\"m\",\"module\":\"Quarn\",\"timestamp\":\"99999999999999999999999\","
        "\"userid\":\"\"}",
        "{\"level\":\"400\",\"message\":\"m\",\"module\":\"Quarn\",\"timestamp\":\"1\",\"userid\":\"\"}",
        "{\"message\":\"m\",\"module\":\"Quarn\",\"timestamp\":\"1\",\"userid\":\"\"}",
        "{\"level\":400,\"module\":\"Quarn\",\"timestamp\":\"1\",\"userid\":\"\"}",
        "{\"level\":400,\"message\":\"m\",\"module\":7,\"timestamp\":\"1\",\"userid\":\"\"}",
        "{\"level\":400,\"message\":\"m\",\"module\":\"Quarn\",\"timestamp\":\"1\",\"userid\":null}",
    };
    for (const std::string& text : texts)
        EXPECT_FALSE(Quarn::simpleFormat(text).has_value()) << text;
}

TEST_F(LogFormatTest, FileNames)
{
    const std::time_t when = 1797453005;
    EXPECT_EQ(Quarn::fileName(when, ".log"), "quarn_20261216203005.log");
    EXPECT_EQ(Quarn::fileName(when, ".log.json", 2), "quarn_20261216203005_2.log.json");
    EXPECT_EQ(Quarn::fileName(0, ".log"), "quarn_19700101000000.log");
}

TEST_F(LogFormatTest, NewFileNeverOverwritesAnEarlierOne)
{
    logtest::ScopedWorkDir dir;
    const std::time_t when = 1797453005;
    // The same second is used three times, so the name alone would collide. The first file has no
    // suffix and the next two get _1 and _2, each keeping its own text.
    for (int i = 0; i < 3; ++i) {
        std::FILE* file = Quarn::createLogFile(when, ".log");
        ASSERT_NE(file, nullptr);
        std::fprintf(file, "run %d", i);
        std::fclose(file);
    }
    EXPECT_EQ(logtest::readFile("quarn_20261216203005.log"), "run 0");
    EXPECT_EQ(logtest::readFile("quarn_20261216203005_1.log"), "run 1");
    EXPECT_EQ(logtest::readFile("quarn_20261216203005_2.log"), "run 2");
}

} // namespace
