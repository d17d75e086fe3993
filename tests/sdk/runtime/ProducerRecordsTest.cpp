// The producer's records reach the SDK's sinks through the SDK's input port.
#include "Quarn/QLogger.h"
#include "sdk/runtime/SdkLogger.h"
#include "producer/api/GLogger.h"
#include "producer/api/HLogger.h"

#include "sdk/runtime/SdkLogTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A record passes when its level number is at or below its library's threshold. With 600 for the
// modules, 500 for the HAL and 400 for the SDK, the first HAL call (600) and the first SDK call
// (600) are held back, and records of 600, 500 and 400 remain.
TEST(ProducerRecords, ReachEverySdkSinkInTheExactFormatsUnderTheirOwnThresholds)
{
    // The text sinks print a clock time while textLine works it out in UTC, so the zone is fixed
    // before a logger starts.
    setenv("TZ", "UTC", 1);
    tzset();
    logtest::ScopedWorkDir dir;
    logtest::SdkPorts ports(3);
    // Each library holds back by its own threshold: the SDK's above Info, the
    // hardware layer's above Debug, the modules' nothing.
    logtest::writeFile("tavix_log.conf", logtest::sdkConfig(ports, "\"console\": true, \"json\": true, \"file\": true",
                                                            400, 600, 500));
    logtest::Capture oxIn(ports.oxIn);
    {
        // Declared ahead of the loggers, so it is destroyed after them and standard output stays
        // redirected until the last one has shut down.
        logtest::StdoutToFile console("stdout.txt");
        GLogger gentl;
        HLogger hal;
        Quarn::SdkLogger logger;
        GLogger::Verbose("from the modules");
        HLogger::Verbose("held back by the HAL's threshold");
        HLogger::Debug("dev0", "from the HAL");
        QLogger::Verbose("held back by the SDK's threshold");
        QLogger::Info("from the SDK");
    }
    // Every library sends to the second destination as well: there are the
    // texts exactly as they went out.
    const std::vector<std::string> texts = oxIn.texts();
    ASSERT_EQ(texts.size(), 3u);
    // The timestamp differs from run to run, so it is taken from the record itself; the remaining
    // text must match to the character.
    EXPECT_EQ(texts[0], "{\"level\":600,\"message\":\"from the modules\",\"module\":\"GenTL\",\"timestamp\":\"" +
                            logtest::timestampOf(texts[0]) + "\",\"userid\":\"\"}");

    ASSERT_EQ(logtest::logFiles(".log.json").size(), 1u);
    ASSERT_EQ(logtest::logFiles(".log").size(), 1u);
    EXPECT_EQ(logtest::readFile(logtest::logFiles(".log.json")[0]),
              "[\n\t" + texts[0] + ",\n\t" + texts[1] + ",\n\t" + texts[2] + "\n]");
    // Levels are padded with dots to 7 characters and modules to 9, and a user id such as dev0
    // goes in parentheses before the message.
    const std::string lines = logtest::textLine(texts[0], "VERBOSE", "....GenTL", "from the modules") +
                              logtest::textLine(texts[1], "..DEBUG", "......HAL", "(dev0) from the HAL") +
                              logtest::textLine(texts[2], "...INFO", "....Quarn", "from the SDK");
    EXPECT_EQ(logtest::readFile(logtest::logFiles(".log")[0]), lines);
    EXPECT_EQ(logtest::readFile("stdout.txt"), lines);
}

TEST(ProducerRecords, WithoutConfigurationNeitherLibraryWritesAnythingNorFails)
{
    logtest::ScopedWorkDir dir;
    {
        logtest::StdoutToFile console("stdout.txt");
        GLogger gentl;
        HLogger hal;
        Quarn::SdkLogger logger;
        EXPECT_NO_THROW({
            GLogger::Fatal("dropped");
            HLogger::Error("dev0", "dropped");
            QLogger::Fatal("dropped");
            QLogger::Info("dev0", "dropped");
        });
        const nlohmann::json record = {{"level", 100}, {"message", "m"}};
        // With no configuration file in the directory, SendLog reports false for a record of level
        // 100 too, so the cause is not a threshold.
        EXPECT_FALSE(GLogger::SendLog(record));
        EXPECT_FALSE(HLogger::SendLog(record));
        EXPECT_FALSE(Quarn::SdkLogger::SendLog(record));
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"stdout.txt"}) << "no log file";
    EXPECT_EQ(logtest::readFile("stdout.txt"), "");
}

} // namespace
