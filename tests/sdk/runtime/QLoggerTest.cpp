/*
 * Runs the SDK logger against real files, ports and a redirected standard output and compares what
 * comes out. A typical test writes a configuration into a fresh working directory, constructs an
 * SdkLogger, which reads it, and logs through the static QLogger calls. The capture on the second
 * destination port supplies the texts as they were sent, and expected file and console contents
 * are built from those, so the varying timestamps do no harm. Files are read once the logger is
 * destroyed, so that the sinks have finished.
 */
#include "Quarn/QLogger.h"
#include "sdk/runtime/SdkLogger.h"

#include "common/RegularFile.h"
#include "sdk/DeadlockWatchdog.h"
#include "sdk/runtime/SdkLogTestSupport.h"
#include "support/HostileFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using logtest::logFiles;
using logtest::readFile;

class QLoggerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void SetUp() override { m_dir = std::make_unique<logtest::ScopedWorkDir>(); }
    void TearDown() override { m_dir.reset(); }

    void configure(const std::string& logging, int level = 400)
    {
        logtest::writeFile("tavix_log.conf", logtest::sdkConfig(ports, logging, level));
    }
    // What the second destination port received: the exact texts that went out.
    std::vector<std::string> sent() { return m_oxIn.texts(); }

    // Declared before the capture, whose initializer reads oxIn from it.
    logtest::SdkPorts ports {2};

private:
    // Held by pointer so that a test can swap in a new directory by calling TearDown and SetUp
    // again, while the capture keeps listening.
    std::unique_ptr<logtest::ScopedWorkDir> m_dir;
    logtest::Capture m_oxIn {ports.oxIn};
};

const char* const kAllSinks = "\"console\": true, \"json\": true, \"file\": true";

TEST_F(QLoggerTest, EverySinkWritesEveryRecordThatPasses)
{
    // Under the default threshold 400, Info (400), Error (200) and Fatal (100) pass, while Debug
    // (500) and Verbose (600) are held back.
    configure(kAllSinks);
    {
        logtest::StdoutToFile console("stdout.txt");
        Quarn::SdkLogger logger;
        QLogger::Info("first");
        QLogger::Debug("held back");
        QLogger::Error("21345678", "second \"quoted\"");
        QLogger::Verbose("held back too");
        QLogger::Fatal("third");
    }
    const std::vector<std::string> texts = sent();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], "{\"level\":200,\"message\":\"second \\\"quoted\\\"\",\"module\":\"Quarn\",\"timestamp\":\"" +
                            logtest::timestampOf(texts[1]) + "\",\"userid\":\"21345678\"}");

    ASSERT_EQ(logFiles(".log.json").size(), 1u);
    ASSERT_EQ(logFiles(".log").size(), 1u);
    // Only the length is compared, because the digits depend on the clock: 6 characters of prefix,
    // 14 digits and 4 of suffix make 24.
    EXPECT_EQ(logFiles(".log")[0].size(), std::string("quarn_20261216203005.log").size());
    EXPECT_EQ(readFile(logFiles(".log.json")[0]),
              "[\n\t" + texts[0] + ",\n\t" + texts[1] + ",\n\t" + texts[2] + "\n]");
    const std::string lines = logtest::textLine(texts[0], "...INFO", "....Quarn", "first") +
                              logtest::textLine(texts[1], "..ERROR", "....Quarn", "(21345678) second \"quoted\"") +
                              logtest::textLine(texts[2], "..FATAL", "....Quarn", "third");
    EXPECT_EQ(readFile(logFiles(".log")[0]), lines);
    EXPECT_EQ(readFile("stdout.txt"), lines);
}

TEST_F(QLoggerTest, WithoutConfigurationNothingIsWritten)
{
    {
        logtest::StdoutToFile console("stdout.txt");
        Quarn::SdkLogger logger;
        QLogger::Fatal("dropped");
        EXPECT_FALSE(Quarn::SdkLogger::SendLog({{"level", 100}}));
    }
    // SendLog is static, so it can be called with no logger alive; it reports false then too.
    EXPECT_FALSE(Quarn::SdkLogger::SendLog({{"level", 100}}));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(logFiles(".log").empty());
    EXPECT_TRUE(logFiles(".log.json").empty());
    EXPECT_EQ(readFile("stdout.txt"), "");
}

