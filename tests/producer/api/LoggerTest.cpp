/*
 * Checks the two loggers through real configuration files and records caught on a local port. A
 * test writes tavix_log.conf into a working directory of its own, creates the loggers, which read
 * the file as they are constructed, logs through static functions and compares what a Capture
 * received on the quarn_in port. The static functions work on whichever loggers exist at that
 * moment, so creating and destroying them switches logging on and off. Loggers and directory are
 * torn down in that order.
 */
#include "producer/api/GLogger.h"
#include "producer/api/HLogger.h"

#include "common/LogTestSupport.h"
#include "common/RegularFile.h"
#include "sdk/DeadlockWatchdog.h"
#include "support/HostileFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using logtest::Capture;
using logtest::timestampOf;

// The tests use four ports in a row from here: +0 quarn_in, +1 ox_in, +2 gentl_out and +3 hal_out.
// Records of both loggers arrive at the first.
int basePort()
{
    return logtest::basePort(1);
}
int quarnIn() { return basePort(); }
int oxIn() { return basePort() + 1; }

// Takes the inside of the two objects as raw text, so a test can leave out a key or give it a
// value of the wrong kind.
std::string config(const std::string& ports, const std::string& levels)
{
    return "{\n  \"ports\": {" + ports + "},\n  \"levels\": {" + levels + "}\n}\n";
}

std::string standardPorts()
{
    return "\"gentl_out\": " + std::to_string(basePort() + 2) + ", \"hal_out\": " + std::to_string(basePort() + 3) +
           ", \"quarn_in\": " + std::to_string(quarnIn()) + ", \"ox_in\": " + std::to_string(oxIn());
}

// Each test runs in a fresh working directory that may hold tavix_log.conf.
class LoggerTest : public testing::Test {
protected:
    void SetUp() override { m_dir = std::make_unique<logtest::ScopedWorkDir>(); }
    // The loggers go before the directory they were configured from. The body may run more than
    // once per test, since resetting an empty pointer does nothing.
    void TearDown() override
    {
        destroyLoggers();
        m_dir.reset();
    }
    void writeConfig(const std::string& text) { logtest::writeFile("tavix_log.conf", text); }
    // The configuration must have been written before this call; a file written later has no
    // effect on loggers that exist already.
    void createLoggers()
    {
        m_g = std::make_unique<GLogger>();
        m_h = std::make_unique<HLogger>();
    }
    void destroyLoggers()
    {
        m_g.reset();
        m_h.reset();
    }
    // Finds out whether the logger is on by sending a record of level 100, the most severe in use.
    // When it is on, the probe itself arrives at the capture, so tests that count records must
    // allow for it.
    static bool gOn() { return GLogger::SendLog({{"level", 100}, {"message", "probe"}}); }
    static bool hOn() { return HLogger::SendLog({{"level", 100}, {"message", "probe"}}); }

    std::unique_ptr<GLogger> m_g;
    std::unique_ptr<HLogger> m_h;

private:
    std::unique_ptr<logtest::ScopedWorkDir> m_dir;
};

long long nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST_F(LoggerTest, RecordTextIsExact)
{
    // Both thresholds are 600, the level of Verbose, so that no record is held back.
    writeConfig(config(standardPorts(), "\"gentl\": 600, \"hal\": 600"));
    createLoggers();
    Capture capture(quarnIn());

    const long long before = nowMs();
    GLogger::Error("cam \"7\"", "a\\b \"q\"\nline\ttab\r\b\f\x01\x1f \xC3\xA9 \x7f");
    HLogger::Warn("plain");
    GLogger::Info("count", -42);
    HLogger::Verbose("max", INT_MAX);
    const long long after = nowMs();

    const std::vector<std::string> texts = capture.texts();
    ASSERT_EQ(texts.size(), 4u);
    // The members stand in alphabetical order. The timestamp cannot be foreseen, so it is taken
    // from the record itself and checked separately below.
    const std::vector<std::string> expected = {
        "{\"level\":200,\"message\":\"a\\\\b \\\"q\\\"\\nline\\ttab\\r\\b\\f\\u0001\\u001f \xC3\xA9 \x7f\","
        "\"module\":\"GenTL\",\"timestamp\":\"" + timestampOf(texts[0]) + "\",\"userid\":\"cam \\\"7\\\"\"}",
        "{\"level\":300,\"message\":\"plain\",\"module\":\"HAL\",\"timestamp\":\"" + timestampOf(texts[1]) +
            "\",\"userid\":\"\"}",
        "{\"level\":400,\"message\":\"count: -42\",\"module\":\"GenTL\",\"timestamp\":\"" + timestampOf(texts[2]) +
            "\",\"userid\":\"\"}",
        "{\"level\":600,\"message\":\"max: 2147483647\",\"module\":\"HAL\",\"timestamp\":\"" +
            timestampOf(texts[3]) + "\",\"userid\":\"\"}",
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i], expected[i]);
        const std::string stamp = timestampOf(texts[i]);
        ASSERT_FALSE(stamp.empty());
        // The timestamp is a decimal text in milliseconds without leading zeros, and must lie
        // between the clock readings taken around the calls.
        EXPECT_NE(stamp[0], '0');
        EXPECT_GE(std::stoll(stamp), before);
        EXPECT_LE(std::stoll(stamp), after);
    }
}

