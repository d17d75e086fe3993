// A GenTL consumer, calling only the exported functions, against the Aravis
// fake camera and our camera simulator in a test network.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quarntl/GenTL.h"
#include "sim/SimulatorInNetwork.h"
#include "support/CameraRegister.h"
#include "support/ConsumerSession.h"

namespace {

using namespace GenTL;

// Each camera keeps its width at its own address, so a test has to pair the right one with the
// serial it opens.
constexpr uint32_t kSimWidthRegister = 0xA000;
constexpr uint32_t kAravisWidthRegister = 0x100;
// SetUp starts the simulator with this timeout and one test sleeps for four of them, so raising it
// lengthens that test fourfold.
constexpr uint32_t kHeartbeatTimeoutMs = 1000;

// The link is the index of the test network link the camera sits on and must agree with SetUp,
// which puts the fake camera on 0 and the simulator on 1.
struct Camera {
    std::string serial;
    int link;
    uint32_t widthRegister;
};

std::string PortUrl(PORT_HANDLE port)
{
    return quarn::test::QueryText([&](char* text, size_t* size) { return GCGetPortURL(port, text, size); });
}

// Reads the description a "Local:" URL names, in chunks of a consumer's choosing.
std::vector<char> ReadDescription(PORT_HANDLE port, const std::string& url)
{
    // The form is "Local:name;address;length" with both numbers in hex:
    // "Local:second.xml;10000;20" has its semicolons at 16 and 22 and gives address 0x10000 and
    // length 32. With no semicolon at all, first + 1 wraps to 0, the second search fails too and
    // the URL is refused below.
    const size_t first = url.find(';');
    const size_t second = url.find(';', first + 1);
    if (url.size() < 6 || strncasecmp(url.c_str(), "local:", 6) != 0 || second == std::string::npos) {
        ADD_FAILURE() << "not a local URL: " << url;
        return {};
    }
    // std::stoull stops at the first character that is no hex digit, so text after the length is
    // ignored, but it throws when a field has no digits at all.
    const uint64_t address = std::stoull(url.substr(first + 1, second - first - 1), nullptr, 16);
    const size_t length = std::stoull(url.substr(second + 1), nullptr, 16);
    std::vector<char> document(length);
    constexpr size_t kChunk = 1000;
    // A length of 2500 is read as 1000, 1000 and 500 bytes. A failed chunk is reported with its
    // offset and the loop goes on, so its part of the document may stay zero.
    for (size_t done = 0; done < length; done += kChunk) {
        size_t size = std::min(kChunk, length - done);
        EXPECT_EQ(GCReadPort(port, address + done, document.data() + done, &size), GC_ERR_SUCCESS) << done;
    }
    return document;
}

void ExpectDescription(const std::string& url, const std::vector<char>& document)
{
    // This also ends the check for a URL that ReadDescription refused, since its document is
    // empty; otherwise the substr below could throw on a URL shorter than six characters.
    ASSERT_GT(document.size(), 4u);
    const std::string fileName = url.substr(6, url.find(';') - 6);
    if (fileName.size() > 4 && strcasecmp(fileName.c_str() + fileName.size() - 4, ".zip") == 0) {
        // A zip archive is recognised by its four signature bytes alone; nothing is unpacked here.
        EXPECT_EQ(std::string(document.data(), 4), std::string("PK\x03\x04", 4)) << url;
    } else {
        const std::string text(document.begin(), document.end());
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(text.rfind("<?xml", 0), 0u) << url;
        EXPECT_NE(text.find("RegisterDescription"), std::string::npos) << url;
    }
}

// Width is a big-endian register of both cameras; the legacy 4-byte access
// carries its bytes in network order.
uint32_t ReadWidth(PORT_HANDLE port, uint32_t address)
{
    uint8_t bytes[4] = {};
    size_t size = sizeof bytes;
    EXPECT_EQ(GCReadPort(port, address, bytes, &size), GC_ERR_SUCCESS);
    // The bytes are put together by value, so the result does not depend on the host's byte order:
    // 00 00 01 40 gives 320. The casts keep a high first byte from being shifted into the sign bit
    // of an int.
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

// GoogleTest builds a new fixture for each test, so the session, the network and both cameras are
// set up afresh and no register change or held control carries over.
class ConsumerNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        if (quarn::test::FindExecutable(quarn::test::kAravisFakeCamera).empty())
            GTEST_SKIP() << quarn::test::kAravisFakeCamera << " is not installed";
        m_session.EnterTemporaryDirectory("quarn-modules-net");
        m_session.BuildNetwork(2).SpawnAravisFakeCamera(0, "ARV00001");
        quarn::sim::SimulatorConfig config;
        config.serial = "SIM00001";
        config.heartbeatTimeoutMs = kHeartbeatTimeoutMs;
        m_session.StartSimulator(1, config);
        // A fatal failure inside a helper returns only from that helper; the wrapper makes SetUp
        // stop as well, and the test body is then not run.
        ASSERT_NO_FATAL_FAILURE(m_session.OpenLibrary());
        ASSERT_NO_FATAL_FAILURE(m_session.OpenSystem());
    }

