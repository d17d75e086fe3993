// The buffer, image and compressed-image objects: values asked of the producer
// once each, detached objects, copies, casts and the refusals of the classes
// that verify no CRC.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "Quarn/Exceptions.h"
#include "Quarn/PixelFormat.h"
#include "sdk/buffer/BufferTestSupport.h"
#include "sdk/buffer/ChunkData.h"
#include "sdk/buffer/CompressedImage.h"
#include "sdk/buffer/CompressedImageExtendedChunk.h"
#include "sdk/buffer/Image.h"
#include "sdk/buffer/ImageExtendedChunk.h"

namespace {

using namespace Quarn;
using quarn::test::FakeBufferStream;
using quarn::test::Thrown;

// A producer buffer of 64 bytes of which 48 are filled, holding a 6 x 4 Mono16 image.
class DeviceBufferTest : public ::testing::Test {
protected:
    // Gives each command its own answer in the fake stream's table. Most numbers differ from one
    // another, so a getter that sends the wrong command is likely to return a visibly wrong value:
    // width 6, height 4, offsets 2 and 3, paddings 5 and 7.
    void SetUp() override
    {
        // The vector must have its final size before data() goes into the table. The fake stores
        // the pointer value, so a later reallocation would leave it dangling. The bytes then run
        // 1, 2, ... 64, which lets a copy be compared position by position.
        m_memory.resize(64);
        std::iota(m_memory.begin(), m_memory.end(), uint8_t{1});
        m_stream.Answer<uint8_t*>(GenTL::BUFFER_INFO_BASE, m_memory.data());
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_SIZE, 64);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_SIZE_FILLED, 48);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_DATA_SIZE, 48);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_FRAMEID, 77);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_PAYLOADTYPE, GenTL::PAYLOAD_TYPE_IMAGE);
        m_stream.Answer<bool>(GenTL::BUFFER_INFO_IMAGEPRESENT, true);
        m_stream.Answer<bool>(GenTL::BUFFER_INFO_CONTAINS_CHUNKDATA, false);
        m_stream.Answer<bool>(GenTL::BUFFER_INFO_IS_INCOMPLETE, false);
        m_stream.Answer<bool>(GenTL::BUFFER_INFO_DATA_LARGER_THAN_BUFFER, true);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_WIDTH, 6);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_HEIGHT, 4);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_XOFFSET, 2);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_YOFFSET, 3);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_XPADDING, 5);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_YPADDING, 7);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_PIXELFORMAT, Mono16);
        m_stream.Answer<int32_t>(GenTL::BUFFER_INFO_PIXEL_ENDIANNESS, 1);
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_TIMESTAMP_NS, 123456789);
        // The plain timestamp answers 1 and the nanosecond one 123456789, so a getter that asked
        // the wrong command would show it in its result.
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_TIMESTAMP, 1);
    }

    std::vector<uint8_t> m_memory;
    FakeBufferStream m_stream;
};

// One row of the table below: which command a getter must send, the size it must pass, and the
// value it must return. Flags, pointers and the endianness are widened to uint64_t so that one
// comparison serves all the rows.
struct ValueCase {
    const char* name;
    int32_t command;
    size_t size;
    uint64_t expected;
    std::function<uint64_t(Image&)> read;
};

