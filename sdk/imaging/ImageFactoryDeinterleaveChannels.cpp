/*
 * Turns images whose channels are interleaved sample by sample into planar ones, the planes
 * stacked one below the other, and cuts such stacks into separate images. A table keyed by source
 * format gives the number of planes, the sample layout and the result format, from which the
 * geometry and the splitting loop follow. Byte and 16-bit samples are moved directly; packed ones
 * are widened to 16-bit words, split and packed again. Len, Height and Width validate the source,
 * so they have to run before Deinterleave.
 */
#include "sdk/imaging/ImageFactoryDeinterleaveChannels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "Quarn/ImageFactory.h"
#include "sdk/imaging/CodeTable.h"
#include "sdk/imaging/ImageSamples.h"
#include "sdk/imaging/ImageSize.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "ImageFactoryDeinterleaveChannels";

// A source format with its planes: N planes of the result format, read as
// samples of the storage, samplesPerPixel of them in each source pixel (1
// for the Dual and Quad formats, N for the polarisation formats); planes
// whose bit is set in invertTopBit get each byte's top bit inverted. Formats
// with one plane have a result description but nothing to deinterleave.
struct PlaneRow {
    // Only 32 bits wide, while lookups compare 64, so a code with a higher bit set finds no row.
    uint32_t code = 0;
    // 1, 2 or 4. Split takes whatever is not 2 for 4, so another count needs a new case there.
    uint8_t planes = 0;
    SampleStorage storage = SampleStorage::Byte;
    // Decides the geometry. With 1, the channels share the width: a DualMono8 line of 1600 pixels
    // gives two plane lines of 800. Otherwise each pixel holds all the channels and the planes
    // keep the full width.
    uint8_t samplesPerPixel = 0;
    uint32_t result = 0;
    // Bit k stands for plane k, so 0b0110 marks planes 1 and 2. Only Byte rows may set it, as the
    // wider path of SplitGroups does no inverting.
    uint8_t invertTopBit = 0;
};

#define QUARN_PLANE_ROW(source, planes, storage, perPixel, result, invert) \
    {source, planes, SampleStorage::storage, perPixel, result, invert},
