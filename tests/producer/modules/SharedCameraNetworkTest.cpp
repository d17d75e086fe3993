// Two applications on one camera, each on a host of its own on one bridge:
// this test process holds the camera through the producer, and another
// process on the producer (quarn-other-application) asks the camera's access
// status, opens it and writes to it. The camera simulator refuses writes from
// any application but the one that holds control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarntl/GenTL.h"
#include "sim/GvcpProtocol.h"
#include "support/CameraRegister.h"
#include "support/ConsumerSession.h"

namespace {

using namespace GenTL;
namespace ccp = quarn::sim::ccp;

constexpr char kSerial[] = "SIM00043";
constexpr uint32_t kWidthRegister = 0xA000;
constexpr uint32_t kCcpRegister = 0x0A00;

using quarn::test::WriteCameraRegister;

class SharedCameraNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        m_session.EnterTemporaryDirectory("quarn-shared-camera");
        m_otherHost = m_session.BuildNetwork(1).AddHost(0);
        quarn::sim::SimulatorConfig config;
        config.serial = kSerial;
        config.heartbeatTimeoutMs = 1500;
        m_session.StartSimulator(0, config);
        ASSERT_NO_FATAL_FAILURE(m_session.OpenLibrary());
        ASSERT_NO_FATAL_FAILURE(m_session.OpenSystem());
    }

    // Runs the other application on its host until it ends; what it printed.
    std::string RunOtherApplication(const std::vector<std::string>& steps)
    {
        std::vector<std::string> argv{QUARN_OTHER_APPLICATION_PATH, kSerial};
        argv.insert(argv.end(), steps.begin(), steps.end());
        const quarn::test::CommandResult result = m_session.Network().RunInHost(argv, m_otherHost);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }

    quarn::test::ConsumerSession m_session;
    int m_otherHost = 0;
};

// Whatever the other application does, the holder keeps its control: the
// access-status query only looks at the camera, and an open with control
// (which enables no switchover without a key) is refused.
TEST_F(SharedCameraNetworkTest, TheHolderKeepsControlWhateverAnotherApplicationAsksOrOpens)
{
    const struct {
        const char* name;
        int32_t access;                // the holder's open
        uint32_t ccpSetByHolder;       // written by the holder after its open; 0: none
        std::vector<std::string> steps;
        const char* answers;           // of the other application
        uint32_t ccp;                  // the camera's privilege register meanwhile
    } cases[] = {
        {"control", DEVICE_ACCESS_CONTROL, 0, {"query", "open", "write:A000:64"},
         "query 2\nopen-control -1005\nopen-readonly 0\nwrite -1005\n", ccp::kControl},
        {"control that allows switchover without a key", DEVICE_ACCESS_CONTROL,
         ccp::kControl | ccp::kSwitchoverEnable, {"query"}, "query 2\n", ccp::kControl | ccp::kSwitchoverEnable},
        {"exclusive", DEVICE_ACCESS_EXCLUSIVE, 0, {"query"}, "query 3\n", ccp::kExclusive | ccp::kControl},
    };
    const quarn::sim::CameraSimulator& camera = m_session.Simulator();
    const uint32_t holder = m_session.Network().Link(0).hostAddressValue;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IF_HANDLE iface = m_session.OpenInterfaceOfLink(0);
        ASSERT_NE(iface, nullptr);
        ASSERT_TRUE(quarn::test::ConsumerSession::AwaitCamera(iface, kSerial));
        DEV_HANDLE device = nullptr;
        ASSERT_EQ(IFOpenDevice(iface, kSerial, c.access, &device), GC_ERR_SUCCESS);
        PORT_HANDLE port = nullptr;
        ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
        EXPECT_EQ(WriteCameraRegister(port, kWidthRegister, 320), GC_ERR_SUCCESS);
        if (c.ccpSetByHolder != 0) {
            EXPECT_EQ(WriteCameraRegister(port, kCcpRegister, c.ccpSetByHolder), GC_ERR_SUCCESS);
        }
        EXPECT_EQ(camera.Privilege().Value(), c.ccp);

        EXPECT_EQ(RunOtherApplication(c.steps), c.answers);

        EXPECT_EQ(camera.Privilege().Value(), c.ccp);
        ASSERT_TRUE(camera.Privilege().Primary().has_value());
        EXPECT_EQ(camera.Privilege().Primary()->address, holder);
        EXPECT_EQ(WriteCameraRegister(port, kWidthRegister, 256), GC_ERR_SUCCESS);
        EXPECT_EQ(m_session.Simulator().Registers().Peek(kWidthRegister), 256u);
        EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
        EXPECT_EQ(IFClose(iface), GC_ERR_SUCCESS);
        EXPECT_FALSE(camera.Privilege().Primary().has_value()) << "the holder's close released control";
    }
}

// A free camera: the query's test open takes control and gives it back.
TEST_F(SharedCameraNetworkTest, AFreeCameraIsReportedReadWriteAndLeftFree)
{
    EXPECT_EQ(RunOtherApplication({"query"}), "query 1\n");
    EXPECT_FALSE(m_session.Simulator().Privilege().Primary().has_value());
    EXPECT_EQ(m_session.Simulator().Privilege().Value(), 0u);
}

} // namespace