// Reads each getter twice on a new Image. The first read must reach the stream with the row's
// command, and the second must be answered from what the object kept.
TEST_F(DeviceBufferTest, EachValueIsAskedOnceWithItsCommandAndSize)
{
    const std::vector<ValueCase> cases{
        {"GetSizeFilled", GenTL::BUFFER_INFO_SIZE_FILLED, 8, 48, [](Image& i) { return i.GetSizeFilled(); }},
        {"GetPayloadSize", GenTL::BUFFER_INFO_DATA_SIZE, 8, 48, [](Image& i) { return i.GetPayloadSize(); }},
        {"GetSizeOfBuffer", GenTL::BUFFER_INFO_SIZE, 8, 64, [](Image& i) { return i.GetSizeOfBuffer(); }},
        {"GetFrameId", GenTL::BUFFER_INFO_FRAMEID, 8, 77, [](Image& i) { return i.GetFrameId(); }},
        {"GetPayloadType", GenTL::BUFFER_INFO_PAYLOADTYPE, 8, 1, [](Image& i) { return i.GetPayloadType(); }},
        {"HasImageData", GenTL::BUFFER_INFO_IMAGEPRESENT, 1, 1, [](Image& i) { return i.HasImageData(); }},
        {"HasChunkData", GenTL::BUFFER_INFO_CONTAINS_CHUNKDATA, 1, 0, [](Image& i) { return i.HasChunkData(); }},
        {"IsIncomplete", GenTL::BUFFER_INFO_IS_INCOMPLETE, 1, 0, [](Image& i) { return i.IsIncomplete(); }},
        {"DataLargerThanBuffer", GenTL::BUFFER_INFO_DATA_LARGER_THAN_BUFFER, 1, 1,
         [](Image& i) { return i.DataLargerThanBuffer(); }},
        {"GetWidth", GenTL::BUFFER_INFO_WIDTH, 8, 6, [](Image& i) { return i.GetWidth(); }},
        {"GetHeight", GenTL::BUFFER_INFO_HEIGHT, 8, 4, [](Image& i) { return i.GetHeight(); }},
        {"GetOffsetX", GenTL::BUFFER_INFO_XOFFSET, 8, 2, [](Image& i) { return i.GetOffsetX(); }},
        {"GetOffsetY", GenTL::BUFFER_INFO_YOFFSET, 8, 3, [](Image& i) { return i.GetOffsetY(); }},
        {"GetPaddingX", GenTL::BUFFER_INFO_XPADDING, 8, 5, [](Image& i) { return i.GetPaddingX(); }},
        {"GetPaddingY", GenTL::BUFFER_INFO_YPADDING, 8, 7, [](Image& i) { return i.GetPaddingY(); }},
        {"GetPixelFormat", GenTL::BUFFER_INFO_PIXELFORMAT, 8, Mono16, [](Image& i) { return i.GetPixelFormat(); }},
        {"GetPixelEndianness", GenTL::BUFFER_INFO_PIXEL_ENDIANNESS, 4, 1,
         [](Image& i) { return static_cast<uint64_t>(i.GetPixelEndianness()); }},
        {"GetTimestampNs", GenTL::BUFFER_INFO_TIMESTAMP_NS, 8, 123456789, [](Image& i) { return i.GetTimestampNs(); }},
        {"GetData", GenTL::BUFFER_INFO_BASE, 8, reinterpret_cast<uint64_t>(m_memory.data()),
         [](Image& i) { return reinterpret_cast<uint64_t>(i.GetData()); }},
    };
    for (const ValueCase& c : cases) {
        FakeBufferStream& stream = m_stream;
        // A new Image for each row starts with nothing fetched. An object shared between rows
        // could already hold a value, and the expected single query would then be missing.
        Image image(&stream, FakeBufferStream::Handle());
        // The fake's counters run on over all the rows, so the check uses the difference from this
        // point and not the absolute count.
        const int before = stream.Queries(c.command);
        EXPECT_EQ(c.read(image), c.expected) << c.name;
        EXPECT_EQ(c.read(image), c.expected) << c.name;
        EXPECT_EQ(stream.Queries(c.command) - before, 1) << c.name;
        // The fake records the size as it comes in, before it overwrites it with the length of the
        // answer. This is therefore what the getter offered: 1 for a flag, 4 for the endianness, 8
        // for the rest.
        EXPECT_EQ(stream.LastSize(c.command), c.size) << c.name;
    }
}

// Construction must stay lazy, and GetTimestamp must be served by the nanosecond value. Two reads
// through two names lead to a single query.
TEST_F(DeviceBufferTest, MakingAnImageAsksNothingAndTimestampsShareOneQuery)
{
    Image image(&m_stream, FakeBufferStream::Handle());
    EXPECT_EQ(m_stream.TotalQueries(), 0);
    EXPECT_EQ(image.GetTimestamp(), 123456789u);
    EXPECT_EQ(image.GetTimestampNs(), 123456789u);
    EXPECT_EQ(m_stream.Queries(GenTL::BUFFER_INFO_TIMESTAMP_NS), 1);
    // Had GetTimestamp used the plain command, this count would be 1 and the value above would be
    // 1 as well.
    EXPECT_EQ(m_stream.Queries(GenTL::BUFFER_INFO_TIMESTAMP), 0);
}

