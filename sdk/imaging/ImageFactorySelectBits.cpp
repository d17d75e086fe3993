/*
 * Turns each sample of an image into one byte cut from a chosen 8-bit window of its bits. A table
 * keyed by pixel format gives the sample storage, the samples per pixel and the code of the
 * result; a format with no row is refused, or in Select passed to implNone. Select calls Len
 * first, which checks the bit offset and the source size and returns the sample count, and only
 * then derives the shift and walks the samples through ReadSamples.
 */
#include "sdk/imaging/ImageFactorySelectBits.h"

#include <iterator>
#include <string>

#include "sdk/imaging/CodeTable.h"
#include "sdk/imaging/ImageSamples.h"
#include "sdk/imaging/PFNCCustom.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "ImageFactorySelectBits";

// How a source format is read and what the result is: samples per pixel
// counted in halves (3 for the 4:1:1 formats, 1.5 samples a pixel).
struct SelectionRow {
    uint32_t code = 0;
    SampleStorage storage = SampleStorage::Byte;
    uint8_t halfSamplesPerPixel = 0;
    // Format code given to the output. The 8-bit rows name themselves, except YCbCr422_8_CbYCrY
    // and YCbCr411_8_CbYYCrYY, which take the YUV code of the same byte order.
    uint32_t result = 0;
};

