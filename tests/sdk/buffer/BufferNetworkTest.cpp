// SDK image objects over buffers that the real producer delivered from the
// camera simulator in a test network: every value reaches the producer with
// the type and size it answers, pixels are read in place, and a copy outlives
// the requeued buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Quarn/ImageFactory.h"
#include "Quarn/PixelFormat.h"
#include "platform/genapi/GenApiTestSupport.h"
#include "quarntl/GenTL.h"
#include "sdk/buffer/BufferTestSupport.h"
#include "sdk/buffer/ImageExtendedChunk.h"
#include "sdk/convert/ImageFactoryConvert.h"
#include "sdk/runtime/TLDataStream.h"
#include "sim/GvspPackets.h"
#include "sim/SimulatorInNetwork.h"
#include "support/ConsumerSession.h"

namespace {

using namespace GenTL;
using quarn::test::BufferInfo;
using quarn::test::Thrown;

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 16;
// One byte per pixel, as the images are Mono8: 64 * 16 = 1024 bytes.
constexpr size_t kImageBytes = size_t{kWidth} * kHeight;
// 1280 bytes, deliberately more than the image, so that the filled size and the buffer size are
// different numbers in the checks and bytes following the pixels have room.
constexpr size_t kBufferBytes = kImageBytes + 256;
const char* const kSerial = "SIM00017";

// Holds a running acquisition for each test. The session is declared first and so destroyed last,
// after the wrapper that refers to a stream opened through it.
class BufferNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        m_session.EnterTemporaryDirectory("quarn-sdk-buffer-net");
        m_session.BuildNetwork(1);
        quarn::sim::SimulatorConfig config;
        config.serial = kSerial;
        config.width = kWidth;
        config.height = kHeight;
        m_session.StartSimulator(0, config);
        // A fatal assertion inside a helper only returns from that helper; this wrapper makes
        // SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(m_session.OpenLibrary());
        ASSERT_NO_FATAL_FAILURE(m_session.OpenSystem());
        DEV_HANDLE device = m_session.OpenCameraOnLink(0, kSerial);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(DevOpenDataStream(device, "0", &m_stream), GC_ERR_SUCCESS);
        // Registered before acquisition starts, so that no delivered buffer goes unannounced.
        ASSERT_EQ(GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &m_event), GC_ERR_SUCCESS);
        // With two buffers a test can hold one while the other stays available for the next frame.
        // Announcing alone is not enough: the producer fills only buffers that are queued.
        for (int i = 0; i < 2; ++i) {
            BUFFER_HANDLE buffer = nullptr;
            ASSERT_EQ(DSAllocAndAnnounceBuffer(m_stream, kBufferBytes, nullptr, &buffer), GC_ERR_SUCCESS);
            ASSERT_EQ(DSQueueBuffer(m_stream, buffer), GC_ERR_SUCCESS);
        }
        // No frame count ends this acquisition; it runs until TearDown stops it.
        ASSERT_EQ(DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        // Wraps the same handle that the tests query directly, which makes the two sets of answers
        // comparable.
        m_wrapper = std::make_unique<Quarn::TLDataStream>(m_stream);
        Quarn::OpenImageFactory();
    }

    void TearDown() override
    {
        Quarn::CloseImageFactory();
        // The stream is still null when SetUp stopped before opening it. Acquisition stops before
        // the flush, so that no buffer is being filled while the queues are discarded.
        if (m_stream != nullptr) {
            DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT);
            DSFlushQueue(m_stream, ACQ_QUEUE_ALL_DISCARD);
        }
    }

    // Sends one frame and returns the handle of the delivered buffer.
    BUFFER_HANDLE NextBuffer()
    {
        // The checks here are EXPECT because ASSERT cannot be used in a function that returns a
        // value. After a timeout the zeroed event data yields a null handle, which callers must
        // test for.
        EXPECT_TRUE(m_session.Simulator().Stream().SendFrames(1));
        S_EVENT_NEW_BUFFER data{};
        size_t size = sizeof data;
        // Waits up to three seconds. Fetching the event takes the buffer out of the output queue,
        // so it belongs to the caller until it is queued again.
        EXPECT_EQ(EventGetData(m_event, &data, &size, 3000), GC_ERR_SUCCESS);
        return data.BufferHandle;
    }

    quarn::test::ConsumerSession m_session;
    DS_HANDLE m_stream = nullptr;
    EVENT_HANDLE m_event = nullptr;
    std::unique_ptr<Quarn::TLDataStream> m_wrapper;
};

