// The logger's device forms: the user id is the serial number read from the
// device's transport-layer node map, or empty whenever that read fails.
#include "Quarn/IDevice.h"
#include "Quarn/QLogger.h"
#include "sdk/runtime/SdkLogger.h"

#include "platform/genapi/GenApiTestSupport.h"
#include "sdk/StubDevice.h"
#include "sdk/runtime/SdkLogTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using DeviceForm = void (*)(Quarn::IDevice*, const char*);

// A device whose transport-layer node map comes from the test.
class FakeDevice : public sdk_test::StubDevice {
public:
    // The function runs anew on each query, so a test can make it return a map, return null or
    // throw.
    explicit FakeDevice(std::function<GenApi::INodeMap*()> nodeMap) : m_nodeMap(std::move(nodeMap)) {}
    GenApi::INodeMap* GetTLDeviceNodeMap() override { return m_nodeMap(); }

private:
    std::function<GenApi::INodeMap*()> m_nodeMap;
};

// A register space whose reads fail, as a device module's port does when the
// producer refuses the access.
class FailingPort : public genapi_test::MemoryPort {
public:
    void Read(void*, int64_t, int64_t) override { throw GenICam::RuntimeException("port read failed", "Test", 1); }
};

const std::string kSerialNode = "<StringReg Name=\"DeviceSerialNumber\"><Address>0</Address><Length>16</Length>"
                                "<AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>";

// A node map over `port` from the given nodes.
genapi_test::NodeMapPtr MapOver(genapi_test::MemoryPort& port, const std::string& nodes)
{
    genapi_test::NodeMapPtr map = genapi_test::MapFromXml(genapi_test::Description(nodes));
    // The map reads through this raw pointer later on, so the port has to outlive the map.
    map->Connect(&port);
    return map;
}

// Each test starts with a running logger whose console, JSON and text-file sinks are off, so its
// records are seen through the capture. Member order matters: the ports come before the capture
// that listens on one of them, and the serial port before the map connected to it.
class QLoggerDeviceTest : public testing::Test {
protected:
    // The members already exist here, so the configuration lands in the fresh working directory
    // before the logger is constructed. Threshold 600 lets all six levels pass.
    void SetUp() override
    {
        logtest::writeFile("tavix_log.conf",
                           logtest::sdkConfig(m_ports, "\"console\": false, \"json\": false, \"file\": false", 600));
        m_logger = std::make_unique<Quarn::SdkLogger>();
        m_serialPort.Poke(0, {'S', 'N', '0', '0', '4', '2'});
    }
    void TearDown() override { m_logger.reset(); }

    // The record that went out, with its timestamp replaced by "T".
    std::string lastRecord()
    {
        // Only the newest record counts. A text ending in "timestamp":"1700000000000","userid":""}
        // comes back with T in place of the digits, which lets tests compare whole records
        // although the time varies.
        const std::vector<std::string> texts = m_capture.texts();
        if (texts.empty())
            return "<nothing sent>";
        const std::string& text = texts.back();
        const std::string stamp = logtest::timestampOf(text);
        const size_t at = text.find(stamp);
        if (at == std::string::npos)
            return text;
        // Put together by appending: GCC 12 warns falsely (-Wrestrict) about
        // replacing part of a string with a literal.
        std::string out = text.substr(0, at);
        out += 'T';
        out.append(text, at + stamp.size());
        return out;
    }
    static std::string record(int level, const std::string& userid)
    {
        return "{\"level\":" + std::to_string(level) +
               ",\"message\":\"m\",\"module\":\"Quarn\",\"timestamp\":\"T\",\"userid\":\"" + userid + "\"}";
    }

    logtest::ScopedWorkDir m_dir;
    logtest::SdkPorts m_ports {4};
    logtest::Capture m_capture {m_ports.oxIn};
    std::unique_ptr<Quarn::SdkLogger> m_logger;
    genapi_test::MemoryPort m_serialPort;
    genapi_test::NodeMapPtr m_serialMap = MapOver(m_serialPort, kSerialNode);
};

