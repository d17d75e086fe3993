// Our GenApi layer driving a real camera: the Aravis fake GigE Vision camera runs in
// a test network, the producer opens it through its exported GenTL functions, and the
// node map is built from the description the camera serves and reaches the camera
// through the remote device port. Every write through the node map is checked against
// the register the description names, read straight from the camera.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/genapi/GenApiTestSupport.h"
#include "quarntl/GenTL.h"
#include "support/CameraRegister.h"
#include "support/ConsumerSession.h"

namespace {

using namespace GenTL;
using GenApi::CBooleanPtr;
using GenApi::CEnumerationPtr;
using GenApi::CFloatPtr;
using GenApi::CIntegerPtr;
using GenICam::OutOfRangeException;
using quarn::test::QueryText;

// The fake camera is started under this serial and opened by it, so both uses must stay the same.
constexpr char kSerial[] = "ARVGENAPI01";
// The device module's DeviceEndianessMechanism: 0 legacy, 1 standard.
constexpr uint64_t kDeviceEndianessMechanismRegister = 0x1200;

// Register space of the remote device: each node-map access becomes one GCReadPort or
// GCWritePort on the device's port. A refused or short access throws, as a port must.
class RemoteDevicePort : public GenApi::IPort {
public:
    // The handle is borrowed: this class never closes it, so the device it came from must stay
    // open while the port is in use.
    explicit RemoteDevicePort(PORT_HANDLE port) : m_port(port) {}

    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }

    void Read(void* buffer, int64_t address, int64_t length) override
    {
        size_t size = static_cast<size_t>(length);
        Check(GCReadPort(m_port, static_cast<uint64_t>(address), buffer, &size), size, length, "read");
    }

    void Write(const void* buffer, int64_t address, int64_t length) override
    {
        size_t size = static_cast<size_t>(length);
        Check(GCWritePort(m_port, static_cast<uint64_t>(address), buffer, &size), size, length, "write");
    }

private:
    static void Check(GC_ERROR status, size_t done, int64_t length, const char* what)
    {
        // The text names the operation and the number: a read that ends with status -1001 reports
        // "remote port read failed with status -1001".
        if (status != GC_ERR_SUCCESS || done != static_cast<size_t>(length))
            throw GenICam::RuntimeException(std::string("remote port ") + what + " failed with status " +
                                                std::to_string(status),
                                            __FILE__, __LINE__);
    }

    PORT_HANDLE m_port;
};

// Where a "Local:name;address;length" URL puts the description in the device's memory.
struct LocalUrl {
    std::string fileName;
    uint64_t address = 0;
    size_t length = 0;
};

// Both numbers are hexadecimal without needing a prefix: "Local:cam.xml;10000;3A5" gives the name
// cam.xml, address 0x10000 and length 0x3A5, which is 933 bytes. Text after the length's digits,
// such as a "?" suffix, is ignored because stoull stops there. A field with no digits makes stoull
// throw instead of returning nullopt.
std::optional<LocalUrl> ParseLocalUrl(const std::string& url)
{
    const size_t first = url.find(';');
    // With no first semicolon this is npos as well, so the one test of second below covers both
    // missing separators.
    const size_t second = first == std::string::npos ? first : url.find(';', first + 1);
    if (url.size() < 6 || strncasecmp(url.c_str(), "local:", 6) != 0 || second == std::string::npos)
        return std::nullopt;
    // The prefix check has shown that the first six characters hold no semicolon, so first is at
    // least 6 and first - 6 cannot wrap around.
    return LocalUrl{url.substr(6, first - 6), std::stoull(url.substr(first + 1, second - first - 1), nullptr, 16),
                    std::stoull(url.substr(second + 1), nullptr, 16)};
}