TEST_F(QLoggerTest, ConfigurationThatIsNotARegularFileOrTooLargeLeavesLoggingOff)
{
    const std::string usable = logtest::sdkConfig(ports, "\"console\": false, \"json\": false, \"file\": false");
    const auto on = [] { return Quarn::SdkLogger::SendLog({{"level", 100}, {"message", "probe"}}); };
    logtest::writeFile("tavix_log.conf", usable);
    {
        // This baseline proves that the text is usable, so a refusal further down comes from the
        // kind or size of the file.
        Quarn::SdkLogger logger;
        ASSERT_TRUE(on()) << "the text alone switches logging on";
    }
    for (const auto& file : quarn::test::kHostileFiles) {
        SCOPED_TRACE(file.label);
        quarn::test::MakeHostileFile(file.kind, "tavix_log.conf", usable, regularfile::kConfigLimit);
        // Declared outside the watchdog's block: only the construction is timed, and the logger is
        // still alive when on() probes it.
        std::unique_ptr<Quarn::SdkLogger> logger;
        {
            sdk_test::DeadlockWatchdog watchdog(std::string("reading ") + file.label, std::chrono::seconds(20));
            logger = std::make_unique<Quarn::SdkLogger>();
        }
        EXPECT_FALSE(on());
    }
}

TEST_F(QLoggerTest, SinkFlagsDecideWhatRunsAndAMissingFlagSwitchesOff)
{
    struct Case {
        const char* logging;
        bool on;
        size_t jsonFiles, textFiles;
        bool printed;
    };
    // The first row sends with the three sinks off, so logging can be on without them. In the
    // second row two flags are absent, and in the third one is a string instead of a boolean:
    // SendLog reports false in both, although the third still leaves a JSON file.
    const std::vector<Case> cases = {
        {"\"console\": false, \"json\": false, \"file\": false", true, 0, 0, false},
        {"\"console\": true", false, 0, 0, false},
        {"\"console\": false, \"json\": true, \"file\": \"yes\"", false, 1, 0, false},
        {"\"console\": false, \"json\": false, \"file\": true", true, 0, 1, false},
        {"\"console\": true, \"json\": false, \"file\": false", true, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logging);
        // A new directory for each case keeps the files of the previous one out of the counts.
        TearDown();
        SetUp();
        configure(c.logging);
        {
            logtest::StdoutToFile console("stdout.txt");
            Quarn::SdkLogger logger;
            EXPECT_EQ(Quarn::SdkLogger::SendLog({{"level", 100}, {"message", "m"}, {"module", "Quarn"},
                                        {"timestamp", "1"}, {"userid", ""}}),
                      c.on);
        }
        EXPECT_EQ(logFiles(".log.json").size(), c.jsonFiles);
        EXPECT_EQ(logFiles(".log").size(), c.textFiles);
        EXPECT_EQ(readFile("stdout.txt").empty(), !c.printed);
    }
}

TEST_F(QLoggerTest, JsonFileWithoutRecords)
{
    configure("\"console\": false, \"json\": true, \"file\": false");
    { Quarn::SdkLogger logger; }
    ASSERT_EQ(logFiles(".log.json").size(), 1u);
    EXPECT_EQ(readFile(logFiles(".log.json")[0]), "[\n\n]");
}

TEST_F(QLoggerTest, LogSetsModuleAndTimestamp)
{
    configure("\"console\": false, \"json\": false, \"file\": false");
    Quarn::SdkLogger logger;
    // Log replaces the module and timestamp it is given, whereas SendLog passes the record on as
    // it stands, without adding a timestamp.
    Quarn::SdkLogger::Log({{"level", 300}, {"message", "m"}, {"userid", "u"}, {"module", "Fake"}, {"timestamp", "1"}});
    Quarn::SdkLogger::SendLog({{"level", 300}, {"module", "Kept"}});
    const std::vector<std::string> texts = sent();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("\"module\":\"Quarn\""), std::string::npos);
    EXPECT_GT(logtest::timestampOf(texts[0]).size(), 10u);
    EXPECT_EQ(texts[1], "{\"level\":300,\"module\":\"Kept\"}");
}

