// Acquisition through the device object against the camera simulator in a
// test network: stream starts and stops, images, chunk data and images with
// extended chunk data with their pixels, chunks and CRCs, buffers that always
// return to the stream, requeue refusals, an image held over its stream's
// stop or kept past the device's destruction, a stop finished by its repeat,
// leader waits, and the TCP stream's buffer sizes and stops during a trickled
// frame or against a camera fallen silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <GenApi/NodeCallback.h>

#include "Quarn/GenApiCustom.h"
#include "Quarn/IChunkData.h"
#include "Quarn/ICompressedImage.h"
#include "Quarn/ImageFactory.h"
#include "Quarn/PixelFormat.h"
#include "Quarn/Qoi.h"
#include "sdk/device/AcquisitionTestSupport.h"
#include "sdk/nodes/NodeTestSupport.h"
#include "sim/ChunkLayout.h"
#include "sim/TcpStreamServer.h"
#include "support/PromptTries.h"

namespace {

using namespace acquisition_test;
using nodetest::Outcome;
using Quarn::GetNodeValue;

TEST_F(AcquisitionNetworkTest, ImagesArriveWithTheSimulatorsPixelsUntilTheStreamStops)
{
    Quarn::Device& device = Open();
    device.StartStream(kBuffers);
    EXPECT_EQ(Announced(), static_cast<int64_t>(kBuffers));
    EXPECT_EQ(GetNodeValue<int64_t>(device.GetNodeMap(), "TLParamsLocked"), 1);
    EXPECT_EQ(m_camera->Registers().Peek(feature::kAcquisitionActive), 1u);
    EXPECT_TRUE(GetNodeValue<bool>(device.GetTLStreamNodeMap(), "StreamIsGrabbing"));

    uint64_t lastFrame = 0;
    for (int round = 0; round < 3; ++round) {
        ASSERT_NO_FATAL_FAILURE(Send(3));
        for (int i = 0; i < 3; ++i) {
            Quarn::IImage* image = NextImage();
            EXPECT_EQ(image->GetPayloadType(), uint64_t{GenTL::PAYLOAD_TYPE_IMAGE});
            EXPECT_EQ(image->GetPixelFormat(), Quarn::Mono8);
            EXPECT_GT(image->GetFrameId(), lastFrame);
            lastFrame = image->GetFrameId();
            device.RequeueBuffer(image);
        }
    }
    EXPECT_EQ(BuffersWithTheStream(), kBuffers);
    device.StopStream();
    EXPECT_EQ(Announced(), 0);
    EXPECT_EQ(GetNodeValue<int64_t>(device.GetNodeMap(), "TLParamsLocked"), 0);
    EXPECT_EQ(m_camera->Registers().Peek(feature::kAcquisitionActive), 0u);
    EXPECT_TRUE(StartsWith(Outcome([&] { device.GetImage(0); }),
                           "InvalidArgumentException (GC_ERR_INVALID_HANDLE): Unable to get buffer data, event "
                           "handle is NULL (Device, GetBuffer; GenTL::EventGetData); "));
    // A second start works like the first.
    device.StartStream(2);
    ASSERT_NO_FATAL_FAILURE(Send(1));
    device.RequeueBuffer(NextImage());
}

TEST_F(AcquisitionNetworkTest, ExtendedChunkImagesShowTheirChunksAndVerifyTheirCrc)
{
    Quarn::Device& device = Open();
    device.StartStream(kBuffers);
    const uint64_t corrupted = m_camera->Stream().NextBlock().blockId + 1;
    quarn::sim::StreamFaults faults;
    faults.corruptCrc = {corrupted};
    m_camera->Stream().SetFaults(faults);
    ASSERT_NO_FATAL_FAILURE(Send(2, kImageExtendedChunk));

    Quarn::IImage* good = NextImage();
    Quarn::IImage* bad = NextImage();
    ASSERT_EQ(bad->GetFrameId(), corrupted);
    for (Quarn::IImage* image : {good, bad}) {
        EXPECT_EQ(image->GetPayloadType(), uint64_t{GenTL::PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK});
        Quarn::IChunkData* chunks = image->AsChunkData();
        ASSERT_NE(chunks, nullptr);
        EXPECT_EQ(ChunkValue(chunks, "ChunkFrameID"), static_cast<int64_t>(image->GetFrameId()));
        const std::vector<uint8_t> pixels = Pattern(image->GetFrameId());
        const uint32_t crc = quarn::sim::Crc32(pixels);
        EXPECT_EQ(ChunkValue(chunks, "ChunkCRC"), image == good ? crc : crc ^ 1u);
        EXPECT_EQ(Quarn::CalculateCRC32(pixels.data(), pixels.size()), crc);
    }
    EXPECT_TRUE(good->VerifyCRC());
    EXPECT_FALSE(bad->VerifyCRC());
    // The camera node map shows the chunks of the newest chunk-bearing buffer.
    EXPECT_EQ(GetNodeValue<int64_t>(device.GetNodeMap(), "ChunkFrameID"), static_cast<int64_t>(corrupted));
    device.RequeueBuffer(good);
    EXPECT_EQ(GetNodeValue<int64_t>(device.GetNodeMap(), "ChunkFrameID"), static_cast<int64_t>(corrupted));
    // Once that buffer is back with the stream, the camera node map no longer reads it.
    device.RequeueBuffer(bad);
    EXPECT_NE(Outcome([&] { GetNodeValue<int64_t>(device.GetNodeMap(), "ChunkFrameID"); }), "ok");
}

TEST_F(AcquisitionNetworkTest, ChunkDataComesOnlyThroughGetBuffer)
{
    Quarn::Device& device = Open();
    device.StartStream(kBuffers);
    ASSERT_NO_FATAL_FAILURE(Send(2, kChunkData));
    Quarn::IBuffer* buffer = device.GetBuffer(kWait);
    EXPECT_EQ(buffer->GetPayloadType(), uint64_t{GenTL::PAYLOAD_TYPE_CHUNK_DATA});
    EXPECT_EQ(buffer->AsImage(), nullptr);
    Quarn::IChunkData* chunks = buffer->AsChunkData();
    ASSERT_NE(chunks, nullptr);
    const int64_t frame = ChunkValue(chunks, "ChunkFrameID");
    EXPECT_EQ(frame, static_cast<int64_t>(buffer->GetFrameId()));
    EXPECT_EQ(GetNodeValue<int64_t>(device.GetNodeMap(), "ChunkFrameID"), frame);
    EXPECT_EQ(Outcome([&] { buffer->VerifyCRC(); }),
              "LogicalErrorException: Validating CRC for ChunkData is not supported (ChunkData, VerifyCRC)");
    device.RequeueBuffer(buffer);

    // A chunk-data buffer that GetImage refuses goes back to the stream.
    EXPECT_EQ(Outcome([&] { device.GetImage(kWait); }),
              "LogicalErrorException: Failed to cast Quarn::IBuffer* to Quarn::IImage*  (Device, GetImage)");
    EXPECT_EQ(BuffersWithTheStream(), kBuffers);
}

// Each kind of refused buffer, more of them than the stream has buffers:
// afterwards the stream still delivers, so none was kept from it.
struct RefusedCase {
    const char* name;
    uint16_t payloadType;
    uint32_t pixelFormat;
    bool wellFormedChunks;
    std::function<void(Quarn::IDevice&)> take;
    std::string expected;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedBuffers : public AcquisitionNetworkTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedBuffers, GoBackToTheStream)
{
    const RefusedCase& c = GetParam();
    Quarn::Device& device = Open();
    device.StartStream(kBuffers);
    m_camera->Stream().SetWellFormedChunks(c.wellFormedChunks);
    m_camera->Registers().Poke(feature::kPixelFormat, c.pixelFormat);
    for (uint64_t i = 0; i < kBuffers + 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(Send(1, c.payloadType));
        EXPECT_EQ(Outcome([&] { c.take(device); }, false), c.expected);
    }
    EXPECT_EQ(BuffersWithTheStream(), kBuffers);
    m_camera->Registers().Poke(feature::kPixelFormat, feature::kPixelFormatMono8);
    ASSERT_NO_FATAL_FAILURE(Send(1));
    device.RequeueBuffer(NextImage());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedBuffers,
    testing::Values(
        RefusedCase{"CompressedImageAsImage", kImage, Quarn::QOI_Mono8, true,
                    [](Quarn::IDevice& d) { d.GetImage(kWait); },
                    "LogicalErrorException: Failed to cast Quarn::IBuffer* to Quarn::IImage*  (Device, GetImage)"},
        RefusedCase{"ImageAsCompressedImage", kImage, feature::kPixelFormatMono8, true,
                    [](Quarn::IDevice& d) { d.GetCompressedImage(kWait); },
                    "LogicalErrorException: Failed to cast Quarn::IBuffer* to Quarn::ICompressedImage* (perhaps an "
                    "unsupported compressed pixel format) (Device, GetCompressedImage)"},
        RefusedCase{"ChunkDataWithAnInvalidLayout", kChunkData, feature::kPixelFormatMono8, false,
                    [](Quarn::IDevice& d) { d.GetBuffer(kWait); },
                    "Invalid layout of buffer attached to chunk parser!"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(AcquisitionNetworkTest, OtherKindsAreDeliveredAsTheirOwnObjects)
{
    Quarn::Device& device = Open();
    device.StartStream(kBuffers);
    m_camera->Registers().Poke(feature::kPixelFormat, Quarn::QOI_Mono8);
    ASSERT_NO_FATAL_FAILURE(Send(1, kImage));
    Quarn::ICompressedImage* compressed = device.GetCompressedImage(kWait);
    EXPECT_EQ(compressed->GetPixelFormat(), Quarn::QOI_Mono8);
    EXPECT_EQ(compressed->GetPayloadType(), uint64_t{GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE});
    device.RequeueBuffer(compressed);

    // An extended-chunk image whose chunk layout the parser refuses is still delivered.
    m_camera->Registers().Poke(feature::kPixelFormat, feature::kPixelFormatMono8);
    m_camera->Stream().SetWellFormedChunks(false);
    ASSERT_NO_FATAL_FAILURE(Send(1, kImageExtendedChunk));
    Quarn::IImage* image = NextImage();
    EXPECT_EQ(image->AsChunkData()->GetChunk("ChunkCRC"), nullptr);
    device.RequeueBuffer(image);
    EXPECT_EQ(BuffersWithTheStream(), kBuffers);
}

// An application's IBuffer that the library did not make.
class ForeignBuffer : public Quarn::IBuffer {
public:
    uint8_t* GetData() override { return nullptr; }
    size_t GetSizeFilled() override { return 0; }
    size_t GetPayloadSize() override { return 0; }
    size_t GetSizeOfBuffer() override { return 0; }
    uint64_t GetFrameId() override { return 0; }
    uint64_t GetPayloadType() override { return 1; }
    bool HasImageData() override { return false; }
    bool HasChunkData() override { return false; }
    bool IsCompressedImage() override { return false; }
    Quarn::IImage* AsImage() override { return nullptr; }
    Quarn::IChunkData* AsChunkData() override { return nullptr; }
    Quarn::ICompressedImage* AsCompressedImage() override { return nullptr; }
    bool IsIncomplete() override { return false; }
    bool DataLargerThanBuffer() override { return false; }
    bool VerifyCRC() override { return false; }
};

TEST_F(AcquisitionNetworkTest, RequeueRefusesWhatItCannotGiveBack)
{
    Quarn::Device& device = Open();
    device.StartStream(kBuffers);
    EXPECT_EQ(Outcome([&] { device.RequeueBuffer(nullptr); }),
              "InvalidArgumentException: Image is null (Device, RequeueBuffer)");
    ForeignBuffer foreign;
    EXPECT_EQ(Outcome([&] { device.RequeueBuffer(&foreign); }),
              "InvalidArgumentException: The buffer was not made by this library (Device, RequeueBuffer)");

    ASSERT_NO_FATAL_FAILURE(Send(2));
    Quarn::IImage* image = NextImage();
    Quarn::IImage* copy = Quarn::ImageFactory::Copy(image);
    EXPECT_TRUE(StartsWith(Outcome([&] { device.RequeueBuffer(copy); }),
                           "InvalidArgumentException (GC_ERR_INVALID_HANDLE): Unable to requeue internal buffer "
                           "(Device, RequeueBuffer; GenTL::DSQueueBuffer); "));
    Quarn::ImageFactory::Destroy(copy);
    EXPECT_EQ(Outcome([&] { device.RequeueBuffer(1, image); }),
              "InvalidArgumentException: The buffer was delivered by another stream (Device, RequeueBuffer)");
    EXPECT_EQ(Outcome([&] { device.RequeueBuffer(7, image); }).rfind("OutOfRangeException: Stream index 7", 0), 0u);
    device.RequeueBuffer(image);

    // An object kept across the stop: its buffer is gone, so it never reaches the producer.
    Quarn::IImage* kept = NextImage();
    device.StopStream();
    EXPECT_EQ(Outcome([&] { device.RequeueBuffer(kept); }),
              "LogicalErrorException: The buffer's stream was stopped after the buffer was delivered; the buffer no "
              "longer exists (Device, RequeueBuffer)");
    device.StartStream(kBuffers);
    EXPECT_NE(Outcome([&] { device.RequeueBuffer(kept); }), "ok");
    delete kept;
}

// What an application may still try on an image with chunks that it kept
// over its stream's stop: each is refused, none reads the buffer that the
// stop freed.
struct HeldImage {
    Quarn::IImage* image;
    // A chunk node the application took before the stop.
    GenApi::INode* frameIdChunk;
};

struct HeldImageAccess {
    const char* name;
    std::function<void(const HeldImage&)> access;
    // How the refusal starts.
    const char* refusal;
};

const char kBufferGone[] = "InvalidArgumentException (GC_ERR_INVALID_HANDLE): The buffer's stream was stopped after "
                           "the buffer was delivered; its data no longer exists";

const HeldImageAccess kHeldImageAccesses[] = {
    {"GetData", [](const HeldImage& held) { held.image->GetData(); }, kBufferGone},
    {"GetChunk", [](const HeldImage& held) { held.image->AsChunkData()->GetChunk("ChunkFrameID"); }, kBufferGone},
    {"ChunkTakenBeforeTheStop", [](const HeldImage& held) { GenApi::CIntegerPtr(held.frameIdChunk)->GetValue(); },
     "Node 'ChunkFrameID' is not readable"},
    {"VerifyCRC", [](const HeldImage& held) { held.image->VerifyCRC(); }, kBufferGone},
    {"Copy", [](const HeldImage& held) { Quarn::ImageFactory::Copy(held.image); }, kBufferGone},
    {"Convert",
     [](const HeldImage& held) { Quarn::ImageFactory::Convert(held.image, Quarn::RGB8, Quarn::BayerAlgorithmCfa); },
     kBufferGone},
};

TEST_F(AcquisitionNetworkTest, AnImageHeldOverItsStreamsStopRefusesItsDataAndChunks)
{
    Quarn::Device& device = Open();
    device.StartStream(kBuffers);
    ASSERT_NO_FATAL_FAILURE(Send(1, kImageExtendedChunk));
    HeldImage held{NextImage(), nullptr};
    held.frameIdChunk = held.image->AsChunkData()->GetChunk("ChunkFrameID");
    ASSERT_NE(held.frameIdChunk, nullptr);
    EXPECT_EQ(GenApi::CIntegerPtr(held.frameIdChunk)->GetValue(), static_cast<int64_t>(held.image->GetFrameId()));
    EXPECT_TRUE(held.image->VerifyCRC());
    // Copying fetches every value of the image: afterwards only its data is left to refuse.
    Quarn::ImageFactory::Destroy(Quarn::ImageFactory::Copy(held.image));
    Quarn::ImageFactory::Destroy(Quarn::ImageFactory::Convert(held.image, Quarn::RGB8, Quarn::BayerAlgorithmCfa));

    device.StopStream();
    // The new start's buffers may take the freed memory; a frame fills them.
    device.StartStream(kBuffers);
    ASSERT_NO_FATAL_FAILURE(Send(1, kImageExtendedChunk));
    for (const HeldImageAccess& c : kHeldImageAccesses) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(StartsWith(Outcome([&] { c.access(held); }, false), c.refusal));
    }
    delete held.image;
    device.RequeueBuffer(NextImage());
}

// What an application may try on an image that it kept past DestroyDevice.
struct KeptImageAccess {
    const char* name;
    std::function<void(Quarn::IImage*)> access;
};

const KeptImageAccess kKeptImageAccesses[] = {
    {"GetData", [](Quarn::IImage* image) { image->GetData(); }},
    {"GetSizeFilled", [](Quarn::IImage* image) { image->GetSizeFilled(); }},
    {"GetPayloadSize", [](Quarn::IImage* image) { image->GetPayloadSize(); }},
    {"GetSizeOfBuffer", [](Quarn::IImage* image) { image->GetSizeOfBuffer(); }},
    {"GetPayloadType", [](Quarn::IImage* image) { image->GetPayloadType(); }},
    {"IsCompressedImage", [](Quarn::IImage* image) { image->IsCompressedImage(); }},
    {"HasImageData", [](Quarn::IImage* image) { image->HasImageData(); }},
    {"HasChunkData", [](Quarn::IImage* image) { image->HasChunkData(); }},
    {"IsIncomplete", [](Quarn::IImage* image) { image->IsIncomplete(); }},
    {"DataLargerThanBuffer", [](Quarn::IImage* image) { image->DataLargerThanBuffer(); }},
    {"GetWidth", [](Quarn::IImage* image) { image->GetWidth(); }},
    {"GetHeight", [](Quarn::IImage* image) { image->GetHeight(); }},
    {"GetOffsetX", [](Quarn::IImage* image) { image->GetOffsetX(); }},
    {"GetOffsetY", [](Quarn::IImage* image) { image->GetOffsetY(); }},
    {"GetPaddingX", [](Quarn::IImage* image) { image->GetPaddingX(); }},
    {"GetPaddingY", [](Quarn::IImage* image) { image->GetPaddingY(); }},
    {"GetPixelFormat", [](Quarn::IImage* image) { image->GetPixelFormat(); }},
    {"GetBitsPerPixel", [](Quarn::IImage* image) { image->GetBitsPerPixel(); }},
    {"GetPixelEndianness", [](Quarn::IImage* image) { image->GetPixelEndianness(); }},
    {"GetTimestamp", [](Quarn::IImage* image) { image->GetTimestamp(); }},
    {"GetTimestampNs", [](Quarn::IImage* image) { image->GetTimestampNs(); }},
    {"Copy", [](Quarn::IImage* image) { Quarn::ImageFactory::Copy(image); }},
    {"Convert", [](Quarn::IImage* image) { Quarn::ImageFactory::Convert(image, Quarn::RGB8, Quarn::BayerAlgorithmCfa); }},
    {"ConvertLen", [](Quarn::IImage* image) { Quarn::ImageFactory::ConvertLen(image, Quarn::RGB8); }},
    {"SelectBitsAndScale", [](Quarn::IImage* image) { Quarn::ImageFactory::SelectBitsAndScale(image, 8, 0.0); }},
    {"ProcessSoftwareLUT",
     [](Quarn::IImage* image) {
         std::vector<uint8_t> lut(256);
         Quarn::ImageFactory::ProcessSoftwareLUT(image, lut.data(), lut.size());
     }},
    {"DeinterleaveChannels", [](Quarn::IImage* image) { Quarn::ImageFactory::DeinterleaveChannels(image); }},
};

// An image kept past DestroyDevice, which stops the stream and frees it: the
// value that the image fetched before still answers; every other value and
// every image operation given the image is refused instead of reaching the
// freed stream, and the holder releases the image with delete.
TEST_F(AcquisitionNetworkTest, AnImageKeptPastDestroyDeviceRefusesWhatItHadNotFetched)
{
    Quarn::Device& device = Open();
    device.StartStream(kBuffers);
    ASSERT_NO_FATAL_FAILURE(Send(1));
    Quarn::IImage* kept = device.GetImage(kWait);
    const uint64_t frameId = kept->GetFrameId();
    m_session.Destroy(&device);
    EXPECT_EQ(kept->GetFrameId(), frameId);
    for (const KeptImageAccess& c : kKeptImageAccesses) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(StartsWith(Outcome([&] { c.access(kept); }), kBufferGone));
    }
    delete kept;
}

// An image kept while its camera stops answering: the stop fails before it
// has freed the stream's buffers, and DestroyDevice, whose own stop fails
// the same way, frees them with the streams. The destruction ends the
// streams' delivery first, so the image refuses its data, its chunks and
// the values it had not fetched instead of reading the freed stream.
TEST_F(AcquisitionNetworkTest, AnImageKeptPastTheDestructionOfALostCameraRefusesWhatItHadNotFetched)
{
    Quarn::Device& device = Open();
    device.StartStream(kBuffers);
    ASSERT_NO_FATAL_FAILURE(Send(1, kImageExtendedChunk));
    Quarn::IImage* kept = device.GetImage(kWait);
    const uint64_t frameId = kept->GetFrameId();
    // Fetched by the retrieval, which shows the image's chunks up to it.
    const size_t filled = kept->GetSizeFilled();
    m_camera->Faults().Silence(1000000);
    EXPECT_NE(Outcome([&] { device.StopStream(); }, false), "ok");
    m_session.Destroy(&device);
    EXPECT_EQ(kept->GetFrameId(), frameId);
    EXPECT_EQ(kept->GetSizeFilled(), filled);
    for (const KeptImageAccess& c : kKeptImageAccesses) {
        if (std::string(c.name) == "GetSizeFilled")
            continue;
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(StartsWith(Outcome([&] { c.access(kept); }), kBufferGone));
    }
    EXPECT_TRUE(StartsWith(Outcome([&] { kept->AsChunkData()->GetChunk("ChunkFrameID"); }), kBufferGone));
    delete kept;
}

// A stop whose flush the producer refuses (the stream grabs again once the
// stop has unlocked the camera's transport parameters): a repeated stop
// finishes the clean-up, whether the stream still grabs by then or not, and
// the image held across both stops is refused and released by its holder.
class UnfinishedStop : public AcquisitionNetworkTest, public testing::WithParamInterface<bool> {};

TEST_P(UnfinishedStop, IsFinishedByTheNextStop)
{
    const bool idleBeforeTheRepeat = GetParam();
    Quarn::Device& device = Open();
    device.StartStream(kBuffers);
    ASSERT_NO_FATAL_FAILURE(Send(1));
    Quarn::IImage* held = NextImage();

    Quarn::TLDataStream* stream = device.GetStreamInfo(0)->GetTLDataStream();
    bool restarted = false;
    const GenApi::CallbackHandleType regrab =
        GenApi::Register(device.GetNodeMap()->GetNode("TLParamsLocked"), [&](GenApi::INode*) {
            if (!restarted)
                restarted = stream->StartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) == 0;
        });
    EXPECT_TRUE(StartsWith(Outcome([&] { device.StopStream(); }),
                           "RuntimeException (GC_ERR_BUSY): Unable to flush queue (Device, StopStream; "
                           "GenTL::DSFlushQueue); "));
    GenApi::Deregister(regrab);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(Announced(), static_cast<int64_t>(kBuffers));
    if (idleBeforeTheRepeat) {
        ASSERT_EQ(stream->StopAcquisition(GenTL::ACQ_STOP_FLAGS_DEFAULT), 0);
    }

    device.StopStream();
    EXPECT_EQ(Announced(), 0);
    EXPECT_FALSE(GetNodeValue<bool>(device.GetTLStreamNodeMap(), "StreamIsGrabbing"));
    EXPECT_EQ(GetNodeValue<int64_t>(device.GetNodeMap(), "TLParamsLocked"), 0);
    EXPECT_EQ(m_camera->Registers().Peek(feature::kAcquisitionActive), 0u);
    EXPECT_EQ(Outcome([&] { device.RequeueBuffer(held); }),
              "LogicalErrorException: The buffer's stream was stopped after the buffer was delivered; the buffer no "
              "longer exists (Device, RequeueBuffer)");
    delete held;
    // A stop after the finished one is refused as after any other.
    EXPECT_TRUE(StartsWith(Outcome([&] { device.StopStream(); }),
                           "LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Unable to stop acquisition (Device, "
                           "StopStream; GenTL::DSStopAcquisition); "));
    device.StartStream(kBuffers);
    ASSERT_NO_FATAL_FAILURE(Send(1));
    device.RequeueBuffer(NextImage());
}

INSTANTIATE_TEST_SUITE_P(Streams, UnfinishedStop, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "IdleAtTheRepeat" : "GrabbingAtTheRepeat";
                         });

