// TavixGentl.cfg as the GVCP layer reads it, request identifiers and the
// connection state of a device handle.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/LogTestSupport.h"
#include "common/RegularFile.h"
#include "producer/api/Error.h"
#include "producer/api/HLogger.h"
#include "producer/gvcp/HALGev.h"
#include "quarntl/GenTL.h"
#include "sdk/DeadlockWatchdog.h"
#include "support/HostileFiles.h"
#include "support/TemporaryDirectory.h"

namespace {

using GenTL::HALGev;

// Runs each test in a fresh temporary working directory.
class InTemporaryDirectory : public ::testing::Test {
protected:
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // layer reads it.
    static void WriteSettings(const std::string& text) { std::ofstream("TavixGentl.cfg") << text; }

private:
    quarn::test::TemporaryDirectory m_directory{"quarn-gvcp"};
};

struct SettingsCase {
    const char* name;
    const char* file;  // nullptr: no file at all
    size_t retries;
    int32_t timeoutMs;
    // Tells whether the timeout came from the file. Setting the retries alone leaves it false.
    bool overridden;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const SettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

class GvcpSettingsFile : public InTemporaryDirectory, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(GvcpSettingsFile, GivesRetriesAndTimeout)
{
    const SettingsCase& c = GetParam();
    if (c.file)
        WriteSettings(c.file);
    // The layer is made after the file is written, so it cannot miss the settings.
    HALGev layer;
    size_t retries = 0;
    EXPECT_EQ(layer.GetGvcpRetries(retries), 0);
    EXPECT_EQ(retries, c.retries);
    EXPECT_EQ(layer.Timeout(), c.timeoutMs);
    EXPECT_EQ(layer.TimeoutOverridden(), c.overridden);
}

class GvcpSettingsFileRefused : public InTemporaryDirectory {};

TEST_F(GvcpSettingsFileRefused, DefaultsStayWithAWarning)
{
    const int quarnIn = logtest::basePort(1);
    // The log configuration has to exist before the logger is made, or the warnings would not
    // reach the capture port.
    logtest::writeFile("tavix_log.conf", logtest::producerConfig(quarnIn));
    HLogger logger;
    logtest::Capture capture(quarnIn);
    // Both values differ from the defaults of 3 and 200, so a file that was read after all would
    // be noticed.
    const std::string usable = "gvcp.maxRetries 7\ngvcp.timeout 500\n";
    for (const auto& file : quarn::test::kHostileFiles) {
        SCOPED_TRACE(file.label);
        quarn::test::MakeHostileFile(file.kind, "TavixGentl.cfg", usable, regularfile::kConfigLimit);
        const size_t logged = capture.texts().size();
        {
            // Reading some kinds of file can block for good, and the watchdog limits that to 20
            // seconds. The inner scope ends it, and the layer, before the log is checked.
            sdk_test::DeadlockWatchdog watchdog(std::string("reading ") + file.label, std::chrono::seconds(20));
            HALGev layer;
            size_t retries = 0;
            EXPECT_EQ(layer.GetGvcpRetries(retries), 0);
            EXPECT_EQ(retries, 3u);
            EXPECT_EQ(layer.Timeout(), 200);
            EXPECT_FALSE(layer.TimeoutOverridden());
        }
        const std::vector<std::string> texts = capture.texts();
        // Exactly one new message per file: the refusal must be reported, and must not be repeated
        // by the later getters.
        ASSERT_EQ(texts.size(), logged + 1);
        const std::string& warning = texts.back();
        EXPECT_NE(warning.find("\"level\":300"), std::string::npos) << warning;
        EXPECT_NE(warning.find(std::string("TavixGentl.cfg ") + file.problem), std::string::npos) << warning;
        EXPECT_NE(warning.find("the default GVCP settings stay"), std::string::npos) << warning;
    }
}

// Widened before adding 1, since INT_MAX + 1 would overflow an int. With 32-bit ints the text is
// 2147483648.
const std::string kBeyondInt = std::to_string(static_cast<long long>(INT_MAX) + 1);
// SettingsCase keeps only a pointer to its text, so this string lives at namespace scope and
// outlasts the test cases that point into it.
const std::string kBeyondIntLine = "gvcp.timeout " + kBeyondInt + "\n";

// Retries are capped at 100, and a negative count ends there as well, while 0 is valid. A timeout
// of 20000 is cut to 10000 and still counts as overridden. One that is zero, negative or too large
// for an int is ignored, so the earlier value stays: 500 followed by -3 leaves 500. Keys ignore
// case and end at a blank or tab, which makes "gvcp.timeout=500" a single unknown word.
INSTANTIATE_TEST_SUITE_P(
    Cases, GvcpSettingsFile,
    ::testing::Values(SettingsCase{"no_file", nullptr, 3, 200, false},
                      SettingsCase{"empty", "", 3, 200, false},
                      SettingsCase{"capital_key", "GVCP.MAXRETRIES 7\n", 7, 200, false},
                      SettingsCase{"negative_retries_cap", "gvcp.maxRetries -1\n", 100, 200, false},
                      SettingsCase{"large_retries_cap", "gvcp.maxRetries 250\n", 100, 200, false},
                      SettingsCase{"digits_then_letters", "gvcp.maxRetries 12abc\n", 12, 200, false},
                      SettingsCase{"letters_rejected", "gvcp.maxRetries abc\n", 3, 200, false},
                      SettingsCase{"missing_value", "gvcp.maxRetries\n", 3, 200, false},
                      SettingsCase{"zero_retries", "gvcp.maxRetries 0\n", 0, 200, false},
                      SettingsCase{"zero_timeout_rejected", "gvcp.timeout 0\n", 3, 200, false},
                      SettingsCase{"timeout_capped", "gvcp.timeout 20000\n", 3, 10000, true},
                      SettingsCase{"timeout_beyond_int", kBeyondIntLine.c_str(), 3, 200, false},
                      SettingsCase{"equals_sign_is_no_key", "gvcp.timeout=500\n", 3, 200, false},
                      SettingsCase{"later_invalid_keeps_earlier", "gvcp.timeout 500\ngvcp.timeout -3\n", 3, 500, true},
                      SettingsCase{"later_valid_wins", "gvcp.timeout 500\ngvcp.timeout 700\n", 3, 700, true},
                      SettingsCase{"crlf_and_blanks", "\r\n  \n# gvcp.timeout 900\r\ngvcp.timeout\t300\r\n", 3, 300,
                                   true},
                      SettingsCase{"extra_words_ignored", "gvcp.maxRetries 5 6 7\nunknown 1\n", 5, 200, false}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

class GvcpDeviceTimeout : public InTemporaryDirectory, public ::testing::WithParamInterface<bool> {};

// A configured timeout wins over the camera's; without one the camera's is used.
TEST_P(GvcpDeviceTimeout, FollowsTheSettingsFile)
{
    const bool configured = GetParam();
    if (configured)
        WriteSettings("gvcp.timeout 500\n");
    HALGev layer;
    GenTL::DeviceHandle device;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // The socket starts with the layer's timeout, 500 ms with the file and 200 ms without, so the
    // 3000 set next is visible only if it was applied.
    ASSERT_EQ(device.m_pSocket->OpenAndBindSocket(any, "", 3956, false, layer.Timeout()), 0);  // sends nothing
    // The call returns 0 even when the configured timeout makes it leave the socket unchanged.
    EXPECT_EQ(layer.SetDeviceTimeout(static_cast<GenTL::BaseHandle*>(&device), 3000), 0);
    EXPECT_EQ(device.m_pSocket->TimeoutMs(), configured ? 500 : 3000);
    device.m_pSocket->Close();
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutFile, GvcpDeviceTimeout, ::testing::Bool());

TEST(GvcpLayer, RequestIdentifiersSkipZero)
{
    HALGev layer;
    GenTL::DeviceHandle handle;
    // The number is advanced before it is handed out, so the first request gets 2.
    EXPECT_EQ(layer.GetReqID(&handle), 2);
    EXPECT_EQ(layer.GetReqID(&handle), 3);
    // From 0xFFFE the next identifier is 0xFFFF. The 16-bit count then wraps, and 0 is passed over
    // because GVCP does not allow it as a request identifier.
    handle.m_requestId = 0xFFFE;
    EXPECT_EQ(layer.GetReqID(&handle), 0xFFFF);
    EXPECT_EQ(layer.GetReqID(&handle), 1);
    EXPECT_FALSE(layer.IsLwfDriverInstalledForMac(0));
    EXPECT_FALSE(layer.IsLwfDriverInstalledForMac(0x00305300AABBL));
}

TEST(GvcpLayer, TimeoutsCountTowardsDisconnect)
{
    GenTL::DeviceHandle device;
    // With a limit of 4, three timeouts in a row keep the connection and the fourth drops it.
    device.m_timeoutLimit = 4;
    device.SetIsConnected(true);
    for (int i = 0; i < 3; ++i)
        device.ConnectionTimeout();
    EXPECT_TRUE(device.IsConnected());
    // Without this reset the first timeout of the next loop would be the fourth in a row and would
    // end the connection.
    device.ResetTimeoutCount();  // a datagram arrived
    for (int i = 0; i < 3; ++i)
        device.ConnectionTimeout();
    EXPECT_TRUE(device.IsConnected());
    device.ConnectionTimeout();
    EXPECT_FALSE(device.IsConnected());
    // Set connected again, the next timeout without a datagram drops it at once.
    device.SetIsConnected(true);
    // Setting the state does not clear the count. It is still at the limit, so one more timeout is
    // enough.
    device.ConnectionTimeout();
    EXPECT_FALSE(device.IsConnected());
}

TEST(GvcpLayer, NullHandlesAreRefused)
{
    HALGev layer;
    uint32_t value = 0;
    bool flag = false;
    long number = 0;
    std::string text;
    uint16_t port = 0;
    EXPECT_EQ(layer.ReadReg(nullptr, 0, value), GenTL::GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(layer.WriteReg(nullptr, 0, 0), GenTL::GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(layer.ReadMem(nullptr, 0, nullptr, 0), GenTL::GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(layer.IsConnected(nullptr, flag), GenTL::GC_ERR_INVALID_HANDLE);
    // The form with a device ID answers "not available" even for a null handle, unlike the form
    // above.
    EXPECT_EQ(layer.IsConnected(nullptr, "any", flag), GenTL::GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(layer.GetDevIPAddress(nullptr, number), GenTL::GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(layer.GetModelName(nullptr, "id", text), GenTL::GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(layer.GetPort(nullptr, port), GenTL::GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(layer.CloseDevice(nullptr), GenTL::GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(layer.ForceIP(nullptr, 0, 0, 0, 0, 0), GenTL::GC_ERR_INVALID_HANDLE);
    uint32_t ips[2];
    uint32_t count = 2;
    // The array is checked before the handle.
    EXPECT_EQ(layer.GetUnicastDiscoveryDevices(nullptr, nullptr, &count), GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(layer.GetUnicastDiscoveryDevices(nullptr, ips, &count), GenTL::GC_ERR_INVALID_HANDLE);
    GenTL::Error error;
    ASSERT_EQ(GenTL::ErrorCache::GetErrorCache()->Pop(error), 0);
    // The text names the handle type that was expected, which tells a bad interface handle from a
    // bad device handle with the same code.
    EXPECT_NE(error.Message().find("failed to cast hInterface to AdapterHandle*"), std::string::npos);
}

// The argument becomes a BaseHandle reference before it turns into void*, so the pointer holds the
// address of the base part. The static_cast in the timeout test serves the same purpose.
void* AsHandle(GenTL::BaseHandle& handle)
{
    return &handle;
}

TEST(GvcpLayer, UnicastDiscoveryList)
{
    HALGev layer;
    GenTL::AdapterHandle adapter;
    void* h = AsHandle(adapter);
    // Addresses go in with network byte order and come back in host order, so 0xC0A8010A is
    // compared without htonl further down.
    const uint32_t a = htonl(0xC0A8010A);  // 192.168.1.10 as parsed from its text
    const uint32_t b = htonl(0xC0A8010B);
    const uint32_t c = htonl(0xC0A8010C);
    // The address a is added twice but kept once: both calls succeed, and the full list read below
    // has three entries.
    for (uint32_t ip : {a, a, b, c})
        EXPECT_EQ(layer.AddUnicastDiscoveryDevice(h, ip), 0);
    uint32_t ips[3] = {};
    // The count is the array's room on the way in and the number written on the way out, so it is
    // set again before each call.
    uint32_t count = 2;
    EXPECT_EQ(layer.GetUnicastDiscoveryDevices(h, ips, &count), 0);
    EXPECT_EQ(count, 2u);  // cut to the room given
    count = 3;
    EXPECT_EQ(layer.GetUnicastDiscoveryDevices(h, ips, &count), 0);
    ASSERT_EQ(count, 3u);
    // Sorted because the test does not depend on the order in which the list is returned.
    std::sort(ips, ips + 3);
    EXPECT_EQ(ips[0], 0xC0A8010Au);  // handed back with the first octet most significant
    EXPECT_EQ(ips[2], 0xC0A8010Cu);
    EXPECT_EQ(layer.RemoveUnicastDiscoveryDevice(h, b), 0);
    EXPECT_EQ(layer.RemoveUnicastDiscoveryDevice(h, htonl(0x0A000001)), 0);  // not listed: no change
    count = 3;
    EXPECT_EQ(layer.GetUnicastDiscoveryDevices(h, ips, &count), 0);
    EXPECT_EQ(count, 2u);
    // The all-ones address stands for the whole list, so the two remaining entries go at once.
    EXPECT_EQ(layer.RemoveUnicastDiscoveryDevice(h, 0xFFFFFFFF), 0);
    count = 3;
    EXPECT_EQ(layer.GetUnicastDiscoveryDevices(h, ips, &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST(GvcpLayer, DeviceInformationFromDiscoveryPayload)
{
    HALGev layer;
    GenTL::DeviceHandle device;
    // The offsets below are positions in the discovery payload, whose numbers are stored with the
    // most significant byte first.
    uint8_t* payload = device.m_discoveryRecord.data();
    const uint8_t mac[6] = {0x00, 0x30, 0x53, 0x0a, 0x1b, 0x2c};
    std::memcpy(payload + 10, mac, 6);
    // 6 is binary 110: the bits worth 4 and 2 are set, and the persistent-IP bit worth 1 is clear.
    payload[23] = 6;  // current IP configuration: DHCP and link-local address
    const uint8_t ip[4] = {192, 0, 2, 2};
    const uint8_t mask[4] = {255, 255, 255, 240};
    const uint8_t gateway[4] = {192, 0, 2, 14};
    std::memcpy(payload + 36, ip, 4);
    std::memcpy(payload + 52, mask, 4);
    std::memcpy(payload + 68, gateway, 4);
    // The text fills its whole field, so the reader has to stop at the width of 32 instead of
    // looking for a NUL. The 16-character serial number below tests the same rule.
    std::memset(payload + 104, 'M', 32);  // a model name without NUL
    std::memcpy(payload + 216, "0123456789ABCDEF", 16);
    // Only four bytes are written, and the text ends at the zero byte that follows them in the
    // record.
    std::memcpy(payload + 232, "name", 4);
    void* h = AsHandle(device);

    long number = 0;
    EXPECT_EQ(layer.GetDevMACAddress(h, number), 0);
    EXPECT_EQ(number, 0x0030530a1b2cL);
    EXPECT_EQ(layer.GetDevIPAddress(h, number), 0);
    EXPECT_EQ(number, 0xC0000202L);
    EXPECT_EQ(layer.GetDevSubnetMask(h, number), 0);
    // The mask must come back as a positive number. Passing through a signed 32-bit value would
    // turn it into -16.
    EXPECT_EQ(number, 0xFFFFFFF0L);
    EXPECT_EQ(layer.GetDevDefaultGateway(h, number), 0);
    EXPECT_EQ(number, 0xC000020EL);
    // Each flag starts at the opposite of its expected value, so a getter that leaves its output
    // untouched fails the test.
    bool dhcp = false, persistent = true, lla = false;
    EXPECT_EQ(layer.GetDevIpConfigDHCP(h, dhcp), 0);
    EXPECT_EQ(layer.GetDevIpConfigPersistentIp(h, persistent), 0);
    EXPECT_EQ(layer.GetDevIpConfigLLA(h, lla), 0);
    EXPECT_TRUE(dhcp);
    EXPECT_FALSE(persistent);
    EXPECT_TRUE(lla);
    std::string text;
    EXPECT_EQ(layer.GetSerialNumber(h, text), 0);
    EXPECT_EQ(text, "0123456789ABCDEF");
    EXPECT_EQ(layer.GetModelName(h, text), 0);
    EXPECT_EQ(text, std::string(32, 'M'));
    EXPECT_EQ(layer.GetUserDefinedName(h, text), 0);
    EXPECT_EQ(text, "name");
    // CameraAddress keeps network byte order, while GetDevIPAddress above returned the same
    // address in host order.
    EXPECT_EQ(device.CameraAddress(), htonl(0xC0000202));

    // The ID form looks the camera up in the interface's discovered devices.
    GenTL::AdapterHandle adapter;
    GenTL::DeviceData record;
    record.id = "0123456789ABCDEF";
    record.payload = device.m_discoveryRecord;
    adapter.m_devices.push_back(record);
    EXPECT_EQ(layer.GetDevMACAddress(AsHandle(adapter), "0123456789ABCDEF", number), 0);
    // The variable last held the gateway, so this value must come from the lookup by ID.
    EXPECT_EQ(number, 0x0030530a1b2cL);
    // The ID is compared with case: the same serial number with small letters finds no camera.
    EXPECT_EQ(layer.GetDevIpConfigDHCP(AsHandle(adapter), "0123456789abcdef", dhcp), GenTL::GC_ERR_INVALID_ID);
    void* opened = nullptr;
    EXPECT_EQ(layer.OpenDevice(AsHandle(adapter), "0123456789abcdef", &opened), GenTL::GC_ERR_INVALID_ID);
    // A refused open leaves the caller's handle null.
    EXPECT_EQ(opened, nullptr);
}

} // namespace