TEST_F(LoggerTest, EntryPointsCarryTheirLevels)
{
    writeConfig(config(standardPorts(), "\"gentl\": 600, \"hal\": 600"));
    createLoggers();
    Capture capture(quarnIn());

    using Form = std::function<void()>;
    // Mixes the three argument forms, message alone, user with message, and name with number, over
    // the six levels of both loggers.
    const std::vector<std::pair<Form, int>> forms = {
        {[] { GLogger::Fatal("m"); }, 100},   {[] { GLogger::Error("u", "m"); }, 200},
        {[] { GLogger::Warn("n", 1); }, 300}, {[] { GLogger::Info("m"); }, 400},
        {[] { GLogger::Debug("u", "m"); }, 500}, {[] { GLogger::Verbose("n", 2); }, 600},
        {[] { HLogger::Fatal("u", "m"); }, 100}, {[] { HLogger::Error("n", 3); }, 200},
        {[] { HLogger::Warn("m"); }, 300},    {[] { HLogger::Info("u", "m"); }, 400},
        {[] { HLogger::Debug("n", 4); }, 500}, {[] { HLogger::Verbose("m"); }, 600},
    };
    for (const auto& [form, level] : forms)
        form();
    const std::vector<std::string> texts = capture.texts();
    ASSERT_EQ(texts.size(), forms.size());
    // A search that may match at position 0 alone is a test for the prefix. The comma belongs to
    // it, so that 100 does not match a longer number.
    for (size_t i = 0; i < forms.size(); ++i)
        EXPECT_EQ(texts[i].rfind("{\"level\":" + std::to_string(forms[i].second) + ",", 0), 0u) << texts[i];
}

// A record passes when its level number is not above the threshold, so a threshold below 100
// silences the logger. The row 399.9 holds back level 400, which shows that the value is not
// rounded up.
TEST_F(LoggerTest, ThresholdHoldsBackLessSevereRecords)
{
    struct Case {
        const char* threshold;
        std::vector<int> passing;
    };
    const std::vector<Case> cases = {
        {"400", {100, 200, 300, 400}},
        {"600", {100, 200, 300, 400, 500, 600}},
        {"0", {}},
        {"-5", {}},
        {"399.9", {100, 200, 300}},
        {"4294967696", {100, 200, 300, 400}},  // low 32 bits: 400
    };
    Capture capture(quarnIn());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        writeConfig(config(standardPorts(), std::string("\"gentl\": ") + c.threshold + ", \"hal\": 0"));
        createLoggers();
        // One capture serves all rows, so the count taken here separates this row's records from
        // those of earlier rows.
        const size_t before = capture.texts().size();
        GLogger::Fatal("x");
        GLogger::Error("x");
        GLogger::Warn("x");
        GLogger::Info("x");
        GLogger::Debug("x");
        GLogger::Verbose("x");
        HLogger::Fatal("never: hal threshold 0");
        destroyLoggers();
        const std::vector<std::string> texts = capture.texts();
        std::vector<int> levels;
        // The text {"level": in front of the number has 9 characters, and stoi stops at the comma
        // behind it.
        for (size_t i = before; i < texts.size(); ++i)
            levels.push_back(std::stoi(texts[i].substr(9)));
        EXPECT_EQ(levels, c.passing);
    }
}

// True means that the record may go out. Text that is not JSON, a level that is a string and a
// null pointer are all refused instead of failing.
TEST_F(LoggerTest, FilterAnswersForOtherTexts)
{
    writeConfig(config(standardPorts(), "\"gentl\": 400, \"hal\": 400"));
    createLoggers();
    EXPECT_TRUE(m_g->OnFilterOut("{\"level\":400}"));
    EXPECT_FALSE(m_g->OnFilterOut("{\"level\":401}"));
    EXPECT_FALSE(m_g->OnFilterOut("not json"));
    EXPECT_FALSE(m_g->OnFilterOut("{\"level\":\"100\"}"));
    EXPECT_FALSE(m_g->OnFilterOut(nullptr));
}

