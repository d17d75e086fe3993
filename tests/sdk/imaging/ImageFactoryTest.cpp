// Creating, wrapping, copying and destroying factory images, with the checks
// every factory operation shares. Run under ASan, a leaked image or array fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Quarn/Exceptions.h"
#include "Quarn/ImageFactory.h"
#include "Quarn/PixelFormat.h"
#include "sdk/buffer/BufferTestSupport.h"
#include "sdk/buffer/CompressedImage.h"
#include "sdk/buffer/CompressedImageExtendedChunk.h"
#include "sdk/buffer/Image.h"
#include "sdk/buffer/ImageExtendedChunk.h"
#include "sdk/convert/ImageFactoryConvert.h"

namespace {

using namespace Quarn;
using quarn::test::FakeBufferStream;
using quarn::test::Thrown;

// Opens the factory for each test and closes it afterwards. A test that closes it midway has to
// open it again before it can destroy its images.
class ImageFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { OpenImageFactory(); }
    void TearDown() override { CloseImageFactory(); }
};

// Checks the description of an image made from plain arguments: what the caller passed is kept,
// and the rest has fixed defaults. The three byte sizes must agree, since such an image fills its
// whole buffer.
void ExpectFactoryImage(IImage* image, size_t size, size_t width, size_t height, uint64_t pixelFormat)
{
    EXPECT_EQ(image->GetWidth(), width);
    EXPECT_EQ(image->GetHeight(), height);
    EXPECT_EQ(image->GetPixelFormat(), pixelFormat);
    EXPECT_EQ(image->GetOffsetX(), 0u);
    EXPECT_EQ(image->GetOffsetY(), 0u);
    EXPECT_EQ(image->GetPaddingX(), 0u);
    EXPECT_EQ(image->GetPaddingY(), 0u);
    EXPECT_EQ(image->GetPixelEndianness(), 0);
    EXPECT_EQ(image->GetTimestampNs(), 0u);
    EXPECT_EQ(image->GetSizeFilled(), size);
    EXPECT_EQ(image->GetPayloadSize(), size);
    EXPECT_EQ(image->GetSizeOfBuffer(), size);
    EXPECT_FALSE(image->HasChunkData());
    EXPECT_TRUE(image->HasImageData());
    EXPECT_EQ(image->GetPayloadType(), 1u);
    EXPECT_FALSE(image->IsIncomplete());
    EXPECT_FALSE(image->DataLargerThanBuffer());
    EXPECT_EQ(image->GetFrameId(), 0u);
}

TEST_F(ImageFactoryTest, CreateCreateEmptyAndShallowDescribeTheirImages)
{
    const std::vector<uint8_t> data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // 2 x 2 pixels at 24 bits are 96 bits, the 12 bytes passed. The result must hold an equal
    // array at another address.
    IImage* created = ImageFactory::Create(data.data(), 12, 2, 2, RGB8);
    ExpectFactoryImage(created, 12, 2, 2, RGB8);
    ASSERT_NE(created->GetData(), data.data());
    EXPECT_EQ(std::vector<uint8_t>(created->GetData(), created->GetData() + 12), data);

    // No data is passed, only a length, which still has to match: 4 x 1 pixels at 16 bits are 8
    // bytes. The new array is expected to be zeroed.
    IImage* empty = ImageFactory::CreateEmpty(8, 4, 1, Mono16);
    ExpectFactoryImage(empty, 8, 4, 1, Mono16);
    EXPECT_EQ(std::vector<uint8_t>(empty->GetData(), empty->GetData() + 8), std::vector<uint8_t>(8, 0));

    IImage* shallow = ImageFactory::Shallow(data.data(), 12, 12, 1, Mono8);
    ExpectFactoryImage(shallow, 12, 12, 1, Mono8);
    EXPECT_EQ(shallow->GetData(), data.data());
    // The cast reaches IsShallow on the concrete class. This flag tells an image over the caller's
    // array from one that has its own.
    EXPECT_TRUE(dynamic_cast<Image*>(shallow)->IsShallow());
    EXPECT_FALSE(dynamic_cast<Image*>(created)->IsShallow());

    ImageFactory::Destroy(created);
    ImageFactory::Destroy(empty);
    // Ends the wrapper but must not free its bytes, which the vector still owns and frees itself.
    ImageFactory::Destroy(shallow);
    // The caller's array is untouched by the shallow image's end.
    EXPECT_EQ(data[11], 12);
}

