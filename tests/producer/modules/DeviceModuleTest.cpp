// The device module, its open sequence and control privilege, its register map
// and the remote device port over a fake GVCP layer.
#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeHal.h"
#include "ModuleTestSupport.h"
#include "producer/api/Error.h"
#include "producer/api/GenTLHandle.h"
#include "producer/api/Persist.h"
#include "producer/api/ProtectedDeviceRegistry.h"
#include "producer/gvsp/DataStreamGevRDMA.h"
#include "producer/gvsp/DataStreamGevTCP.h"
#include "producer/gvsp/DataStreamGevUDP.h"
#include "producer/modules/DeviceGev.h"
#include "producer/modules/DeviceRemoteGev.h"
#include "producer/modules/InterfaceGev.h"

namespace {

using namespace GenTL;
using modulestest::FakeHal;

constexpr uint32_t kCcp = 0x0A00;
constexpr uint32_t kHeartbeatTimeout = 0x0938;
constexpr uint32_t kSwitchoverKey = 0x095C;

// Polls until the condition holds, for at most five seconds.
bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class DeviceModuleTest : public modulestest::LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // The device's streams as the producer builds them: UDP, TCP and RDMA.
        RegisterDataStreamGevUDP();
        RegisterDataStreamGevTCP();
        RegisterDataStreamGevRDMA();
        m_hal.devices = {{"CAM1", 0x0202000A}};
        m_hal.registers[kHeartbeatTimeout] = 3000;
        ASSERT_EQ(m_hal.OpenInterface("02005e000001", &m_adapter), 0);
        m_interface = std::make_unique<InterfaceGev>(&m_hal, nullptr, m_adapter);
        ASSERT_EQ(g_openedDevicesRegistry.AddInterfaceEntry("02005e000001", nullptr), 0);
        ASSERT_EQ(m_interface->UpdateDeviceList(static_cast<bool*>(nullptr), 100), 0);
    }
    void TearDown() override
    {
        if (m_device != nullptr)
            DevClose(m_device);
        m_interface->Close();
        m_interface.reset();
        LibraryFixture::TearDown();
    }

    int32_t Open(int32_t flags) { return m_interface->OpenDevice("CAM1", flags, &m_device, nullptr); }

    std::vector<uint32_t> Writes(uint32_t address) const
    {
        std::vector<uint32_t> values;
        for (const modulestest::Access& access : m_hal.Log())
            if (access.operation == "WriteReg" && access.address == address)
                values.push_back(access.value);
        return values;
    }
    std::vector<uint32_t> CcpWrites() const { return Writes(kCcp); }

    DeviceGev& Device() { return *CastHandleTo<DeviceGev>(m_device); }

    FakeHal m_hal;
    void* m_adapter = nullptr;
    std::unique_ptr<InterfaceGev> m_interface;
    void* m_device = nullptr;
};