TEST_F(DeviceBufferTest, BothViewsOfAnImageReachTheSameCellsAndTheImageRefusesCRC)
{
    Image image(&m_stream, FakeBufferStream::Handle());
    // The object is reached as an IBuffer by way of its Buffer part, while the next line takes the
    // IImage part, which is an IBuffer too. Both paths have to end in the same object state.
    IBuffer* bufferView = static_cast<Buffer*>(&image);
    IImage* imageView = &image;
    EXPECT_EQ(bufferView->GetSizeFilled(), 48u);
    EXPECT_EQ(imageView->GetSizeFilled(), 48u);
    // Two reads through two views cost one query, so the value fetched through one view is found
    // by the other.
    EXPECT_EQ(m_stream.Queries(GenTL::BUFFER_INFO_SIZE_FILLED), 1);
    EXPECT_EQ(bufferView->AsImage(), imageView);
    EXPECT_EQ(bufferView->AsChunkData(), nullptr);
    EXPECT_EQ(bufferView->AsCompressedImage(), nullptr);
    EXPECT_EQ(imageView->AsChunkData(), nullptr);
    EXPECT_FALSE(imageView->IsCompressedImage());
    // The text names Image for both views, which shows that the call through Buffer also ends in
    // the override of the derived class.
    const std::string refusal = "LogicalErrorException: Chunk data was not enabled before grabbing Image (Image, VerifyCRC)";
    EXPECT_EQ(Thrown([&] { imageView->VerifyCRC(); }), refusal);
    EXPECT_EQ(Thrown([&] { bufferView->VerifyCRC(); }), refusal);
}

// A failure must not be kept as if it were a value. FailNext spoils just one query, so the first
// read throws, the second asks again and gets 4, and the counter stands at 2.
TEST_F(DeviceBufferTest, AFailedQueryPassesAndIsAskedAgain)
{
    Image image(&m_stream, FakeBufferStream::Handle());
    m_stream.FailNext(GenTL::BUFFER_INFO_HEIGHT, GenTL::GC_ERR_INVALID_HANDLE);
    EXPECT_THROW(image.GetHeight(), InvalidArgumentException);
    EXPECT_EQ(image.GetHeight(), 4u);
    EXPECT_EQ(m_stream.Queries(GenTL::BUFFER_INFO_HEIGHT), 2);
    m_stream.FailNext(GenTL::BUFFER_INFO_SIZE_FILLED, GenTL::GC_ERR_INVALID_HANDLE);
    const std::string message = Thrown([&] { image.GetSizeFilled(); });
    // rfind with start position 0 returns 0 only if the message begins with this text. The part
    // after the last semicolon is left open, and the message is printed if the check fails.
    EXPECT_EQ(message.rfind("InvalidArgumentException (GC_ERR_INVALID_HANDLE): Unable to get buffer information "
                            "(Buffer.h, GetInfo; GenTL::DSGetBufferInfo); ",
                            0),
              0u)
        << message;
    EXPECT_EQ(image.GetSizeFilled(), 48u);
}

// Covers the two missing preconditions of a query: no stream, and a stream without a buffer
// handle. Neither refusal is remembered as an answer, so repeating the call gives the same text
// again.
TEST_F(DeviceBufferTest, MissingStreamOrHandleIsRefusedOnEveryAsk)
{
    Image detached;
    const std::string noStream = "InvalidArgumentException: DataStream is null (Buffer.h, GetInfo)";
    EXPECT_EQ(Thrown([&] { detached.GetWidth(); }), noStream);
    EXPECT_EQ(Thrown([&] { detached.GetWidth(); }), noStream);
    EXPECT_EQ(Thrown([&] { detached.GetSizeFilled(); }), noStream);
    EXPECT_EQ(detached.GetBufferHandle(), nullptr);
    // Here the stream exists and would count a call. The total of 0 below shows that the null
    // handle is refused before the stream is reached.
    Image noHandle(&m_stream, nullptr);
    EXPECT_EQ(Thrown([&] { noHandle.GetSizeFilled(); }), "InvalidArgumentException: Buffer is null (Buffer.h, GetInfo)");
    EXPECT_EQ(m_stream.TotalQueries(), 0);
}