// Image lengths are width x height x bits per pixel / 8 rounded up, so that a
// packed image's last partial group is covered.
TEST_F(ImageFactoryTest, LengthsCoverThePixelsAndRefuseWhatDoesNotFit)
{
    struct Case {
        size_t width;
        size_t height;
        uint64_t format;
        size_t length;
    };
    // Three Mono10p pixels are 30 bits, so 4 bytes; four are 40 bits, exactly 5. Rounding is done
    // once for the whole image, not per row: 3 x 3 RGB12p pixels at 36 bits are 324 bits, so 41
    // bytes, where rows rounded separately would give 3 x 14 = 42.
    for (const Case& c : {Case{3, 1, Mono10p, 4}, Case{4, 1, Mono10p, 5}, Case{1, 1, Mono12Packed, 2},
                          Case{3, 3, RGB12p, 41}, Case{5, 3, Mono8, 15}}) {
        // The array has one byte more than needed, so the length passed in the refused call below
        // is still true of the memory behind it.
        const std::vector<uint8_t> data(c.length + 1, 7);
        IImage* image = ImageFactory::Create(data.data(), c.length, c.width, c.height, c.format);
        EXPECT_EQ(image->GetSizeFilled(), c.length);
        ImageFactory::Destroy(image);
        // A buffer that is too long is refused as well: the length must match exactly, not just
        // suffice.
        EXPECT_EQ(Thrown([&] { ImageFactory::Create(data.data(), c.length + 1, c.width, c.height, c.format); }),
                  "InvalidArgumentException: Buffer length " + std::to_string(c.length + 1) + " does not match expected " +
                      std::to_string(c.length) + " (Create) (ImageFactory, CheckLen)");
    }
    // Format 0 counts as 0 bits per pixel, so the expected length is 0 and even a single byte
    // doesn't match.
    const uint8_t byte = 0;
    EXPECT_EQ(Thrown([&] { ImageFactory::Create(&byte, 1, 1, 1, 0); }),
              "InvalidArgumentException: Buffer length 1 does not match expected 0 (Create) (ImageFactory, CheckLen)");
    // 2^40 x 2^40 is 2^80, which wraps to 0 in a 64-bit size_t. The overflow therefore has to be
    // noticed before the product is compared with the length of 8.
    const size_t huge = size_t{1} << 40;
    EXPECT_EQ(Thrown([&] { ImageFactory::CreateEmpty(8, huge, huge, Mono16); }),
              "InvalidArgumentException: Image of 1099511627776 x 1099511627776 pixels at 16 bits per pixel does not "
              "fit in memory (CreateEmpty) (ImageFactory, CheckedLength)");
}

