/*
 * Makes, copies, converts and frees images that live outside a device stream, and tests arguments
 * before pixels are touched. An entry point typically checks that the factory is initialised,
 * holds the source so that its buffer stays put, and hands the pixel work to a short-lived
 * operation object or to the QOI codec. New pixel memory belongs to a local owner until the image
 * that points to it is fully described, so a throw on the way frees it. An image records whether
 * its data is its own or the caller's, and destruction goes by that record.
 */
#include "Quarn/ImageFactory.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Quarn/IImplementation.h"
#include "Quarn/Qoi.h"
#include "quarntl/GenTL.h"
#include "sdk/buffer/CompressedImage.h"
#include "sdk/buffer/CompressedImageExtendedChunk.h"
#include "sdk/buffer/Image.h"
#include "sdk/buffer/ImageExtendedChunk.h"
#include "sdk/convert/ImageFactoryConvert.h"
#include "sdk/imaging/ImageFactoryDeinterleaveChannels.h"
#include "sdk/imaging/ImageFactorySelectBits.h"
#include "sdk/imaging/ImageSize.h"
#include "sdk/imaging/PFNCCustom.h"
#include "sdk/runtime/GenTLError.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "ImageFactory";
constexpr char kNeverInitialized[] = "Quarn SDK never initialized, open system (Quarn::OpenSystem) to initialize";

// Puts the entry point's name behind the text: "Data is null" raised for Create reads "Data is
// null (Create)".
std::string Named(const std::string& text, const char* name)
{
    return text + " (" + name + ")";
}

// Entry points that use this call it first, so a missing initialisation is reported ahead of a bad
// argument.
void CheckInit(const char* name)
{
    if (!HasImageFactoryInit())
        QUARN_THROW_ERROR(Runtime, Named(kNeverInitialized, name));
}

// The overloads are told apart by the argument's type: const bytes are a source and land here,
// while a plain uint8_t* is a destination and picks the next overload.
void CheckParam(const uint8_t* data, const char* name)
{
    if (data == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, Named("Data is null", name));
}

// A buffer the operation writes into.
void CheckParam(uint8_t* buffer, const char* name)
{
    if (buffer == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, Named("Ddata is null", name));
}

void CheckParam(size_t value, const char* name)
{
    if (value == 0)
        QUARN_THROW_ERROR(InvalidArgument, Named("Param is 0", name));
}

void CheckParam(IImage* image, const char* name)
{
    if (image == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, Named("Image is null", name));
}

void CheckParam(ICompressedImage* image, const char* name)
{
    if (image == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, Named("Image is null", name));
}

// Refuses a null source; the hold keeps a delivered source's buffer while
// the operation reads it (its stream's stop waits), and refuses a source
// whose stream has stopped.
template <class Source>
[[nodiscard]] StreamDelivery::Hold HoldSource(Source* image, const char* name)
{
    CheckParam(image, name);
    // The caller must keep the returned hold in a local until it has finished reading; dropping it
    // earlier ends the protection while the pixels are still in use.
    return HoldDelivered(image, name);
}

// The match is exact: a buffer that is too long is refused just like one that is too short.
void CheckLen(size_t actual, size_t expected, const char* name)
{
    if (actual != expected)
        QUARN_THROW_ERROR(InvalidArgument, Named("Buffer length " + std::to_string(actual) +
                                                     " does not match expected " + std::to_string(expected),
                                                 name));
}

// The length an image of this geometry must have; refuses one too large for memory.
size_t CheckedLength(size_t width, size_t height, uint64_t pixelFormat, const char* name)
{
    const std::optional<uint64_t> length = ImageLength(width, height, pixelFormat);
    if (!length)
        QUARN_THROW_ERROR(InvalidArgument, Named("Image of " + std::to_string(width) + " x " + std::to_string(height) +
                                                     " pixels at " + std::to_string(GetBitsPerPixel(pixelFormat)) +
                                                     " bits per pixel does not fit in memory",
                                                 name));
    return static_cast<size_t>(*length);
}