TEST_F(BufferNetworkTest, AnImageReadsEveryValueFromTheProducerAndItsCopyOutlivesTheBuffer)
{
    BUFFER_HANDLE handle = NextBuffer();
    ASSERT_NE(handle, nullptr);
    auto image = std::make_unique<Quarn::Image>(m_wrapper.get(), handle);
    // Asked of the producer directly, bypassing the SDK, as an independent value to compare with;
    // it also seeds the expected pixels below.
    const uint64_t frameId = BufferInfo<uint64_t>(m_stream, handle, BUFFER_INFO_FRAMEID);
    EXPECT_EQ(image->GetFrameId(), frameId);
    EXPECT_EQ(image->GetPayloadType(), uint64_t{PAYLOAD_TYPE_IMAGE});
    EXPECT_EQ(image->GetWidth(), kWidth);
    EXPECT_EQ(image->GetHeight(), kHeight);
    EXPECT_EQ(image->GetOffsetX(), 0u);
    EXPECT_EQ(image->GetPaddingY(), 0u);
    EXPECT_EQ(image->GetPixelFormat(), Quarn::Mono8);
    EXPECT_EQ(image->GetPixelEndianness(), 1);
    EXPECT_EQ(image->GetTimestamp(), BufferInfo<uint64_t>(m_stream, handle, BUFFER_INFO_TIMESTAMP_NS));
    // The filled size is the 1024 image bytes, whereas GetSizeOfBuffer reports all 1280 announced.
    EXPECT_EQ(image->GetSizeFilled(), kImageBytes);
    EXPECT_EQ(image->GetPayloadSize(), kImageBytes);
    EXPECT_EQ(image->GetSizeOfBuffer(), kBufferBytes);
    EXPECT_TRUE(image->HasImageData());
    EXPECT_FALSE(image->HasChunkData());
    EXPECT_FALSE(image->IsIncomplete());
    EXPECT_FALSE(image->DataLargerThanBuffer());
    // Equal addresses, not just equal bytes, show that the image reads the producer's memory
    // without copying it.
    EXPECT_EQ(image->GetData(), BufferInfo<uint8_t*>(m_stream, handle, BUFFER_INFO_BASE));
    std::vector<uint8_t> expected(kImageBytes);
    quarn::sim::FillPattern(frameId, 0, expected);
    EXPECT_EQ(std::vector<uint8_t>(image->GetData(), image->GetData() + kImageBytes), expected);

    // Has to be made while the test still holds the buffer, since the pixels are read from it.
    Quarn::IImage* copy = Quarn::ImageFactory::Copy(image.get());
    // This image came from make_unique, so the factory must refuse it and leave it intact; the
    // reset below is what frees it.
    EXPECT_NE(Thrown([&] { Quarn::ImageFactory::Destroy(image.get()); }).find("image not from factory"),
              std::string::npos);
    // From here on the producer may overwrite the memory, so the pixels of the original image must
    // not be read any more.
    ASSERT_EQ(DSQueueBuffer(m_stream, handle), GC_ERR_SUCCESS);
    image.reset();
    // The requeued buffer is filled again by the next frame; the copy keeps the first.
    DSQueueBuffer(m_stream, NextBuffer());
    EXPECT_EQ(copy->GetFrameId(), frameId);
    EXPECT_EQ(std::vector<uint8_t>(copy->GetData(), copy->GetData() + kImageBytes), expected);
    // The copy does belong to the factory and goes back to it before TearDown closes the factory.
    Quarn::ImageFactory::Destroy(copy);
}

TEST_F(BufferNetworkTest, AnImageWithExtendedChunkDataReportsItsChunksAndRefusesAnInvalidLayout)
{
    // Set before NextBuffer, which sends the frame that has to carry this payload type.
    m_session.Simulator().Stream().SetPayloadType(PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK);
    BUFFER_HANDLE handle = NextBuffer();
    ASSERT_NE(handle, nullptr);
    {
        // The simulator's chunk bytes end in no chunk layout, which the chunk adapter refuses.
        const std::string crcChunk =
            "<IntReg Name=\"ChunkCRC\"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>"
            "<pPort>CrcPort</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>"
            "<Port Name=\"CrcPort\"><ChunkID>00000CCC</ChunkID></Port>";
        // The release gives up the smart pointer's ownership of the node map, so nothing in this
        // test frees it afterwards.
        Quarn::ImageExtendedChunk image(m_wrapper.get(), handle,
                                        genapi_test::MapFromXml(genapi_test::Description(crcChunk)).release());
        EXPECT_EQ(image.GetPayloadType(), uint64_t{PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK});
        // Follows from the payload type, and holds even though the chunk layout itself is refused.
        EXPECT_TRUE(image.HasChunkData());
        EXPECT_TRUE(image.HasImageData());
        EXPECT_EQ(image.GetWidth(), kWidth);
        // The chunk bytes count as filled too, so the size exceeds the 1024 bytes of pixels.
        EXPECT_GT(image.GetSizeFilled(), kImageBytes);
        // With the layout refused, looking up the chunk gives null instead of throwing, while
        // VerifyCRC, which cannot work without the value, throws and names the node.
        EXPECT_EQ(image.GetChunk("ChunkCRC"), nullptr);
        EXPECT_EQ(Thrown([&] { image.VerifyCRC(); }),
                  "LogicalErrorException: Cannot read 'ChunkCRC' (ImageExtendedChunk, VerifyCRC)");
    }
    // Queued only after the block above has destroyed the image that refers to this buffer.
    EXPECT_EQ(DSQueueBuffer(m_stream, handle), GC_ERR_SUCCESS);
}

} // namespace
