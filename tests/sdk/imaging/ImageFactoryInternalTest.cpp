// The dispatch frame of the image algorithms: result images over own or caller
// memory, their description, the handler chosen by the source's pixel format
// and the release of the result on every failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Quarn/Exceptions.h"
#include "sdk/buffer/BufferTestSupport.h"
#include "sdk/imaging/ImageFactoryInternal.h"
#include "sdk/imaging/PFNCCustom.h"

namespace {

using namespace Quarn;
using quarn::test::Thrown;

// A detached source image of 4 x 2 pixels whose description differs from every default.
std::unique_ptr<Image> Source(uint64_t pixelFormat, std::vector<uint8_t>& data)
{
    // The image points at the caller's vector, so that vector must outlive it and must not be
    // resized while the image is in use.
    auto image = std::make_unique<Image>();
    Buffer::Values values;
    values.sizeFilled = values.payloadSize = values.sizeOfBuffer = data.size();
    values.payloadType = GenTL::PAYLOAD_TYPE_IMAGE;
    values.hasChunkData = true;
    values.isIncomplete = true;
    values.frameId = 99;
    values.hasImageData = true;
    values.dataLargerThanBuffer = true;
    image->SetDetached(data.data(), values, true);
    // The values run width, height, offset X, offset Y, format, padding X, padding Y, endianness,
    // timestamp. They differ from one another so that a result with two fields swapped fails
    // ExpectDescribedFromSource.
    Image::Values imageValues{4, 2, 1, 3, pixelFormat, 5, 6, 2, 123456};
    image->SetImageValues(imageValues);
    return image;
}

// Copies the source's bytes into a result of Len bytes, doubled in width, and
// logs what the frame asks in which order.
class CopyAlgorithm : public PixelFormatContractStandardImpl {
public:
    using PixelFormatContractStandardImpl::PixelFormatContractStandardImpl;

    // The comma operator logs the call before the value is returned, so the log shows the order in
    // which the frame asks. The answer is the source's filled size, 8 bytes in these tests.
    size_t Len(IImage* src) override { return Log("Len"), src->GetSizeFilled(); }
    uint64_t PixelFormat(IImage*) override { return Log("PixelFormat"), Mono16; }
    // Together with Mono16, the doubled width describes 8 x 2 x 2 = 32 bytes while Len answers 8.
    // The tests expect these answers in the result as given, which shows that the frame doesn't
    // derive one from another.
    size_t Width(IImage* src) override { return Log("Width"), src->GetWidth() * 2; }
    size_t Height(IImage* src) override { return Log("Height"), src->GetHeight(); }
    const char* algorithmName() override { return "copy"; }
    void StandardProcess(IImage* src, Image* dst) override
    {
        // Logged before the throw. By the time a handler runs the result image already exists, so
        // a failure here exercises its release.
        Log("Handler");
        if (failHandler)
            throw GenICam::RuntimeException("handler failed", __FILE__, __LINE__);
        // The result holds at least this many bytes because Len gave the same number, and a
        // shorter caller buffer is refused before the handler is reached.
        std::memcpy(dst->GetData(), src->GetData(), src->GetSizeFilled());
    }
    void StandardShallow(IImage*, Image*) override {}