// Checks the size and geometry of a new image and returns the image's length.
size_t CheckGeometry(size_t size, size_t width, size_t height, uint64_t pixelFormat, const char* name)
{
    // Zeros are refused first, so they get the plain "Param is 0" message instead of a length
    // mismatch. A 640 x 480 image at 8 bits per pixel must then come with exactly 307200 bytes.
    CheckParam(size, name);
    CheckParam(width, name);
    CheckParam(height, name);
    const size_t length = CheckedLength(width, height, pixelFormat, name);
    CheckLen(size, length, name);
    return length;
}

// Describes a new factory image of the caller's geometry over the data.
IImage* FillImageProps(std::unique_ptr<Image> image, uint8_t* data, size_t size, size_t width, size_t height,
                       uint64_t pixelFormat, bool shallow)
{
    // The image arrives in a unique_ptr, so a throwing setter frees it; the data stays with the
    // caller's own pointer until this function returns.
    Buffer::Values values;
    values.sizeFilled = values.payloadSize = values.sizeOfBuffer = size;
    values.payloadType = GenTL::PAYLOAD_TYPE_IMAGE;
    values.hasImageData = true;
    Image::Values imageValues;
    imageValues.width = width;
    imageValues.height = height;
    imageValues.pixelFormat = pixelFormat;
    image->SetImageValues(imageValues);
    // The shallow flag is what DestroyObject goes by when it decides whether to delete[] the data,
    // so data passed with false must come from new[].
    image->SetDetached(data, values, shallow);
    return image.release();
}

// Frees an object of the factory with its data, unless the data is the caller's.
template <class Object>
void DestroyObject(Object* object)
{
    if (object == nullptr)
        return;
    if (!object->IsShallow())
        delete[] object->GetData();
    delete object;
}

// The QOI pixel formats and the uncompressed formats they decode to.
struct CompressedFormat {
    uint64_t compressed;
    uint64_t uncompressed;
};

// This table decides what counts as QOI: a format needs a row here before CreateCompressedImage or
// DecompressImage accepts it.
constexpr CompressedFormat kCompressedFormats[] = {
    {QOI_Mono8, Mono8},       {QOI_BayerGR8, BayerGR8},   {QOI_BayerRG8, BayerRG8},
    {QOI_BayerGB8, BayerGB8}, {QOI_BayerBG8, BayerBG8},   {QOI_RGB8, RGB8},
    {QOI_BGR8, BGR8},         {QOI_YCbCr8, YCbCr8},       {QOI_YCbCr8_CbYCr, YCbCr8_CbYCr},
};

// The entry of a QOI pixel format, compared as a full 64-bit code; null for any other code.
const CompressedFormat* FindCompressedFormat(uint64_t pixelFormat)
{
    for (const CompressedFormat& format : kCompressedFormats)
        if (format.compressed == pixelFormat)
            return &format;
    return nullptr;
}

bool IsQOI(uint64_t pixelFormat)
{
    return FindCompressedFormat(pixelFormat) != nullptr;
}

// The code must have passed IsQOI, since the lookup result is dereferenced untested.
// DecompressImage makes that test before it calls the decoder.
uint64_t UncompressedPixelFormat(uint64_t pixelFormat)
{
    return FindCompressedFormat(pixelFormat)->uncompressed;
}

// The name of a code's low 32 bits, "UnknownPixelFormat" for a code without one.
const char* FormatName(uint64_t pixelFormat)
{
    return GetPixelFormatName(static_cast<PfncFormat_>(static_cast<uint32_t>(pixelFormat)));
}

// The codec returns C heap memory, which has to go back through free and not delete.
struct FreeDecoded {
    void operator()(void* pixels) const { std::free(pixels); }
};

