// The producer's records reach the SDK's sinks through the SDK's input port.
#include "Quarn/QLogger.h"
#include "producer/api/GLogger.h"
#include "producer/api/HLogger.h"

#include "sdk/runtime/SdkLogTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProducerRecords, ReachTheSdkSinksUnderTheirOwnThresholds)
{
    logtest::ScopedWorkDir dir;
    logtest::SdkPorts ports(3);
    logtest::writeFile("tavix_log.conf",
                       logtest::sdkConfig(ports, "\"console\": true, \"json\": true, \"file\": true", 400));
    {
        logtest::StdoutToFile console("stdout.txt");
        GLogger gentl;
        HLogger hal;
        QLogger logger;
        GLogger::Verbose("from the modules");
        HLogger::Debug("dev0", "from the HAL");
        QLogger::Verbose("held back by the SDK's threshold");
        QLogger::Info("from the SDK");
    }
    const std::string json = logtest::readFile(logtest::logFiles(".log.json").at(0));
    const std::string text = logtest::readFile(logtest::logFiles(".log").at(0));
    EXPECT_NE(json.find("\"message\":\"from the modules\",\"module\":\"GenTL\""), std::string::npos) << json;
    EXPECT_NE(text.find(" ] :: [ VERBOSE ] :: [ ....GenTL ] ||>  from the modules\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" ] :: [ ..DEBUG ] :: [ ......HAL ] ||>  (dev0) from the HAL\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" ] :: [ ...INFO ] :: [ ....Quarn ] ||>  from the SDK\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("held back"), std::string::npos) << text;
    EXPECT_EQ(logtest::readFile("stdout.txt"), text) << "the console shows the same lines";
}

} // namespace