TEST_F(AcquisitionNetworkTest, RetrievalWaitsAsLongAsAskedAndLeaderWaitsCountLeaders)
{
    Quarn::Device& device = Open();
    EXPECT_TRUE(StartsWith(Outcome([&] { device.GetBuffer(0); }),
                           "InvalidArgumentException (GC_ERR_INVALID_HANDLE): Unable to get buffer data, event "
                           "handle is NULL (Device, GetBuffer; GenTL::EventGetData); "));
    device.StartStream(kBuffers);
    EXPECT_TRUE(StartsWith(Outcome([&] { device.GetBuffer(0); }),
                           "TimeoutException (GC_ERR_TIMEOUT): Unable to get buffer data (Device, GetBuffer; "
                           "GenTL::EventGetData); "));
    const std::string noLeader = "TimeoutException (GC_ERR_TIMEOUT): Wait for next leader failed (Device, "
                                 "WaitForNextLeader; GenTL::DSWaitForNextLeader); ";
    EXPECT_TRUE(StartsWith(Outcome([&] { device.WaitForNextLeader(0); }), noLeader));

    ASSERT_NO_FATAL_FAILURE(Send(1));
    device.WaitForNextLeader(kWait);
    EXPECT_TRUE(StartsWith(Outcome([&] { device.WaitForNextLeader(0); }), noLeader));
    ASSERT_NO_FATAL_FAILURE(Send(1));
    device.RequeueBuffer(NextImage());
    device.RequeueBuffer(NextImage());
    device.ResetWaitForNextLeader(); // the second leader no longer counts
    EXPECT_TRUE(StartsWith(Outcome([&] { device.WaitForNextLeader(0); }), noLeader));
    EXPECT_TRUE(StartsWith(Outcome([&] { device.WaitForNextLeader(uint64_t{1} << 32); }),
                           "InvalidArgumentException (GC_ERR_INVALID_PARAMETER): Wait for next leader failed"));
}