// Decodes the stream of a compressed image in a QOI format into a new image of
// the matching uncompressed format.
IImage* QOIDecompressImage(ICompressedImage* source, uint64_t pixelFormat)
{
    const size_t size = source->GetSizeFilled();
    const uint8_t* stream = source->GetData();
    if (size < 4 || stream == nullptr)
        QUARN_THROW_ERROR(Runtime, "QOI decode error -- buffer size too small!");
    if (std::memcmp(stream, "qoif", 4) != 0)
        QUARN_THROW_ERROR(Runtime, "QOI decode error -- no QOI magic!");
    // The codec measures streams in ints; a longer one cannot be a QOI stream.
    const int streamSize = size > INT_MAX ? 0 : static_cast<int>(size);
    // Byte 12 of a QOI header is the channel count, after 4 bytes of magic and two 4-byte
    // dimensions. Asking the codec for the stream's own count makes desc.channels describe the
    // pixels it returns, on which the copy length below relies. A stream of 12 bytes or fewer has
    // no such byte, so 0 is passed.
    const int streamChannels = size > 12 ? stream[12] : 0;
    qoi_desc desc{};
    std::unique_ptr<void, FreeDecoded> pixels(qoi_decode(stream, streamSize, &desc, streamChannels));
    if (!pixels)
        QUARN_THROW_ERROR(Runtime, "QOI decode error!");
    const uint64_t target = UncompressedPixelFormat(pixelFormat);
    // A stream whose pixels have another layout than the format's would make an
    // image whose length and format disagree.
    if (desc.channels != GetNumChannels(target))
        QUARN_THROW_ERROR(Runtime, "QOI decode error -- the stream's channel count " + std::to_string(desc.channels) +
                                       " does not match the pixel format (" + FormatName(pixelFormat) + ")!");
    try {
        // The widening to 64 bits comes before the first multiplication, as 32-bit arithmetic
        // could wrap. For 1920 x 1080 with 3 channels the length is 6220800 bytes.
        const size_t length = uint64_t{desc.width} * desc.height * desc.channels;
        // DestroyObject frees image data with delete[], so the codec's pixels are copied into an
        // array from new[] instead of being handed over.
        std::unique_ptr<uint8_t[]> own(new uint8_t[length]);
        std::memcpy(own.get(), pixels.get(), length);
        std::unique_ptr<Image> made(static_cast<Image*>(FillImageProps(
            std::make_unique<Image>(), own.get(), length, desc.width, desc.height, target, false)));
        made->SetTimestampNs(source->GetTimestampNs());
        made->SetFrameId(source->GetFrameId());
        own.release();
        return made.release();
    } catch (...) {
        QUARN_THROW_ERROR(Runtime, "QOI decode error -- create image failed!");
    }
}

} // namespace

IImage* ImageFactory::Create(const uint8_t* data, size_t size, size_t width, size_t height, uint64_t pixelFormat)
{
    CheckInit("Create");
    CheckParam(data, "Create");
    const size_t length = CheckGeometry(size, width, height, pixelFormat, "Create");
    auto image = std::make_unique<Image>();
    std::unique_ptr<uint8_t[]> own(new uint8_t[length]);
    std::memcpy(own.get(), data, length);
    IImage* made = FillImageProps(std::move(image), own.get(), size, width, height, pixelFormat, false);
    // Ownership passes only now: had FillImageProps thrown, own would have freed the array.
    own.release();
    return made;
}

IImage* ImageFactory::CreateEmpty(size_t size, size_t width, size_t height, uint64_t pixelFormat)
{
    CheckInit("CreateEmpty");
    const size_t length = CheckGeometry(size, width, height, pixelFormat, "CreateEmpty");
    auto image = std::make_unique<Image>();
    // The trailing parentheses zero the array; without them the pixels would be indeterminate.
    std::unique_ptr<uint8_t[]> own(new uint8_t[length]());
    IImage* made = FillImageProps(std::move(image), own.get(), size, width, height, pixelFormat, false);
    own.release();
    return made;
}

// No bytes are copied, so the caller's data must outlive the image; Destroy later frees the image
// object only.
IImage* ImageFactory::Shallow(const uint8_t* data, size_t size, size_t width, size_t height, uint64_t pixelFormat)
{
    CheckInit("Shallow");
    CheckParam(data, "Shallow");
    CheckGeometry(size, width, height, pixelFormat, "Shallow");
    // The caller's data stays the caller's: the factory never writes or frees it.
    return FillImageProps(std::make_unique<Image>(), const_cast<uint8_t*>(data), size, width, height, pixelFormat,
                          true);
}