TEST_F(ImageFactoryTest, ArgumentChecksRunInOrderBeforeAnythingIsMade)
{
    const uint8_t data[4] = {};
    // Several calls break more than one rule, and the message shows which check comes first. Null
    // data is reported before zero sizes, and a zero width before the length mismatch of 5 bytes.
    // With length 0 and width 0 the computed length would even match, so the zero check has to
    // catch it.
    const std::vector<std::pair<std::function<void()>, std::string>> cases{
        {[] { ImageFactory::Create(nullptr, 0, 0, 0, Mono8); },
         "InvalidArgumentException: Data is null (Create) (ImageFactory, CheckParam)"},
        {[&] { ImageFactory::Create(data, 0, 0, 1, Mono8); },
         "InvalidArgumentException: Param is 0 (Create) (ImageFactory, CheckParam)"},
        {[&] { ImageFactory::Create(data, 5, 0, 1, Mono8); },
         "InvalidArgumentException: Param is 0 (Create) (ImageFactory, CheckParam)"},
        {[&] { ImageFactory::Shallow(data, 4, 4, 0, Mono8); },
         "InvalidArgumentException: Param is 0 (Shallow) (ImageFactory, CheckParam)"},
        {[] { ImageFactory::Shallow(nullptr, 4, 4, 1, Mono8); },
         "InvalidArgumentException: Data is null (Shallow) (ImageFactory, CheckParam)"},
        {[] { ImageFactory::CreateEmpty(0, 4, 1, Mono8); },
         "InvalidArgumentException: Param is 0 (CreateEmpty) (ImageFactory, CheckParam)"},
        {[] { ImageFactory::Copy(nullptr); }, "InvalidArgumentException: Image is null (Copy) (ImageFactory, CheckParam)"},
        {[] { ImageFactory::CopyCompressedImage(nullptr); },
         "InvalidArgumentException: Image is null (CopyCompressedImage) (ImageFactory, CheckParam)"},
        {[] { ImageFactory::Destroy(nullptr); }, "InvalidArgumentException: Image is null (ImageFactory, Destroy)"},
        {[] { ImageFactory::DestroyCompressedImage(nullptr); },
         "InvalidArgumentException: Image is null (ImageFactory, DestroyCompressedImage)"},
    };
    // The calls were only stored above; they run here, one after the other, while the array they
    // refer to is still in scope.
    for (const auto& [call, message] : cases)
        EXPECT_EQ(Thrown(call), message);
}

TEST_F(ImageFactoryTest, EveryOperationRefusesWhileTheFactoryIsClosed)
{
    const uint8_t data[4] = {};
    // Made while the factory is open, so that Copy and Destroy below get a valid image and can
    // fail for no reason but the closed factory.
    IImage* image = ImageFactory::Create(data, 4, 4, 1, Mono8);
    CloseImageFactory();
    const std::string prefix =
        "RuntimeException: Quarn SDK never initialized, open system (Quarn::OpenSystem) to initialize";
    // Some calls pass null and still expect the message about initialization, so this check must
    // come before the argument checks.
    const std::vector<std::pair<std::function<void()>, std::string>> cases{
        {[&] { ImageFactory::Create(data, 4, 4, 1, Mono8); }, prefix + " (Create) (ImageFactory, CheckInit)"},
        {[] { ImageFactory::CreateEmpty(4, 4, 1, Mono8); }, prefix + " (CreateEmpty) (ImageFactory, CheckInit)"},
        {[&] { ImageFactory::Shallow(data, 4, 4, 1, Mono8); }, prefix + " (Shallow) (ImageFactory, CheckInit)"},
        {[&] { ImageFactory::Copy(image); }, prefix + " (Copy) (ImageFactory, CheckInit)"},
        {[] { ImageFactory::CopyCompressedImage(nullptr); },
         prefix + " (CopyCompressedImage) (ImageFactory, CheckInit)"},
        {[&] { ImageFactory::Destroy(image); }, prefix + " (ImageFactory, Destroy)"},
        {[] { ImageFactory::DestroyCompressedImage(nullptr); }, prefix + " (ImageFactory, DestroyCompressedImage)"},
        {[&] { ImageFactory::CreateCompressedImage(data, 4, QOI_Mono8); },
         prefix + " (CreateCompressedImage) (ImageFactory, CheckInit)"},
        {[] { ImageFactory::DecompressImage(nullptr); }, prefix + " (DecompressImage) (ImageFactory, CheckInit)"},
    };
    for (const auto& [call, message] : cases)
        EXPECT_EQ(Thrown(call), message);
    // The refused Destroy left the image alive. It can be freed once the factory is open again,
    // and TearDown then closes the factory as usual.
    OpenImageFactory();
    ImageFactory::Destroy(image);
}

