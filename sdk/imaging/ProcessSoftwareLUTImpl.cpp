#include "sdk/imaging/ProcessSoftwareLUTImpl.h"

#include <immintrin.h>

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

// 8-bit samples through one 256-byte table, 64 at a time where the processor
// permutes bytes across a 128-byte pair of registers: bit 7 of a sample picks
// the table's upper or lower half, its low 7 bits the entry within it.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) size_t MapBytesWide(const uint8_t* in, uint8_t* out, size_t n,
                                                                          const uint8_t* table)
{
    const __m512i lower0 = _mm512_loadu_si512(table);
    const __m512i lower1 = _mm512_loadu_si512(table + 64);
    const __m512i upper0 = _mm512_loadu_si512(table + 128);
    const __m512i upper1 = _mm512_loadu_si512(table + 192);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i samples = _mm512_loadu_si512(in + i);
        const __m512i lower = _mm512_permutex2var_epi8(lower0, samples, lower1);
        const __m512i upper = _mm512_permutex2var_epi8(upper0, samples, upper1);
        _mm512_storeu_si512(out + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(samples), lower, upper));
    }
    return i;
}

// Maps 8-bit samples through one table; returns how many it mapped, the
// rest being left to the plain loop.
size_t MapBytesFast(const uint8_t* in, uint8_t* out, size_t n, const uint8_t* table)
{
    static const bool kWide = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
    return kWide ? MapBytesWide(in, out, n, table) : 0;
}

// Maps the samples of the source; entries are read in the samples' own
// layout (the packed layouts' working words are 16-bit, like their entries).
void Map(SampleStorage storage, const uint8_t* in, uint8_t* out, size_t count, const uint8_t* lut, size_t tableBytes,
         const TableOrder* order)
{
    const uint32_t depthMask = (uint32_t{1} << SampleDepth(storage)) - 1;
    // The table of each place in the channel order; one table for all without an order.
    std::array<const uint8_t*, 6> tables{};
    const size_t places = order != nullptr ? order->length : 1;
    for (size_t place = 0; place < places; ++place)
        tables[place] = lut + (order != nullptr ? order->table[place] * tableBytes : 0);
    size_t next = 0;
    MapSamples(storage, in, out, count, [&next, tables, places, depthMask](const uint8_t* from, uint8_t* to, size_t n,
                                                                           auto sample) {
        using Sample = decltype(sample);
        constexpr size_t kBytes = Sample::kBytes;
        // Locals, which the stores cannot alias, keep the loops tight.
        const uint32_t mask = depthMask;
        const size_t cycle = places;
        size_t place = next;
        if (cycle == 1) {
            const uint8_t* const table = tables[0];
            size_t i = 0;
            if constexpr (kBytes == 1)
                i = MapBytesFast(from, to, n, table);
            for (; i < n; ++i)
                Sample::Put(to + i * kBytes, Sample::Get(table + (Sample::Get(from + i * kBytes) & mask) * kBytes));
            return;
        }
        const std::array<const uint8_t*, 6> table = tables;
        auto map = [&](size_t i, size_t at) {
            Sample::Put(to + i * kBytes, Sample::Get(table[at] + (Sample::Get(from + i * kBytes) & mask) * kBytes));
        };
        // Up to the start of a cycle, then whole cycles, then the rest.
        size_t i = 0;
        for (; place != 0 && i < n; ++i, place = place + 1 == cycle ? 0 : place + 1)
            map(i, place);
        for (; i + cycle <= n; i += cycle)
            for (size_t at = 0; at < cycle; ++at)
                map(i + at, at);
        for (; i < n; ++i, ++place)
            map(i, place);
        next = place;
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
    const StreamDelivery::Hold held = HoldDelivered(image, kind.name);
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
