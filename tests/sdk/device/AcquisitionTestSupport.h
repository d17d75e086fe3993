#pragma once
// Shared by the acquisition tests: a small Mono8 camera simulator with chunk
// features in a test network, the device over it, and checks of what arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Quarn/GenApiCustom.h"
#include "Quarn/IChunkData.h"
#include "Quarn/IImage.h"
#include "sdk/SdkNetworkSession.h"
#include "sdk/device/Device.h"
#include "sim/GvspPackets.h"

namespace acquisition_test {

namespace feature = quarn::sim::feature;

inline const char kSerial[] = "SIM00017";
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 16;
constexpr size_t kImageBytes = size_t{kWidth} * kHeight;
constexpr uint64_t kBuffers = 4;
constexpr uint64_t kWait = 3000;
constexpr uint16_t kImage = 0x0001;
constexpr uint16_t kChunkData = 0x0004;
constexpr uint16_t kImageExtendedChunk = 0x4001;

inline std::vector<uint8_t> Pattern(uint64_t frameId)
{
    std::vector<uint8_t> pixels(kImageBytes);
    quarn::sim::FillPattern(frameId, 0, pixels);
    return pixels;
}

// Whether the image holds exactly the simulator's test pattern of its frame.
inline bool HasSimulatorPixels(Quarn::IImage* image)
{
    const std::vector<uint8_t> expected = Pattern(image->GetFrameId());
    return image->GetWidth() == kWidth && image->GetHeight() == kHeight && !image->IsIncomplete() &&
           image->GetSizeFilled() >= kImageBytes && std::equal(expected.begin(), expected.end(), image->GetData());
}

inline int64_t ChunkValue(Quarn::IChunkData* chunks, const char* name)
{
    GenApi::CIntegerPtr node = chunks->GetChunk(name);
    return node->GetValue();
}

// A 4-byte camera register as an integer feature.
inline std::string IntRegXml(const std::string& name, uint32_t address, const char* access)
{
    return "<IntReg Name=\"" + name + "\"><Address>" + std::to_string(address) + "</Address><Length>4</Length>" +
           "<AccessMode>" + access + "</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable>" +
           "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>";
}

// Registers of the features that make the simulator an event camera, in its free register area.
constexpr uint32_t kEventFormatAt = feature::kFreeArea;
constexpr uint32_t kMaxThroughputAt = feature::kFreeArea + 4;

// EventFormat (EVT3_0 when its register holds 0, as it does at first), which
// makes the device stream through its event-camera stream, and DeviceMaxThroughput.
inline std::string EventCameraFeatures()
{
    return "<Enumeration Name=\"EventFormat\"><EnumEntry Name=\"EVT3_0\"><Value>0</Value></EnumEntry>"
           "<pValue>EventFormatReg</pValue></Enumeration>\n" +
           IntRegXml("EventFormatReg", kEventFormatAt, "RW") + "\n" +
           IntRegXml("DeviceMaxThroughput", kMaxThroughputAt, "RW") + "\n";
}

// A small event camera: its sensor size, GVSP blocks of at most 8 KiB and the features above.
inline quarn::sim::SimulatorConfig EventCameraConfig(const char* serial, uint32_t width, uint32_t height)
{
    quarn::sim::SimulatorConfig config;
    config.serial = serial;
    config.width = width;
    config.height = height;
    config.maxBlockSize = 8192;
    config.extraFeatures = EventCameraFeatures();
    return config;
}

// A camera that streams over TCP when TCPEnable is set, with the registers
// of TCPEnable, its TransportStreamProtocol and its packet size.
constexpr uint32_t kTcpEnableAt = feature::kFreeArea;
constexpr uint32_t kProtocolAt = feature::kFreeArea + 4;
constexpr uint32_t kPacketSizeAt = feature::kFreeArea + 8;

inline std::string TcpCameraFeatures()
{
    return IntRegXml("TCPEnableReg", kTcpEnableAt, "RW") +
           IntRegXml("TransportStreamProtocolReg", kProtocolAt, "RW") +
           IntRegXml("DeviceStreamChannelPacketSize", kPacketSizeAt, "RW") +
           "<Boolean Name=\"TCPEnable\"><pValue>TCPEnableReg</pValue><OnValue>1</OnValue><OffValue>0</OffValue>"
           "</Boolean>"
           "<Enumeration Name=\"TransportStreamProtocol\"><EnumEntry Name=\"UDP\"><Value>0</Value></EnumEntry>"
           "<EnumEntry Name=\"TCP\"><Value>1</Value></EnumEntry><pValue>TransportStreamProtocolReg</pValue>"
           "</Enumeration>";
}

// Whether the message starts as the status check of a failed GenTL call starts it.
inline ::testing::AssertionResult StartsWith(const std::string& message, const std::string& start)
{
    if (message.rfind(start, 0) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << message;
}

class AcquisitionNetworkTest : public testing::Test {
protected:
    void SetUp() override { QUARN_REQUIRE_TEST_NETWORK(); }

    // The simulator of a small Mono8 camera with chunk features, and the device over it.
    Quarn::Device& Open(const std::string& extraFeatures = {}, double frameRate = 0.0)
    {
        quarn::sim::SimulatorConfig config;
        config.serial = kSerial;
        config.width = kWidth;
        config.height = kHeight;
        config.chunks = true;
        config.extraFeatures = extraFeatures;
        config.frameRate = frameRate;
        return OpenCamera(config);
    }

    // The simulator of the camera the configuration describes, and the device over it.
    Quarn::Device& OpenCamera(const quarn::sim::SimulatorConfig& config)
    {
        m_camera = &m_session.StartSimulator(0, config);
        m_session.OpenSystem();
        m_device = m_session.DiscoverAndCreate(config.serial);
        if (m_device == nullptr)
            throw std::runtime_error("the simulated camera did not open");
        return dynamic_cast<Quarn::Device&>(*m_device);
    }

    // Sends frames at the rate (0: back to back, which the stream's buffers hold only a few of).
    void Send(uint32_t frames, uint16_t payloadType = kImage, double frameRate = 0.0)
    {
        m_camera->Stream().SetPayloadType(payloadType);
        ASSERT_TRUE(m_camera->Stream().SendFrames(frames, frameRate));
    }

    Quarn::IImage* NextImage()
    {
        Quarn::IImage* image = m_device->GetImage(kWait);
        EXPECT_TRUE(HasSimulatorPixels(image));
        return image;
    }

    // The producer's count of the stream's buffers in its input and output
    // queues: every buffer of a stream whose objects were all given back.
    uint64_t BuffersWithTheStream(int index = 0)
    {
        return StreamValue(GenTL::STREAM_INFO_NUM_QUEUED, index) +
               StreamValue(GenTL::STREAM_INFO_NUM_AWAIT_DELIVERY, index);
    }

    // A count the producer keeps for the stream (a STREAM_INFO command).
    uint64_t StreamValue(int32_t command, int index = 0)
    {
        Quarn::TLDataStream* stream = Concrete().GetStreamInfo(index)->GetTLDataStream();
        uint64_t value = 0;
        size_t size = sizeof value;
        int32_t type = 0;
        EXPECT_EQ(stream->GetInfo(command, &type, &value, &size), 0);
        return value;
    }

    int64_t Announced() { return Quarn::GetNodeValue<int64_t>(Concrete().GetTLStreamNodeMap(0), "StreamAnnouncedBufferCount"); }

    Quarn::Device& Concrete() { return dynamic_cast<Quarn::Device&>(*m_device); }

    sdk_test::SdkNetworkSession m_session{"quarn-sdk-acquisition", 1};
    quarn::sim::CameraSimulator* m_camera = nullptr;
    Quarn::IDevice* m_device = nullptr;
};

} // namespace acquisition_test