TEST_F(ImageFactoryTest, ACopyOwnsItsDataWhateverTheSourceWas)
{
    std::vector<uint8_t> data{9, 8, 7, 6};
    IImage* shallow = ImageFactory::Shallow(data.data(), 4, 2, 1, Mono16);
    IImage* copy = ImageFactory::Copy(shallow);
    // The source goes first, so the checks that follow can't lean on it. Overwriting the caller's
    // bytes with zeros afterwards shows that the copy doesn't share them either.
    ImageFactory::Destroy(shallow);
    ExpectFactoryImage(copy, 4, 2, 1, Mono16);
    ASSERT_NE(copy->GetData(), data.data());
    EXPECT_FALSE(dynamic_cast<Image*>(copy)->IsShallow());
    data.assign(4, 0);
    EXPECT_EQ(std::vector<uint8_t>(copy->GetData(), copy->GetData() + 4), (std::vector<uint8_t>{9, 8, 7, 6}));
    ImageFactory::Destroy(copy);

    // An image with extended chunk data copies into the same class, without chunk access.
    auto extended = std::make_unique<ImageExtendedChunk>();
    Buffer::Values values;
    values.sizeFilled = values.payloadSize = values.sizeOfBuffer = 4;
    values.payloadType = GenTL::PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK;
    // The image lies over the vector's 4 bytes, which hold 2 x 1 Mono16 pixels. The unique_ptr
    // ends the image and the vector keeps the bytes.
    extended->SetDetached(data.data(), values, true);
    extended->SetImageValues(Image::Values{2, 1, 0, 0, Mono16, 0, 0, 1, 5});
    IImage* extendedCopy = ImageFactory::Copy(static_cast<Image*>(extended.get()));
    // Must stop the test on null, because the next line calls through this pointer. The copy
    // offers the chunk interface, but looking up a chunk in it finds nothing.
    ASSERT_NE(extendedCopy->AsChunkData(), nullptr);
    EXPECT_EQ(extendedCopy->AsChunkData()->GetChunk("ChunkCRC"), nullptr);
    EXPECT_EQ(extendedCopy->GetTimestampNs(), 5u);
    ImageFactory::Destroy(extendedCopy);
}

TEST_F(ImageFactoryTest, PayloadTypesWithoutACopyOrDestroyAreRefused)
{
    // Each row gives a payload type and the texts expected from Copy and from Destroy. Chunk data
    // has a text of its own for either operation, while raw data falls under the unknown types.
    for (const auto& [payloadType, copyText, destroyText] :
         {std::tuple<uint64_t, const char*, const char*>{GenTL::PAYLOAD_TYPE_CHUNK_DATA, "Chunk data copy not implemented",
                                                         "Chunk data destroy not implemented"},
          {GenTL::PAYLOAD_TYPE_RAW_DATA, "Unknown payload type", "Unknown payload type"}}) {
        // The image is on the stack, so Destroy has to refuse before it deletes anything. It also
        // has no data, so Copy has to refuse before it reads any.
        Image image;
        Buffer::Values values;
        values.payloadType = payloadType;
        image.SetDetached(nullptr, values, false);
        EXPECT_EQ(Thrown([&] { ImageFactory::Copy(&image); }),
                  std::string("InvalidArgumentException: ") + copyText + " (ImageFactory, Copy)");
        EXPECT_EQ(Thrown([&] { ImageFactory::Destroy(&image); }),
                  std::string("InvalidArgumentException: ") + destroyText + " (ImageFactory, Destroy)");
    }
    // For compressed images chunk data gets no text of its own and is reported as an unknown
    // payload type.
    CompressedImage chunkData;
    Buffer::Values values;
    values.payloadType = GenTL::PAYLOAD_TYPE_CHUNK_DATA;
    chunkData.SetDetached(nullptr, values, false);
    EXPECT_EQ(Thrown([&] { ImageFactory::CopyCompressedImage(&chunkData); }),
              "InvalidArgumentException: Unknown payload type (ImageFactory, CopyCompressedImage)");
    EXPECT_EQ(Thrown([&] { ImageFactory::DestroyCompressedImage(&chunkData); }),
              "InvalidArgumentException: Unknown payload type (ImageFactory, DestroyCompressedImage)");
}