// The payload type picks the class to expect and the dynamic_cast verifies it, because another
// implementation of IImage could report the same type. On a mismatch the case breaks out to the
// error at the end.
IImage* ImageFactory::Copy(IImage* image)
{
    CheckInit("Copy");
    const StreamDelivery::Hold held = HoldSource(image, "Copy");
    switch (static_cast<uint32_t>(image->GetPayloadType())) {
    case GenTL::PAYLOAD_TYPE_IMAGE:
        if (auto* source = dynamic_cast<Image*>(image))
            return new Image(source);
        break;
    case GenTL::PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK:
        // The copy is returned through its Image base, the class Destroy casts to when it looks
        // for a data stream.
        if (auto* source = dynamic_cast<ImageExtendedChunk*>(image))
            return static_cast<Image*>(new ImageExtendedChunk(source));
        break;
    case GenTL::PAYLOAD_TYPE_CHUNK_DATA:
        QUARN_THROW_ERROR(InvalidArgument, "Chunk data copy not implemented");
    default:
        QUARN_THROW_ERROR(InvalidArgument, "Unknown payload type");
    }
    QUARN_THROW_ERROR(InvalidArgument, "Image was not made by the SDK");
}

ICompressedImage* ImageFactory::CopyCompressedImage(ICompressedImage* image)
{
    CheckInit("CopyCompressedImage");
    const StreamDelivery::Hold held = HoldSource(image, "CopyCompressedImage");
    switch (static_cast<uint32_t>(image->GetPayloadType())) {
    case GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE:
        if (auto* source = dynamic_cast<CompressedImage*>(image))
            return new CompressedImage(source);
        break;
    case GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE_EXTENDED_CHUNK:
        if (auto* source = dynamic_cast<CompressedImageExtendedChunk*>(image))
            return static_cast<CompressedImage*>(new CompressedImageExtendedChunk(source));
        break;
    default:
        QUARN_THROW_ERROR(InvalidArgument, "Unknown payload type");
    }
    QUARN_THROW_ERROR(InvalidArgument, "Image was not made by the SDK");
}

namespace {

// Bit selection serves 8-bit windows only.
void CheckBits(size_t bits, const char* name)
{
    // The entry point's name is passed by hand, so the error points at the public call rather than
    // at this helper.
    if (bits != 8)
        ThrowError(ExceptionClass::InvalidArgument, "not implemented for " + std::to_string(bits) + " number of bits",
                   kSourceFile, name, __LINE__);
}

// Runs an operation on the pixel-format object of the image's format, which
// lives for this call only.
template <class Operation>
IImage* WithPixelFormat(IImage* image, Operation&& operation)
{
    // The format object is looked up by the low 32 bits of the code. The unique_ptr gives it back
    // through DestroyPixelFormat even when the operation throws, so a result must not refer to the
    // object.
    const std::unique_ptr<IImplementation, void (*)(IImplementation*)> object(
        GetPixelFormat(static_cast<PfncFormat_>(static_cast<uint32_t>(image->GetPixelFormat()))), DestroyPixelFormat);
    return operation(*object);
}

} // namespace

IImage* ImageFactory::DeinterleaveChannels(IImage* image)
{
    CheckInit("DeinterleaveChannels");
    // The hold is a named local so that it lasts until Process has returned and the source is no
    // longer read.
    const StreamDelivery::Hold held = HoldSource(image, "DeinterleaveChannels");
    return ImageFactoryDeinterleaveChannels().Process(image);
}

size_t ImageFactory::DeinterleaveChannelsLen(IImage* image)
{
    CheckInit("DeinterleaveChannelsLen");
    const StreamDelivery::Hold held = HoldSource(image, "DeinterleaveChannelsLen");
    return ImageFactoryDeinterleaveChannels().Len(image);
}

IImage* ImageFactory::DeinterleaveChannelsShallow(uint8_t* buffer, size_t size, IImage* image)
{
    CheckInit("DeinterleaveChannelsShallow");
    CheckParam(buffer, "DeinterleaveChannelsShallow");
    CheckParam(size, "DeinterleaveChannelsShallow");
    const StreamDelivery::Hold held = HoldSource(image, "DeinterleaveChannelsShallow");
    return ImageFactoryDeinterleaveChannels(buffer, size).Shallow(image);
}

IImage* ImageFactory::SelectBits(IImage* image, size_t bits, int bitOffset)
{
    CheckInit("SelectBits");
    const StreamDelivery::Hold held = HoldSource(image, "SelectBits");
    CheckBits(bits, "SelectBits");
    return ImageFactorySelectBits(bits, bitOffset).Process(image);
}