TEST_F(QLoggerTest, MalformedRecordsAreSkippedByTheTextSinks)
{
    configure(kAllSinks);
    {
        logtest::StdoutToFile console("stdout.txt");
        Quarn::SdkLogger logger;
        // A record without a numeric level is held back on the way out.
        Quarn::SdkLogger::SendLog({{"message", "no level"}});
        // The level is numeric and within 400, so this goes out and reaches the JSON file, but its
        // message is no string and the text sinks leave it out.
        Quarn::SdkLogger::SendLog({{"level", 400}, {"message", 5}});
        // Another process's garbage on the input port.
        TavixLog::ITavixLog* other = TavixLog::Init();
        // The SDK test ports end at quarnIn + 4, so this is the first number past them.
        other->OpenOutPort(static_cast<uint16_t>(ports.quarnIn + 5));
        other->AddDestinationPort(static_cast<uint16_t>(ports.quarnIn));
        other->Send("garbage");
        other->Send("");
        TavixLog::Deinit(other);
        QLogger::Warn("still logging");
    }
    const std::vector<std::string> texts = sent();
    ASSERT_EQ(texts.size(), 2u);
    // The garbage was sent straight to the input port, so the second destination did not get it.
    // The JSON sink copies it as it came, and the empty text leaves no entry.
    EXPECT_EQ(readFile(logFiles(".log.json").at(0)), "[\n\t" + texts[0] + ",\n\tgarbage,\n\t" + texts[1] + "\n]");
    const std::string line = logtest::textLine(texts[1], "WARNING", "....Quarn", "still logging");
    EXPECT_EQ(readFile(logFiles(".log").at(0)), line);
    EXPECT_EQ(readFile("stdout.txt"), line);
}

TEST_F(QLoggerTest, RestartWithinTheSameSecondKeepsEarlierFiles)
{
    configure("\"console\": false, \"json\": true, \"file\": true");
    for (const char* run : {"run one", "run two", "run three"}) {
        Quarn::SdkLogger logger;
        QLogger::Info(run);
    }
    const std::vector<std::string> json = logFiles(".log.json");
    const std::vector<std::string> text = logFiles(".log");
    ASSERT_EQ(json.size(), 3u);
    ASSERT_EQ(text.size(), 3u);
    std::string allJson, allText;
    // File names sort by text, which need not follow the order of the runs, so the contents are
    // pooled before searching.
    for (size_t i = 0; i < 3; ++i) {
        allJson += readFile(json[i]);
        allText += readFile(text[i]);
    }
    for (const char* run : {"run one", "run two", "run three"}) {
        EXPECT_NE(allJson.find(run), std::string::npos) << run;
        EXPECT_NE(allText.find(run), std::string::npos) << run;
    }
}

TEST_F(QLoggerTest, NullTextsAreLogicErrors)
{
    EXPECT_THROW(QLogger::Info(nullptr), std::logic_error);
    // The cast selects the user id overload over the one for devices. No logger is alive here, so
    // the exception does not depend on one.
    EXPECT_THROW(QLogger::Warn(static_cast<const char*>(nullptr), "m"), std::logic_error);
    EXPECT_THROW(QLogger::Error("u", nullptr), std::logic_error);
}

TEST_F(QLoggerTest, FilterOutComparesTheLevel)
{
    configure("\"console\": false, \"json\": false, \"file\": false", 300);
    Quarn::SdkLogger logger;
    // True means the record passes: 300 equals the threshold and passes, 301 does not. A level
    // held as a string, or a text that is no object, counts as not passing.
    EXPECT_TRUE(logger.OnFilterOut("{\"level\":300}"));
    EXPECT_FALSE(logger.OnFilterOut("{\"level\":301}"));
    EXPECT_FALSE(logger.OnFilterOut("{\"level\":\"1\"}"));
    EXPECT_FALSE(logger.OnFilterOut("[]"));
    EXPECT_TRUE(logger.OnFilter("anything"));
}

} // namespace