// 32-bit big-endian register straight from the camera, past the node map.
uint32_t ReadCameraRegister(PORT_HANDLE port, uint64_t address)
{
    // Starts at zero, so a failed read that leaves the bytes untouched returns 0 after recording
    // the failure. The bytes 00 00 02 00 give 512.
    uint8_t bytes[4] = {};
    size_t size = sizeof bytes;
    EXPECT_EQ(GCReadPort(port, address, bytes, &size), GC_ERR_SUCCESS) << std::hex << address;
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

void WriteCameraRegister(PORT_HANDLE port, uint64_t address, uint32_t value)
{
    // The qualified name is needed: an unqualified call would find this function and recurse.
    EXPECT_EQ(quarn::test::WriteCameraRegister(port, address, value), GC_ERR_SUCCESS) << std::hex << address;
}

// Each test gets its own network, camera, open device and connected node map. The handles form a
// chain from system to interface to device to remote port, and the node map reaches the camera
// through the end of it.
class AravisCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        // A machine without the fake camera skips these tests instead of failing them.
        if (quarn::test::FindExecutable(quarn::test::kAravisFakeCamera).empty())
            GTEST_SKIP() << quarn::test::kAravisFakeCamera << " is not installed";
        m_session.EnterTemporaryDirectory("quarn-gvcp");
        m_session.BuildNetwork(1).SpawnAravisFakeCamera(0, kSerial);
        // An ASSERT inside a helper returns only from that helper, so each step is wrapped to stop
        // SetUp as well; otherwise the next step would run on null handles.
        ASSERT_NO_FATAL_FAILURE(m_session.OpenLibrary());
        ASSERT_NO_FATAL_FAILURE(m_session.OpenSystem());
        ASSERT_NO_FATAL_FAILURE(OpenCameraWithControl());
        // Has to come before the first read through m_port, since it decides the byte order in
        // which 4-byte registers arrive.
        ASSERT_NO_FATAL_FAILURE(SelectStandardByteOrder());
        ASSERT_EQ(DevGetPort(m_device, &m_port), GC_ERR_SUCCESS);

        m_url = QueryText([this](char* text, size_t* size) { return GCGetPortURL(m_port, text, size); });
        const std::optional<LocalUrl> location = ParseLocalUrl(m_url);
        ASSERT_TRUE(location.has_value()) << "not a local URL: " << m_url;
        ASSERT_GT(location->length, 0u) << m_url;
        m_description = ReadDescription(*location);
        // The content type is left to the factory to recognise, as the camera decides in which
        // form it serves its description.
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, m_description.data(), m_description.size());
        m_map.reset(factory.CreateNodeMap());
        // Connect gets a plain pointer, so the fixture keeps the port alive for as long as the map
        // may use it.
        m_remotePort = std::make_unique<RemoteDevicePort>(m_port);
        ASSERT_TRUE(m_map->Connect(m_remotePort.get()));
    }

    // Runs even when SetUp failed or skipped, hence the null checks. Closing goes from child to
    // parent: first the map, whose port uses the device, then device, interface, system and
    // library.
    void TearDown() override
    {
        m_map.reset();
        if (m_device != nullptr) {
            EXPECT_EQ(DevClose(m_device), GC_ERR_SUCCESS);
        }
        if (m_interface != nullptr) {
            EXPECT_EQ(IFClose(m_interface), GC_ERR_SUCCESS);
        }
        if (m_session.System() != nullptr) {
            EXPECT_EQ(TLClose(m_session.System()), GC_ERR_SUCCESS);
        }
        // Reached after an early skip too, so CloseLibrary has to report success even if the
        // library was never opened.
        EXPECT_EQ(m_session.CloseLibrary(), GC_ERR_SUCCESS);
    }

    // Opens, with control, the camera on whichever interface lists it.
    void OpenCameraWithControl()
    {
        // Required as an output argument but not evaluated; the lists are walked whether or not
        // they changed.
        bool8_t changed = 0;
        ASSERT_EQ(TLUpdateInterfaceList(m_session.System(), &changed, 100), GC_ERR_SUCCESS);
        uint32_t interfaces = 0;
        ASSERT_EQ(TLGetNumInterfaces(m_session.System(), &interfaces), GC_ERR_SUCCESS);
        for (uint32_t i = 0; i < interfaces && m_device == nullptr; ++i) {
            const std::string id = quarn::test::InterfaceId(m_session.System(), i);
            if (TLOpenInterface(m_session.System(), id.c_str(), &m_interface) != GC_ERR_SUCCESS)
                continue;
            // On success both handles stay open for the test, and TearDown closes them. The last
            // argument of the list update allows the camera up to 1000 ms to answer.
            if (IFUpdateDeviceList(m_interface, &changed, 1000) == GC_ERR_SUCCESS &&
                IFOpenDevice(m_interface, kSerial, DEVICE_ACCESS_CONTROL, &m_device) == GC_ERR_SUCCESS)
                return;
            // Both handles return to null: the loop goes on only while m_device is null, and
            // TearDown would close a leftover interface a second time.
            m_device = nullptr;
            EXPECT_EQ(IFClose(m_interface), GC_ERR_SUCCESS);
            m_interface = nullptr;
        }
        // Also reached when the system has no interfaces at all, because the loop body then never
        // runs.
        FAIL() << "no interface lists " << kSerial;
    }

    // The camera's description declares its registers big-endian, and the camera reports
    // itself as a little-endian device: the legacy mechanism would hand 4-byte registers
    // over byte-swapped. The standard mechanism passes the camera's bytes as they are.
    void SelectStandardByteOrder()
    {
        int64_t standard = 1;
        size_t size = sizeof standard;
        // The register belongs to the producer's local device module, so the write goes to
        // m_device and not to m_port, which addresses the camera.
        ASSERT_EQ(GCWritePort(m_device, kDeviceEndianessMechanismRegister, &standard, &size), GC_ERR_SUCCESS);
    }

    // The description in chunks of a size the device does not choose.
    std::vector<char> ReadDescription(const LocalUrl& location)
    {
        std::vector<char> document(location.length);
        constexpr size_t kChunk = 536;
        for (size_t done = 0; done < document.size(); done += kChunk) {
            // The last chunk is cut to what is left: 1000 bytes are read as 536 and then 464. The
            // variable is set afresh for each chunk because GCReadPort writes the transferred size
            // back into it.
            size_t size = std::min(kChunk, document.size() - done);
            // A failed chunk is recorded and reading goes on, which leaves the bytes it did not
            // fill at zero.
            EXPECT_EQ(GCReadPort(m_port, location.address + done, document.data() + done, &size), GC_ERR_SUCCESS)
                << done;
        }
        return document;
    }

    GenApi::INode* Node(const char* name) const
    {
        GenApi::INode* node = m_map->GetNode(name);
        // Does not stop the test, and a null node is returned to the caller. Tests that go on to
        // use the node several times therefore assert IsValid first.
        EXPECT_NE(node, nullptr) << name;
        return node;
    }

    // The camera address of a feature's value as the description states it: the
    // register at the end of its pValue chain, moved by pIndex times the index value.
    uint64_t RegisterAddressOf(std::string name) const
    {
        // The limit of eight steps ends the search even if pValue references form a circle.
        for (int depth = 0; depth < 8; ++depth) {
            GenApi::INode* node = m_map->GetNode(name.c_str());
            if (node == nullptr)
                break;
            GenApi::gcstring value;
            GenApi::gcstring attribute;
            // The first node with an Address ends the chain; a feature without one, such as Width,
            // is followed through pValue to its register.
            if (node->GetProperty("Address", value, attribute)) {
                // Base 0 lets the prefix decide, so both 0x-prefixed hexadecimal and decimal
                // addresses parse.
                uint64_t address = std::stoull(value.c_str(), nullptr, 0);
                if (node->GetProperty("pIndex", value, attribute)) {
                    // The index is read through the node map, so the result depends on the
                    // selector at the time of the call. With address 0x300, an offset of 0x20 and
                    // an index of 1, the register is at 0x320.
                    const int64_t index = CIntegerPtr(m_map->GetNode(value))->GetValue();
                    address += std::stoull(attribute.c_str(), nullptr, 0) * static_cast<uint64_t>(index);
                }
                return address;
            }
            if (!node->GetProperty("pValue", value, attribute))
                break;
            name = value.c_str();
        }
        // By now name holds the last node reached in the chain, which shows where the search ended
        // and not necessarily which feature was asked for.
        ADD_FAILURE() << "the description gives no register for " << name;
        return 0;
    }

    // The value comes straight from the camera, so a stale or wrong value cached in the node map
    // cannot hide a failed write.
    uint32_t CameraValueOf(const char* feature) const { return ReadCameraRegister(m_port, RegisterAddressOf(feature)); }

    quarn::test::ConsumerSession m_session;
    IF_HANDLE m_interface = nullptr;
    DEV_HANDLE m_device = nullptr;
    PORT_HANDLE m_port = nullptr;
    // Kept after SetUp so that failure messages can show where the description came from.
    std::string m_url;
    std::vector<char> m_description;
    std::unique_ptr<RemoteDevicePort> m_remotePort;
    // Declared after m_remotePort and so destroyed before it, which keeps the port valid for the
    // map even without the reset in TearDown.
    genapi_test::NodeMapPtr m_map;
};