// A copy must stand alone: no handle, no stream, its own bytes and all values already present. It
// is read after the source is destroyed, so that any remaining dependence on the source would
// show.
TEST_F(DeviceBufferTest, ACopyHoldsEveryValueAndTheWholeBufferAfterTheSourceIsGone)
{
    // The source lives on the heap so that the test can destroy it while the copy is still in use.
    auto source = std::make_unique<Image>(&m_stream, FakeBufferStream::Handle());
    Image copy(source.get());
    // Copying filled the source's cells: it asks nothing more.
    const int queriesAfterCopy = m_stream.TotalQueries();
    EXPECT_EQ(source->GetWidth(), 6u);
    EXPECT_EQ(source->GetFrameId(), 77u);
    EXPECT_EQ(m_stream.TotalQueries(), queriesAfterCopy);
    source.reset();

    // With neither handle nor stream the copy has no way to ask for a value later. Whatever the
    // constructor failed to fetch would now end in a refusal instead of the expected number.
    EXPECT_EQ(copy.GetBufferHandle(), nullptr);
    EXPECT_EQ(copy.GetDataStream(), nullptr);
    EXPECT_FALSE(copy.IsShallow());
    // An ASSERT, because going on with the producer's pointer would make the delete[] at the end
    // release memory that belongs to the vector.
    ASSERT_NE(copy.GetData(), m_memory.data());
    // Compares all 64 bytes of the buffer and not just the 48 filled ones, so the copy is sized by
    // GetSizeOfBuffer.
    EXPECT_EQ(std::vector<uint8_t>(copy.GetData(), copy.GetData() + 64), m_memory);
    EXPECT_EQ(copy.GetSizeFilled(), 48u);
    EXPECT_EQ(copy.GetPayloadSize(), 48u);
    EXPECT_EQ(copy.GetSizeOfBuffer(), 64u);
    EXPECT_EQ(copy.GetFrameId(), 77u);
    EXPECT_EQ(copy.GetPayloadType(), 1u);
    EXPECT_TRUE(copy.HasImageData());
    EXPECT_FALSE(copy.HasChunkData());
    EXPECT_FALSE(copy.IsIncomplete());
    EXPECT_TRUE(copy.DataLargerThanBuffer());
    EXPECT_EQ(copy.GetWidth(), 6u);
    EXPECT_EQ(copy.GetHeight(), 4u);
    EXPECT_EQ(copy.GetOffsetX(), 2u);
    EXPECT_EQ(copy.GetOffsetY(), 3u);
    EXPECT_EQ(copy.GetPaddingX(), 5u);
    EXPECT_EQ(copy.GetPaddingY(), 7u);
    EXPECT_EQ(copy.GetPixelFormat(), Mono16);
    EXPECT_EQ(copy.GetPixelEndianness(), 1);
    EXPECT_EQ(copy.GetTimestampNs(), 123456789u);
    // The total has not moved since the copy was made, so all the reads above were answered from
    // the copy itself.
    EXPECT_EQ(m_stream.TotalQueries(), queriesAfterCopy);
    // The array of a copy comes from new[] and is left to the caller, so the test releases it
    // here.
    delete[] copy.GetData();
}

// With a size of 0 there is nothing to copy, and the producer's base address is not even asked
// for. The copy still gets a non-null pointer, as new[] with length zero returns one that must be
// released like any other.
TEST_F(DeviceBufferTest, ACopyOfAnEmptyBufferHasAnEmptyArray)
{
    // Replaces the 64 from SetUp. It has to happen before the first read, since an Image keeps the
    // size it has fetched.
    m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_SIZE, 0);
    Image source(&m_stream, FakeBufferStream::Handle());
    Image copy(&source);
    EXPECT_EQ(copy.GetSizeOfBuffer(), 0u);
    EXPECT_NE(copy.GetData(), nullptr);
    EXPECT_EQ(m_stream.Queries(GenTL::BUFFER_INFO_BASE), 0);
    delete[] copy.GetData();
}

