// Compressed images: wrapping an application's QOI stream, and decompressing
// factory and device compressed images into plain factory images. Run under
// ASan, a leaked image, array or decoded buffer fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Quarn/ImageFactory.h"
#include "Quarn/PixelFormat.h"
#include "Quarn/Qoi.h"
#include "sdk/buffer/BufferTestSupport.h"
#include "sdk/buffer/CompressedImage.h"
#include "sdk/convert/ImageFactoryConvert.h"
#include "sdk/imaging/TestImages.h"

namespace {

using namespace Quarn;
using quarn::test::FakeBufferStream;
using quarn::test::Thrown;
using Bytes = std::vector<uint8_t>;

// The factory is open only between SetUp and TearDown, so a test destroys the images it got from
// the factory in its own body.
class CompressedImageTest : public ::testing::Test {
protected:
    void SetUp() override { OpenImageFactory(); }
    void TearDown() override { CloseImageFactory(); }
};

// Returns the encoder's stream as a vector, so callers have nothing to free. The encoder is told
// no size for pixels, which therefore has to hold width × height × channels bytes: 4 × 3 with 3
// channels needs 36.
Bytes Encode(const Bytes& pixels, uint32_t width, uint32_t height, uint8_t channels)
{
    const qoi_desc desc{width, height, channels, 0};
    // Starts at 0 because EXPECT_NE does not stop the function: after a failed encode the copy is
    // made from null with length 0, which gives an empty vector, and free accepts null.
    int length = 0;
    void* stream = qoi_encode(pixels.data(), &desc, &length);
    EXPECT_NE(stream, nullptr);
    const auto* bytes = static_cast<const uint8_t*>(stream);
    Bytes copy(bytes, bytes + length);
    std::free(stream);
    return copy;
}

// Copies the filled part and not the whole buffer, so comparing the result checks the length as
// well as the bytes.
Bytes DataOf(IBuffer* buffer)
{
    return Bytes(buffer->GetData(), buffer->GetData() + buffer->GetSizeFilled());
}

// A compressed image that a stream delivered, over the stream bytes.
struct DeviceCompressedImage {
    // The members are built before this body runs, so image already refers to device when the
    // answers are set, and a test can still replace one later. The default format has one channel,
    // so a stream passed without a format must be encoded with one channel to decode.
    explicit DeviceCompressedImage(Bytes bytes, uint64_t pixelFormat = QOI_BayerRG8) : stream(std::move(bytes))
    {
        // Taken from the member, since the parameter has been moved from. The device hands out
        // this pointer, so stream must not be resized or reassigned while image is in use.
        device.Answer(GenTL::BUFFER_INFO_BASE, stream.data());
        device.Answer(GenTL::BUFFER_INFO_SIZE_FILLED, size_t{stream.size()});
        device.Answer(GenTL::BUFFER_INFO_PIXELFORMAT, pixelFormat);
        device.Answer(GenTL::BUFFER_INFO_IS_INCOMPLETE, false);
        // Larger than 32 bits can hold (4,294,967,295 at most), so a timestamp cut to its low half
        // would fail the comparison in the decoding test.
        device.Answer(GenTL::BUFFER_INFO_TIMESTAMP_NS, uint64_t{123'456'789'000});
        device.Answer(GenTL::BUFFER_INFO_FRAMEID, uint64_t{4711});
    }

    Bytes stream;
    FakeBufferStream device;
    // Declared last because it takes the address of device: it is built after device and destroyed
    // before it.
    CompressedImage image{&device, FakeBufferStream::Handle()};
};

// Creation checks the arguments and not the content, so three bytes that are no QOI stream are
// accepted and the error appears only in DecompressImage.
TEST_F(CompressedImageTest, CreateCompressedImageKeepsACopyOfTheStreamUnexamined)
{
    Bytes bytes{7, 8, 9};
    ICompressedImage* image = ImageFactory::CreateCompressedImage(bytes.data(), bytes.size(), QOI_Mono8);
    // Three elements fit the existing storage, so this overwrites the very bytes the image was
    // made from. An image that had kept the pointer would now show 0, 0, 0.
    bytes.assign(3, 0);
    EXPECT_EQ(DataOf(image), (Bytes{7, 8, 9}));
    EXPECT_EQ(image->GetPixelFormat(), QOI_Mono8);
    EXPECT_EQ(image->GetTimestampNs(), 0u);
    EXPECT_EQ(image->GetPayloadType(), 1001u);
    EXPECT_EQ(image->GetPayloadSize(), 3u);
    EXPECT_EQ(image->GetSizeOfBuffer(), 3u);
    EXPECT_EQ(image->GetFrameId(), 0u);
    EXPECT_TRUE(image->HasImageData());
    EXPECT_TRUE(image->IsCompressedImage());
    EXPECT_FALSE(image->HasChunkData());
    EXPECT_FALSE(image->IsIncomplete());
    EXPECT_FALSE(image->DataLargerThanBuffer());
    EXPECT_EQ(Thrown([&] { ImageFactory::DecompressImage(image); }),
              "RuntimeException: QOI decode error -- buffer size too small! (ImageFactory, QOIDecompressImage)");
    // The failed decompression leaves the image with the caller, so it still has to be destroyed.
    ImageFactory::DestroyCompressedImage(image);
}

TEST_F(CompressedImageTest, CreateCompressedImageRefusesWhatIsNoQoiStream)
{
    // Begins with the QOI magic, so the content cannot be the reason for the refusals below.
    const uint8_t data[4] = {'q', 'o', 'i', 'f'};
    // Each expected text holds the exception type, the message, and the class and function that
    // threw. Null and zero are caught by the shared CheckParam, which puts its caller's name in
    // the message; the format check is CreateCompressedImage's own.
    const std::vector<std::pair<std::function<void()>, std::string>> cases{
        {[] { ImageFactory::CreateCompressedImage(nullptr, 4, QOI_RGB8); },
         "InvalidArgumentException: Data is null (CreateCompressedImage) (ImageFactory, CheckParam)"},
        {[&] { ImageFactory::CreateCompressedImage(data, 0, QOI_RGB8); },
         "InvalidArgumentException: Param is 0 (CreateCompressedImage) (ImageFactory, CheckParam)"},
        {[&] { ImageFactory::CreateCompressedImage(data, 4, Mono8); },
         "InvalidArgumentException: Param is not a compressed pixel format (Mono8) (ImageFactory, "
         "CreateCompressedImage)"},
        {[&] { ImageFactory::CreateCompressedImage(data, 4, 0x81080A09); },
         "InvalidArgumentException: Param is not a compressed pixel format (UnknownPixelFormat) (ImageFactory, "
         "CreateCompressedImage)"},
        // The whole 64-bit code counts; the name comes from its low half.
        {[&] { ImageFactory::CreateCompressedImage(data, 4, 0x1'81080A00); },
         "InvalidArgumentException: Param is not a compressed pixel format (QOI_Mono8) (ImageFactory, "
         "CreateCompressedImage)"},
        {[] { ImageFactory::DecompressImage(nullptr); },
         "InvalidArgumentException: Image is null (DecompressImage) (ImageFactory, CheckParam)"},
    };
    for (const auto& [call, message] : cases)
        EXPECT_EQ(Thrown(call), message);
}

// Encodes, wraps and decompresses once per format. The 7 × 5 pixels give 35 bytes with one channel
// and 105 with three, and the unequal, odd sides would expose swapped dimensions or padded rows.
TEST_F(CompressedImageTest, EveryQoiFormatDecodesToItsUncompressedFormat)
{
    struct Case {
        uint64_t compressed;
        uint64_t uncompressed;
        uint8_t channels;
    };
    const Case cases[] = {
        {QOI_Mono8, Mono8, 1},       {QOI_BayerGR8, BayerGR8, 1}, {QOI_BayerRG8, BayerRG8, 1},
        {QOI_BayerGB8, BayerGB8, 1}, {QOI_BayerBG8, BayerBG8, 1}, {QOI_RGB8, RGB8, 3},
        {QOI_BGR8, BGR8, 3},         {QOI_YCbCr8, YCbCr8, 3},     {QOI_YCbCr8_CbYCr, YCbCr8_CbYCr, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compressed);
        // Channels stay in their stored order: no swap for BGR8 or the YCbCr layouts.
        const Bytes pixels = QuarnTest::MixedImage(7 * 5, c.channels, static_cast<uint32_t>(c.compressed));
        const Bytes stream = Encode(pixels, 7, 5, c.channels);
        ICompressedImage* compressed = ImageFactory::CreateCompressedImage(stream.data(), stream.size(), c.compressed);
        IImage* image = ImageFactory::DecompressImage(compressed);
        EXPECT_EQ(image->GetPixelFormat(), c.uncompressed);
        EXPECT_EQ(image->GetWidth(), 7u);
        EXPECT_EQ(image->GetHeight(), 5u);
        EXPECT_EQ(DataOf(image), pixels);
        EXPECT_EQ(image->GetPayloadType(), 1u);
        EXPECT_EQ(image->GetPayloadSize(), pixels.size());
        EXPECT_EQ(image->GetSizeOfBuffer(), pixels.size());
        EXPECT_TRUE(image->HasImageData());
        EXPECT_FALSE(image->IsIncomplete());
        // Decompressing must leave the source stream as it was.
        EXPECT_EQ(DataOf(compressed), stream);
        ImageFactory::Destroy(image);
        ImageFactory::DestroyCompressedImage(compressed);
    }
}

TEST_F(CompressedImageTest, DeviceImageDecodesWithItsTimestampAndFrameId)
{
    const Bytes pixels = QuarnTest::CameraLikeImage(640, 480, 1);
    DeviceCompressedImage source(Encode(pixels, 640, 480, 1));
    // The source is a local object that the factory did not create, so only the decoded image goes
    // to Destroy.
    IImage* image = ImageFactory::DecompressImage(&source.image);
    EXPECT_EQ(image->GetPixelFormat(), BayerRG8);
    EXPECT_EQ(image->GetSizeFilled(), 307'200u);
    EXPECT_EQ(DataOf(image), pixels);
    EXPECT_EQ(image->GetTimestampNs(), 123'456'789'000u);
    EXPECT_EQ(image->GetFrameId(), 4711u);
    EXPECT_EQ(image->GetOffsetX(), 0u);
    EXPECT_EQ(image->GetPaddingX(), 0u);
    ImageFactory::Destroy(image);
}

// Pins the order of the checks by counting device queries: the pixel format comes first, then
// completeness, and the size is not read for an incomplete image.
TEST_F(CompressedImageTest, DeviceImagesThatAreNoCompleteQoiImageAreRefusedFirst)
{
    DeviceCompressedImage incomplete(Bytes{1, 2});
    incomplete.device.Answer(GenTL::BUFFER_INFO_IS_INCOMPLETE, true);
    EXPECT_EQ(Thrown([&] { ImageFactory::DecompressImage(&incomplete.image); }),
              "RuntimeException: Buffer provided is incomplete (ImageFactory, DecompressImage)");
    EXPECT_EQ(incomplete.device.Queries(GenTL::BUFFER_INFO_SIZE_FILLED), 0);

    DeviceCompressedImage plain(Bytes{1, 2}, Mono8);
    EXPECT_EQ(Thrown([&] { ImageFactory::DecompressImage(&plain.image); }),
              "RuntimeException: Buffer provided is not of type QOI (ImageFactory, DecompressImage)");
    EXPECT_EQ(plain.device.Queries(GenTL::BUFFER_INFO_IS_INCOMPLETE), 0);

    // A failure while the result is made frees what was decoded.
    DeviceCompressedImage noTimestamp(Encode(Bytes(12, 5), 4, 3, 1));
    // The stream itself is valid, so the failure comes when the timestamp is fetched for the
    // result. The device's I/O error is reported as a failed image creation, not as a decoding
    // error.
    noTimestamp.device.FailNext(GenTL::BUFFER_INFO_TIMESTAMP_NS, GenTL::GC_ERR_IO);
    EXPECT_EQ(Thrown([&] { ImageFactory::DecompressImage(&noTimestamp.image); }),
              "RuntimeException: QOI decode error -- create image failed! (ImageFactory, QOIDecompressImage)");
}

TEST_F(CompressedImageTest, StreamsThatDoNotDecodeIntoTheFormatAreRefused)
{
    const Bytes grey = Encode(Bytes(12, 5), 4, 3, 1);
    const Bytes rgba = Encode(Bytes(48, 9), 4, 3, 4);
    Bytes cut = grey;
    // Drops two bytes just before the 8-byte end marker, so the header and the marker stay intact
    // while the pixel data between them is too short.
    cut.erase(cut.end() - 10, cut.end() - 8);
    struct Case {
        std::string name;
        Bytes stream;
        uint64_t pixelFormat;
        std::string message;
    };
    const std::string decodeError = "RuntimeException: QOI decode error! (ImageFactory, QOIDecompressImage)";
    // The streams fail at different depths: a wrong magic, a right magic with nothing behind it,
    // 21 bytes where the 14-byte header and 8-byte end marker alone take 22, and streams whose own
    // channel count differs from that of the pixel format.
    const Case cases[] = {
        {"other magic", {'Q', 'O', 'I', 'F', 0, 0}, QOI_Mono8,
         "RuntimeException: QOI decode error -- no QOI magic! (ImageFactory, QOIDecompressImage)"},
        {"magic alone", {'q', 'o', 'i', 'f'}, QOI_Mono8, decodeError},
        {"21 bytes", Bytes(grey.begin(), grey.begin() + 21), QOI_Mono8, decodeError},
        {"groups cut short", cut, QOI_Mono8, decodeError},
        {"four channels as RGB8", rgba, QOI_RGB8,
         "RuntimeException: QOI decode error -- the stream's channel count 4 does not match the pixel format "
         "(QOI_RGB8)! (ImageFactory, QOIDecompressImage)"},
        {"grey as BGR8", grey, QOI_BGR8,
         "RuntimeException: QOI decode error -- the stream's channel count 1 does not match the pixel format "
         "(QOI_BGR8)! (ImageFactory, QOIDecompressImage)"},
        {"colour as Mono8", Encode(Bytes(36, 9), 4, 3, 3), QOI_Mono8,
         "RuntimeException: QOI decode error -- the stream's channel count 3 does not match the pixel format "
         "(QOI_Mono8)! (ImageFactory, QOIDecompressImage)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ICompressedImage* image = ImageFactory::CreateCompressedImage(c.stream.data(), c.stream.size(), c.pixelFormat);
        EXPECT_EQ(Thrown([&] { ImageFactory::DecompressImage(image); }), c.message);
        ImageFactory::DestroyCompressedImage(image);
    }
}

} // namespace
