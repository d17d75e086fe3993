// The device object against cameras in a test network: node maps from plain
// and zipped descriptions with and without a manifest, the Aravis fake
// camera's features, camera events (also with a device type that has no
// entry, and callbacks of their features that try to end them), action
// commands, the description download, the stream stop and the clean-up after
// a failed start.
#include <gtest/gtest.h>

#include <GenApi/NodeCallback.h>
#include <GenApi/NodeMapFactory.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Quarn/GenApiCustom.h"
#include "sdk/DeadlockWatchdog.h"
#include "sdk/SdkNetworkSession.h"
#include "sdk/device/Device.h"
#include "sdk/device/StreamControl.h"
#include "sdk/nodes/NodeTestSupport.h"
#include "sim/GvcpProtocol.h"
#include "support/ConsumerSession.h"
#include "support/TemporaryDirectory.h"

namespace {

using namespace std::chrono_literals;
using nodetest::Outcome;
using Quarn::gcstring;
using Quarn::GetNodeValue;
using Quarn::SetNodeValue;
using quarn::sim::DescriptionForm;
using sdk_test::SdkNetworkSession;
namespace feature = quarn::sim::feature;

// Also the name of the file that DownloadXml writes, SIM00011.xml.
const char kSerial[] = "SIM00011";

// Builds one big-endian register feature. NoCache makes every read of the node go to its port, so
// values poked into the simulator show without invalidating the node. An event's registers pass
// the event port and, for the timestamp, a length of 8.
std::string IntRegXml(const char* name, uint32_t address, const char* access, const char* port = "Device",
                      int length = 4)
{
    return std::string("<IntReg Name=\"") + name + "\"><Address>" + std::to_string(address) + "</Address><Length>" +
           std::to_string(length) + "</Length><AccessMode>" + access + "</AccessMode><pPort>" + port +
           "</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n";
}

// A line-scan event camera on a slow link, with one camera event.
std::string EventCameraFeatures()
{
    // The registers lie 4 bytes apart from kFreeArea: scan type at 0, event format at 4, link
    // speed at 8, rate limit at 12 and its switch at 16. The line-scan test pokes these offsets
    // directly, so both must change together. The event port's addresses count within the event
    // instead: the timestamp fills bytes 8 to 15 and the data starts at 16. EventID is written in
    // hexadecimal, so 9001 matches the 0x9001 that the tests send.
    return "<Enumeration Name=\"DeviceScanType\"><EnumEntry Name=\"Areascan\"><Value>0</Value></EnumEntry>"
           "<EnumEntry Name=\"Linescan\"><Value>1</Value></EnumEntry><pValue>DeviceScanTypeReg</pValue></Enumeration>\n" +
           IntRegXml("DeviceScanTypeReg", feature::kFreeArea, "RW") +
           "<Enumeration Name=\"EventFormat\"><EnumEntry Name=\"EVT3_0\"><Value>0</Value></EnumEntry>"
           "<pValue>EventFormatReg</pValue></Enumeration>\n" +
           IntRegXml("EventFormatReg", feature::kFreeArea + 4, "RW") +
           IntRegXml("DeviceLinkSpeed", feature::kFreeArea + 8, "RO") +
           "<FloatReg Name=\"ErcRateLimit\"><Address>" + std::to_string(feature::kFreeArea + 12) +
           "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable>"
           "<Endianess>BigEndian</Endianess></FloatReg>\n"
           "<Boolean Name=\"ErcEnable\"><pValue>ErcEnableReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue>"
           "</Boolean>\n" +
           IntRegXml("ErcEnableReg", feature::kFreeArea + 16, "RW") +
           "<Port Name=\"EventTestPort\"><EventID>9001</EventID></Port>\n" +
           IntRegXml("EventTestTimestamp", 8, "RO", "EventTestPort", 8) +
           IntRegXml("EventTestData", 16, "RO", "EventTestPort");
}

// Gives the bit pattern that a FloatReg holds, not the converted number: 100.0f becomes
// 0x42C80000, whereas a plain conversion would store 100.
uint32_t FloatBits(float value)
{
    return std::bit_cast<uint32_t>(value);
}

// A file that cannot be opened gives an empty text, so a missing download fails the comparison
// with the expected text.
std::string FileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Whether the camera was asked to read the register with READREG.
bool ReadRegisterAsked(const quarn::sim::CameraSimulator& camera, uint32_t address)
{
    for (const quarn::sim::RequestRecord& request : camera.Server().Requests()) {
        if (request.command != quarn::sim::command::kReadReg)
            continue;
        // The register addresses follow the 8-byte GVCP header, 4 bytes each and big-endian, and
        // one request can ask for several. Bytes 00 00 0A 00 at offset 8 give 0x0A00. The bound
        // leaves out an incomplete address at the end.
        for (size_t at = 8; at + 4 <= request.datagram.size(); at += 4) {
            const uint32_t asked = uint32_t{request.datagram[at]} << 24 | uint32_t{request.datagram[at + 1]} << 16 |
                                   uint32_t{request.datagram[at + 2]} << 8 | request.datagram[at + 3];
            if (asked == address)
                return true;
        }
    }
    return false;
}

// The tests need methods that IDevice lacks, such as StopStream with an index. The cast to a
// reference throws std::bad_cast if the object is of another type, so there is no null to check.
Quarn::Device& Concrete(Quarn::IDevice* device)
{
    return dynamic_cast<Quarn::Device&>(*device);
}

class DeviceNetworkTest : public testing::Test {
protected:
    void SetUp() override { QUARN_REQUIRE_TEST_NETWORK(); }