// Each configuration in its own directory: which loggers end up on, and
// where GLogger's records arrive.
TEST_F(LoggerTest, ConfigurationVariants)
{
    const std::string q = std::to_string(quarnIn());
    const std::string out = "\"gentl_out\": 1, \"hal_out\": 2, ";
    const std::string levels = "\"gentl\": 600, \"hal\": 600";
    struct Case {
        const char* name;
        std::string text;  // empty: no file at all
        bool gOn;
        bool hOn;
    };
    // Each logger needs its own out port and level, while quarn_in and ox_in are needed by both: a
    // missing hal_out turns off HLogger alone, a missing ox_in turns off both. Numbers are
    // converted loosely: a port with .75 loses the fraction, and one that is 65536 too high comes
    // out as the same port in 16 bits.
    const std::vector<Case> cases = {
        {"missing file", "", false, false},
        {"malformed", "{\"ports\": {", false, false},
        {"empty file", "\n", false, false},
        {"top level array", "[1, 2]", false, false},
        {"without hal_out", config("\"gentl_out\": 1, \"quarn_in\": " + q + ", \"ox_in\": 9", levels), true, false},
        {"without levels", "{\"ports\": {" + out + "\"quarn_in\": " + q + ", \"ox_in\": 9}}", false, false},
        {"without ox_in", config(out + "\"quarn_in\": " + q, levels), false, false},
        {"string port", config(out + "\"quarn_in\": \"" + q + "\", \"ox_in\": 9", levels), false, false},
        {"boolean level", config(out + "\"quarn_in\": " + q + ", \"ox_in\": 9", "\"gentl\": true, \"hal\": 600"),
         false, true},
        {"null port", config("\"gentl_out\": null, \"hal_out\": 2, \"quarn_in\": " + q + ", \"ox_in\": 9", levels),
         false, true},
        {"fractional port", config(out + "\"quarn_in\": " + q + ".75, \"ox_in\": 9", levels), true, true},
        {"out-of-range port", config(out + "\"quarn_in\": " + std::to_string(quarnIn() + 65536) + ", \"ox_in\": 9",
                                     levels), true, true},
        {"lines joined", "{\"ports\":\r\n{" + out + "\"quarn_in\":\n" + q + ",\"ox_in\":9},\n\"levels\":{" + levels +
                             "}}",
         true, true},
        {"other keys ignored", config(out + "\"quarn_in\": " + q + ", \"ox_in\": 9, \"quarn_out\": \"x\"",
                                      levels + ", \"quarn\": []"),
         true, true},
    };
    Capture capture(quarnIn());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets a fresh directory, so the file of the row before cannot be read in the
        // "missing file" case or any other.
        LoggerTest::TearDown();
        LoggerTest::SetUp();
        if (!c.text.empty())
            writeConfig(c.text);
        createLoggers();
        EXPECT_EQ(gOn(), c.gOn);
        EXPECT_EQ(hOn(), c.hOn);
        // Taken after the two probes, which may have arrived too; the difference below counts the
        // Fatal record alone.
        const size_t before = capture.texts().size();
        GLogger::Fatal("reaches quarn_in");
        EXPECT_EQ(capture.texts().size() - before, c.gOn ? 1u : 0u);
    }
}

// Logging without a logger is allowed before creation and after destruction, even with null texts,
// and sends nothing.
TEST_F(LoggerTest, AbsentLoggersDropRecordsQuietly)
{
    writeConfig(config(standardPorts(), "\"gentl\": 600, \"hal\": 600"));
    Capture capture(quarnIn());
    GLogger::Error("before", 1);
    EXPECT_FALSE(gOn());
    createLoggers();
    EXPECT_TRUE(gOn());
    destroyLoggers();
    HLogger::Error(nullptr, nullptr);
    GLogger::Warn(nullptr);
    EXPECT_FALSE(gOn());
    EXPECT_FALSE(hOn());
    EXPECT_EQ(capture.texts().size(), 1u);  // only the probe while on
}

TEST_F(LoggerTest, ConfigurationThatIsNotARegularFileOrTooLargeLeavesBothOff)
{
    // The same text is first shown to work from a regular file, so that the loggers staying off
    // later is due to the kind or size of the file and not to its contents.
    const std::string usable = config(standardPorts(), "\"gentl\": 600, \"hal\": 600");
    writeConfig(usable);
    createLoggers();
    ASSERT_TRUE(gOn() && hOn()) << "the text alone switches the loggers on";
    destroyLoggers();
    for (const auto& file : quarn::test::kHostileFiles) {
        SCOPED_TRACE(file.label);
        quarn::test::MakeHostileFile(file.kind, "tavix_log.conf", usable, regularfile::kConfigLimit);
        {
            // Reading a FIFO in the plain way could block for ever; the watchdog makes that a
            // failure.
            sdk_test::DeadlockWatchdog watchdog(std::string("reading ") + file.label, std::chrono::seconds(20));
            createLoggers();
        }
        EXPECT_FALSE(gOn());
        EXPECT_FALSE(hOn());
        destroyLoggers();
    }
}

// The static functions run on three threads while the loggers they use are created and destroyed
// 20 times. A record must be sent whole or dropped, and a destroyed logger must not be used.
TEST_F(LoggerTest, ThreadsLogWhileLoggersComeAndGo)
{
    writeConfig(config(standardPorts(), "\"gentl\": 600, \"hal\": 600"));
    Capture capture(quarnIn());
    std::atomic<bool> stop {false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&stop, t] {
            while (!stop) {
                GLogger::Info("thread", t);
                HLogger::Debug("thread", t);
            }
        });
    for (int round = 0; round < 20; ++round) {
        createLoggers();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        destroyLoggers();
    }
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    // A record that was cut or mixed with another would probably not start like this; the check
    // after it makes sure that some records did get through.
    for (const std::string& text : capture.texts())
        EXPECT_EQ(text.rfind("{\"level\":", 0), 0u);
    EXPECT_FALSE(capture.texts().empty());
}

} // namespace