#define QUARN_PLANE_DEPTHS(family, base, planes) \
    QUARN_PLANE_ROW(family##8, planes, Byte, 1, base##8, 0) \
    QUARN_PLANE_ROW(family##10, planes, Word10, 1, base##10, 0) \
    QUARN_PLANE_ROW(family##10p, planes, Packed10p, 1, base##10p, 0) \
    QUARN_PLANE_ROW(family##10Packed, planes, Packed10Packed, 1, base##10Packed, 0) \
    QUARN_PLANE_ROW(family##12, planes, Word12, 1, base##12, 0) \
    QUARN_PLANE_ROW(family##12p, planes, Packed12p, 1, base##12p, 0) \
    QUARN_PLANE_ROW(family##12Packed, planes, Packed12Packed, 1, base##12Packed, 0) \
    QUARN_PLANE_ROW(family##16, planes, Word16, 1, base##16, 0)
#define QUARN_PLANE_SINGLE(family, base) \
    QUARN_PLANE_ROW(family##8, 1, Byte, 1, base##8, 0) \
    QUARN_PLANE_ROW(family##12p, 1, Packed12p, 1, base##12p, 0) \
    QUARN_PLANE_ROW(family##12, 1, Word12, 1, base##12, 0)

constexpr PlaneRow kRowList[] = {
    QUARN_PLANE_DEPTHS(DualMono, Mono, 2) QUARN_PLANE_DEPTHS(DualBayerRG, BayerRG, 2)
    QUARN_PLANE_DEPTHS(DualBayerGR, BayerGR, 2) QUARN_PLANE_DEPTHS(DualBayerGB, BayerGB, 2)
    QUARN_PLANE_DEPTHS(DualBayerBG, BayerBG, 2) QUARN_PLANE_DEPTHS(QuadMono, Mono, 4)
    QUARN_PLANE_DEPTHS(QuadBayerRG, BayerRG, 4) QUARN_PLANE_DEPTHS(QuadBayerGR, BayerGR, 4)
    QUARN_PLANE_DEPTHS(QuadBayerGB, BayerGB, 4) QUARN_PLANE_DEPTHS(QuadBayerBG, BayerBG, 4)
    QUARN_PLANE_ROW(PolarizedDolpAngle_Mono8, 2, Byte, 2, Mono8, 0)
    QUARN_PLANE_ROW(PolarizedDolpAolp_Mono8, 2, Byte, 2, Mono8, 0)
    QUARN_PLANE_ROW(PolarizedDolpAngle_BayerRG8, 2, Byte, 2, BayerRG8, 0)
    QUARN_PLANE_ROW(PolarizedDolpAolp_BayerRG8, 2, Byte, 2, BayerRG8, 0)
    QUARN_PLANE_ROW(PolarizedDolpAngle_Mono16, 2, Word16, 2, Mono16, 0)
    QUARN_PLANE_ROW(PolarizedDolpAngle_BayerRG16, 2, Word16, 2, BayerRG16, 0)
    QUARN_PLANE_ROW(PolarizedDolpAolp_Mono12, 2, Word12, 2, Mono12, 0)
    QUARN_PLANE_ROW(PolarizedDolpAolp_BayerRG12, 2, Word12, 2, BayerRG12, 0)
    QUARN_PLANE_ROW(PolarizedDolpAngle_Mono12p, 2, Packed12p, 2, Mono12p, 0)
    QUARN_PLANE_ROW(PolarizedDolpAngle_BayerRG12p, 2, Packed12p, 2, BayerRG12p, 0)
    QUARN_PLANE_ROW(PolarizedDolpAolp_Mono12p, 2, Packed12p, 2, Mono12p, 0)
    QUARN_PLANE_ROW(PolarizedDolpAolp_BayerRG12p, 2, Packed12p, 2, BayerRG12p, 0)
    QUARN_PLANE_ROW(PolarizedAngles_0d_45d_90d_135d_Mono8, 4, Byte, 4, Mono8, 0)
    QUARN_PLANE_ROW(PolarizedAngles_0d_45d_90d_135d_BayerRG8, 4, Byte, 4, BayerRG8, 0)
    QUARN_PLANE_ROW(PolarizedStokes_S0_S1_S2_S3_Mono8, 4, Byte, 4, Mono8, 0b0110)
    QUARN_PLANE_ROW(PolarizedStokes_S0_S1_S2_S3_BayerRG8, 4, Byte, 4, BayerRG8, 0b0110)
    QUARN_PLANE_ROW(PolarizeMono8, 1, Byte, 1, Mono8, 0)
    QUARN_PLANE_ROW(PolarizeMono12p, 1, Packed12p, 1, Mono12p, 0)
    QUARN_PLANE_ROW(PolarizeMono12Packed, 1, Packed12Packed, 1, Mono12Packed, 0)
    QUARN_PLANE_ROW(PolarizeMono12, 1, Word12, 1, Mono12, 0)
    QUARN_PLANE_ROW(PolarizeMono16, 1, Word16, 1, Mono16, 0)
    QUARN_PLANE_SINGLE(PolarizedAolp_Mono, Mono) QUARN_PLANE_SINGLE(PolarizedDolp_Mono, Mono)
    QUARN_PLANE_SINGLE(PolarizedAolp_BayerRG, BayerRG) QUARN_PLANE_SINGLE(PolarizedDolp_BayerRG, BayerRG)
};

#undef QUARN_PLANE_SINGLE
#undef QUARN_PLANE_DEPTHS
#undef QUARN_PLANE_ROW

// The 96 rows with several planes are ten families of 8 plus 16 polarisation rows; the other 17
// have one plane. A new row has to be counted here.
static_assert(std::size(kRowList) == 96 + 17);
constexpr auto kRows = SortedByCode(kRowList);

const PlaneRow* FindRow(uint64_t code)
{
    return FindByCode(kRows, code);
}

const PlaneRow& RowFor(IImage* src, const char* function)
{
    const PlaneRow* row = FindRow(src->GetPixelFormat());
    if (row == nullptr)
        ThrowError(ExceptionClass::OutOfRange, "unhandled pixel format", kSourceFile, function, __LINE__);
    return *row;
}

// The bit layout of a plane format: that of the first row whose planes carry it.
SampleStorage PlaneStorage(uint64_t planeFormat)
{
    // The table is sorted by source code, so finding a result takes a linear search. The first
    // match will do: rows with the same result, such as DualMono8 and QuadMono8, have the same
    // storage.
    const auto it = std::find_if(kRows.begin(), kRows.end(), [&](const PlaneRow& row) { return row.result == planeFormat; });
    if (it == kRows.end())
        ThrowError(ExceptionClass::OutOfRange, "unhandled pixel format", kSourceFile, "PlaneStorage", __LINE__);
    return it->storage;
}

// Splits groups × Planes samples of SampleBytes bytes into Planes planes of
// `groups` samples: plane k [i] = sample Planes × i + k, xor'ed with invert[k].
template <size_t SampleBytes, size_t Planes>
void SplitGroups(const uint8_t* in, uint8_t* out, size_t groups, const uint8_t* invert)
{
    // With 3 groups of 2 planes, the one-byte samples a0 b0 a1 b1 a2 b2 come out as a0 a1 a2 b0 b1
    // b2, and plane 1 starts at byte 3.
    uint8_t* plane[Planes];
    for (size_t k = 0; k < Planes; ++k)
        plane[k] = out + k * groups * SampleBytes;
    if constexpr (SampleBytes == 1) {
        uint8_t flip[Planes];
        std::copy(invert, invert + Planes, flip);
        for (size_t i = 0; i < groups; ++i)
            for (size_t k = 0; k < Planes; ++k)
                plane[k][i] = in[Planes * i + k] ^ flip[k];
    } else {
        for (size_t i = 0; i < groups; ++i)
            for (size_t k = 0; k < Planes; ++k)
                std::memcpy(plane[k] + i * SampleBytes, in + (Planes * i + k) * SampleBytes, SampleBytes);
    }
}

template <size_t SampleBytes>
void Split(const uint8_t* in, uint8_t* out, size_t groups, const PlaneRow& row)
{
    uint8_t invert[4];
    // Mask 0b0110 gives 0, 0x80, 0x80, 0. The xor maps 0x7F to 0xFF and 0x80 to 0x00. Two-plane
    // formats read the first two entries only.
    for (size_t k = 0; k < 4; ++k)
        invert[k] = (row.invertTopBit >> k & 1) != 0 ? 0x80 : 0;
    if (row.planes == 2)
        SplitGroups<SampleBytes, 2>(in, out, groups, invert);
    else
        SplitGroups<SampleBytes, 4>(in, out, groups, invert);
}

uint64_t SampleCountOf(IImage* src, const PlaneRow& row)
{
    return src->GetWidth() * src->GetHeight() * row.samplesPerPixel;
}

} // namespace

size_t ImageFactoryDeinterleaveChannels::Len(IImage* src)
{
    // Works from the source's own geometry and format: splitting reorders the samples without
    // adding any, so the result needs the same length.
    const std::optional<uint64_t> length = ImageLength(src->GetWidth(), src->GetHeight(), src->GetPixelFormat());
    // Has to come before the dereference below, because length can be empty.
    RequireSourceBytes(src, length, ExceptionClass::OutOfRange, kSourceFile, "Len", "invalid pixel format");
    return static_cast<size_t>(*length);
}

uint64_t ImageFactoryDeinterleaveChannels::PixelFormat(IImage* src)
{
    return RowFor(src, "PixelFormat").result;
}

size_t ImageFactoryDeinterleaveChannels::Width(IImage* src)
{
    const PlaneRow& row = RowFor(src, "Width");
    const size_t width = src->GetWidth();
    if (row.samplesPerPixel != 1)
        return width;
    // A remainder would leave an incomplete channel group in each line: 1601 pixels cannot be
    // shared by 2 planes.
    if (width % row.planes != 0)
        QUARN_THROW_ERROR(OutOfRange, "width " + std::to_string(width) + " is not a multiple of the " +
                                          std::to_string(row.planes) + " channels");
    return width / row.planes;
}

// The planes lie below one another, so 1200 lines of a four-plane format become 4800.
size_t ImageFactoryDeinterleaveChannels::Height(IImage* src)
{
    return RowFor(src, "Height").planes * src->GetHeight();
}

void ImageFactoryDeinterleaveChannels::Deinterleave(IImage* src, Image* dst)
{
    const PlaneRow* row = FindRow(src->GetPixelFormat());
    if (row == nullptr || row->planes < 2)
        return implNone(src, dst);
    // The frame asked Len, Height and Width before: the source holds every
    // sample and the width is a whole number of channel groups.
    const size_t samples = SampleCountOf(src, *row);
    const size_t groups = samples / row->planes;
    const uint8_t* in = src->GetData();
    uint8_t* out = dst->GetData();
    switch (row->storage) {
    case SampleStorage::Byte:
        return Split<1>(in, out, groups, *row);
    case SampleStorage::Word10:
    case SampleStorage::Word12:
    case SampleStorage::Word16:
        return Split<2>(in, out, groups, *row);
    default:
        break;
    }
    using PackedSamples::SampleAlignment;
    const PackedSamples::PackedLayout layout = PackedLayoutOf(row->storage);
    // One allocation holds two runs of 16-bit words: with 1000 samples the interleaved words take
    // bytes 0 to 1999 and the planar ones 2000 to 3999.
    std::unique_ptr<uint8_t[]> words(new uint8_t[4 * samples]);
    uint8_t* interleaved = words.get();
    uint8_t* planar = interleaved + 2 * samples;
    // Packed samples can share bytes, so each gets a word of its own before it is moved. Pack16
    // below must use the same alignment to restore the values.
    PackedSamples::Unpack16(layout, SampleAlignment::Low, in, interleaved, samples);
    Split<2>(interleaved, planar, groups, *row);
    // The planes are packed as one run, so a plane can begin inside a packing group; SplitPlanes
    // has to allow for that.
    PackedSamples::Pack16(layout, SampleAlignment::Low, planar, out, samples);
}

// Relies on ImageFactory::Create and Destroy, so the factory must be initialised. The caller owns
// the images, which come in plane order.
std::vector<IImage*> ImageFactoryDeinterleaveChannels::SplitPlanes(IImage* planar, size_t planes)
{
    const size_t height = planar->GetHeight();
    if (planes == 0 || height % planes != 0)
        QUARN_THROW_ERROR(InvalidArgument, "an image of " + std::to_string(height) + " lines has no " +
                                               std::to_string(planes) + " planes");
    const size_t width = planar->GetWidth();
    const size_t planeHeight = height / planes;
    const uint64_t format = planar->GetPixelFormat();
    const SampleStorage storage = PlaneStorage(format);
    const size_t planeSamples = width * planeHeight;
    const size_t planeBytes = static_cast<size_t>(*StoredBytes(storage, planeSamples));

    // Planes of whole packing groups are copied as they lie; otherwise each
    // plane is unpacked from the start of the group it begins in and packed
    // again on its own, so that no plane carries bits of its neighbour.
    const bool wholeGroups =
        !IsPacked(storage) || planeSamples % PackedSamples::GroupSamples(PackedLayoutOf(storage)) == 0;
    // If a later plane throws, the vector destroys the images already made.
    auto destroy = [](IImage* image) { ImageFactory::Destroy(image); };
    std::vector<std::unique_ptr<IImage, decltype(destroy)>> made;
    std::vector<uint8_t> words;
    std::vector<uint8_t> repacked(wholeGroups ? 0 : planeBytes);
    for (size_t plane = 0; plane < planes; ++plane) {
        const size_t first = plane * planeSamples;
        // When wholeGroups holds, the plane starts on a group border and this address is exact;
        // otherwise it is replaced below.
        const uint8_t* bytes = planar->GetData() + *StoredBytes(storage, first);
        if (!wholeGroups) {
            using PackedSamples::SampleAlignment;
            const PackedSamples::PackedLayout layout = PackedLayoutOf(storage);
            // With groups of 4 samples and planes of 6, plane 1 starts at sample 6, so lead is 2:
            // 8 words are unpacked from sample 4 on, and the first 2 words, 4 bytes, are skipped
            // when packing.
            const size_t lead = first % PackedSamples::GroupSamples(layout);
            words.resize(2 * (lead + planeSamples));
            PackedSamples::Unpack16(layout, SampleAlignment::Low, planar->GetData() + *StoredBytes(storage, first - lead),
                                    words.data(), lead + planeSamples);
            PackedSamples::Pack16(layout, SampleAlignment::Low, words.data() + 2 * lead, repacked.data(), planeSamples);
            bytes = repacked.data();
        }
        // Create copies the bytes, so repacked can serve the next plane and planar may be
        // destroyed afterwards. It also checks planeBytes against the plane's geometry.
        made.emplace_back(ImageFactory::Create(bytes, planeBytes, width, planeHeight, format), destroy);
    }
    std::vector<IImage*> images;
    for (auto& image : made)
        images.push_back(image.release());
    return images;
}

} // namespace Quarn