    // A camera with the test event's features, in the session, with the system open.
    static quarn::sim::CameraSimulator& StartEventCamera(SdkNetworkSession& session)
    {
        quarn::sim::SimulatorConfig config;
        config.serial = kSerial;
        config.extraFeatures = EventCameraFeatures();
        quarn::sim::CameraSimulator& camera = session.StartSimulator(0, config);
        session.OpenSystem();
        return camera;
    }
};

struct DescriptionCase {
    DescriptionForm firstUrl;
    bool manifest;
};

void PrintTo(const DescriptionCase& c, std::ostream* os)
{
    *os << (c.firstUrl == DescriptionForm::kPlain ? "plain" : "zipped") << (c.manifest ? " with manifest" : "");
}

// WithParamInterface adds the parameter without a second testing::Test base, which TestWithParam
// would bring in beside the fixture's own.
class DeviceDescriptions : public DeviceNetworkTest, public testing::WithParamInterface<DescriptionCase> {};

// Without a manifest the device reads the single URL; with one, the URL of the
// manifest's first entry, with its versions.
TEST_P(DeviceDescriptions, GiveEveryNodeMapAndADownloadOfWhatTheDeviceRead)
{
    SdkNetworkSession session("quarn-sdk-device-maps", 1);
    quarn::sim::SimulatorConfig config;
    config.serial = kSerial;
    config.firstUrl = GetParam().firstUrl;
    config.manifest = GetParam().manifest;
    quarn::sim::CameraSimulator& camera = session.StartSimulator(0, config);
    session.OpenSystem();
    Quarn::IDevice* device = session.DiscoverAndCreate(kSerial);
    ASSERT_NE(device, nullptr);
    // A read 8 bytes into the manifest table shows which way the device found its description, so
    // it must happen exactly when the camera has a manifest.
    EXPECT_EQ(ReadRegisterAsked(camera, quarn::sim::reg::kManifestTable + 8), GetParam().manifest);

    EXPECT_EQ(GetNodeValue<int64_t>(device->GetNodeMap(), "Width"), 640);
    SetNodeValue<int64_t>(device->GetNodeMap(), "Width", 320);
    // Looks into the simulator's register itself, which shows that the write reached the camera
    // and did not just change the node.
    EXPECT_EQ(camera.Registers().Peek(feature::kWidth), 320u);
    EXPECT_EQ(GetNodeValue<gcstring>(device->GetTLDeviceNodeMap(), "DeviceSerialNumber"), kSerial);
    EXPECT_FALSE(GetNodeValue<bool>(device->GetTLDeviceNodeMap(), "MultipartFeaturesImplementedEnable"));
    EXPECT_NE(device->GetTLInterfaceNodeMap(), nullptr);
    Quarn::Device& concrete = Concrete(device);
    const int streams = static_cast<int>(concrete.GetStreamCount());
    EXPECT_GE(streams, 3); // UDP, TCP, RDMA (and the event-camera stream once the producer has it)
    // Each stream's node map must belong to the stream of that index; a map handed out twice would
    // repeat its StreamID.
    for (int index = 0; index < streams; ++index)
        EXPECT_EQ(GetNodeValue<gcstring>(concrete.GetTLStreamNodeMap(index), "StreamID"), std::to_string(index));
    EXPECT_EQ(device->GetTLStreamNodeMap(), concrete.GetTLStreamNodeMap(0));
    // The valid indexes run from 0 to streams - 1, so the first one past the end and -1 are both
    // refused.
    EXPECT_THROW(concrete.GetTLStreamNodeMap(streams), GenICam_3_3_TAVIX::OutOfRangeException);
    EXPECT_THROW(concrete.GetTLStreamNodeMap(-1), GenICam_3_3_TAVIX::OutOfRangeException);

    // The expected text is the camera's XML as the GenApi factory writes it back, so the download
    // is compared with that form and not with the raw description. One expectation thus serves the
    // plain and the zipped cases.
    GenApi::CNodeMapFactory original(GenApi::ContentType_Auto, camera.Description().xml.data(),
                                     camera.Description().xml.size());
    const std::string expected = original.ToXml().c_str();
    const std::string fileName = std::string(kSerial) + ".xml";
    // The temporary stream closes at the end of the statement, so the old content is on disk
    // before the first download. That download replaces a foreign file and the second one replaces
    // its own.
    std::ofstream(fileName) << "an older file, longer than nothing";
    device->DownloadXml();
    device->DownloadXml();
    EXPECT_EQ(FileText(fileName), expected);

    // A link planted at the name is replaced; what it leads to stays as it was.
    const quarn::test::TemporaryDirectory outside("quarn-sdk-device-outside", false);
    const std::string planted = (outside.Path() / "planted").string();
    std::ofstream(planted) << "not a camera description";
    // The last download has to go first, because create_symlink fails when the name is already
    // taken.
    std::filesystem::remove(fileName);
    std::filesystem::create_symlink(planted, fileName);
    device->DownloadXml();
    EXPECT_EQ(FileText(planted), "not a camera description");
    // symlink_status does not follow links, so a regular file here means that the link itself was
    // replaced, not that it leads to a regular file.
    EXPECT_EQ(std::filesystem::symlink_status(fileName).type(), std::filesystem::file_type::regular);
    EXPECT_EQ(FileText(fileName), expected);
}

INSTANTIATE_TEST_SUITE_P(Forms, DeviceDescriptions,
                         testing::Values(DescriptionCase{DescriptionForm::kPlain, false},
                                         DescriptionCase{DescriptionForm::kZipped, false},
                                         DescriptionCase{DescriptionForm::kPlain, true},
                                         DescriptionCase{DescriptionForm::kZipped, true}),
                         [](const testing::TestParamInfo<DescriptionCase>& info) {
                             // GoogleTest allows no blanks in parameter names, so these differ
                             // from the wording of PrintTo.
                             return std::string(info.param.firstUrl == DescriptionForm::kPlain ? "Plain" : "Zipped") +
                                    (info.param.manifest ? "WithManifest" : "WithoutManifest");
                         });

TEST_F(DeviceNetworkTest, TheAravisCameraOpensAsAnAreaScanCameraAndItsFeaturesAreReadAndWritten)
{
    if (quarn::test::FindExecutable(quarn::test::kAravisFakeCamera).empty())
        GTEST_SKIP() << quarn::test::kAravisFakeCamera << " is not installed";
    SdkNetworkSession session("quarn-sdk-device-aravis", 1);
    session.Network().SpawnAravisFakeCamera(0, "ARV00011");
    session.OpenSystem();
    Quarn::IDevice* device = session.DiscoverAndCreate("ARV00011");
    ASSERT_NE(device, nullptr);
    GenApi::INodeMap* camera = device->GetNodeMap();
    EXPECT_FALSE(GetNodeValue<bool>(device->GetTLDeviceNodeMap(), "MultipartFeaturesImplementedEnable"));
    EXPECT_EQ(GetNodeValue<int64_t>(camera, "Width"), 512);
    EXPECT_EQ(GetNodeValue<int64_t>(camera, "Height"), 512);
    EXPECT_EQ(GetNodeValue<gcstring>(camera, "PixelFormat"), "Mono8");
    SetNodeValue<int64_t>(camera, "Width", 256);
    SetNodeValue<int64_t>(camera, "Height", 128);
    SetNodeValue<gcstring>(camera, "PixelFormat", "Mono16");
    SetNodeValue<int64_t>(camera, "GainRaw", 7);
    // Drops the cached values, so the checks below read back what the camera took over instead of
    // what was just written to the nodes.
    camera->InvalidateNodes();
    EXPECT_EQ(GetNodeValue<int64_t>(camera, "Width"), 256);
    EXPECT_EQ(GetNodeValue<int64_t>(camera, "Height"), 128);
    EXPECT_EQ(GetNodeValue<gcstring>(camera, "PixelFormat"), "Mono16");
    EXPECT_EQ(GetNodeValue<int64_t>(camera, "GainRaw"), 7);
    // Mono16 takes two bytes a pixel: 256 * 128 * 2 = 65536. The value follows from all three
    // writes above.
    EXPECT_EQ(GetNodeValue<int64_t>(camera, "PayloadSize"), 256 * 128 * 2);
    device->DownloadXml();
    EXPECT_TRUE(std::filesystem::exists("ARV00011.xml"));
}

TEST_F(DeviceNetworkTest, ALineScanEventCameraOnASlowLinkGetsItsMultipartSwitchAndEventRateLimit)
{
    // One link speed and starting limit, with the limit and the switch that the camera must hold
    // once the device is created.
    struct Case {
        uint32_t linkSpeed;
        float rateLimit;
        float expectedLimit;
        bool expectedEnable;
    };
    const Case cases[] = {
        {125000000, 100.0f, 20.0f, true},  // limited to what the link carries
        {125000000, 10.0f, 10.0f, true},   // already below: kept, the controller still enabled
        {312500000, 100.0f, 100.0f, false}, // fast enough: left alone
    };
    SdkNetworkSession session("quarn-sdk-device-erc", 1);
    quarn::sim::SimulatorConfig config;
    config.serial = kSerial;
    config.extraFeatures = EventCameraFeatures();
    quarn::sim::CameraSimulator& camera = session.StartSimulator(0, config);
    camera.Registers().Poke(feature::kFreeArea, 1); // Linescan
    session.OpenSystem();
    // One discovery serves every case: the same info creates the device again after each Destroy.
    std::optional<Quarn::DeviceInfo> info = session.Discover(kSerial);
    ASSERT_TRUE(info.has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linkSpeed);
        // The simulator keeps what the previous device wrote, so all three registers are set anew.
        // Without that, the switch left at 1 by the second case would fail the third, which
        // expects 0.
        camera.Registers().Poke(feature::kFreeArea + 8, c.linkSpeed);
        camera.Registers().Poke(feature::kFreeArea + 12, FloatBits(c.rateLimit));
        camera.Registers().Poke(feature::kFreeArea + 16, 0);
        Quarn::IDevice* device = session.Create(*info);
        // Nothing but Create has run since the registers were set, so the adjustment belongs to
        // opening the device. In the first case the limit goes from 100 to 20; in the second 10
        // stays, as it is already lower.
        EXPECT_EQ(std::bit_cast<float>(camera.Registers().Peek(feature::kFreeArea + 12)), c.expectedLimit);
        EXPECT_EQ(camera.Registers().Peek(feature::kFreeArea + 16), c.expectedEnable ? 1u : 0u);
        GenApi::INodeMap* tlDevice = device->GetTLDeviceNodeMap();
        EXPECT_TRUE(GetNodeValue<bool>(tlDevice, "MultipartFeaturesImplementedEnable"));
        // The multipart switch's callback runs on every write and leaves the device usable.
        SetNodeValue<bool>(tlDevice, "StreamMultipartEnable", true);
        SetNodeValue<bool>(tlDevice, "StreamMultipartEnable", false);
        // The camera must be closed before the next round, since creating a device for a camera
        // that is still open is refused.
        session.Destroy(device);
    }
}