TEST_F(QLoggerDeviceTest, EveryLevelCarriesTheSerialNumber)
{
    FakeDevice device([&] { return m_serialMap.get(); });
    // Each name is overloaded; the DeviceForm type in the pair selects the overload that takes a
    // device and a message.
    const std::pair<DeviceForm, int> forms[] = {
        {&QLogger::Fatal, 100}, {&QLogger::Error, 200}, {&QLogger::Warn, 300},
        {&QLogger::Info, 400},  {&QLogger::Debug, 500}, {&QLogger::Verbose, 600},
    };
    for (const auto& [form, level] : forms) {
        form(&device, "m");
        EXPECT_EQ(lastRecord(), record(level, "SN0042"));
    }
}

TEST_F(QLoggerDeviceTest, AnUnreadableSerialNumberGivesAnEmptyUserId)
{
    genapi_test::MemoryPort plainPort;
    genapi_test::NodeMapPtr withoutNode = MapOver(plainPort, "<Integer Name=\"Other\"><Value>1</Value></Integer>");
    // The name is the right one but the node is an integer, so only the kind of node separates
    // this case from a good one.
    genapi_test::NodeMapPtr integerSerial =
        MapOver(plainPort, "<Integer Name=\"DeviceSerialNumber\"><Value>42</Value></Integer>");
    FailingPort failingPort;
    genapi_test::NodeMapPtr failingMap = MapOver(failingPort, kSerialNode);

    struct Case {
        const char* what;
        std::function<GenApi::INodeMap*()> nodeMap;
    };
    const Case cases[] = {
        {"no node map", [] { return nullptr; }},
        {"map without the node", [&] { return withoutNode.get(); }},
        {"serial number that is no text", [&] { return integerSerial.get(); }},
        {"port read fails", [&] { return failingMap.get(); }},
        {"node map query throws a foreign exception",
         []() -> GenApi::INodeMap* { throw std::runtime_error("device gone"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDevice device(c.nodeMap);
        // Counting before and after shows that a failed read neither loses the record nor sends it
        // twice.
        const size_t before = m_capture.texts().size();
        EXPECT_NO_THROW(QLogger::Warn(&device, "m"));
        EXPECT_EQ(m_capture.texts().size(), before + 1) << "one record, not one per attempt";
        EXPECT_EQ(lastRecord(), record(300, ""));
    }
    // The cast picks the device overload; a bare nullptr would fit the user id overload as well.
    QLogger::Warn(static_cast<Quarn::IDevice*>(nullptr), "m");
    EXPECT_EQ(lastRecord(), record(300, ""));
}

// Dropping the user id helps when the serial number cannot be read, but a null message is just as
// null the second time, so the logic_error reaches the caller and nothing is sent.
TEST_F(QLoggerDeviceTest, ANullMessageStillFailsAfterTheRetryWithoutUserId)
{
    FakeDevice device([&] { return m_serialMap.get(); });
    const size_t before = m_capture.texts().size();
    EXPECT_THROW(QLogger::Error(&device, nullptr), std::logic_error);
    EXPECT_EQ(m_capture.texts().size(), before);
}

TEST_F(QLoggerDeviceTest, TheThresholdAppliesToDeviceRecords)
{
    // The configuration is read when a logger is constructed, so the one from SetUp goes first and
    // a new one picks up threshold 400. Debug (500) is then held back and Info (400) passes.
    m_logger.reset();
    logtest::writeFile("tavix_log.conf",
                       logtest::sdkConfig(m_ports, "\"console\": false, \"json\": false, \"file\": false", 400));
    m_logger = std::make_unique<Quarn::SdkLogger>();
    FakeDevice device([&] { return m_serialMap.get(); });
    QLogger::Debug(&device, "held back");
    QLogger::Info(&device, "m");
    ASSERT_EQ(m_capture.texts().size(), 1u);
    EXPECT_EQ(lastRecord(), record(400, "SN0042"));
}

} // namespace