TEST_F(AravisCameraTest, DescriptionFromTheCameraHasTheFeaturesTheTestsDrive)
{
    const std::string text(m_description.begin(), m_description.end());
    // rfind with position 0 tests for a prefix. It shows that the document arrived uncompressed
    // and with its bytes in order.
    EXPECT_EQ(text.rfind("<?xml", 0), 0u) << m_url;
    for (const char* feature : {"Width", "Height", "PixelFormat", "GainRaw", "PayloadSize", "AcquisitionFrameRate",
                                "TriggerSelector", "TriggerMode", "StructEntry_0_15", "TestBoolean"})
        EXPECT_NE(m_map->GetNode(feature), nullptr) << feature;
    // An unknown name gives null and no exception, which RegisterAddressOf relies on to end its
    // search.
    EXPECT_EQ(m_map->GetNode("NoSuchFeature"), nullptr);
}

TEST_F(AravisCameraTest, StartValuesReadAsTheCameraHoldsThem)
{
    // The fake camera starts with a 512 x 512 Mono8 image on a 2048 x 2048 sensor.
    const std::pair<const char*, int64_t> integers[] = {
        {"Width", 512}, {"Height", 512}, {"SensorWidth", 2048}, {"SensorHeight", 2048}, {"BinningHorizontal", 1}};
    for (const auto& [feature, value] : integers)
        EXPECT_EQ(CIntegerPtr(Node(feature))->GetValue(), value) << feature;
    EXPECT_EQ(std::string(CEnumerationPtr(Node("PixelFormat"))->ToString().c_str()), "Mono8");
    // Mono8 takes one byte per pixel, so the payload is 262144 bytes.
    EXPECT_EQ(CIntegerPtr(Node("PayloadSize"))->GetValue(), 512 * 512);
}