TEST_F(DeviceNetworkTest, CameraEventsUpdateTheEventNodes)
{
    SdkNetworkSession session("quarn-sdk-device-events", 1);
    quarn::sim::CameraSimulator& camera = StartEventCamera(session);
    Quarn::IDevice* device = session.DiscoverAndCreate(kSerial);
    ASSERT_NE(device, nullptr);
    // The same text is expected before the first InitializeEvents and again after
    // DeinitializeEvents, so ending the events must bring back the initial state.
    const std::string notInitialised =
        "LogicalErrorException: Failure waiting on event because device events not initialized (Device, WaitOnEvent)";
    EXPECT_EQ(Outcome([&] { device->WaitOnEvent(0); }), notInitialised);
    EXPECT_NE(Outcome([&] { device->DeinitializeEvents(); })
                  .find("(GC_ERR_NOT_INITIALIZED): Unable to unregister remote device events"),
              std::string::npos);

    device->InitializeEvents();
    // The refused second call must leave the first registration working: the wait below times out
    // instead of reporting that events are not initialized.
    EXPECT_NE(Outcome([&] { device->InitializeEvents(); })
                  .find("LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Unable to register remote device events"),
              std::string::npos);
    EXPECT_THROW(device->WaitOnEvent(0), GenICam_3_3_TAVIX::TimeoutException);

    // Both messages are sent before the first wait. Each WaitOnEvent delivers one event, in the
    // order sent, so the timestamp node first shows 0x1122334455 and then 0x66.
    quarn::sim::EventMessage plain;
    plain.events.push_back({0x9001, 0xFFFF, 3, 0x0000001122334455});
    quarn::sim::EventMessage withData;
    withData.withData = true;
    withData.events.push_back({0x9001, 0xFFFF, 4, 0x66});
    // The data node reads these four bytes as a big-endian unsigned number, 0xCAFEBABE; read as
    // signed it would be negative and the comparison would fail.
    withData.data = {0xCA, 0xFE, 0xBA, 0xBE};
    ASSERT_TRUE(camera.Messages().Send(plain).has_value());
    ASSERT_TRUE(camera.Messages().Send(withData).has_value());
    GenApi::INodeMap* nodes = device->GetNodeMap();
    device->WaitOnEvent(2000);
    EXPECT_EQ(GetNodeValue<int64_t>(nodes, "EventTestTimestamp"), 0x1122334455);
    device->WaitOnEvent(2000);
    EXPECT_EQ(GetNodeValue<int64_t>(nodes, "EventTestTimestamp"), 0x66);
    EXPECT_EQ(GetNodeValue<int64_t>(nodes, "EventTestData"), 0xCAFEBABE);

    device->DeinitializeEvents();
    EXPECT_EQ(Outcome([&] { device->WaitOnEvent(0); }), notInitialised);
    device->InitializeEvents(); // a second cycle works, and the device is destroyed with events on
}