    // Opens the camera's interface and the camera with control.
    DEV_HANDLE OpenWithControl(const Camera& camera, IF_HANDLE& iface)
    {
        iface = m_session.OpenInterfaceOfLink(camera.link);
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded by hand and the null handle tells the caller to stop.
        if (iface == nullptr) {
            ADD_FAILURE() << "no interface with the host address of link " << camera.link;
            return nullptr;
        }
        EXPECT_TRUE(quarn::test::ConsumerSession::AwaitCamera(iface, camera.serial)) << camera.serial;
        DEV_HANDLE device = nullptr;
        EXPECT_EQ(IFOpenDevice(iface, camera.serial.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS)
            << camera.serial;
        return device;
    }

    quarn::test::ConsumerSession m_session;
};

TEST_F(ConsumerNetworkTest, OpensEachCameraWithControlReadsItsDescriptionAndWidthAndReleasesControl)
{
    const Camera cameras[] = {{"ARV00001", 0, kAravisWidthRegister}, {"SIM00001", 1, kSimWidthRegister}};
    for (const Camera& camera : cameras) {
        SCOPED_TRACE(camera.serial);
        IF_HANDLE iface = nullptr;
        DEV_HANDLE device = OpenWithControl(camera, iface);
        ASSERT_NE(device, nullptr);
        INFO_DATATYPE type = 0;
        int32_t access = 0;
        size_t size = sizeof access;
        EXPECT_EQ(DevGetInfo(device, DEVICE_INFO_ACCESS_STATUS, &type, &access, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(access, DEVICE_ACCESS_STATUS_READWRITE);

        PORT_HANDLE port = nullptr;
        ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
        const std::string url = PortUrl(port);
        ExpectDescription(url, ReadDescription(port, url));
        uint32_t urls = 0;
        EXPECT_EQ(GCGetNumPortURLs(port, &urls), GC_ERR_SUCCESS);
        for (uint32_t i = 0; i < urls; ++i) {
            char text[600] = {};
            size_t textSize = sizeof text;
            EXPECT_EQ(GCGetPortURLInfo(port, i, URL_INFO_URL, &type, text, &textSize), GC_ERR_SUCCESS);
            EXPECT_EQ(strncasecmp(text, "local:", 6), 0) << text;
        }

        const uint32_t original = ReadWidth(port, camera.widthRegister);
        EXPECT_GT(original, 0u);
        // The new width must differ from the present one, or reading it back would prove nothing:
        // 320 becomes 256, anything else becomes 320.
        const uint32_t changed = original == 320 ? 256 : 320;
        EXPECT_EQ(quarn::test::WriteCameraRegister(port, camera.widthRegister, changed), GC_ERR_SUCCESS);
        EXPECT_EQ(ReadWidth(port, camera.widthRegister), changed);
        if (camera.link == 1) {
            // Only the simulator can be asked directly, past the port, which shows that the write
            // reached the camera itself.
            EXPECT_EQ(m_session.Simulator().Registers().Peek(kSimWidthRegister), changed);
        }
        EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
        EXPECT_EQ(IFClose(iface), GC_ERR_SUCCESS);

        // Released at once: a second consumer takes control before any heartbeat could expire.
        DEV_HANDLE second = OpenWithControl(camera, iface);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(DevClose(second), GC_ERR_SUCCESS);
        EXPECT_EQ(IFClose(iface), GC_ERR_SUCCESS);
    }
}

TEST_F(ConsumerNetworkTest, KeepsControlOverSeveralHeartbeatTimeouts)
{
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = OpenWithControl({"SIM00001", 1, kSimWidthRegister}, iface);
    ASSERT_NE(device, nullptr);
    // For four seconds the test makes no call, so control can last only if the library keeps it
    // alive by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * kHeartbeatTimeoutMs));
    // The count of expiries would also reveal control that lapsed and was taken again, which the
    // check of the present holder alone would miss.
    EXPECT_EQ(m_session.Simulator().Privilege().Expiries(), 0);
    EXPECT_TRUE(m_session.Simulator().Privilege().Primary().has_value());
    PORT_HANDLE port = nullptr;
    ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
    EXPECT_EQ(quarn::test::WriteCameraRegister(port, kSimWidthRegister, 328), GC_ERR_SUCCESS);
    EXPECT_EQ(m_session.Simulator().Registers().Peek(kSimWidthRegister), 328u);
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
    // Checked before IFClose, so that the release can only be the work of DevClose.
    EXPECT_FALSE(m_session.Simulator().Privilege().Primary().has_value());
    EXPECT_EQ(IFClose(iface), GC_ERR_SUCCESS);
}

TEST_F(ConsumerNetworkTest, ClosingTheSystemOrTheLibraryClosesWhatIsStillOpen)
{
    const Camera simulator{"SIM00001", 1, kSimWidthRegister};
    IF_HANDLE iface = nullptr;
    // The device handle is dropped on purpose: nothing closes the device or its interface before
    // TLClose does.
    ASSERT_NE(OpenWithControl(simulator, iface), nullptr);
    // Without this check, the one after the close would also pass if control had never been taken.
    ASSERT_TRUE(m_session.Simulator().Privilege().Primary().has_value());
    EXPECT_EQ(TLClose(m_session.System()), GC_ERR_SUCCESS);
    EXPECT_FALSE(m_session.Simulator().Privilege().Primary().has_value()) << "TLClose left the device open";

    // The library stays open across TLClose, so a new system is enough; OpenWithControl then
    // replaces the old interface handle.
    ASSERT_NO_FATAL_FAILURE(m_session.OpenSystem());
    ASSERT_NE(OpenWithControl(simulator, iface), nullptr);
    ASSERT_TRUE(m_session.Simulator().Privilege().Primary().has_value());
    EXPECT_EQ(m_session.CloseLibrary(), GC_ERR_SUCCESS);
    EXPECT_FALSE(m_session.Simulator().Privilege().Primary().has_value()) << "GCCloseLib left the device open";
}

} // namespace

namespace {

// The value goes out as eight bytes in host order whatever the register's own width, and the code
// is returned for the caller to assert on.
int32_t WriteSystemRegister(TL_HANDLE system, uint64_t address, uint64_t value)
{
    size_t size = sizeof value;
    return GCWritePort(system, address, &value, &size);
}

TEST_F(ConsumerNetworkTest, SystemActionCommandReachesTheCameraOnceFromItsLink)
{
    const TL_HANDLE system = m_session.System();
    // The keys, the mask and the destination, the simulator's address on link 1, are set first,
    // because the write to 0x4000 comes last and the wait for the action starts after it.
    ASSERT_EQ(WriteSystemRegister(system, 0x4200, 0x11223344), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteSystemRegister(system, 0x4300, 0x55), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteSystemRegister(system, 0x4400, 0xF0), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteSystemRegister(system, 0x4500, m_session.Network().Link(1).cameraAddressValue), GC_ERR_SUCCESS);
    ASSERT_EQ(WriteSystemRegister(system, 0x4000, 0), GC_ERR_SUCCESS);
    // One datagram, from the host's address on the camera's link, although the
    // host has two interfaces; the wait runs on so that a second copy would show.
    std::vector<quarn::sim::ActionRecord> actions;
    // Only a second record ends the loop early, so a passing run takes the full 50 waits of 20 ms,
    // about one second.
    for (int wait = 0; wait < 50 && actions.size() < 2; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        actions = m_session.Simulator().Actions();
    }
    ASSERT_EQ(actions.size(), 1u);
    for (const quarn::sim::ActionRecord& action : actions) {
        EXPECT_EQ(action.from.address, m_session.Network().Link(1).hostAddressValue);
        EXPECT_EQ(action.deviceKey, 0x11223344u);
        EXPECT_EQ(action.groupKey, 0x55u);
        EXPECT_EQ(action.groupMask, 0xF0u);
        // The test sets no time for the action, so the command must arrive without one.
        EXPECT_FALSE(action.actionTime.has_value());
        EXPECT_EQ(action.requestId, 0xFFFF);
    }
}

} // namespace