// The values are functions of the node, so they are computed from the limits the camera reports at
// run time and not from fixed numbers.
struct IntegerCase {
    const char* feature;
    std::function<int64_t(GenApi::IInteger&)> validValue;
    std::function<int64_t(GenApi::IInteger&)> outOfRange;
};

TEST_F(AravisCameraTest, IntegerFeaturesAgreeWithTheCameraAndRefuseValuesOutOfRange)
{
    // One step beyond each limit is the closest value that must be refused.
    const auto belowMin = [](GenApi::IInteger& node) { return node.GetMin() - 1; };
    const auto aboveMax = [](GenApi::IInteger& node) { return node.GetMax() + 1; };
    // Each valid value differs from the start value (Width and Height start at 512, a quarter of the sensor).
    const IntegerCase cases[] = {
        {"Width", [](GenApi::IInteger& node) { return node.GetMax() / 2; }, aboveMax},
        {"Height", [](GenApi::IInteger& node) { return node.GetMax() / 3; }, belowMin},
        {"GainRaw", [](GenApi::IInteger& node) { return node.GetMax() - 3; }, aboveMax},
        {"BinningHorizontal", [](GenApi::IInteger&) { return 2; }, aboveMax},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.feature);
        CIntegerPtr node(Node(c.feature));
        ASSERT_TRUE(node.IsValid());
        ASSERT_TRUE(GenApi::IsWritable(node));
        // Comparing before the first write shows that the address lookup and the node read the
        // same register.
        EXPECT_EQ(node->GetValue(), CameraValueOf(c.feature));

        const int64_t value = c.validValue(*node);
        // If the value were already set, the checks below would pass even though no write took
        // place.
        ASSERT_NE(value, node->GetValue()) << "the case must change the value";
        node->SetValue(value);
        EXPECT_EQ(CameraValueOf(c.feature), value);
        // The arguments ask for no verification and for the cache to be ignored, so the value
        // makes the round trip through the camera.
        EXPECT_EQ(node->GetValue(false, true), value);

        EXPECT_THROW(node->SetValue(c.outOfRange(*node)), OutOfRangeException);
        // The exception alone is not enough: the register must still hold the last accepted value.
        EXPECT_EQ(CameraValueOf(c.feature), value) << "a refused value reached the camera";
    }
}