#define QUARN_SELECT_ROW(source, storage, halves, result) {source, SampleStorage::storage, halves, result},
// The single-sample depths of a family, each to the family's 8-bit member.
#define QUARN_SELECT_DEPTHS_8(family, result) \
    QUARN_SELECT_ROW(family##8, Byte, 2, result) \
    QUARN_SELECT_ROW(family##10, Word10, 2, result) \
    QUARN_SELECT_ROW(family##10p, Packed10p, 2, result) \
    QUARN_SELECT_ROW(family##10Packed, Packed10Packed, 2, result) \
    QUARN_SELECT_ROW(family##12, Word12, 2, result) \
    QUARN_SELECT_ROW(family##12p, Packed12p, 2, result) \
    QUARN_SELECT_ROW(family##12Packed, Packed12Packed, 2, result) \
    QUARN_SELECT_ROW(family##16, Word16, 2, result)
#define QUARN_SELECT_DEPTHS_9(family) \
    QUARN_SELECT_DEPTHS_8(family, family##8) QUARN_SELECT_ROW(family##24, Triple24, 2, family##8)
#define QUARN_SELECT_POLARIZED(family) \
    QUARN_SELECT_ROW(family##8, Byte, 2, family##8) \
    QUARN_SELECT_ROW(family##12, Word12, 2, family##8) \
    QUARN_SELECT_ROW(family##12p, Packed12p, 2, family##8)

// The third column counts half samples: 2 is one sample a pixel, 6 is three as in RGB8, 8 is four
// as in RGBa8. Len derives both the size check and the number of output bytes from it, so a wrong
// value upsets both.
constexpr SelectionRow kRowList[] = {
    QUARN_SELECT_DEPTHS_9(Mono) QUARN_SELECT_DEPTHS_9(BayerRG) QUARN_SELECT_DEPTHS_9(BayerGR)
    QUARN_SELECT_DEPTHS_9(BayerBG) QUARN_SELECT_DEPTHS_9(BayerGB)
    QUARN_SELECT_DEPTHS_8(DualMono, DualMono8) QUARN_SELECT_DEPTHS_8(DualBayerRG, DualBayerRG8)
    QUARN_SELECT_DEPTHS_8(DualBayerGR, DualBayerGR8) QUARN_SELECT_DEPTHS_8(DualBayerGB, DualBayerGB8)
    QUARN_SELECT_DEPTHS_8(DualBayerBG, DualBayerBG8) QUARN_SELECT_DEPTHS_8(QuadMono, QuadMono8)
    QUARN_SELECT_DEPTHS_8(QuadBayerRG, QuadBayerRG8) QUARN_SELECT_DEPTHS_8(QuadBayerGR, QuadBayerGR8)
    QUARN_SELECT_DEPTHS_8(QuadBayerGB, QuadBayerGB8) QUARN_SELECT_DEPTHS_8(QuadBayerBG, QuadBayerBG8)
    QUARN_SELECT_ROW(PolarizeMono8, Byte, 2, PolarizeMono8)
    QUARN_SELECT_ROW(PolarizeMono12, Word12, 2, PolarizeMono8)
    QUARN_SELECT_ROW(PolarizeMono12p, Packed12p, 2, PolarizeMono8)
    QUARN_SELECT_ROW(PolarizeMono12Packed, Packed12Packed, 2, PolarizeMono8)
    QUARN_SELECT_ROW(PolarizeMono16, Word16, 2, PolarizeMono8)
    QUARN_SELECT_POLARIZED(PolarizedAolp_Mono) QUARN_SELECT_POLARIZED(PolarizedDolp_Mono)
    QUARN_SELECT_POLARIZED(PolarizedAolp_BayerRG) QUARN_SELECT_POLARIZED(PolarizedDolp_BayerRG)
    QUARN_SELECT_ROW(PolarizedDolpAolp_Mono8, Byte, 4, PolarizedDolpAolp_Mono8)
    QUARN_SELECT_ROW(PolarizedDolpAolp_Mono12, Word12, 4, PolarizedDolpAolp_Mono8)
    QUARN_SELECT_ROW(PolarizedDolpAolp_Mono12p, Packed12p, 4, PolarizedDolpAolp_Mono8)
    QUARN_SELECT_ROW(PolarizedDolpAolp_BayerRG8, Byte, 4, PolarizedDolpAolp_BayerRG8)
    QUARN_SELECT_ROW(PolarizedDolpAolp_BayerRG12, Word12, 4, PolarizedDolpAolp_BayerRG8)
    QUARN_SELECT_ROW(PolarizedDolpAolp_BayerRG12p, Packed12p, 4, PolarizedDolpAolp_BayerRG8)
    QUARN_SELECT_ROW(PolarizedDolpAngle_Mono8, Byte, 4, PolarizedDolpAngle_Mono8)
    QUARN_SELECT_ROW(PolarizedDolpAngle_Mono12p, Packed12p, 4, PolarizedDolpAngle_Mono8)
    QUARN_SELECT_ROW(PolarizedDolpAngle_Mono16, Word16, 4, PolarizedDolpAngle_Mono8)
    QUARN_SELECT_ROW(PolarizedDolpAngle_BayerRG8, Byte, 4, PolarizedDolpAngle_BayerRG8)
    QUARN_SELECT_ROW(PolarizedDolpAngle_BayerRG12p, Packed12p, 4, PolarizedDolpAngle_BayerRG8)
    QUARN_SELECT_ROW(PolarizedDolpAngle_BayerRG16, Word16, 4, PolarizedDolpAngle_BayerRG8)
    QUARN_SELECT_ROW(PolarizedAngles_0d_45d_90d_135d_Mono8, Byte, 8, PolarizedAngles_0d_45d_90d_135d_Mono8)
    QUARN_SELECT_ROW(PolarizedStokes_S0_S1_S2_S3_Mono8, Byte, 8, PolarizedStokes_S0_S1_S2_S3_Mono8)
    QUARN_SELECT_ROW(PolarizedAngles_0d_45d_90d_135d_BayerRG8, Byte, 8, PolarizedAngles_0d_45d_90d_135d_BayerRG8)
    QUARN_SELECT_ROW(PolarizedStokes_S0_S1_S2_S3_BayerRG8, Byte, 8, PolarizedStokes_S0_S1_S2_S3_BayerRG8)
    QUARN_SELECT_ROW(RGBa8, Byte, 8, RGBa8)
    QUARN_SELECT_ROW(BGRa8, Byte, 8, BGRa8)
    QUARN_SELECT_ROW(RGB8, Byte, 6, RGB8)
    QUARN_SELECT_ROW(RGB12p, Packed12p, 6, RGB8)
    QUARN_SELECT_ROW(RGB16, Word16, 6, RGB8)
    QUARN_SELECT_ROW(RGB24, Triple24, 6, RGB8)
    QUARN_SELECT_ROW(BGR8, Byte, 6, BGR8)
    QUARN_SELECT_ROW(BGR12p, Packed12p, 6, BGR8)
    QUARN_SELECT_ROW(BGR16, Word16, 6, BGR8)
    QUARN_SELECT_ROW(BGR24, Triple24, 6, BGR8)
    QUARN_SELECT_ROW(YCbCr8, Byte, 6, YCbCr8)
    QUARN_SELECT_ROW(YCbCr8_CbYCr, Byte, 6, YCbCr8_CbYCr)
    QUARN_SELECT_ROW(YCbCr16_CbYCr, Word16, 6, YCbCr8_CbYCr)
    QUARN_SELECT_ROW(YCbCr24_CbYCr, Triple24, 6, YCbCr8_CbYCr)
    QUARN_SELECT_ROW(YUV422_8, Byte, 4, YUV422_8)
    QUARN_SELECT_ROW(YUV422_8_UYVY, Byte, 4, YUV422_8_UYVY)
    QUARN_SELECT_ROW(YCbCr422_8_CbYCrY, Byte, 4, YUV422_8_UYVY)
    QUARN_SELECT_ROW(YCbCr422_16_CbYCrY, Word16, 4, YUV422_8_UYVY)
    QUARN_SELECT_ROW(YCbCr422_24_CbYCrY, Triple24, 4, YUV422_8_UYVY)
    QUARN_SELECT_ROW(YCbCr411_8, Byte, 3, YCbCr411_8)
    QUARN_SELECT_ROW(YUV411_8_UYYVYY, Byte, 3, YUV411_8_UYYVYY)
    QUARN_SELECT_ROW(YCbCr411_8_CbYYCrYY, Byte, 3, YUV411_8_UYYVYY)
    QUARN_SELECT_ROW(YCbCr411_16_CbYYCrYY, Word16, 3, YUV411_8_UYYVYY)
    QUARN_SELECT_ROW(YCbCr411_24_CbYYCrYY, Triple24, 3, YUV411_8_UYYVYY)
};

#undef QUARN_SELECT_POLARIZED
#undef QUARN_SELECT_DEPTHS_9
#undef QUARN_SELECT_DEPTHS_8
#undef QUARN_SELECT_ROW

// 45 rows from the five nine-depth families, 80 from the ten eight-depth ones and 57 others;
// adding or dropping a row must change this number too.
static_assert(std::size(kRowList) == 182);
constexpr auto kRows = SortedByCode(kRowList);

const SelectionRow* FindRow(uint64_t code)
{
    return FindByCode(kRows, code);
}

const SelectionRow& RowFor(IImage* src, const char* function)
{
    const SelectionRow* row = FindRow(src->GetPixelFormat());
    if (row == nullptr)
        ThrowError(ExceptionClass::OutOfRange, "unhandled pixel format", kSourceFile, function, __LINE__);
    return *row;
}

// The largest window offset of a source: the single-channel 8-bit kind
// shifts each byte right by the offset, the other 8-bit kinds only copy.
int32_t MaxBitOffset(const SelectionRow& row)
{
    if (row.storage == SampleStorage::Byte)
        return row.halfSamplesPerPixel == 2 ? 7 : 0;
    // 2 for 10 bits, 4 for 12, 8 for 16 and 16 for 24: at that offset the window lies on the 8
    // lowest bits and Select shifts by 0.
    return static_cast<int32_t>(SampleDepth(row.storage)) - 8;
}

uint32_t SampleMask(SampleStorage storage)
{
    // Ones in the low depth bits, such as 0x3FF for 10. The deepest sample has 24 bits, so the
    // 32-bit shift cannot overflow.
    return (uint32_t{1} << SampleDepth(storage)) - 1;
}

} // namespace

size_t ImageFactorySelectBits::Len(IImage* src)
{
    const SelectionRow& row = RowFor(src, "Len");
    const int32_t maxOffset = MaxBitOffset(row);
    // Compared while still signed, so a negative offset is caught here. Select later converts the
    // offset to unsigned and, for samples deeper than a byte, subtracts it from depth - 8, which
    // would wrap for an offset past the limit.
    if (m_bitOffset < 0 || m_bitOffset > maxOffset)
        QUARN_THROW_ERROR(InvalidArgument,
                          "bit offset " + std::to_string(m_bitOffset) + " is outside 0 to " +
                              std::to_string(maxOffset) + " for " +
                              GetPixelFormatName(static_cast<PfncFormat_>(row.code)));
    // Dividing by 2 turns half samples into samples: 640 x 480 pixels of a 4:1:1 format give
    // 307200 x 3 / 2 = 460800. An odd product is rounded down.
    const std::optional<uint64_t> samples = SampleCount(src->GetWidth(), src->GetHeight(), row.halfSamplesPerPixel, 2);
    RequireSourceBytes(src, samples ? StoredBytes(row.storage, *samples) : std::nullopt, ExceptionClass::OutOfRange,
                       kSourceFile, "Len");
    // samples has a value here: an overflow reaches RequireSourceBytes as nullopt, and that call
    // then throws.
    return static_cast<size_t>(*samples);
}

uint64_t ImageFactorySelectBits::PixelFormat(IImage* src)
{
    return RowFor(src, "PixelFormat").result;
}

// Counted in pixels, not samples: for RGB8 the Len result is three times Width x Height.
size_t ImageFactorySelectBits::Width(IImage* src)
{
    return src->GetWidth();
}

size_t ImageFactorySelectBits::Height(IImage* src)
{
    return src->GetHeight();
}

void ImageFactorySelectBits::Select(IImage* src, Image* dst)
{
    const SelectionRow* row = FindRow(src->GetPixelFormat());
    if (row == nullptr)
        return implNone(src, dst);
    // Must stay ahead of the shift and the reads, because it throws for an offset outside the
    // window range and for source data that is too short. dst needs room for count bytes.
    const size_t count = Len(src);
    const uint32_t mask = SampleMask(row->storage);
    // Bytes shift right by the offset itself, deeper samples by what is left of depth - 8. The
    // 12-bit value 0xABC gives 0xAB at offset 0 (shift 4), 0xAF at offset 2 (shift 2, 0x2AF cut to
    // a byte) and 0xBC at offset 4 (shift 0).
    const unsigned shift = row->storage == SampleStorage::Byte
                               ? static_cast<unsigned>(m_bitOffset)
                               : SampleDepth(row->storage) - 8 - static_cast<unsigned>(m_bitOffset);
    uint8_t* next = dst->GetData();
    // A packed source arrives in blocks of up to 4096 samples, one call each, so next carries the
    // write position from one call to the following one; the other storages come in a single call.
    ReadSamples(row->storage, src->GetData(), count, [&next, mask, shift](const uint8_t* in, size_t n, auto sample) {
        using Sample = decltype(sample);
        // Locals, which the byte stores cannot alias, let the loop vectorise.
        uint8_t* const out = next;
        const uint32_t sampleMask = mask;
        const unsigned sampleShift = shift;
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>((Sample::Get(in + i * Sample::kBytes) & sampleMask) >> sampleShift);
        next = out + n;
    });
}

} // namespace Quarn