    bool failHandler = false;
    std::vector<std::string> log;

private:
    void Log(const char* step) { log.push_back(step); }
};

// Refuses every format.
class NoFormats : public PixelFormatContractSelection {
public:
    // Expands to one refusing handler per dispatched format. The fixed answers below agree with
    // each other: 4 x 2 pixels of Mono8 are 8 bytes.
    QUARN_DISPATCH_FORMATS(QUARN_FORMAT_HANDLER_NONE)
    size_t Len(IImage*) override { return 8; }
    uint64_t PixelFormat(IImage*) override { return Mono8; }
    size_t Width(IImage*) override { return 4; }
    size_t Height(IImage*) override { return 2; }
    const char* algorithmName() override { return "select bits"; }
};

// Records the name of the handler that ran.
class HandlerRecorder : public NoFormats {
public:
// Pastes the format into the handler's name and also stores it as text. Because of override, a
// listed format without a matching virtual handler in the base class doesn't compile.
#define RECORD_HANDLER(format) \
    void Process##format(IImage*, Image*) override { handled = #format; }
    QUARN_DISPATCH_FORMATS(RECORD_HANDLER)
#undef RECORD_HANDLER
    std::string handled;
};

// byteCount is passed in because it isn't always what Len answered: over caller memory the result
// reports the size of the whole buffer.
void ExpectDescribedFromSource(Image& result, size_t byteCount)
{
    EXPECT_EQ(result.GetWidth(), 8u);
    EXPECT_EQ(result.GetHeight(), 2u);
    EXPECT_EQ(result.GetPixelFormat(), Mono16);
    EXPECT_EQ(result.GetOffsetX(), 1u);
    EXPECT_EQ(result.GetOffsetY(), 3u);
    EXPECT_EQ(result.GetPaddingX(), 5u);
    EXPECT_EQ(result.GetPaddingY(), 6u);
    EXPECT_EQ(result.GetPixelEndianness(), 2);
    EXPECT_EQ(result.GetTimestampNs(), 123456u);
    EXPECT_EQ(result.GetTimestamp(), 123456u);
    EXPECT_TRUE(result.IsIncomplete());
    EXPECT_EQ(result.GetFrameId(), 99u);
    EXPECT_TRUE(result.HasImageData());
    EXPECT_TRUE(result.DataLargerThanBuffer());
    // The source says true here, so false proves that the frame sets this flag itself instead of
    // copying it with the others.
    EXPECT_FALSE(result.HasChunkData());
    EXPECT_EQ(result.GetPayloadType(), 1u);
    EXPECT_EQ(result.GetSizeFilled(), byteCount);
    EXPECT_EQ(result.GetPayloadSize(), byteCount);
    EXPECT_EQ(result.GetSizeOfBuffer(), byteCount);
    EXPECT_EQ(result.GetDataStream(), nullptr);
    EXPECT_EQ(result.GetBufferHandle(), nullptr);
}

TEST(DispatchFrame, ProcessMakesADescribedImageWithItsOwnFilledArray)
{
    std::vector<uint8_t> data{1, 2, 3, 4, 5, 6, 7, 8};
    auto source = Source(Mono8, data);
    CopyAlgorithm algorithm;
    std::unique_ptr<Image> result(algorithm.Process(source.get()));
    ASSERT_NE(result, nullptr);
    // Len comes first and the handler last, once the result has been fully described.
    EXPECT_EQ(algorithm.log, (std::vector<std::string>{"Len", "Height", "Width", "PixelFormat", "Handler"}));
    ExpectDescribedFromSource(*result, data.size());
    EXPECT_FALSE(result->IsShallow());
    ASSERT_NE(result->GetData(), data.data());
    EXPECT_EQ(std::vector<uint8_t>(result->GetData(), result->GetData() + 8), data);
    // The unique_ptr deletes the image but not the pixel array it points at, so the array is freed
    // here, while the image can still name it.
    delete[] result->GetData();
}

TEST(DispatchFrame, ShallowFillsTheCallersBufferWhenItIsLongEnough)
{
    std::vector<uint8_t> data{1, 2, 3, 4, 5, 6, 7, 8};
    auto source = Source(Mono8, data);
    // One buffer fits exactly and one is 4 bytes too long. For the longer one the sizes are
    // expected to be 12, not the 8 that Len answers, and the handler fills just the first 8 bytes.
    for (const size_t size : {size_t{8}, size_t{12}}) {
        std::vector<uint8_t> buffer(size, 0xEE);
        CopyAlgorithm algorithm(buffer.data(), buffer.size());
        std::unique_ptr<Image> result(algorithm.Shallow(source.get()));
        EXPECT_EQ(algorithm.log, (std::vector<std::string>{"Len", "Height", "Width", "PixelFormat", "Handler"}));
        ExpectDescribedFromSource(*result, size);
        EXPECT_TRUE(result->IsShallow());
        EXPECT_EQ(result->GetData(), buffer.data());
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 8), data);
    }
    // One byte short of the 8 that Len answers. The 0xEE fill must survive, which shows that the
    // refusal comes before anything is written.
    std::vector<uint8_t> shortBuffer(7, 0xEE);
    CopyAlgorithm algorithm(shortBuffer.data(), shortBuffer.size());
    EXPECT_EQ(Thrown([&] { algorithm.Shallow(source.get()); }),
              "AccessException: insufficient buffer (ImageFactoryInternal, createShallow)");
    EXPECT_EQ(shortBuffer, std::vector<uint8_t>(7, 0xEE));
}