// The event features' callbacks run inside WaitOnEvent, on its thread:
// ending the camera events or destroying the device from there is refused
// instead of waiting for that WaitOnEvent, which delivers its event and
// returns; afterwards the events end as usual.
TEST_F(DeviceNetworkTest, AnEventCallbackCannotEndTheEventsThatItsWaitDelivers)
{
    SdkNetworkSession session("quarn-sdk-device-event-callback", 1);
    quarn::sim::CameraSimulator& camera = StartEventCamera(session);
    Quarn::IDevice* device = session.DiscoverAndCreate(kSerial);
    ASSERT_NE(device, nullptr);
    device->InitializeEvents();
    GenApi::INodeMap* nodes = device->GetNodeMap();
    // The callback below writes to this vector by reference, so it has to be deregistered before
    // the vector goes out of scope.
    std::vector<std::string> refusals;
    const GenApi::CallbackHandleType watch =
        GenApi::Register(nodes->GetNode("EventTestTimestamp"), [&](GenApi::INode*) {
            // The node's callback can fire more than once. The first firing makes both attempts
            // and later ones do nothing, which keeps the list at exactly two texts.
            if (!refusals.empty())
                return;
            // Outcome turns the refusal into text, so no exception leaves the callback and cuts
            // short the WaitOnEvent that is delivering the event.
            refusals.push_back(Outcome([&] { device->DeinitializeEvents(); }));
            refusals.push_back(Outcome([&] { session.System().DestroyDevice(device); }));
        });
    quarn::sim::EventMessage message;
    message.events.push_back({0x9001, 0xFFFF, 3, 0x0000001122334455});
    ASSERT_TRUE(camera.Messages().Send(message).has_value());
    {
        // If a refused call waited after all, this thread would wait for itself forever; the
        // watchdog limits that to 20 seconds. The block ends its watch as soon as the wait
        // returns.
        sdk_test::DeadlockWatchdog watchdog("WaitOnEvent with a callback that ends the events",
                                            std::chrono::seconds(20));
        device->WaitOnEvent(2000);
    }
    GenApi::Deregister(watch);
    EXPECT_EQ(refusals,
              (std::vector<std::string>{
                  "LogicalErrorException: Camera events cannot be deinitialized from inside a callback that the "
                  "device's WaitOnEvent fires: the call would wait for that WaitOnEvent, which is under way on this "
                  "thread (Device, DeinitializeEvents)",
                  "LogicalErrorException: A device cannot be destroyed from inside a callback that its own "
                  "WaitOnEvent fires: the destruction would wait for that WaitOnEvent, which is under way on this "
                  "thread (System, DestroyDevice)",
              }));
    // The event was delivered in full although its callback tried to end the events and destroy
    // the device.
    EXPECT_EQ(GetNodeValue<int64_t>(nodes, "EventTestTimestamp"), 0x1122334455);
    // The same call that was refused inside the callback works now that no WaitOnEvent is under
    // way.
    device->DeinitializeEvents();
    EXPECT_THROW(device->WaitOnEvent(0), GenICam_3_3_TAVIX::LogicalErrorException);
}