TEST_F(DeviceModuleTest, AFailedOpenReleasesTheControlItTookAndItsHandles)
{
    struct Case {
        const char* failure;
        int32_t code;
        bool controlTaken;
    };
    const Case cases[] = {
        {"WriteReg@0x0A00", GC_ERR_ACCESS_DENIED, false},
        {"SetConnected", GC_ERR_ERROR, true},
        {"ReadReg@0x0934", GC_ERR_TIMEOUT, true},
        {"SetDeviceTimeout", GC_ERR_INVALID_PARAMETER, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        m_hal.failures = {{c.failure, c.code}};
        m_hal.log.clear();
        m_hal.registers[kCcp] = 0x100;
        EXPECT_EQ(Open(DEVICE_ACCESS_CONTROL), c.code);
        // Control access alone: no switchover without a key.
        const std::vector<uint32_t> expected =
            c.controlTaken ? std::vector<uint32_t>{0x102, 0x100} : std::vector<uint32_t>{0x102};
        EXPECT_EQ(CcpWrites(), expected);
        EXPECT_TRUE(m_hal.openDevices.empty()) << "the control channel was closed";
        EXPECT_FALSE(g_openedDevicesRegistry.IsDeviceAlreadyOpen("CAM1"));
        m_device = nullptr;
    }
    m_hal.failures.clear();
    m_hal.registers[kCcp] = 0x100;
    EXPECT_EQ(Open(DEVICE_ACCESS_EXCLUSIVE), 0) << "the same camera opens again at once";
    EXPECT_EQ(m_hal.registers[kCcp], 0x103u);
}

// The interface's access-status query looks at the privilege register first:
// a camera that another application holds is reported without a write (a test
// open with control would take control away from it on a camera that lets
// it); a free one is opened with control and closed again.
TEST_F(DeviceModuleTest, AccessStatusQueryWritesNothingToACameraThatAnotherApplicationHolds)
{
    const struct {
        const char* name;
        uint32_t ccp;
        int32_t readFailure;  // of the privilege register; 0: it reads
        int32_t status;
        std::vector<uint32_t> ccpWrites;
    } cases[] = {
        {"free", 0, 0, DEVICE_ACCESS_STATUS_READWRITE, {2, 0}},
        {"control elsewhere", 2, 0, DEVICE_ACCESS_STATUS_READONLY, {}},
        {"control with switchover elsewhere", 6, 0, DEVICE_ACCESS_STATUS_READONLY, {}},
        {"exclusive elsewhere", 3, 0, DEVICE_ACCESS_STATUS_NOACCESS, {}},
        {"exclusive elsewhere, reads refused", 0, GC_ERR_ACCESS_DENIED, DEVICE_ACCESS_STATUS_NOACCESS, {}},
        {"unreadable", 0, GC_ERR_TIMEOUT, DEVICE_ACCESS_STATUS_UNKNOWN, {}},
    };
    const auto query = [this] {
        int32_t status = -1;
        size_t size = sizeof status;
        int32_t type = 0;
        EXPECT_EQ(m_interface->GetDeviceInfo("CAM1", DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), 0);
        return status;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_hal.registers[kCcp] = c.ccp;
        m_hal.SetFailures(c.readFailure != 0 ? std::map<std::string, int32_t>{{"ReadReg@0x0A00", c.readFailure}}
                                             : std::map<std::string, int32_t>{});
        m_hal.ClearLog();
        EXPECT_EQ(query(), c.status);
        EXPECT_EQ(CcpWrites(), c.ccpWrites);
        EXPECT_TRUE(m_hal.openDevices.empty()) << "every control channel was closed";
    }
    m_hal.SetFailures({});
    m_hal.registers[kCcp] = 0;
    ASSERT_EQ(Open(DEVICE_ACCESS_CONTROL), 0);
    m_hal.ClearLog();
    EXPECT_EQ(query(), DEVICE_ACCESS_STATUS_UNKNOWN) << "held by this process";
    EXPECT_TRUE(CcpWrites().empty());
    EXPECT_TRUE(g_openedDevicesRegistry.IsDeviceAlreadyOpen("CAM1"));
}

TEST_F(DeviceModuleTest, AccessStatusWriteThatFailsKeepsTheDeviceRegisteredUntilClosed)
{
    ASSERT_EQ(Open(DEVICE_ACCESS_READONLY), 0);
    EXPECT_TRUE(CcpWrites().empty());
    m_hal.failures = {{"WriteReg@0x0A00", GC_ERR_ACCESS_DENIED}};
    int64_t readWrite = DEVICE_ACCESS_STATUS_READWRITE;
    size_t size = sizeof readWrite;
    EXPECT_EQ(GCWritePort(m_device, 0x1100, &readWrite, &size), GC_ERR_ACCESS_DENIED);
    EXPECT_TRUE(g_openedDevicesRegistry.IsDeviceAlreadyOpen("CAM1"));
    m_hal.failures.clear();
    EXPECT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
    m_device = nullptr;
    EXPECT_FALSE(g_openedDevicesRegistry.IsDeviceAlreadyOpen("CAM1"));
}

TEST_F(DeviceModuleTest, HeartbeatPeriodHasAFloor)
{
    const std::pair<uint32_t, uint32_t> periods[] = {{0, DeviceGev::kMinimumHeartbeatPeriodMs},
                                                     {1, DeviceGev::kMinimumHeartbeatPeriodMs},
                                                     {3000, 1500}};
    for (const auto& [timeout, period] : periods)
        EXPECT_EQ(DeviceGev::HeartbeatPeriodMs(timeout), period) << timeout;

    m_hal.registers[kHeartbeatTimeout] = 0;
    ASSERT_EQ(Open(DEVICE_ACCESS_CONTROL), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    ASSERT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
    m_device = nullptr;
    EXPECT_LE(m_hal.Count("ReadReg", kHeartbeatTimeout), 6u) << "a timeout of 0 must not make a busy loop";
    EXPECT_GE(m_hal.Count("WriteReg", kHeartbeatTimeout), 2u) << "the heartbeat runs";
    EXPECT_EQ(m_hal.registers[kCcp] & 3u, 0u) << "Close releases control";
}

// A camera refuses the heartbeat of an application that no longer holds its
// control (after a pause longer than the heartbeat timeout, or when another
// application took over): the device then reports itself disconnected, as it
// does a camera that stopped answering, and stays so when the camera takes
// heartbeats again: its privilege register may still show control (another
// application with our control bits, a camera that takes writes from anyone),
// but control it refused once is not given back by itself. Other heartbeat
// failures are left to the GVCP layer's own count.
TEST_F(DeviceModuleTest, AHeartbeatRefusedForLackOfControlReportsTheDeviceDisconnectedForGood)
{
    const struct {
        const char* operation;
        int32_t code;
        bool disconnected;
    } cases[] = {
        {"WriteReg", GC_ERR_ACCESS_DENIED, true},
        {"ReadReg", GC_ERR_ACCESS_DENIED, true},  // an exclusive holder refuses even reads
        {"WriteReg", GC_ERR_IO, false},
    };
    const auto connected = [this] {
        bool8_t answer = 0;
        size_t size = sizeof answer;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(DevGetInfo(m_device, DEVICE_INFO_IS_CONNECTED, &type, &answer, &size), GC_ERR_SUCCESS);
        return answer != 0;
    };
    m_hal.registers[kHeartbeatTimeout] = 0;  // passes at the shortest period
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.code));
        m_hal.ClearLog();
        ASSERT_EQ(Open(DEVICE_ACCESS_CONTROL), 0);
        EXPECT_TRUE(connected());
        // The thread's first read (whose failure would end it) has passed.
        ASSERT_TRUE(Eventually([&] { return m_hal.Count("WriteReg", kHeartbeatTimeout) > 0; }));
        const size_t refusedBefore = m_hal.Count(c.operation, kHeartbeatTimeout);
        m_hal.SetFailures({{std::string(c.operation) + "@0x0938", c.code}});
        ASSERT_TRUE(Eventually([&] { return m_hal.Count(c.operation, kHeartbeatTimeout) >= refusedBefore + 2; }));
        EXPECT_EQ(connected(), !c.disconnected) << "refused";

        // The camera takes heartbeats again and its privilege register shows
        // our control: two whole passes, each followed by its look at the
        // connection, come and go.
        const size_t writesBefore = m_hal.Count("WriteReg", kHeartbeatTimeout);
        m_hal.SetFailures({});
        ASSERT_TRUE(Eventually([&] { return m_hal.Count("WriteReg", kHeartbeatTimeout) >= writesBefore + 3; }));
        {
            std::lock_guard<std::recursive_mutex> camera(m_hal.mutex);
            EXPECT_EQ(m_hal.registers[kCcp] & DeviceGev::kCcpControl, DeviceGev::kCcpControl);
        }
        EXPECT_EQ(connected(), !c.disconnected) << "accepted again";
        EXPECT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
        m_device = nullptr;
    }
}