size_t ImageFactory::SelectBitsLen(IImage* image, size_t bits, int bitOffset)
{
    CheckInit("SelectBitsLen");
    const StreamDelivery::Hold held = HoldSource(image, "SelectBitsLen");
    CheckBits(bits, "SelectBitsLen");
    return ImageFactorySelectBits(bits, bitOffset).Len(image);
}

IImage* ImageFactory::SelectBitsShallow(uint8_t* buffer, size_t size, IImage* image, size_t bits, int bitOffset)
{
    CheckInit("SelectBitsShallow");
    CheckParam(buffer, "SelectBitsShallow");
    CheckParam(size, "SelectBitsShallow");
    const StreamDelivery::Hold held = HoldDelivered(image, "SelectBitsShallow");
    // SelectBitsLen repeats the initialisation check, takes a second hold inside the first and is
    // where the bit width gets checked, so a width other than 8 is reported under its name. The
    // buffer must have exactly the length it returns.
    CheckLen(size, SelectBitsLen(image, bits, bitOffset), "SelectBitsShallow");
    return ImageFactorySelectBits(bits, bitOffset, buffer, size).Shallow(image);
}

IImage* ImageFactory::SelectBitsAndScale(IImage* image, size_t bits, double bitOffset)
{
    if (image == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Image is null when selecting bits");
    if (bits != 8)
        QUARN_THROW_ERROR(InvalidArgument, "Bit selection only available for 8-bit transformation");
    const StreamDelivery::Hold held = HoldDelivered(image, "SelectBitsAndScale");
    // The literal 8 equals bits, which the test above has narrowed to that value. The captures by
    // reference stay valid because the lambda runs before WithPixelFormat returns.
    return WithPixelFormat(image, [&](IImplementation& object) { return object.SelectBitsAndScale(image, 8, bitOffset); });
}

IImage* ImageFactory::ProcessSoftwareLUT(IImage* image, uint8_t* lut, size_t lutSize)
{
    if (image == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Image is null when processing software LUT");
    const StreamDelivery::Hold held = HoldDelivered(image, "ProcessSoftwareLUT");
    return WithPixelFormat(image, [&](IImplementation& object) { return object.ProcessSoftwareLUT(image, lut, lutSize); });
}

// Deinterleaves into one tall image and then cuts that into one image per channel. A 1600 x 1200
// DualMono8 source becomes an 800 x 2400 image and then two of 800 x 1200. The caller must Destroy
// each returned image.
std::vector<IImage*> ImageFactory::SplitChannels(IImage* image)
{
    CheckInit("SplitChannels");
    const StreamDelivery::Hold held = HoldSource(image, "SplitChannels");
    // The tall image is a temporary, destroyed on return and on a throw; the planes survive it
    // because SplitPlanes makes them with Create, which copies.
    const std::unique_ptr<IImage, void (*)(IImage*)> planar(DeinterleaveChannels(image), Destroy);
    return ImageFactoryDeinterleaveChannels::SplitPlanes(planar.get(), GetNumChannels(image->GetPixelFormat()));
}

// The factory must still be initialised here, so images have to be destroyed before that state
// ends.
void ImageFactory::Destroy(IImage* image)
{
    if (!HasImageFactoryInit())
        QUARN_THROW_ERROR(Runtime, kNeverInitialized);
    if (image == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Image is null");
    // An image with a data stream belongs to that stream, so freeing it here would take memory
    // from under the stream. Extended-chunk images derive from Image and are caught by the same
    // cast.
    if (auto* sdkImage = dynamic_cast<Image*>(image); sdkImage && sdkImage->GetDataStream() != nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Failure destroying image because image not from factory (probably due to "
                                           "image being from device)");
    // The payload type selects the concrete class, so DestroyObject deletes through the object's
    // own type and not through the interface.
    switch (static_cast<uint32_t>(image->GetPayloadType())) {
    case GenTL::PAYLOAD_TYPE_IMAGE:
        return DestroyObject(dynamic_cast<Image*>(image));
    case GenTL::PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK:
        return DestroyObject(dynamic_cast<ImageExtendedChunk*>(image));
    case GenTL::PAYLOAD_TYPE_CHUNK_DATA:
        QUARN_THROW_ERROR(InvalidArgument, "Chunk data destroy not implemented");
    default:
        QUARN_THROW_ERROR(InvalidArgument, "Unknown payload type");
    }
}

void ImageFactory::DestroyCompressedImage(ICompressedImage* image)
{
    if (!HasImageFactoryInit())
        QUARN_THROW_ERROR(Runtime, kNeverInitialized);
    if (image == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Image is null");
    if (auto* sdkImage = dynamic_cast<CompressedImage*>(image); sdkImage && sdkImage->GetDataStream() != nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Failure destroying compressed image because compressed image not from "
                                           "factory (probably due to compressed image being from device)");
    switch (static_cast<uint32_t>(image->GetPayloadType())) {
    case GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE:
        return DestroyObject(dynamic_cast<CompressedImage*>(image));
    case GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE_EXTENDED_CHUNK:
        return DestroyObject(dynamic_cast<CompressedImageExtendedChunk*>(image));
    default:
        QUARN_THROW_ERROR(InvalidArgument, "Unknown payload type");
    }
}

// Needs no width or height, as a QOI stream carries its own. The bytes are not inspected here: a
// stream without the QOI magic is accepted now and refused by DecompressImage.
ICompressedImage* ImageFactory::CreateCompressedImage(const uint8_t* data, size_t size, uint64_t pixelFormat)
{
    CheckInit("CreateCompressedImage");
    CheckParam(data, "CreateCompressedImage");
    CheckParam(size, "CreateCompressedImage");
    if (!IsQOI(pixelFormat))
        QUARN_THROW_ERROR(InvalidArgument, Named("Param is not a compressed pixel format", FormatName(pixelFormat)));
    auto image = std::make_unique<CompressedImage>();
    // An array from new[], as DestroyObject expects for an image that is marked not shallow.
    std::unique_ptr<uint8_t[]> own(new uint8_t[size]);
    std::memcpy(own.get(), data, size);
    Buffer::Values values;
    values.sizeFilled = values.payloadSize = values.sizeOfBuffer = size;
    values.payloadType = GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE;
    values.hasImageData = true;
    image->SetDetached(own.get(), values, false);
    image->SetCompressedValues(pixelFormat, 0);
    own.release();
    return image.release();
}

IImage* ImageFactory::DecompressImage(ICompressedImage* image)
{
    CheckInit("DecompressImage");
    const StreamDelivery::Hold held = HoldSource(image, "DecompressImage");
    // The code is read once and passed on, so the test below also covers the table lookup inside
    // the decoder.
    const uint64_t pixelFormat = image->GetPixelFormat();
    if (!IsQOI(pixelFormat))
        QUARN_THROW_ERROR(Runtime, "Buffer provided is not of type QOI");
    // An incomplete buffer is refused before the codec sees it, since part of the stream may be
    // missing.
    if (image->IsIncomplete())
        QUARN_THROW_ERROR(Runtime, "Buffer provided is incomplete");
    return QOIDecompressImage(image, pixelFormat);
}

// The target format and the Bayer algorithm are fixed when the operation object is built; the
// source is given only to Process.
IImage* ImageFactory::Convert(IImage* image, uint64_t pixelFormat, _EBayerAlgorithm algorithm)
{
    CheckInit("Convert");
    const StreamDelivery::Hold held = HoldSource(image, "Convert");
    return ImageFactoryConvert(pixelFormat, algorithm).Process(image);
}

size_t ImageFactory::ConvertLen(IImage* image, uint64_t pixelFormat)
{
    CheckInit("ConvertLen");
    const StreamDelivery::Hold held = HoldSource(image, "ConvertLen");
    return ImageFactoryConvert(pixelFormat, static_cast<_EBayerAlgorithm>(2)).Len(image);
}

// Passes the caller's buffer and its size to the operation along with the settings of Convert, and
// tests both before it takes the hold.
IImage* ImageFactory::ConvertShallow(uint8_t* buffer, size_t size, IImage* image, uint64_t pixelFormat,
                                     _EBayerAlgorithm algorithm)
{
    CheckInit("ConvertShallow");
    CheckParam(buffer, "ConvertShallow");
    CheckParam(size, "ConvertShallow");
    const StreamDelivery::Hold held = HoldSource(image, "ConvertShallow");
    return ImageFactoryConvert(pixelFormat, algorithm, buffer, size).Shallow(image);
}

} // namespace Quarn
