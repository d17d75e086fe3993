// The device module, its open sequence and control privilege, its register map
// and the remote device port over a fake GVCP layer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FakeHal.h"
#include "ModuleTestSupport.h"
#include "producer/api/Persist.h"
#include "producer/api/ProtectedDeviceRegistry.h"
#include "producer/modules/DeviceGev.h"
#include "producer/modules/DeviceRemoteGev.h"
#include "producer/modules/InterfaceGev.h"

namespace {

using namespace GenTL;
using modulestest::FakeHal;

constexpr uint32_t kCcp = 0x0A00;
constexpr uint32_t kHeartbeatTimeout = 0x0938;

class DeviceModuleTest : public modulestest::LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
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

    std::vector<uint32_t> CcpWrites() const
    {
        std::vector<uint32_t> values;
        for (const modulestest::Access& access : m_hal.log)
            if (access.operation == "WriteReg" && access.address == kCcp)
                values.push_back(access.value);
        return values;
    }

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
        const std::vector<uint32_t> expected =
            c.controlTaken ? std::vector<uint32_t>{0x106, 0x104} : std::vector<uint32_t>{0x106};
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
    int64_t value = -1;
    size_t size = sizeof value;
    ASSERT_EQ(GCWritePort(m_device, 0x1800, &value, &size), GC_ERR_SUCCESS);
    ASSERT_NE(g_persist, nullptr);
    EXPECT_EQ(g_persist->Document()["CAM1"]["StreamSelector"], -1);
    value = 4;
    EXPECT_EQ(GCWritePort(m_device, 0x1800, &value, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(g_persist->Document()["CAM1"]["StreamSelector"], -1);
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