// A heartbeat pass reads the camera's heartbeat timeout and writes the value
// back. The application's write of that register must not land in between,
// where the write-back would undo it: here the answer to the pass's read is
// held on its way until the application's write has reached the camera, or,
// when that write waits for the pass, for half a second.
TEST_F(DeviceModuleTest, TheHeartbeatNeverWritesAnOlderTimeoutOverTheApplicationsOwn)
{
    constexpr uint32_t kOlder = 200;  // a pass every 100 ms
    constexpr uint32_t kApplications = 300;
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool held = false;
    bool written = false;
    m_hal.answerOnItsWay = [&](const modulestest::Access& access) {
        if (access.address != kHeartbeatTimeout)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        if (access.operation == "WriteReg" && access.value == kApplications)
            written = true;
        if (access.operation == "ReadReg" && armed) {
            armed = false;
            held = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return written; });
        }
        changed.notify_all();
    };
    m_hal.registers[kHeartbeatTimeout] = kOlder;
    ASSERT_EQ(Open(DEVICE_ACCESS_CONTROL), 0);
    void* port = nullptr;
    ASSERT_EQ(DevGetPort(m_device, &port), GC_ERR_SUCCESS);
    // The thread's first read, which it does not write back, has passed.
    ASSERT_TRUE(Eventually([&] { return m_hal.Count("WriteReg", kHeartbeatTimeout) > 0; }));
    {
        std::unique_lock<std::mutex> lock(mutex);
        armed = true;
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return held; }));
    }
    uint32_t value = kApplications;
    size_t size = sizeof value;
    ASSERT_EQ(GCWritePort(port, kHeartbeatTimeout, &value, &size), GC_ERR_SUCCESS);
    // Two further passes have read the register since.
    const size_t reads = m_hal.Count("ReadReg", kHeartbeatTimeout);
    ASSERT_TRUE(Eventually([&] { return m_hal.Count("ReadReg", kHeartbeatTimeout) >= reads + 2; }));
    ASSERT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
    m_device = nullptr;
    EXPECT_EQ(m_hal.registers[kHeartbeatTimeout], kApplications);
    const std::vector<uint32_t> writes = Writes(kHeartbeatTimeout);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), kApplications);
}