// The producer's device wrapper, except that reads of one register (once a
// test names it) come back as a value that no entry of its enumeration has.
class EntrylessRegister : public Quarn::TLDevice {
public:
    using TLDevice::TLDevice;
    int32_t ReadPort(uint64_t address, void* buffer, size_t* size) override
    {
        // Noted before the read is forwarded, so the address is known even if the read fails.
        lastRead = address;
        const int32_t code = TLDevice::ReadPort(address, buffer, size);
        // A failed read keeps its own code and buffer. After a successful one every byte becomes
        // 0x5A, whatever the register's length.
        if (code == GenTL::GC_ERR_SUCCESS && address == overridden)
            std::memset(buffer, 0x5A, *size);
        return code;
    }

    std::atomic<uint64_t> lastRead{UINT64_MAX};
    // UINT64_MAX stands for no register; setting it again lets the real values through.
    std::atomic<uint64_t> overridden{UINT64_MAX};
};

TEST_F(DeviceNetworkTest, EventsRefuseADeviceTypeWithoutAnEntry)
{
    quarn::test::ConsumerSession session;
    quarn::sim::SimulatorConfig config;
    config.serial = kSerial;
    GenTL::DEV_HANDLE handle = session.OpenSimulatedCamera("quarn-sdk-device-type", config);
    ASSERT_NE(handle, nullptr);
    // The unique_ptr holds the wrapper until the device is built, so it is not lost if the
    // constructor throws. It lets go only afterwards, because the device then owns the wrapper and
    // a second owner would delete it twice.
    auto wrapper = std::make_unique<EntrylessRegister>(handle);
    auto device = std::make_unique<Quarn::Device>(wrapper.get(), nullptr);
    EntrylessRegister* tlDevice = wrapper.release(); // the device's from here on
    GenApi::INodeMap* tlNodes = device->GetTLDeviceNodeMap();
    GenApi::CEnumerationPtr deviceType = tlNodes->GetNode("DeviceType");
    ASSERT_TRUE(deviceType.IsValid());
    // Without this, GetIntValue could answer from the cache, and lastRead would name some earlier
    // register instead of the device type's.
    tlNodes->InvalidateNodes();
    deviceType->GetIntValue(); // its register is the one read last

    // Takes the address from the read just made, so the test does not depend on where the producer
    // keeps the register.
    tlDevice->overridden = tlDevice->lastRead.load();
    // Drops the valid value cached by the read above; otherwise the override would not be seen.
    tlNodes->InvalidateNodes();
    ASSERT_EQ(deviceType->GetCurrentEntry(), nullptr);
    EXPECT_EQ(Outcome([&] { device->InitializeEvents(); }),
              "LogicalErrorException: Failure initializing events because the device type's value has no enumeration "
              "entry (Device, InitializeEvents)");
    // Without this, the InitializeEvents below would be refused because the events are already
    // registered.
    device->DeinitializeEvents(); // the registration made before the check

    // Restores the real value and drops the cached false one, so the same device can now
    // initialize its events.
    tlDevice->overridden = UINT64_MAX;
    tlNodes->InvalidateNodes();
    device->InitializeEvents();
    EXPECT_THROW(device->WaitOnEvent(0), GenICam_3_3_TAVIX::TimeoutException); // the adapter is there
    device->DeinitializeEvents();
}