// Under ASan, a copy that fails part-way shows no leak of its array or cells.
TEST_F(DeviceBufferTest, ACopyThatFailsLeavesNothingBehind)
{
    // Breaks the copy at two different values, the frame ID and the timestamp, so that the
    // clean-up is tried at more than one stage of construction.
    for (const int32_t command : {GenTL::BUFFER_INFO_FRAMEID, GenTL::BUFFER_INFO_TIMESTAMP_NS}) {
        // A new source has fetched nothing, so copying it must go to the stream and meets the
        // armed failure. A source with the value already kept would not ask and the copy would
        // succeed.
        Image source(&m_stream, FakeBufferStream::Handle());
        m_stream.FailNext(command, GenTL::GC_ERR_INVALID_HANDLE);
        // The constructor itself throws, so no destructor of the copy runs and the test has no
        // pointer to delete. What was allocated up to then has to be released by the constructor's
        // own unwinding.
        EXPECT_THROW(Image copy(&source), InvalidArgumentException) << command;
    }
    // The same for the compressed class, whose timestamp is also fetched while copying.
    CompressedImage compressedSource(&m_stream, FakeBufferStream::Handle());
    m_stream.FailNext(GenTL::BUFFER_INFO_TIMESTAMP_NS, GenTL::GC_ERR_INVALID_HANDLE);
    EXPECT_THROW(CompressedImage copy(&compressedSource), InvalidArgumentException);
}

// The format getters work from the one pixel format value of the image. A known format gives its
// layout. Format 0 gives 0 bits per pixel but makes the four other getters throw.
TEST_F(DeviceBufferTest, PixelFormatQueriesFollowTheImagesFormat)
{
    struct Case {
        uint64_t format;
        size_t bitsPerPixel;
    };
    for (const Case& c : {Case{Mono12p, 12}, Case{RGB8, 24}, Case{0, 0}}) {
        // The answer must be in place before the image is read. Each pass makes its own Image
        // because the format, once fetched, stays with the object.
        m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_PIXELFORMAT, c.format);
        Image image(&m_stream, FakeBufferStream::Handle());
        EXPECT_EQ(image.GetBitsPerPixel(), c.bitsPerPixel);
    }
    m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_PIXELFORMAT, Mono10p);
    Image mono10p(&m_stream, FakeBufferStream::Handle());
    // A step is the smallest run of pixels that ends on a byte boundary. At 10 bits, 4 pixels take
    // 40 bits, which is 5 bytes; 1, 2 or 3 pixels would end inside a byte.
    EXPECT_EQ(mono10p.GetBytesPerStep(), 5u);
    EXPECT_EQ(mono10p.GetPixelsPerStep(), 4u);
    EXPECT_EQ(mono10p.GetNumChannels(), 1u);
    EXPECT_EQ(mono10p.GetBitsPerChannel(), 10u);
    // Three images in the loop and this one make four queries, so the four getters called on
    // mono10p shared a single one.
    EXPECT_EQ(m_stream.Queries(GenTL::BUFFER_INFO_PIXELFORMAT), 4);

    m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_PIXELFORMAT, 0);
    Image invalid(&m_stream, FakeBufferStream::Handle());
    // Pairs each call with the getter name that must open its message. GetBitsPerPixel is absent
    // because it answers 0 for this format, as the loop above shows.
    const std::vector<std::pair<std::function<void()>, std::string>> refusals{
        {[&] { invalid.GetNumChannels(); }, "GetNumChannels"},
        {[&] { invalid.GetBitsPerChannel(); }, "GetBitsPerChannel"},
        {[&] { invalid.GetBytesPerStep(); }, "GetBytesPerStep"},
        {[&] { invalid.GetPixelsPerStep(); }, "GetPixelsPerStep"},
    };
    for (const auto& [call, query] : refusals)
        EXPECT_EQ(Thrown(call), query + " not implemented for InvalidPixelFormat");
}