TEST_F(AravisCameraTest, PixelFormatWritesEntryValuesAndPayloadSizeFollowsTheImageFormat)
{
    CEnumerationPtr pixelFormat(Node("PixelFormat"));
    CIntegerPtr width(Node("Width"));
    CIntegerPtr height(Node("Height"));
    CIntegerPtr payloadSize(Node("PayloadSize"));
    ASSERT_TRUE(pixelFormat.IsValid() && width.IsValid() && height.IsValid() && payloadSize.IsValid());
    EXPECT_EQ(pixelFormat->GetIntValue(), CameraValueOf("PixelFormat"));
    // The register's start value must belong to an entry of the enumeration.
    ASSERT_NE(pixelFormat->GetCurrentEntry(), nullptr);

    struct Format {
        const char* symbolic;
        int64_t bitsPerPixel;
    };
    const Format formats[] = {{"Mono16", 16}, {"RGB8", 24}, {"BayerRG8", 8}, {"Mono8", 8}};
    // The width grows by 64 per format, so the images are 320 x 160, 384 x 192, 448 x 224 and 512
    // x 256. Their payloads all differ, and one left over from the previous format cannot pass.
    int64_t w = 320;
    for (const Format& format : formats) {
        SCOPED_TRACE(format.symbolic);
        *pixelFormat = format.symbolic;
        width->SetValue(w);
        height->SetValue(w / 2);
        GenApi::IEnumEntry* entry = pixelFormat->GetEntryByName(format.symbolic);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(CameraValueOf("PixelFormat"), entry->GetValue());
        EXPECT_EQ(std::string(pixelFormat->ToString().c_str()), format.symbolic);
        // Mono16 at 320 x 160 gives 102400 bytes, RGB8 at 384 x 192 gives 221184. This read may
        // use the cache, so writing the format and size must have invalidated PayloadSize.
        EXPECT_EQ(payloadSize->GetValue(), w * (w / 2) * format.bitsPerPixel / 8);
        w += 64;
    }

    const uint32_t before = CameraValueOf("PixelFormat");
    // A refused entry name must throw before anything is written; the register keeps the value of
    // the last format, Mono8.
    EXPECT_THROW(*pixelFormat = "Mono12", GenICam::InvalidArgumentException);
    EXPECT_EQ(CameraValueOf("PixelFormat"), before);
}