TEST_F(DeviceNetworkTest, ActionCommandsAreAcknowledgedByTheCameraTheyAddress)
{
    SdkNetworkSession session("quarn-sdk-device-action", 1);
    quarn::sim::SimulatorConfig config;
    config.serial = kSerial;
    quarn::sim::CameraSimulator& camera = session.StartSimulator(0, config);
    // The camera acts on a command when the device key and group key match and the masks share a
    // bit: 0xF & 0x1 and 0xF & 0x2 are both non-zero, so both commands below are for it.
    camera.Registers().Poke(quarn::sim::reg::kActionDeviceKey, 0x1234);
    camera.Registers().Poke(quarn::sim::reg::kActionGroupKey0, 0x10);
    camera.Registers().Poke(quarn::sim::reg::kActionGroupMask0, 0xF);
    session.OpenSystem();
    Quarn::IDevice* device = session.DiscoverAndCreate(kSerial);
    ASSERT_NE(device, nullptr);

    device->SendActionCommand(0x1234, 0x10, 0x1, 0);
    // Counted from the camera's own clock, because the action time is compared with that clock and
    // not with the host's.
    const uint64_t later = camera.Timestamp() + 1'000'000'000;
    device->SendActionCommand(0x1234, 0x10, 0x2, later);
    std::vector<quarn::sim::ActionRecord> actions = camera.Actions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].firedSignals, 1u);
    // An action time of 0 means at once, and the record then holds no time; the second command's
    // time must arrive unchanged.
    EXPECT_FALSE(actions[0].actionTime.has_value());
    EXPECT_EQ(actions[1].actionTime, later);

    // A camera that the keys do not address stays silent.
    const std::string unanswered = Outcome([&] { device->SendActionCommand(0x4321, 0x10, 0x1, 0); });
    // The device key 0x4321 does not match 0x1234, so no acknowledgement comes and the call ends
    // with a timeout.
    EXPECT_EQ(unanswered.rfind("TimeoutException (GC_ERR_TIMEOUT): Failed to issue action command (Device, "
                               "SendActionCommand; GenTL::DeviceSendActionCommand); ",
                               0),
              0u)
        << unanswered;
    // An unanswered action command must not count as a lost connection.
    EXPECT_TRUE(device->IsConnected());
}

