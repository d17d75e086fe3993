#include "sdk/imaging/ProcessSoftwareLUTImpl.h"

#include <array>
#include <cstring>
#include <string>

#include "Quarn/PixelFormat.h"
#include "Quarn/QLogger.h"
#include "sdk/imaging/ImageFactoryInternal.h"
#include "sdk/imaging/ImageSamples.h"
#include "sdk/imaging/ImageSize.h"
#include "sdk/imaging/PFNCCustom.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "ProcessSoftwareLUTImpl";

// Which table each sample of a run of channels takes: the channels in turn,
// or the luma and chroma order of a 4:1:1 or 4:2:2 format.
enum class ChannelOrder { Cycle, Yuv411, Yuv422 };

struct LutKind {
    const char* name;
    SampleStorage storage;
    uint8_t channels;
    ChannelOrder order;
    const char* lengthText;
};

struct TableOrder {
    std::array<uint8_t, 6> table{};
    size_t length = 1;
};

TableOrder OrderFor(const LutKind& kind, uint64_t pixelFormat)
{
    switch (kind.order) {
    case ChannelOrder::Yuv411:
        if (pixelFormat == YCbCr411_8)
            return {{0, 0, 1, 0, 0, 2}, 6};
        return {{1, 0, 0, 2, 0, 0}, 6};
    case ChannelOrder::Yuv422:
        if (pixelFormat == YUV422_8 || pixelFormat == YCbCr422_8)
            return {{0, 1, 0, 2}, 4};
        return {{1, 0, 2, 0}, 4};
    case ChannelOrder::Cycle:
        break;
    }
    return {{0, 1, 2, 3}, kind.channels};
}

// Bytes of one table: an entry of the sample's width for every value of its depth.
size_t OneTableBytes(SampleStorage storage)
{
    const unsigned depth = SampleDepth(storage);
    const size_t entryBytes = depth == 8 ? 1 : depth == 24 ? 3 : 2;
    return (size_t{1} << depth) * entryBytes;
}

// Maps the samples of the source; entries are read in the samples' own
// layout (the packed layouts' working words are 16-bit, like their entries).
void Map(SampleStorage storage, const uint8_t* in, uint8_t* out, size_t count, const uint8_t* lut, size_t tableBytes,
         const TableOrder* order)
{
    const uint32_t mask = (uint32_t{1} << SampleDepth(storage)) - 1;
    size_t phase = 0;
    MapSamples(storage, in, out, count, [&](const uint8_t* from, uint8_t* to, size_t n, auto sample) {
        using Sample = decltype(sample);
        constexpr size_t kBytes = Sample::kBytes;
        if (order == nullptr) {
            for (size_t i = 0; i < n; ++i)
                Sample::Put(to + i * kBytes, Sample::Get(lut + (Sample::Get(from + i * kBytes) & mask) * kBytes));
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* table = lut + order->table[phase] * tableBytes;
            phase = phase + 1 == order->length ? 0 : phase + 1;
            Sample::Put(to + i * kBytes, Sample::Get(table + (Sample::Get(from + i * kBytes) & mask) * kBytes));
        }
    });
}

IImage* Run(const LutKind& kind, IImage* image, const uint8_t* lut, size_t lutSize)
{
    const size_t tableBytes = OneTableBytes(kind.storage);
    const bool perChannel = kind.channels > 1 && lutSize == tableBytes * kind.channels;
    if (lutSize != tableBytes && !perChannel)
        ThrowError(ExceptionClass::InvalidArgument, kind.lengthText + std::to_string(lutSize) + " input)", kSourceFile,
                   kind.name, __LINE__);
    if (lut == nullptr)
        ThrowError(ExceptionClass::InvalidArgument, "LUT is null", kSourceFile, kind.name, __LINE__);
    if (image == nullptr)
        ThrowError(ExceptionClass::InvalidArgument, "Image is null", kSourceFile, kind.name, __LINE__);
    const uint64_t pixelFormat = image->GetPixelFormat();
    const std::optional<uint64_t> length = ImageLength(image->GetWidth(), image->GetHeight(), pixelFormat);
    RequireSourceBytes(image, length, ExceptionClass::InvalidArgument, kSourceFile, kind.name);
    // The samples the image's bits hold; bytes past them (a part of a
    // sample) are copied unchanged, so that every byte is written.
    const size_t samples = *ImageBits(image->GetWidth(), image->GetHeight(), GetBitsPerPixel(pixelFormat)) /
                           StoredBits(kind.storage);
    const size_t mapped = static_cast<size_t>(*StoredBytes(kind.storage, samples));
    const TableOrder order = OrderFor(kind, pixelFormat);
    return NewResultImage(image, pixelFormat, static_cast<size_t>(*length), [&](uint8_t* out) {
        const uint8_t* in = image->GetData();
        Map(kind.storage, in, out, samples, lut, tableBytes, perChannel ? &order : nullptr);
        std::memcpy(out + mapped, in + mapped, static_cast<size_t>(*length) - mapped);
    });
}

} // namespace

#define QUARN_DEFINE_LUT_KIND(kind, storage, channels, order, text) \
    IImage* ProcessSoftwareLUTImpl::ProcessSoftwareLUT_##kind(IImage* image, uint8_t* lut, size_t lutSize) \
    { \
        static constexpr LutKind kKind{"ProcessSoftwareLUT_" #kind, SampleStorage::storage, channels, \
                                       ChannelOrder::order, text}; \
        return Run(kKind, image, lut, lutSize); \
    }
QUARN_LUT_KINDS(QUARN_DEFINE_LUT_KIND)
#undef QUARN_DEFINE_LUT_KIND

IImage* ProcessSoftwareLUTImpl::ProcessSoftwareLUT_NoImpl(IImage* image, uint8_t*, size_t)
{
    const uint64_t code = image != nullptr ? image->GetPixelFormat() : 0;
    const char* name = GetPixelFormatName(static_cast<PfncFormat_>(static_cast<uint32_t>(code)));
    QLogger::Warn((std::string("Process software LUT attempted but unavailable on pixel format ") + name).c_str());
    QUARN_THROW_ERROR(InvalidArgument, "Process software LUT not available");
}

} // namespace Quarn