TEST_F(AcquisitionNetworkTest, StartsSizeTheirBuffersAndRefuseWhatTheyCannotDo)
{
    constexpr uint32_t kThroughputAt = feature::kFreeArea;
    Quarn::Device& device = Open(IntRegXml("DeviceMaxThroughput", kThroughputAt, "RO"));
    EXPECT_EQ(Outcome([&] { device.StartStream(0); }),
              "InvalidArgumentException: Number of acquisition buffers must be 1 or greater (Device, StartStream)");

    // The automatic count: the buffers the throughput fills in 40 ms, 10 to 1000 of them.
    const auto payload = static_cast<uint32_t>(GetNodeValue<int64_t>(device.GetNodeMap(), "PayloadSize"));
    const struct {
        uint32_t bytesPerSecond;
        int64_t buffers;
    } automatic[] = {{0, 10}, {payload * 50 * 25, 50}, {4'000'000'000u, 1000}};
    for (const auto& c : automatic) {
        SCOPED_TRACE(c.bytesPerSecond);
        m_camera->Registers().Poke(kThroughputAt, c.bytesPerSecond);
        device.StartStream(0xFFFFFFFF);
        EXPECT_EQ(Announced(), c.buffers);
        device.StopStream();
    }
    const uint32_t payloadSize = m_camera->Registers().Peek(feature::kPayloadSize);
    m_camera->Registers().Poke(feature::kPayloadSize, 0);
    EXPECT_EQ(Outcome([&] { device.StartStream(0xFFFFFFFF); }),
              "RuntimeException: PayloadSize is 0: the number of acquisition buffers cannot be computed (Device, "
              "StartStream)");
    EXPECT_EQ(Announced(), 0);
    m_camera->Registers().Poke(feature::kPayloadSize, payloadSize);
}

// A second start while the first runs, in the default-stream and the
// per-stream form: the producer refuses its first buffer, and the refusal
// names that cause, not a clean-up's; the running stream keeps its buffers
// and its images, and its stop leaves nothing announced.
TEST_F(AcquisitionNetworkTest, ASecondStartNamesTheRunningStreamAsItsCauseAndLeavesItRunning)
{
    Quarn::Device& device = Open();
    const struct {
        const char* name;
        std::function<void()> start;
    } seconds[] = {{"default stream", [&] { device.StartStream(2); }},
                   {"stream 0", [&] { device.StartStream(0, 2); }}};
    device.StartStream(kBuffers);
    for (const auto& second : seconds) {
        SCOPED_TRACE(second.name);
        const std::string refusal = Outcome(second.start);
        EXPECT_TRUE(StartsWith(refusal, "RuntimeException (GC_ERR_BUSY): Unable to prepare internal buffer (Device, "
                                        "StartStream; GenTL::DSAllocAndAnnounceBuffer); "));
        EXPECT_NE(refusal.find("acquisition engine is already grabbing"), std::string::npos) << refusal;
        EXPECT_EQ(Announced(), static_cast<int64_t>(kBuffers));
        ASSERT_NO_FATAL_FAILURE(Send(2));
        device.RequeueBuffer(NextImage());
        device.RequeueBuffer(NextImage());
    }
    device.StopStream();
    EXPECT_EQ(Announced(), 0);
}

class TcpCameraTest : public AcquisitionNetworkTest {
protected:
    // The TCP camera with TCPEnable set and a packet size of 1500.
    Quarn::Device& OpenTcpCamera()
    {
        Quarn::Device& device = Open(TcpCameraFeatures());
        m_camera->Registers().Poke(kTcpEnableAt, 1);
        m_camera->Registers().Poke(kPacketSizeAt, 1500);
        return device;
    }

    // The camera's TCP stream server, listening from now on.
    quarn::sim::TcpStreamServer& StartServer()
    {
        m_server = std::make_unique<quarn::sim::TcpStreamServer>(m_camera->Registers());
        auto inCamera = m_session.Network().EnterCamera(0);
        m_server->Start();
        return *m_server;
    }

    uint32_t PacketSize() { return m_camera->Registers().Peek(kPacketSizeAt); }

    // An image frame with the simulator's pattern for its block.
    static quarn::sim::TcpFrame Frame(uint64_t blockId)
    {
        return quarn::sim::PatternTcpFrame(blockId, kWidth, kHeight);
    }

    std::unique_ptr<quarn::sim::TcpStreamServer> m_server;
};

double Milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The device switches the camera's protocol to TCP, streams at the TCP packet
// size and gives the camera its own packet size back after the stop.
TEST_F(TcpCameraTest, StreamsOverTcpAndGetsItsPacketSizeBackAfterTheStop)
{
    Quarn::Device& device = OpenTcpCamera();
    quarn::sim::TcpStreamServer& server = StartServer();

    device.StartStream(kBuffers);
    EXPECT_EQ(m_camera->Registers().Peek(kProtocolAt), 1u); // TCP
    EXPECT_EQ(PacketSize(), 9000u);
    ASSERT_TRUE(server.WaitForClient(std::chrono::seconds(3))) << "the TCP stream did not connect";
    for (uint64_t frame = 1; frame <= 2 * kBuffers; ++frame) {
        ASSERT_TRUE(server.SendFrame(Frame(frame)));
        Quarn::IImage* image = NextImage();
        EXPECT_EQ(image->GetFrameId(), frame);
        device.RequeueBuffer(image);
    }
    device.StopStream();
    EXPECT_EQ(PacketSize(), 1500u);
    EXPECT_EQ(Announced(), 0);
    m_session.Destroy(&device); // the producer's TCP stream closes while the camera's server still runs
}

// Starts that fail or are refused leave the camera's own packet size saved
// for the stop: a failed start gives it back at once, a refused second start
// keeps the one the first start saved.
TEST_F(TcpCameraTest, FailedAndRefusedStartsKeepTheCamerasOwnPacketSize)
{
    Quarn::Device& device = OpenTcpCamera();
    EXPECT_EQ(Outcome([&] { device.StartStream(0); }),
              "InvalidArgumentException: Number of acquisition buffers must be 1 or greater (Device, StartStream)");
    EXPECT_EQ(PacketSize(), 1500u);
    // Nobody listens for the TCP stream: the producer's start fails.
    EXPECT_TRUE(StartsWith(Outcome([&] { device.StartStream(kBuffers); }), "RuntimeException ("));
    EXPECT_EQ(PacketSize(), 1500u);
    EXPECT_EQ(Announced(), 0);

    StartServer();
    for (int cycle = 0; cycle < 2; ++cycle) {
        device.StartStream(kBuffers);
        EXPECT_EQ(PacketSize(), 9000u);
        EXPECT_NE(Outcome([&] { device.StartStream(2); }), "ok");
        EXPECT_EQ(PacketSize(), 9000u);
        device.StopStream();
        EXPECT_EQ(PacketSize(), 1500u) << "cycle " << cycle;
    }
}

// The SDK's view of a TCP buffer ends where its memory ends: a compressed
// image reports the room of its buffer, copies exactly that (clean under
// AddressSanitizer) and decodes to its pixels; chunk data reports the same room.
TEST_F(TcpCameraTest, CompressedImagesAndChunkDataReportTheRoomOfTheirBuffers)
{
    Quarn::Device& device = OpenTcpCamera();
    quarn::sim::TcpStreamServer& server = StartServer();
    device.StartStream(kBuffers);
    ASSERT_TRUE(server.WaitForClient(std::chrono::seconds(3))) << "the TCP stream did not connect";
    // What the stream announced its buffers with.
    const uint64_t room = static_cast<uint64_t>(GetNodeValue<int64_t>(device.GetNodeMap(), "PayloadSize"));

    const std::vector<uint8_t> pixels = Pattern(1);
    const qoi_desc desc{kWidth, kHeight, 1, 0};
    int length = 0;
    std::unique_ptr<void, decltype(&std::free)> encoded(qoi_encode(pixels.data(), &desc, &length), &std::free);
    ASSERT_TRUE(encoded);
    ASSERT_LE(static_cast<uint64_t>(length), room);
    quarn::sim::TcpFrame qoi;
    qoi.blockId = 1;
    qoi.width = kWidth;
    qoi.height = kHeight;
    qoi.pixelFormat = Quarn::QOI_Mono8;
    const auto* stream = static_cast<const uint8_t*>(encoded.get());
    qoi.payload.assign(stream, stream + length);
    qoi.dataSize = static_cast<uint32_t>(length);
    ASSERT_TRUE(server.SendFrame(qoi));
    Quarn::ICompressedImage* image = device.GetCompressedImage(kWait);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetSizeOfBuffer(), room);
    EXPECT_EQ(image->GetSizeFilled(), static_cast<size_t>(length));
    EXPECT_FALSE(image->IsIncomplete());
    Quarn::ICompressedImage* copy = Quarn::ImageFactory::CopyCompressedImage(image);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetSizeOfBuffer(), room);
    EXPECT_TRUE(std::equal(qoi.payload.begin(), qoi.payload.end(), copy->GetData()));
    device.RequeueBuffer(image);
    Quarn::IImage* decoded = Quarn::ImageFactory::DecompressImage(copy);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->GetSizeOfBuffer(), kImageBytes);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), decoded->GetData()));
    Quarn::ImageFactory::Destroy(decoded);
    Quarn::ImageFactory::DestroyCompressedImage(copy);

    quarn::sim::TcpFrame chunks;
    chunks.blockId = 2;
    chunks.payloadType = kChunkData;
    chunks.payload = quarn::sim::BuildChunkTail(kChunkData, 2, 0, false);
    chunks.dataSize = static_cast<uint32_t>(chunks.payload.size());
    ASSERT_TRUE(server.SendFrame(chunks));
    Quarn::IBuffer* buffer = device.GetBuffer(kWait);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetPayloadType(), uint64_t{GenTL::PAYLOAD_TYPE_CHUNK_DATA});
    EXPECT_EQ(buffer->GetSizeOfBuffer(), room);
    ASSERT_NE(buffer->AsChunkData(), nullptr);
    EXPECT_EQ(ChunkValue(buffer->AsChunkData(), "ChunkFrameID"), 2);
    device.RequeueBuffer(buffer);
    device.StopStream();
}