TEST_F(AravisCameraTest, ReadsWhatTheCameraHoldsOnceTheCachedValuesAreInvalidated)
{
    CIntegerPtr gain(Node("GainRaw"));
    ASSERT_TRUE(gain.IsValid());
    // The values 4, 9 and 2 all differ, so each read shows whether it came from the cache or from
    // the camera.
    gain->SetValue(4);
    // Written past the node map, which therefore does not learn of the change; only a read that
    // ignores the cache is sure to see it.
    WriteCameraRegister(m_port, RegisterAddressOf("GainRaw"), 9);
    EXPECT_EQ(gain->GetValue(false, true), 9);
    WriteCameraRegister(m_port, RegisterAddressOf("GainRaw"), 2);
    // After this a plain GetValue has to fetch from the camera again; without it the earlier 9
    // could still be returned.
    m_map->InvalidateNodes();
    EXPECT_EQ(gain->GetValue(), 2);
}

TEST_F(AravisCameraTest, ConvertersMapFloatFeaturesOntoTheirIntegerRegisters)
{
    CFloatPtr frameRate(Node("AcquisitionFrameRate"));
    CFloatPtr exposure(Node("ExposureTimeAbs"));
    ASSERT_TRUE(frameRate.IsValid() && exposure.IsValid());

    // The frame rate is 1e6 / period: the camera keeps the period in microseconds.
    EXPECT_NEAR(frameRate->GetValue(), 1e6 / CameraValueOf("AcquisitionFramePeriod"), 1e-6);
    // Each rate divides 1e6 exactly, giving periods of 40000, 125000 and 2000 us. No rounding is
    // lost in the integer register, which allows the tight tolerance on reading back.
    for (const double rate : {25.0, 8.0, 500.0}) {
        SCOPED_TRACE(rate);
        frameRate->SetValue(rate);
        EXPECT_EQ(CameraValueOf("AcquisitionFramePeriod"), static_cast<uint32_t>(std::lround(1e6 / rate)));
        EXPECT_NEAR(frameRate->GetValue(false, true), rate, 1e-9);
    }
    // 2000 frames per second needs a period of 500 us, below the period's minimum of 1000.
    EXPECT_THROW(frameRate->SetValue(2000.0), OutOfRangeException);
    // This is the period in microseconds left by the last accepted rate, 500, and not the refused
    // rate of 2000.
    EXPECT_EQ(CameraValueOf("AcquisitionFramePeriod"), 2000u);

    // A whole number, so the integer register can hold it exactly and the float reads back
    // unchanged.
    exposure->SetValue(12345.0);
    EXPECT_EQ(CameraValueOf("ExposureTimeAbs"), 12345u);
    EXPECT_DOUBLE_EQ(exposure->GetValue(false, true), 12345.0);
    EXPECT_THROW(exposure->SetValue(exposure->GetMin() / 2), OutOfRangeException);
    EXPECT_EQ(CameraValueOf("ExposureTimeAbs"), 12345u);
}