TEST_F(DeviceNetworkTest, AFailedConstructionLeavesNothingOpenAndAnUnsafeSerialIsNotAFileName)
{
    SdkNetworkSession session("quarn-sdk-device-refusals", 2);
    quarn::sim::SimulatorConfig broken;
    broken.serial = "SIMBROKEN";
    broken.extraFeatures = "<Integer Name=\"Broken\">"; // never closed: the description does not parse
    session.StartSimulator(0, broken);
    quarn::sim::SimulatorConfig unsafe;
    unsafe.serial = "../SIMUNSAFE";
    unsafe.mac = 0x02005E000002;
    session.StartSimulator(1, unsafe);
    Quarn::ISystem& system = session.OpenSystem();

    std::optional<Quarn::DeviceInfo> info = session.Discover("SIMBROKEN");
    ASSERT_TRUE(info.has_value());
    const std::string first = Outcome([&] { system.CreateDevice(*info); }, false);
    // The parser's wording is left open; what counts is that the creation fails and that a second
    // attempt fails in the same way.
    EXPECT_NE(first, "ok");
    // Had the first attempt left the camera open, this one would be refused as already open.
    EXPECT_EQ(Outcome([&] { system.CreateDevice(*info); }, false), first);

    Quarn::IDevice* device = session.DiscoverAndCreate("../SIMUNSAFE");
    ASSERT_NE(device, nullptr);
    // The serial contains "../", so a file named after it would land in the parent directory. The
    // device itself opens normally; only the download is refused.
    EXPECT_EQ(Outcome([&] { device->DownloadXml(); }), "RuntimeException: Unable to download XML (Device, DownloadXml)");
    EXPECT_FALSE(std::filesystem::exists("../SIMUNSAFE.xml"));
}

// Announces `count` buffers of the camera's payload size on the stream and queues `queued` of them.
void AnnounceBuffers(Quarn::IDevice* device, Quarn::StreamInfo* stream, int count, int queued)
{
    // The size is read from the camera on each call, so the buffers fit its current settings. The
    // producer allocates the memory, so there is nothing to free here. A failing ASSERT leaves
    // only this function, which is why the callers wrap it in ASSERT_NO_FATAL_FAILURE.
    const int64_t payload = GetNodeValue<int64_t>(device->GetNodeMap(), "PayloadSize");
    for (int i = 0; i < count; ++i) {
        void* buffer = nullptr;
        ASSERT_EQ(stream->GetTLDataStream()->AllocAndAnnounceBuffer(static_cast<size_t>(payload), nullptr, &buffer), 0);
        if (i < queued) {
            ASSERT_EQ(stream->GetTLDataStream()->QueueBuffer(buffer), 0);
        }
    }
}

// What a stream start does in the producer and the camera, short of the SDK's own bookkeeping.
void StartOnTheProducerSide(Quarn::IDevice* device, Quarn::StreamInfo* stream)
{
    // The order matters: the event and the producer's acquisition are ready before the camera is
    // told to send, so no early frame is missed. TLParamsLocked is set before AcquisitionStart so
    // that features which affect the payload cannot change while the buffers are in use.
    void* event = nullptr;
    ASSERT_EQ(stream->GetTLDataStream()->RegisterEvent(GenTL::EVENT_NEW_BUFFER, &event), 0);
    ASSERT_EQ(stream->GetTLDataStream()->StartAcquisition(0, GENTL_INFINITE), 0);
    SetNodeValue<int64_t>(device->GetNodeMap(), "TLParamsLocked", 1);
    Quarn::ExecuteNode(device->GetNodeMap(), "AcquisitionStart");
}

// The producer's own count, so 0 means that the buffers were really revoked and not just forgotten
// by the SDK.
int64_t Announced(Quarn::StreamInfo* stream)
{
    return GetNodeValue<int64_t>(stream->GetNodeMap(), "StreamAnnouncedBufferCount");
}