// StopStream, and DestroyDevice without a stop, end a frame that the camera
// trickles at one byte per 10 ms at once (a hang test, not a benchmark).
TEST_F(TcpCameraTest, StopsAndDestructionEndATrickledFrameAtOnce)
{
    using namespace std::chrono_literals;
    constexpr auto kBound = 2s;
    Quarn::Device& device = OpenTcpCamera();
    quarn::sim::TcpStreamServer& server = StartServer();
    const std::vector<uint8_t> bytes = quarn::sim::EncodeTcpFrame(Frame(1));
    const quarn::sim::TcpSendPlan trickle{1, SIZE_MAX, 0ms, 10ms};

    device.StartStream(kBuffers);
    ASSERT_TRUE(server.WaitForClient(3s)) << "the TCP stream did not connect";
    {
        quarn::sim::TcpPeerWriter writer(server, bytes, {}, trickle, 8s);
        ASSERT_TRUE(writer.WaitForSent(90, 5s));
        const auto begin = std::chrono::steady_clock::now();
        device.StopStream();
        const auto took = std::chrono::steady_clock::now() - begin;
        std::printf("[ measured ] StopStream during a trickle: %.1f ms\n", Milliseconds(took));
        EXPECT_LT(took, kBound) << "StopStream took " << Milliseconds(took) << " ms";
        EXPECT_FALSE(writer.Finish()) << "the camera had to close the connection to end the frame";
    }
    server.CloseClient();

    device.StartStream(kBuffers);
    ASSERT_TRUE(server.WaitForClient(3s)) << "the TCP stream did not connect again";
    quarn::sim::TcpPeerWriter writer(server, bytes, {}, trickle, 8s);
    ASSERT_TRUE(writer.WaitForSent(90, 5s));
    const auto begin = std::chrono::steady_clock::now();
    m_session.Destroy(&device);
    const auto took = std::chrono::steady_clock::now() - begin;
    std::printf("[ measured ] DestroyDevice during a trickle: %.1f ms\n", Milliseconds(took));
    EXPECT_LT(took, kBound) << "DestroyDevice took " << Milliseconds(took) << " ms";
    EXPECT_FALSE(writer.Finish()) << "the camera had to close the connection to end the frame";
}