// Under ASan, none of these failures leaves the result image or its array behind.
TEST(DispatchFrame, FailuresReleaseTheResult)
{
    std::vector<uint8_t> data(8, 1);
    // CopyAlgorithm doesn't override a handler for Mono1p, so the call ends in the inherited one,
    // which rejects the format.
    auto mono1p = Source(Mono1p, data);
    std::vector<uint8_t> buffer(8);
    CopyAlgorithm deep;
    EXPECT_EQ(Thrown([&] { deep.Process(mono1p.get()); }),
              "InvalidArgumentException: Unexpected pixel format (ImageFactoryInternal, Process)");
    CopyAlgorithm shallow(buffer.data(), buffer.size());
    EXPECT_EQ(Thrown([&] { shallow.Shallow(mono1p.get()); }),
              "InvalidArgumentException: Unexpected pixel format (ImageFactoryInternal, Shallow)");
    // A code with bits above 31 is none of the formats, even when its low bits are.
    auto wide = Source(Mono8 + (1ull << 32), data);
    // Cut to 32 bits, this code would equal Mono8 and reach the copying handler.
    EXPECT_NE(Thrown([&] { deep.Process(wide.get()); }).find("Unexpected pixel format"), std::string::npos);

    auto mono8 = Source(Mono8, data);
    CopyAlgorithm failing;
    failing.failHandler = true;
    EXPECT_EQ(Thrown([&] { failing.Process(mono8.get()); }), "handler failed");
    // Here the image must be released but not its memory, which still belongs to the vector.
    CopyAlgorithm failingShallow(buffer.data(), buffer.size());
    failingShallow.failHandler = true;
    EXPECT_EQ(Thrown([&] { failingShallow.Shallow(mono8.get()); }), "handler failed");

    // The message joins algorithmName() with the name of the source's format, so both are checked.
    auto polarized = Source(PolarizeMono8, data);
    NoFormats none;
    EXPECT_EQ(Thrown([&] { none.Process(polarized.get()); }),
              "InvalidArgumentException: select bits algorithm not available for pixel format PolarizeMono8 "
              "(ImageFactoryInternal, implNone)");
    EXPECT_EQ(Thrown([&] { deep.Process(nullptr); }),
              "InvalidArgumentException: Image is null (ImageFactoryInternal, Process)");
}

TEST(DispatchFrame, EveryFormatReachesItsOwnHandler)
{
    // Eight bytes do for any format, as the recording handlers never read the pixels and Len is
    // fixed at 8.
    std::vector<uint8_t> data(8);
    size_t formats = 0;
// A new recorder for each format starts with an empty name, so a handler that fails to run can't
// pass on the name left by the one before.
#define EXPECT_OWN_HANDLER(format)                                                      \
    {                                                                                   \
        auto source = Source(format, data);                                             \
        HandlerRecorder recorder;                                                       \
        std::unique_ptr<Image> result(recorder.Process(source.get()));                  \
        EXPECT_EQ(recorder.handled, #format);                                           \
        EXPECT_STREQ(GetPixelFormatName(format), #format);                              \
        delete[] result->GetData();                                                     \
        ++formats;                                                                      \
    }
    // The same list generates the handlers and these checks. The count that follows catches a
    // format dropped from the list, which would otherwise vanish from both unnoticed.
    QUARN_DISPATCH_FORMATS(EXPECT_OWN_HANDLER)
#undef EXPECT_OWN_HANDLER
    EXPECT_EQ(formats, 192u);
}

} // namespace