// Compressed images share the timestamp behaviour of plain ones, but AsCompressedImage finds them
// and AsImage gives null. The pixel format is still answered, while questions about its channels
// are refused.
TEST_F(DeviceBufferTest, CompressedImagesAnswerFormatAndTimestampAndRefuseCRC)
{
    m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_PAYLOADTYPE, GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE);
    m_stream.Answer<uint64_t>(GenTL::BUFFER_INFO_PIXELFORMAT, QOI_Mono8);
    CompressedImage image(&m_stream, FakeBufferStream::Handle());
    EXPECT_EQ(image.GetTimestamp(), 123456789u);
    EXPECT_EQ(image.GetTimestampNs(), 123456789u);
    EXPECT_EQ(m_stream.Queries(GenTL::BUFFER_INFO_TIMESTAMP_NS), 1);
    EXPECT_EQ(m_stream.Queries(GenTL::BUFFER_INFO_TIMESTAMP), 0);
    EXPECT_EQ(image.GetPixelFormat(), QOI_Mono8);
    EXPECT_TRUE(image.IsCompressedImage());
    EXPECT_EQ(image.AsCompressedImage(), &image);
    EXPECT_EQ(image.AsImage(), nullptr);
    EXPECT_EQ(image.AsChunkData(), nullptr);
    // Asks through the Buffer part as well, which must lead to the same compressed-image part of
    // the object.
    EXPECT_EQ(static_cast<Buffer&>(image).AsCompressedImage(), &image);
    // The message carries the name of the actual format, unlike format 0 above, which is reported
    // as InvalidPixelFormat.
    EXPECT_EQ(Thrown([&] { image.GetNumChannels(); }), "GetNumChannels not implemented for QOI_Mono8");
    EXPECT_EQ(Thrown([&] { image.VerifyCRC(); }),
              "LogicalErrorException: Chunk data was not enabled before grabbing CompressedImage "
              "(CompressedImage, VerifyCRC)");

    // A compressed copy must bring along its format and timestamp in addition to the general
    // buffer values, since its null handle rules out asking for them later.
    CompressedImage copy(&image);
    EXPECT_EQ(copy.GetPixelFormat(), QOI_Mono8);
    EXPECT_EQ(copy.GetTimestampNs(), 123456789u);
    EXPECT_EQ(copy.GetSizeFilled(), 48u);
    EXPECT_EQ(copy.GetBufferHandle(), nullptr);
    delete[] copy.GetData();
}

// Builds an object by hand with neither stream nor handle. Each value read here was set
// beforehand; one that was not would be refused with the message about the null DataStream.
TEST(DetachedBuffer, AFilledObjectAnswersWithoutAStream)
{
    // The array is on the stack and the object only points to it. The image therefore must not be
    // used after the array is gone, and nobody may delete[] its data.
    uint8_t data[4] = {1, 2, 3, 4};
    CompressedImage image;
    Buffer::Values values;
    values.sizeFilled = values.payloadSize = values.sizeOfBuffer = 4;
    values.payloadType = GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE;
    values.hasImageData = true;
    // The last argument is what IsShallow returns below: true means that the data still belongs to
    // the caller.
    image.SetDetached(data, values, true);
    // Format and timestamp are not part of Buffer::Values, so they need this separate call. The
    // second argument, 0, is the timestamp read back below.
    image.SetCompressedValues(QOI_RGB8, 0);
    EXPECT_EQ(image.GetData(), data);
    EXPECT_EQ(image.GetSizeFilled(), 4u);
    EXPECT_EQ(image.GetTimestampNs(), 0u);
    EXPECT_EQ(image.GetPixelFormat(), QOI_RGB8);
    EXPECT_TRUE(image.IsCompressedImage());
    EXPECT_TRUE(image.IsShallow());
    image.SetFrameId(9);
    EXPECT_EQ(image.GetFrameId(), 9u);
}