// StopStream, and DestroyDevice without a stop, while the camera has sent part
// of a frame and then fallen silent with the connection open. The stream's
// receive waits up to 200 ms at a time: a stop must wake it, not wait it out.
// Each call comes 20 ms after the last byte or 230 ms after it (the receive
// then waits for the second time), in the header and in the payload, so that
// one that waited out the receive would take 150 ms or more, every time. The
// calls' own work takes a few milliseconds, a few tens under the sanitizers;
// on a heavily loaded machine a call now and then takes longer than the
// bound, so a slow call is tried again.
TEST_F(TcpCameraTest, StopsAndDestructionEndTheWaitOnASilentCameraAtOnce)
{
    using namespace std::chrono_literals;
    constexpr auto kBound = 100ms;
    constexpr int kTries = 5;
    constexpr auto kHangBound = 2s;
    Quarn::Device* device = &OpenTcpCamera();
    quarn::sim::TcpStreamServer& server = StartServer();
    const std::vector<uint8_t> bytes = quarn::sim::EncodeTcpFrame(Frame(1));
    struct Silence {
        const char* name;
        size_t sent;  // bytes of the frame before the camera falls silent
        std::chrono::milliseconds quiet;
    };
    const Silence silences[] = {
        {"silent in the header, 20 ms", 30, 20ms},
        {"silent in the header, 230 ms", 30, 230ms},
        {"silent in the payload, 20 ms", 60 + kImageBytes / 2, 20ms},
        {"silent in the payload, 230 ms", 60 + kImageBytes / 2, 230ms},
    };
    // Starts the stream, lets the camera fall silent and times the call that ends it.
    const auto endSilence = [&](const char* call, const Silence& silence, quarn::test::PromptTries& tries,
                                const std::function<void()>& end) {
        device->StartStream(kBuffers);
        ASSERT_TRUE(server.WaitForClient(3s)) << "the TCP stream did not connect";
        const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(silence.sent));
        quarn::sim::TcpPeerWriter writer(server, part, {}, {}, 8s);
        ASSERT_TRUE(writer.WaitForSent(silence.sent, 5s));
        std::this_thread::sleep_for(silence.quiet);
        const auto begin = std::chrono::steady_clock::now();
        end();
        const auto took = std::chrono::steady_clock::now() - begin;
        tries.Record(took);
        std::printf("[ measured ] %s, %s: %.1f ms\n", call, silence.name, Milliseconds(took));
        EXPECT_LT(took, kHangBound) << call << ", " << silence.name << ": took " << Milliseconds(took) << " ms";
        EXPECT_FALSE(writer.Finish()) << "the camera had to close the connection to end the frame";
        server.CloseClient();
    };
    for (const Silence& silence : silences) {
        quarn::test::PromptTries tries(kBound, kTries);
        while (tries.Again())
            ASSERT_NO_FATAL_FAILURE(endSilence("StopStream", silence, tries, [&] { device->StopStream(); }));
        EXPECT_TRUE(tries.OnePrompt()) << "StopStream, " << silence.name;
    }
    for (const Silence& silence : silences) {
        quarn::test::PromptTries tries(kBound, kTries);
        while (tries.Again()) {
            if (device == nullptr) {
                m_device = m_session.DiscoverAndCreate(kSerial);
                ASSERT_NE(m_device, nullptr);
                device = &Concrete();
            }
            ASSERT_NO_FATAL_FAILURE(endSilence("DestroyDevice", silence, tries, [&] { m_session.Destroy(device); }));
            device = nullptr;
            m_device = nullptr;
        }
        EXPECT_TRUE(tries.OnePrompt()) << "DestroyDevice, " << silence.name;
    }
}

// A long run with buffers that GetImage refuses in between: the stream keeps all its buffers.
TEST_F(AcquisitionNetworkTest, ALongRunKeepsEveryBufferWithTheStream)
{
    Quarn::Device& device = Open();
    device.StartStream(kBuffers);
    uint64_t images = 0;
    for (int round = 0; round < 100; ++round) {
        const bool refused = round % 10 == 9;
        ASSERT_NO_FATAL_FAILURE(Send(3, refused ? kChunkData : kImage));
        for (int i = 0; i < 3; ++i) {
            if (refused) {
                EXPECT_NE(Outcome([&] { device.GetImage(kWait); }), "ok");
                continue;
            }
            Quarn::IImage* image = device.GetImage(kWait);
            images += HasSimulatorPixels(image) ? 1 : 0;
            device.RequeueBuffer(image);
        }
        ASSERT_EQ(Announced(), static_cast<int64_t>(kBuffers));
    }
    EXPECT_EQ(images, 270u);
    EXPECT_EQ(BuffersWithTheStream(), kBuffers);
}

} // namespace