TEST_F(AravisCameraTest, TriggerSelectorPicksTheRegisterOfEachTrigger)
{
    CEnumerationPtr selector(Node("TriggerSelector"));
    CEnumerationPtr mode(Node("TriggerMode"));
    CEnumerationPtr source(Node("TriggerSource"));
    ASSERT_TRUE(selector.IsValid() && mode.IsValid() && source.IsValid());

    struct Trigger {
        const char* selector;
        const char* mode;
        const char* source;
    };
    // The two triggers differ in both mode and source, so a register shared between them would
    // show up in the second pass.
    const Trigger triggers[] = {{"FrameStart", "On", "Software"}, {"AcquisitionStart", "Off", "Line0"}};
    std::vector<uint64_t> modeAddresses;
    for (const Trigger& trigger : triggers) {
        SCOPED_TRACE(trigger.selector);
        *selector = trigger.selector;
        *mode = trigger.mode;
        *source = trigger.source;
        // Must be taken while this trigger is selected, because the address lookup adds the offset
        // for the current selector value.
        modeAddresses.push_back(RegisterAddressOf("TriggerMode"));
        EXPECT_EQ(CameraValueOf("TriggerMode"), mode->GetEntryByName(trigger.mode)->GetValue());
        EXPECT_EQ(CameraValueOf("TriggerSource"), source->GetEntryByName(trigger.source)->GetValue());
    }
    // Shows that the selector really moves the register; with equal addresses the second trigger
    // would have overwritten the first.
    ASSERT_NE(modeAddresses[0], modeAddresses[1]);
    // Each trigger kept its own settings.
    for (const Trigger& trigger : triggers) {
        SCOPED_TRACE(trigger.selector);
        *selector = trigger.selector;
        // Going back to FrameStart must give On although Off was written last. This read may use
        // the cache, so changing the selector has to invalidate the features it selects.
        EXPECT_EQ(std::string(mode->ToString().c_str()), trigger.mode);
        EXPECT_EQ(std::string(source->ToString().c_str()), trigger.source);
    }
}

TEST_F(AravisCameraTest, StructEntriesAndTheBooleanShareTheTestRegister)
{
    // Big-endian bit numbering: bit 0 is the register's most significant bit.
    const uint64_t address = RegisterAddressOf("TestRegister");
    struct Entry {
        const char* name;
        uint32_t registerBefore;
        int64_t value;
        uint32_t registerAfter;
    };
    // Each case gives the register before, the value written and the register after, so the
    // untouched bits are checked too. Writing 0xABCD to bits 0 to 15 replaces the upper half and
    // keeps 0x5678. The value -2 becomes 0xFFFE in the signed lower half. Bit 15 counted from the
    // top has the weight 0x10000, so setting it turns 0x1234 into 0x1235.
    const Entry entries[] = {
        {"StructEntry_0_31", 0x12345678, 0x0BADF00D, 0x0BADF00D},
        {"StructEntry_0_15", 0x12345678, 0xABCD, 0xABCD5678},
        {"StructEntry_16_31", 0x12345678, -2, 0x1234FFFE},
        {"StructEntry_15", 0x12345678, 1, 0x12355678},
        {"StructEntry_15", 0xFFFFFFFF, 0, 0xFFFEFFFF},
    };
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        WriteCameraRegister(m_port, address, entry.registerBefore);
        // An entry covers only part of the register, so a write has to merge with the other bits.
        // The cache is dropped first, or the merge could use the register value from before the
        // direct write.
        m_map->InvalidateNodes();
        CIntegerPtr node(Node(entry.name));
        ASSERT_TRUE(node.IsValid());
        node->SetValue(entry.value);
        EXPECT_EQ(ReadCameraRegister(m_port, address), entry.registerAfter);
        EXPECT_EQ(node->GetValue(false, true), entry.value);
    }
    // The entry reads 0xABCD back as positive, so it is unsigned, and 0x10000 is one more than its
    // 16 bits can hold.
    EXPECT_THROW(CIntegerPtr(Node("StructEntry_0_15"))->SetValue(0x10000), OutOfRangeException);

    CBooleanPtr flag(Node("TestBoolean"));
    ASSERT_TRUE(flag.IsValid());
    for (const bool value : {true, false}) {
        flag->SetValue(value);
        // The boolean stores 321 for true and 123 for false in the whole register, so a node that
        // simply wrote 1 and 0 would fail here.
        EXPECT_EQ(ReadCameraRegister(m_port, address), value ? 321u : 123u);
        EXPECT_EQ(flag->GetValue(false, true), value);
    }
}

} // namespace