// The answer of the Buffer part follows the payload type and not the class. The object is a plain
// Image throughout, yet it answers true for 1001 and 1002 and false for the other five.
TEST(BufferPayloadTypes, OnlyTheCompressedTypesAreCompressedImages)
{
    for (const uint64_t payloadType : {1, 4, 0x4001, 1000, 1001, 1002, 1003}) {
        Image image;
        Buffer::Values values;
        values.payloadType = payloadType;
        // A null data pointer is enough here, because the test reads nothing but the payload type.
        image.SetDetached(nullptr, values, false);
        EXPECT_EQ(static_cast<Buffer&>(image).IsCompressedImage(), payloadType == 1001 || payloadType == 1002)
            << payloadType;
    }
}

TEST(BufferBase, RefusesCRCWithItsOwnText)
{
    // Adds nothing to Buffer, so the base class's own VerifyCRC and AsImage are the ones called.
    struct BareBuffer : Buffer {};
    BareBuffer buffer;
    // Two rounds show that the refusal is repeated and does not depend on being the first call.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Thrown([&] { buffer.VerifyCRC(); }), "LogicalErrorException: CRC not available. (Buffer, VerifyCRC)");
    EXPECT_EQ(buffer.AsImage(), nullptr);
}

// Each of these objects is reached as an IBuffer by three routes. The As functions must return the
// same part whichever route was taken, and null for the part that the object lacks.
TEST(BufferCasts, ExtendedChunkObjectsAreBothOfTheirParts)
{
    ImageExtendedChunk image;
    Buffer::Values values;
    values.payloadType = GenTL::PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK;
    image.SetDetached(nullptr, values, false);
    // The three base parts can lie at different addresses, so a cast that forgot to adjust the
    // pointer would fail in the comparisons below.
    IBuffer* views[] = {static_cast<Buffer*>(&image), static_cast<IImage*>(&image), static_cast<IChunkData*>(&image)};
    for (IBuffer* view : views) {
        EXPECT_EQ(view->AsImage(), static_cast<IImage*>(&image));
        EXPECT_EQ(view->AsChunkData(), static_cast<IChunkData*>(&image));
        EXPECT_EQ(view->AsCompressedImage(), nullptr);
        EXPECT_FALSE(view->IsCompressedImage());
    }

    CompressedImageExtendedChunk compressed;
    // The other values are reused unchanged. Only the payload type has to change, as
    // IsCompressedImage depends on it.
    values.payloadType = GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE_EXTENDED_CHUNK;
    compressed.SetDetached(nullptr, values, false);
    IBuffer* compressedViews[] = {static_cast<Buffer*>(&compressed), static_cast<ICompressedImage*>(&compressed),
                                  static_cast<IChunkData*>(&compressed)};
    for (IBuffer* view : compressedViews) {
        EXPECT_EQ(view->AsImage(), nullptr);
        EXPECT_EQ(view->AsChunkData(), static_cast<IChunkData*>(&compressed));
        EXPECT_EQ(view->AsCompressedImage(), static_cast<ICompressedImage*>(&compressed));
        EXPECT_TRUE(view->IsCompressedImage());
    }
}

// CBF43926 is the published check value of the common CRC-32 for the nine digits "123456789". It
// fixes polynomial, bit order, start value and final inversion in one comparison.
TEST(CalculateCRC32, StandardCheckValueAndRefusals)
{
    const std::string check = "123456789";
    EXPECT_EQ(CalculateCRC32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    // Gives the last check a valid address, so that the length of 0 is the sole reason for the
    // refusal.
    const uint8_t byte = 0;
    // Both arguments are bad here and the message is about the pointer, so the pointer is checked
    // before the length.
    EXPECT_EQ(Thrown([] { CalculateCRC32(nullptr, 0); }),
              "InvalidArgumentException: pData is nullptr. (Buffer, CalculateCRC32)");
    EXPECT_EQ(Thrown([&] { CalculateCRC32(&byte, 0); }),
              "InvalidArgumentException: nBytes must be > 0. (Buffer, CalculateCRC32)");
}

} // namespace