TEST_F(ImageFactoryTest, DeviceImagesAreRefusedAndLeftAlone)
{
    FakeBufferStream stream;
    // Bound to a stream and a handle instead of being detached, which is what marks it as a device
    // image. It lives on the stack, so a Destroy that went through would delete memory that new
    // never returned.
    Image deviceImage(&stream, FakeBufferStream::Handle());
    EXPECT_EQ(Thrown([&] { ImageFactory::Destroy(&deviceImage); }),
              "InvalidArgumentException: Failure destroying image because image not from factory (probably due to "
              "image being from device) (ImageFactory, Destroy)");
    CompressedImage deviceCompressed(&stream, FakeBufferStream::Handle());
    EXPECT_EQ(Thrown([&] { ImageFactory::DestroyCompressedImage(&deviceCompressed); }),
              "InvalidArgumentException: Failure destroying compressed image because compressed image not from "
              "factory (probably due to compressed image being from device) (ImageFactory, DestroyCompressedImage)");
    // Both refusals were decided without a single query to the stream.
    EXPECT_EQ(stream.TotalQueries(), 0);
}

TEST_F(ImageFactoryTest, CompressedImagesCopyAndDestroyByTheirPayloadType)
{
    const std::vector<uint8_t> bytes{1, 2, 3, 4, 5};
    auto makeCompressed = [&](CompressedImage& image, uint64_t payloadType) {
        Buffer::Values values;
        values.sizeFilled = values.payloadSize = values.sizeOfBuffer = bytes.size();
        values.payloadType = payloadType;
        values.hasImageData = true;
        // The array comes from new[] and the last argument is false, unlike for the images laid
        // over a vector. The image is thus responsible for it, and DestroyCompressedImage has to
        // free it too.
        image.SetDetached(new uint8_t[bytes.size()]{1, 2, 3, 4, 5}, values, false);
        image.SetCompressedValues(QOI_RGB8, 0);
    };
    // Allocated with new because DestroyCompressedImage deletes the object itself.
    auto* plain = new CompressedImage;
    makeCompressed(*plain, GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE);
    ICompressedImage* plainCopy = ImageFactory::CopyCompressedImage(plain);
    // The original is destroyed before the copy is read, so a copy that shared its array would be
    // caught reading freed memory under ASan.
    ImageFactory::DestroyCompressedImage(plain);
    EXPECT_EQ(plainCopy->GetPixelFormat(), QOI_RGB8);
    EXPECT_EQ(std::vector<uint8_t>(plainCopy->GetData(), plainCopy->GetData() + 5), bytes);
    EXPECT_EQ(plainCopy->AsChunkData(), nullptr);
    ImageFactory::DestroyCompressedImage(plainCopy);

    // The same steps with the other payload type. The copy must have the class that goes with it:
    // its chunk interface is present, whereas the plain copy above returns null for it.
    auto* withChunks = new CompressedImageExtendedChunk;
    makeCompressed(*withChunks, GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE_EXTENDED_CHUNK);
    ICompressedImage* chunkCopy = ImageFactory::CopyCompressedImage(static_cast<CompressedImage*>(withChunks));
    ImageFactory::DestroyCompressedImage(static_cast<CompressedImage*>(withChunks));
    EXPECT_NE(chunkCopy->AsChunkData(), nullptr);
    EXPECT_TRUE(chunkCopy->IsCompressedImage());
    ImageFactory::DestroyCompressedImage(chunkCopy);
}

} // namespace