TEST_F(DeviceNetworkTest, StoppingAStreamTakesBackEverythingItsStartSetUp)
{
    SdkNetworkSession session("quarn-sdk-device-stop", 1);
    quarn::sim::SimulatorConfig config;
    config.serial = kSerial;
    quarn::sim::CameraSimulator& camera = session.StartSimulator(0, config);
    session.OpenSystem();
    Quarn::IDevice* device = session.DiscoverAndCreate(kSerial);
    ASSERT_NE(device, nullptr);
    Quarn::Device& concrete = Concrete(device);
    Quarn::StreamInfo* stream = concrete.GetStreamInfo(0);
    EXPECT_TRUE(Quarn::HasControl(device->GetTLDeviceNodeMap()));

    // The fourth buffer is announced but not queued, so the stop must also revoke a buffer that
    // lies in no queue.
    ASSERT_NO_FATAL_FAILURE(AnnounceBuffers(device, stream, 4, 3));
    ASSERT_NO_FATAL_FAILURE(StartOnTheProducerSide(device, stream));
    // Shows that the camera was really started; without it, the 0 after the stop would prove
    // nothing.
    EXPECT_EQ(camera.Registers().Peek(feature::kAcquisitionActive), 1u);
    concrete.StopStream(0);
    EXPECT_EQ(Announced(stream), 0);
    EXPECT_EQ(GetNodeValue<int64_t>(device->GetNodeMap(), "TLParamsLocked"), 0);
    EXPECT_EQ(camera.Registers().Peek(feature::kAcquisitionActive), 0u);

    // Nothing runs any more, so the producer refuses the second stop, and that error is reported
    // instead of being swallowed.
    const std::string again = Outcome([&] { concrete.StopStream(0); });
    EXPECT_EQ(again.rfind("LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Unable to stop acquisition (Device, "
                          "StopStream; GenTL::DSStopAcquisition); ",
                          0),
              0u)
        << again;
    EXPECT_THROW(concrete.StopStream(5), GenICam_3_3_TAVIX::OutOfRangeException);

    // Started again and left running: destroying the device stops it.
    ASSERT_NO_FATAL_FAILURE(AnnounceBuffers(device, stream, 2, 2));
    ASSERT_NO_FATAL_FAILURE(StartOnTheProducerSide(device, stream));
    session.Destroy(device);
    // The simulator outlives the device, so its register can still show that the camera was told
    // to stop.
    EXPECT_EQ(camera.Registers().Peek(feature::kAcquisitionActive), 0u);
}

TEST_F(DeviceNetworkTest, TheCleanUpAfterAFailedStartRevokesEveryBufferOnceTheStreamIsIdle)
{
    SdkNetworkSession session("quarn-sdk-device-cleanup", 1);
    quarn::sim::SimulatorConfig config;
    config.serial = kSerial;
    session.StartSimulator(0, config);
    session.OpenSystem();
    Quarn::IDevice* device = session.DiscoverAndCreate(kSerial);
    ASSERT_NE(device, nullptr);
    Quarn::StreamInfo* stream = Concrete(device).GetStreamInfo(0);

    Quarn::CleanupAnnouncedBuffersOnStartFailure(stream); // nothing announced: nothing to do
    // Two of the five buffers are not queued, so flushing the queues alone is not enough: every
    // announced buffer has to be revoked.
    ASSERT_NO_FATAL_FAILURE(AnnounceBuffers(device, stream, 5, 3));
    Quarn::CleanupAnnouncedBuffersOnStartFailure(stream);
    EXPECT_EQ(Announced(stream), 0);

    ASSERT_NO_FATAL_FAILURE(AnnounceBuffers(device, stream, 2, 2));
    ASSERT_NO_FATAL_FAILURE(StartOnTheProducerSide(device, stream));
    // While the acquisition runs, the clean-up already fails at flushing the queue, so it revokes
    // nothing and both buffers stay announced.
    const std::string busy = Outcome([&] { Quarn::CleanupAnnouncedBuffersOnStartFailure(stream); });
    EXPECT_EQ(busy.rfind("RuntimeException (GC_ERR_BUSY): Unable to flush queue (Device, "
                         "CleanupAnnouncedBuffersOnStartFailure; GenTL::DSFlushQueue); ",
                         0),
              0u)
        << busy;
    EXPECT_EQ(Announced(stream), 2);
    // The refused clean-up leaves the stream in a state that a normal stop can still take down
    // completely.
    Concrete(device).StopStream(0);
    EXPECT_EQ(Announced(stream), 0);
}

} // namespace