// The application's write of the heartbeat timeout through the remote device
// port, of the register alone or of a block that covers it, from the register
// on or from below it, ends the heartbeat's wait: the next pass reads and
// writes back the new value at once, not half of the older timeout later.
// After that one pass the heartbeat waits again, for half the new timeout.
TEST_F(DeviceModuleTest, APortWriteOfTheHeartbeatTimeoutBringsOnePassAtOnce)
{
    constexpr uint32_t kLong = 60000;     // a pass every 30 s
    constexpr uint32_t kShorter = 20000;  // a pass every 10 s
    const struct {
        const char* name;
        uint32_t first;  // the address the block starts at
        size_t words;
    } cases[] = {{"the register", kHeartbeatTimeout, 1},
                 {"a block from it", kHeartbeatTimeout, 2},
                 {"a block from below it", kHeartbeatTimeout - 8, 3}};
    // The heartbeat's reads are interruption points here, so that a heartbeat
    // that never waits again still ends at the close and this test reports it.
    m_hal.answerOnItsWay = [](const modulestest::Access&) { boost::this_thread::interruption_point(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_hal.registers[kHeartbeatTimeout] = kLong;
        m_hal.ClearLog();
        ASSERT_EQ(Open(DEVICE_ACCESS_CONTROL), 0);
        void* port = nullptr;
        ASSERT_EQ(DevGetPort(m_device, &port), GC_ERR_SUCCESS);
        // The thread's first read, after which it waits for its first pass.
        ASSERT_TRUE(Eventually([&] { return m_hal.Count("ReadReg", kHeartbeatTimeout) == 1; }));
        std::vector<uint32_t> words(c.words, 0);
        words[(kHeartbeatTimeout - c.first) / sizeof(uint32_t)] = kShorter;
        size_t size = words.size() * sizeof(uint32_t);
        ASSERT_EQ(GCWritePort(port, c.first, words.data(), &size), GC_ERR_SUCCESS);
        EXPECT_TRUE(Eventually([&] {
            const std::vector<uint32_t> writes = Writes(kHeartbeatTimeout);
            return m_hal.Count("ReadReg", kHeartbeatTimeout) >= 2 && !writes.empty() && writes.back() == kShorter;
        }));
        // Well within the new period: the pass that the write brought, and no other.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(m_hal.Count("ReadReg", kHeartbeatTimeout), 2u) << "the first read and the one pass";
        ASSERT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
        m_device = nullptr;
    }
}

TEST_F(DeviceModuleTest, StreamSelectorIsCheckedAgainstTheDevicesStreams)
{
    ASSERT_EQ(Open(DEVICE_ACCESS_READONLY), 0);
    uint32_t streams = 0;
    ASSERT_EQ(DevGetNumDataStreams(m_device, &streams), GC_ERR_SUCCESS);
    int64_t value = streams;
    size_t size = 8;
    EXPECT_EQ(GCWritePort(m_device, 0x1800, &value, &size), GC_ERR_INVALID_INDEX);
    value = -2;
    EXPECT_EQ(GCWritePort(m_device, 0x1800, &value, &size), GC_ERR_INVALID_INDEX);
    value = -1;
    EXPECT_EQ(GCWritePort(m_device, 0x1800, &value, &size), GC_ERR_SUCCESS);
    char id[16];
    size = sizeof id;
    EXPECT_EQ(GCReadPort(m_device, 0x1900, id, &size), GC_ERR_INVALID_INDEX);
    uint8_t mask[8];
    std::memset(mask, 0xAA, sizeof mask);
    size = sizeof mask;
    ASSERT_EQ(GCReadPort(m_device, 0x1500, mask, &size), GC_ERR_SUCCESS);
    uint64_t whole = 0;
    std::memcpy(&whole, mask, sizeof whole);
    EXPECT_EQ(whole, 0xFFFFFFF0u) << "the 4-byte mask fills the whole register";
    EXPECT_EQ(size, 8u);
}

TEST_F(DeviceModuleTest, ActionCommandValuesKeepTheirWidth)
{
    ASSERT_EQ(Open(DEVICE_ACCESS_READONLY), 0);
    modulestest::ExpectValueRegisters(
        [&](uint64_t address, void* buffer, size_t* size) { return GCReadPort(m_device, address, buffer, size); },
        [&](uint64_t address, void* buffer, size_t* size) { return GCWritePort(m_device, address, buffer, size); },
        {{0x4200, 4}, {0x4300, 4}, {0x4400, 4}, {0x4600, 8}});
}

TEST_F(DeviceModuleTest, OnlyAStreamSelectorTheMapAcceptedIsPersisted)
{
    ASSERT_EQ(Open(DEVICE_ACCESS_READONLY), 0);
    ASSERT_NE(g_persist, nullptr);
    EXPECT_EQ(g_persist->Document()["CAM1"], nlohmann::json({{"StreamSelector", -1}}))
        << "a camera new to the store is recorded with the selector its device module has";
    int64_t value = -1;
    size_t size = sizeof value;
    ASSERT_EQ(GCWritePort(m_device, 0x1800, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(g_persist->Document()["CAM1"]["StreamSelector"], -1);
    value = 4;
    EXPECT_EQ(GCWritePort(m_device, 0x1800, &value, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(g_persist->Document()["CAM1"]["StreamSelector"], -1);
}

TEST_F(DeviceModuleTest, DataStreamIdsAreReadByTheirLeadingDigits)
{
    ASSERT_EQ(Open(DEVICE_ACCESS_READONLY), 0);
    uint32_t streams = 0;
    ASSERT_EQ(DevGetNumDataStreams(m_device, &streams), GC_ERR_SUCCESS);
    ASSERT_EQ(streams, 3u) << "UDP, TCP and RDMA";
    const struct {
        const char* id;
        const char* opened;  // the ID of the stream opened; null when refused as an invalid ID
    } cases[] = {
        {"2", "2"},          {"02", "2"},      {"2x", "2"},       {"4294967296", "0"}, {"4294967297", "1"},
        {"x2", nullptr},     {"-1", nullptr},  {" 1", nullptr},   {"3", nullptr},      {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.id + "\"");
        DS_HANDLE stream = nullptr;
        const int32_t code = DevOpenDataStream(m_device, c.id, &stream);
        if (c.opened == nullptr) {
            EXPECT_EQ(code, GC_ERR_INVALID_ID);
            EXPECT_NE(LastErrorText().find(std::string(c.id) + " is not a valid ID"), std::string::npos);
            continue;
        }
        ASSERT_EQ(code, GC_ERR_SUCCESS);
        char id[16] = {};
        size_t size = sizeof id;
        INFO_DATATYPE type = 0;
        ASSERT_EQ(DSGetInfo(stream, STREAM_INFO_ID, &type, id, &size), GC_ERR_SUCCESS);
        EXPECT_STREQ(id, c.opened);
        EXPECT_EQ(DSClose(stream), GC_ERR_SUCCESS);
    }
}

TEST_F(DeviceModuleTest, ASecondOpenOfAStreamIsRefusedWithTheCodesDefaultText)
{
    ASSERT_EQ(Open(DEVICE_ACCESS_READONLY), 0);
    const std::string defaultText = Error::DefaultMessageOf(GC_ERR_RESOURCE_IN_USE);
    const struct {
        const char* id;
        const char* ownText;  // the stream's own refusal
    } cases[] = {{"0", "DataStreamGevUDP is already open"}, {"1", nullptr}, {"2", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        DS_HANDLE stream = nullptr;
        ASSERT_EQ(DevOpenDataStream(m_device, c.id, &stream), GC_ERR_SUCCESS);
        DS_HANDLE again = nullptr;
        EXPECT_EQ(DevOpenDataStream(m_device, c.id, &again), GC_ERR_RESOURCE_IN_USE);
        EXPECT_EQ(again, nullptr) << "no handle for a refused open";
        std::string text = LastErrorText();
        EXPECT_NE(text.find(defaultText), std::string::npos) << text;
        EXPECT_EQ(text.find("already open"), std::string::npos) << "the device replaces the stream's text";
        // The stream itself says why.
        EXPECT_EQ(CastHandleTo<IDataStream>(stream)->Open(nullptr), GC_ERR_RESOURCE_IN_USE);
        text = LastErrorText();
        EXPECT_NE(text.find(c.ownText != nullptr ? c.ownText : defaultText.c_str()), std::string::npos) << text;
        EXPECT_EQ(DSClose(stream), GC_ERR_SUCCESS);
    }
}

// The switchover key: kept by the module; written to the camera only while the
// module holds control; presented in the CCP when control is taken later.
TEST_F(DeviceModuleTest, SwitchoverKeyIsWrittenOnlyWithControlAndPresentedWhenTakingIt)
{
    const struct {
        const char* name;
        int32_t access;
        uint16_t key;
        int32_t keyWriteFailure;           // 0: the camera accepts the key write
        int32_t answer;                    // of SetCcpSwitchoverKey
        std::vector<uint32_t> keyWrites;   // to 0x095C
        std::vector<uint32_t> takeControl; // CCP writes of SetInfo(access status 1)
    } cases[] = {
        {"read-only, key kept for later", DEVICE_ACCESS_READONLY, 0x1234, 0, GC_ERR_SUCCESS, {}, {0x12340006}},
        {"read-only, no key", DEVICE_ACCESS_READONLY, 0, 0, GC_ERR_SUCCESS, {}, {2}},
        {"with control", DEVICE_ACCESS_CONTROL, 0xBEEF, 0, GC_ERR_SUCCESS, {0xBEEF}, {0xBEEF0006}},
        {"with control, key write refused", DEVICE_ACCESS_CONTROL, 0x0042, GC_ERR_ACCESS_DENIED,
         GC_ERR_ACCESS_DENIED, {0x0042}, {0x00420006}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Open(c.access), 0);
        m_hal.ClearLog();
        if (c.keyWriteFailure != 0)
            m_hal.SetFailures({{"WriteReg@0x095C", c.keyWriteFailure}});
        uint16_t key = c.key;
        EXPECT_EQ(Device().SetCcpSwitchoverKey(&key), c.answer);
        if (c.answer != GC_ERR_SUCCESS) {
            EXPECT_NE(LastErrorText().find("failed to write to CCP Switchover Key (0x095C) register"),
                      std::string::npos);
        }
        m_hal.SetFailures({});
        EXPECT_EQ(Writes(kSwitchoverKey), c.keyWrites);
        uint16_t stored = 0;
        ASSERT_EQ(Device().GetCcpSwitchoverKey(&stored), GC_ERR_SUCCESS);
        EXPECT_EQ(stored, c.key) << "the key is kept even when the camera refused it";
        const int64_t readWrite = DEVICE_ACCESS_STATUS_READWRITE;
        ASSERT_EQ(Device().SetInfo(DEVICE_INFO_ACCESS_STATUS, INFO_DATATYPE_INT64, &readWrite, sizeof readWrite),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(CcpWrites(), c.takeControl);
        EXPECT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
        m_device = nullptr;
    }
    ASSERT_EQ(Open(DEVICE_ACCESS_READONLY), 0);
    EXPECT_EQ(Device().SetCcpSwitchoverKey(nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(Device().GetCcpSwitchoverKey(nullptr), GC_ERR_INVALID_HANDLE);
    // Through the device's register map as well.
    int64_t value = 0x7777;
    size_t size = sizeof value;
    ASSERT_EQ(GCWritePort(m_device, 0x5000, &value, &size), GC_ERR_SUCCESS);
    uint16_t stored = 0;
    ASSERT_EQ(Device().GetCcpSwitchoverKey(&stored), GC_ERR_SUCCESS);
    EXPECT_EQ(stored, 0x7777);
    value = 0;
    ASSERT_EQ(GCReadPort(m_device, 0x5000, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 0x7777);
}

class RemotePortTest : public ::testing::Test {
protected:
    std::unique_ptr<RemoteDeviceGev> MakePort(uint32_t capabilities, uint32_t deviceMode)
    {
        m_hal.registers[0x0004] = deviceMode;
        PortInfo info;
        return std::make_unique<RemoteDeviceGev>(&m_hal, &m_hal, GvcpCapabilities{capabilities}, 0, info, 1);
    }
    std::vector<std::pair<std::string, size_t>> Transfers(uint32_t from) const
    {
        std::vector<std::pair<std::string, size_t>> transfers;
        for (const modulestest::Access& access : m_hal.log)
            if (access.address >= from && access.operation != "ReadReg")
                transfers.emplace_back(access.operation, access.size);
        return transfers;
    }

    FakeHal m_hal;
};

TEST_F(RemotePortTest, LargeTransfersGoInChunksOfOneMessage)
{
    auto port = MakePort(0, 0x80000000);
    std::vector<char> buffer(1000);
    size_t size = buffer.size();
    ASSERT_EQ(port->ReadPort(0x10000, buffer.data(), &size), 0);
    EXPECT_EQ(Transfers(0x10000), (std::vector<std::pair<std::string, size_t>>{{"ReadMem", 536}, {"ReadMem", 464}}));
    EXPECT_EQ(size, 1000u);

    m_hal.log.clear();
    std::vector<char> registers(300, 1);
    size = registers.size();
    ASSERT_EQ(port->WritePort(0x20000, registers.data(), &size), 0) << "without WRITEMEM: split WRITEREG blocks";
    EXPECT_EQ(Transfers(0x20000),
              (std::vector<std::pair<std::string, size_t>>{{"WriteRegBlock", 67}, {"WriteRegBlock", 8}}));
}

TEST_F(RemotePortTest, LegacyFourByteAccessFollowsTheDeviceByteOrder)
{
    m_hal.registers[0x100] = 0x12345678;
    for (const auto& [mode, expected] : {std::pair<uint32_t, std::vector<uint8_t>>{0x80000000, {0x12, 0x34, 0x56, 0x78}},
                                         std::pair<uint32_t, std::vector<uint8_t>>{0, {0x78, 0x56, 0x34, 0x12}}}) {
        auto port = MakePort(0, mode);
        uint8_t bytes[4] = {};
        size_t size = sizeof bytes;
        ASSERT_EQ(port->ReadPort(0x100, bytes, &size), 0);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), expected) << mode;
    }
}

TEST_F(RemotePortTest, UrlTextIsHandedOnAsTextWithinTheCallersBuffer)
{
    const std::string text = "File:/etc/hostname;0;A";  // a camera's text, never opened by the producer
    m_hal.PutText(0x0200, text);
    m_hal.PutText(0x0400, "Local:second.xml;10000;20");
    auto port = MakePort(0, 0x80000000);
    size_t size = 0;
    ASSERT_EQ(port->GetPortURL(nullptr, &size), 0);
    EXPECT_EQ(size, text.size() + 2);
    std::vector<char> url(size + 4, '#');
    ASSERT_EQ(port->GetPortURL(url.data(), &size), 0);
    EXPECT_EQ(std::string(url.data()), text);
    EXPECT_EQ(url[text.size() + 1], '\0');
    EXPECT_EQ(url[text.size() + 2], '#');

    m_hal.log.clear();
    char small[10];
    size = sizeof small;
    EXPECT_EQ(port->GetPortURL(small, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(m_hal.Count("ReadMem", 0x0400), 0u) << "a small buffer does not try the second register";

    m_hal.failures = {{"ReadMem@0x0200", GC_ERR_TIMEOUT}};
    size = url.size();
    ASSERT_EQ(port->GetPortURL(url.data(), &size), 0);
    EXPECT_STREQ(url.data(), "Local:second.xml;10000;20");
}

TEST_F(RemotePortTest, UnknownAccessStatusRefusesEveryAccess)
{
    auto port = MakePort(0, 0);
    port->SetAccessStatus(DEVICE_ACCESS_STATUS_UNKNOWN);
    uint32_t value = 0;
    size_t size = sizeof value;
    EXPECT_EQ(port->ReadPort(0x100, &value, &size), GC_ERR_ABORT);
    EXPECT_EQ(port->WritePort(0x100, &value, &size), GC_ERR_ABORT);
    port->SetAccessStatus(DEVICE_ACCESS_STATUS_READONLY);
    port->SetEndianessMechanism(2);
    EXPECT_EQ(port->ReadPort(0x100, &value, &size), GC_ERR_INVALID_ID);
}

} // namespace
