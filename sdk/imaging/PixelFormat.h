/*
 * Generates one final class per pixel format from macro lists and ties each class at compile time
 * to two member functions, one that selects and scales bits and one that maps a lookup table. The
 * list rows hold kind suffixes, which are pasted onto SelectBitsAndScale_ and ProcessSoftwareLUT_
 * to name the functions. A virtual call on a PF object lands in PixelFormatOperations, which jumps
 * through the pointer fixed in its template arguments. Because the classes carry no state, calls
 * may come in any order.
 */
#pragma once
// The pixel-format operation objects: one class PF<format> per format that
// has them, binding the format to a kind of select bits and scale with the
// 8-bit format its results carry, and to a kind of software lookup table.
// The classes have no data: an object is its operation table alone.
#include "Quarn/IImplementation.h"
#include "sdk/imaging/ProcessSoftwareLUTImpl.h"
#include "sdk/imaging/SelectBitsAndScaleImpl.h"

// The classes, as X(format, select-bits-and-scale kind, result format, lookup-table kind).
#define QUARN_PF_CLASSES_8BIT(X) \
    X(Mono8, 8Bits, Mono8, 8Bits) \
    X(BayerGR8, 8Bits, BayerGR8, 8Bits) \
    X(BayerRG8, 8Bits, BayerRG8, 8Bits) \
    X(BayerGB8, 8Bits, BayerGB8, 8Bits) \
    X(BayerBG8, 8Bits, BayerBG8, 8Bits) \
    X(PolarizeMono8, 8Bits, PolarizeMono8, 8Bits) \
    X(PolarizedDolp_Mono8, 8Bits, PolarizedDolp_Mono8, 8Bits) \
    X(PolarizedAolp_Mono8, 8Bits, PolarizedAolp_Mono8, 8Bits) \
    X(PolarizedDolp_BayerRG8, 8Bits, PolarizedDolp_BayerRG8, 8Bits) \
    X(PolarizedAolp_BayerRG8, 8Bits, PolarizedAolp_BayerRG8, 8Bits) \
    X(DualMono8, 8Bits, DualMono8, 8Bits) \
    X(DualBayerGR8, 8Bits, DualBayerGR8, 8Bits) \
    X(DualBayerRG8, 8Bits, DualBayerRG8, 8Bits) \
    X(DualBayerGB8, 8Bits, DualBayerGB8, 8Bits) \
    X(DualBayerBG8, 8Bits, DualBayerBG8, 8Bits) \
    X(QuadMono8, 8Bits, QuadMono8, 8Bits) \
    X(QuadBayerGR8, 8Bits, QuadBayerGR8, 8Bits) \
    X(QuadBayerRG8, 8Bits, QuadBayerRG8, 8Bits) \
    X(QuadBayerGB8, 8Bits, QuadBayerGB8, 8Bits) \
    X(QuadBayerBG8, 8Bits, QuadBayerBG8, 8Bits) \
    X(QOI_Mono8, 8Bits, Mono8, 8Bits) \
    X(QOI_BayerGR8, 8Bits, BayerGR8, 8Bits) \
    X(QOI_BayerRG8, 8Bits, BayerRG8, 8Bits) \
    X(QOI_BayerGB8, 8Bits, BayerGB8, 8Bits) \
    X(QOI_BayerBG8, 8Bits, BayerBG8, 8Bits) \
    X(YUV411_8_UYYVYY, 8Bits411, YUV411_8_UYYVYY, 8Bits411) \
    X(YCbCr411_8_CbYYCrYY, 8Bits411, YCbCr411_8_CbYYCrYY, 8Bits411) \
    X(YCbCr411_8, 8Bits411, YCbCr411_8, 8Bits411) \
    X(YUV422_8_UYVY, 8Bits422, YUV422_8_UYVY, 8Bits422) \
    X(YUV422_8, 8Bits422, YUV422_8, 8Bits422) \
    X(YCbCr422_8, 8Bits422, YCbCr422_8, 8Bits422) \
    X(YCbCr422_8_CbYCrY, 8Bits422, YCbCr422_8_CbYCrY, 8Bits422) \
    X(RGB8, 8Bits3Ch, RGB8, 8Bits3Ch) \
    X(BGR8, 8Bits3Ch, BGR8, 8Bits3Ch) \
    X(YUV8_UYV, 8Bits3Ch, YUV8_UYV, 8Bits3Ch) \
    X(YCbCr8_CbYCr, 8Bits3Ch, YCbCr8_CbYCr, 8Bits3Ch) \
    X(YCbCr8, 8Bits3Ch, YCbCr8, 8Bits3Ch) \
    X(PolarizedStokes_S0_S1_S2_Mono8, 8Bits3Ch, PolarizedStokes_S0_S1_S2_Mono8, 8Bits3Ch) \
    X(PolarizedStokes_S0_S1_S2_BayerRG8, 8Bits3Ch, PolarizedStokes_S0_S1_S2_BayerRG8, 8Bits3Ch) \
    X(QOI_RGB8, 8Bits3Ch, RGB8, 8Bits3Ch) \
    X(QOI_BGR8, 8Bits3Ch, BGR8, 8Bits3Ch) \
    X(QOI_YCbCr8, 8Bits3Ch, YCbCr8, 8Bits3Ch) \
    X(QOI_YCbCr8_CbYCr, 8Bits3Ch, YCbCr8_CbYCr, 8Bits3Ch) \
    X(RGBa8, 8Bits4Ch, RGBa8, 8Bits4Ch) \
    X(BGRa8, 8Bits4Ch, BGRa8, 8Bits4Ch) \
    X(PolarizedAngles_0d_45d_90d_135d_Mono8, 8Bits4Ch, PolarizedAngles_0d_45d_90d_135d_Mono8, 8Bits4Ch) \
    X(PolarizedAngles_0d_45d_90d_135d_BayerRG8, 8Bits4Ch, PolarizedAngles_0d_45d_90d_135d_BayerRG8, 8Bits4Ch) \
    X(PolarizedStokes_S0_S1_S2_S3_Mono8, 8Bits4Ch, PolarizedStokes_S0_S1_S2_S3_Mono8, 8Bits4Ch) \
    X(PolarizedStokes_S0_S1_S2_S3_BayerRG8, 8Bits4Ch, PolarizedStokes_S0_S1_S2_S3_BayerRG8, 8Bits4Ch) \
    X(PolarizedDolpAolp_Mono8, 8Bits2Ch, PolarizedDolpAolp_Mono8, 8Bits) \
    X(PolarizedDolpAolp_BayerRG8, 8Bits2Ch, PolarizedDolpAolp_BayerRG8, 8Bits2Ch)

// A deeper member of a family, whose results carry the family's 8-bit member;
// the 10-, 12- and 16-bit word members of a family; its packed and 24-bit members.
#define QUARN_PF_DEPTH(X, family, depth, scale, lut) X(family##depth, scale, family##8, lut)
// Takes the callback X as a macro name and hands it one row per depth. For Mono the rows are
// Mono10, Mono12 and Mono16, all with result Mono8, since QUARN_PF_DEPTH pastes 8 onto the same
// family name. A family used here therefore needs members named with 8, 10, 12 and 16 in the
// format enumeration, or the build fails.
#define QUARN_PF_WORD_DEPTHS(X, family) \
    QUARN_PF_DEPTH(X, family, 10, 10Bits, 10Bits) \
    QUARN_PF_DEPTH(X, family, 12, 12Bits, 12Bits) \
    QUARN_PF_DEPTH(X, family, 16, 16Bits, 16Bits)
// The p and Packed members are separate layouts with separate kinds, so their rows are not
// interchangeable. The Packed rows bind NoImpl for the table, so a lookup on Mono10Packed logs a
// warning and throws, while Mono10p takes a 2048-byte table (1024 values of 2 bytes).
#define QUARN_PF_MONO_BAYER_DEPTHS(X, family) \
    QUARN_PF_DEPTH(X, family, 10p, 10pBits, 10pBits) \
    QUARN_PF_DEPTH(X, family, 10Packed, 10PackedBits, NoImpl) \
    QUARN_PF_DEPTH(X, family, 12p, 12pBits, 12pBits) \
    QUARN_PF_DEPTH(X, family, 12Packed, 12PackedBits, NoImpl) \
    QUARN_PF_DEPTH(X, family, 24, 24Bits, 24Bits)

// Families with the regular set of depths go through the two group macros; the others list their
// depths one by one. The last four rows call X directly because the depth sits in the middle of
// the name: pasting a depth onto the end of a family cannot form YCbCr411_16_CbYYCrYY, so its
// 8-bit result is spelled out too.
#define QUARN_PF_CLASSES_DEEP(X) \
    QUARN_PF_WORD_DEPTHS(X, Mono) QUARN_PF_MONO_BAYER_DEPTHS(X, Mono) \
    QUARN_PF_WORD_DEPTHS(X, BayerGR) QUARN_PF_MONO_BAYER_DEPTHS(X, BayerGR) \
    QUARN_PF_WORD_DEPTHS(X, BayerRG) QUARN_PF_MONO_BAYER_DEPTHS(X, BayerRG) \
    QUARN_PF_WORD_DEPTHS(X, BayerGB) QUARN_PF_MONO_BAYER_DEPTHS(X, BayerGB) \
    QUARN_PF_WORD_DEPTHS(X, BayerBG) QUARN_PF_MONO_BAYER_DEPTHS(X, BayerBG) \
    QUARN_PF_WORD_DEPTHS(X, DualMono) QUARN_PF_WORD_DEPTHS(X, DualBayerGR) QUARN_PF_WORD_DEPTHS(X, DualBayerRG) \
    QUARN_PF_WORD_DEPTHS(X, DualBayerGB) QUARN_PF_WORD_DEPTHS(X, DualBayerBG) \
    QUARN_PF_WORD_DEPTHS(X, QuadMono) QUARN_PF_WORD_DEPTHS(X, QuadBayerGR) QUARN_PF_WORD_DEPTHS(X, QuadBayerRG) \
    QUARN_PF_WORD_DEPTHS(X, QuadBayerGB) QUARN_PF_WORD_DEPTHS(X, QuadBayerBG) \
    QUARN_PF_DEPTH(X, PolarizeMono, 12, 12Bits, 12Bits) \
    QUARN_PF_DEPTH(X, PolarizeMono, 12p, 12pBits, 12pBits) \
    QUARN_PF_DEPTH(X, PolarizeMono, 12Packed, 12PackedBits, NoImpl) \
    QUARN_PF_DEPTH(X, PolarizeMono, 16, 16Bits, 16Bits) \
    QUARN_PF_DEPTH(X, PolarizedDolp_Mono, 12, 12Bits, 12Bits) \
    QUARN_PF_DEPTH(X, PolarizedDolp_Mono, 12p, 12pBits, 12pBits) \
    QUARN_PF_DEPTH(X, PolarizedAolp_Mono, 12, 12Bits, 12Bits) \
    QUARN_PF_DEPTH(X, PolarizedAolp_Mono, 12p, 12pBits, 12pBits) \
    QUARN_PF_DEPTH(X, PolarizedDolp_BayerRG, 12, 12Bits, 12Bits) \
    QUARN_PF_DEPTH(X, PolarizedDolp_BayerRG, 12p, 12pBits, 12pBits) \
    QUARN_PF_DEPTH(X, PolarizedAolp_BayerRG, 12, 12Bits, 12Bits) \
    QUARN_PF_DEPTH(X, PolarizedAolp_BayerRG, 12p, 12pBits, 12pBits) \
    QUARN_PF_DEPTH(X, PolarizedDolpAolp_Mono, 12, 12Bits2Ch, 12Bits) \
    QUARN_PF_DEPTH(X, PolarizedDolpAolp_Mono, 12p, 12pBits2Ch, 12pBits) \
    QUARN_PF_DEPTH(X, PolarizedDolpAolp_BayerRG, 12, 12Bits2Ch, NoImpl) \
    QUARN_PF_DEPTH(X, PolarizedDolpAolp_BayerRG, 12p, 12pBits2Ch, 12pBits2Ch) \
    QUARN_PF_DEPTH(X, PolarizedStokes_S0_S1_S2_Mono, 12p, 12pBits3Ch, 12pBits3Ch) \
    QUARN_PF_DEPTH(X, PolarizedStokes_S0_S1_S2_BayerRG, 12p, 12pBits3Ch, 12pBits3Ch) \
    QUARN_PF_DEPTH(X, PolarizedStokes_S0_S1_S2_Mono, 16, 16Bits3Ch, 16Bits3Ch) \
    QUARN_PF_DEPTH(X, PolarizedAngles_0d_45d_90d_135d_Mono, 12p, 12pBits4Ch, 12pBits4Ch) \
    QUARN_PF_DEPTH(X, PolarizedAngles_0d_45d_90d_135d_BayerRG, 12p, 12pBits4Ch, 12pBits4Ch) \
    QUARN_PF_DEPTH(X, PolarizedStokes_S0_S1_S2_S3_Mono, 12p, 12pBits4Ch, 12pBits4Ch) \
    QUARN_PF_DEPTH(X, PolarizedStokes_S0_S1_S2_S3_BayerRG, 12p, 12pBits4Ch, 12pBits4Ch) \
    QUARN_PF_DEPTH(X, PolarizedStokes_S0_S1_S2_S3_Mono, 16, 16Bits4Ch, 16Bits4Ch) \
    QUARN_PF_DEPTH(X, RGB, 12p, 12pBits3Ch, 12pBits3Ch) \
    QUARN_PF_DEPTH(X, BGR, 12p, 12pBits3Ch, 12pBits3Ch) \
    QUARN_PF_DEPTH(X, RGB, 12, 12Bits3Ch, NoImpl) \
    QUARN_PF_DEPTH(X, BGR, 12, 12Bits3Ch, NoImpl) \
    QUARN_PF_DEPTH(X, RGB, 16, 16Bits3Ch, 16Bits3Ch) \
    QUARN_PF_DEPTH(X, BGR, 16, 16Bits3Ch, 16Bits3Ch) \
    QUARN_PF_DEPTH(X, RGBa, 16, 16Bits4Ch, 16Bits4Ch) \
    QUARN_PF_DEPTH(X, BGRa, 16, 16Bits4Ch, 16Bits4Ch) \
    QUARN_PF_DEPTH(X, RGB, 24, 24Bits3Ch, 24Bits3Ch) \
    QUARN_PF_DEPTH(X, BGR, 24, 24Bits3Ch, 24Bits3Ch) \
    X(YCbCr411_16_CbYYCrYY, 16Bits411, YCbCr411_8_CbYYCrYY, 16Bits411) \
    X(YCbCr422_16_CbYCrY, 16Bits422, YCbCr422_8_CbYCrY, 16Bits422) \
    X(YCbCr411_24_CbYYCrYY, 24Bits411, YCbCr411_8_CbYYCrYY, 24Bits411) \
    X(YCbCr422_24_CbYCrY, 24Bits422, YCbCr422_8_CbYCrY, 24Bits422)

// Formats that map a lookup table but have no select bits and scale.
#define QUARN_PF_CLASSES_TABLE_ONLY(X) \
    X(Coord3D_C16, NoImpl, InvalidPixelFormat, 16Bits) \
    X(Confidence16, NoImpl, InvalidPixelFormat, 16Bits) \
    X(Coord3D_C16s, NoImpl, InvalidPixelFormat, 16Bits) \
    X(Coord3D_ABC16, NoImpl, InvalidPixelFormat, 16Bits3Ch) \
    X(Coord3D_ABC16s, NoImpl, InvalidPixelFormat, 16Bits3Ch) \
    X(Coord3D_ABCY16, NoImpl, InvalidPixelFormat, 16Bits4Ch) \
    X(Coord3D_ABCY16s, NoImpl, InvalidPixelFormat, 16Bits4Ch)

// A format may stand in one row across the three lists, since a second row would define the same
// PF class again and stop the build. Rows of the table-only list have the same four arguments as
// the rest, so one callback serves them all.
#define QUARN_PF_CLASSES(X) QUARN_PF_CLASSES_8BIT(X) QUARN_PF_CLASSES_DEEP(X) QUARN_PF_CLASSES_TABLE_ONLY(X)

namespace Quarn {

// The operations of one format: each forwards its arguments unchanged to
// the bound kind, select bits and scale with the fixed result format.
template <IImage* (SelectBitsAndScaleImpl::*Scale)(IImage*, size_t, double, PfncFormat_), PfncFormat_ Result,
          IImage* (ProcessSoftwareLUTImpl::*Lookup)(IImage*, uint8_t*, size_t)>
class PixelFormatOperations : public IImplementation, public SelectBitsAndScaleImpl, public ProcessSoftwareLUTImpl {
public:
    // The caller chooses the bits and the offset but not the format of the result. PFBayerRG12p
    // passes BayerRG8, and PFQOI_Mono8 passes plain Mono8, so a QOI source does not give a QOI
    // result code.
    IImage* SelectBitsAndScale(IImage* image, size_t bits, double bitOffset) override
    {
        // Scale is a pointer to a member of the SelectBitsAndScaleImpl base, and this converts to
        // that base implicitly. The parentheses are required, because the call operator binds
        // tighter than ->*.
        return (this->*Scale)(image, bits, bitOffset, Result);
    }
    // The accepted lutSize follows from the bound kind, not from the channel count of the format.
    // PFRGB8 takes 256 bytes for a shared table or 768 for one table per channel.
    // PFPolarizedDolpAolp_Mono8 is bound to the one-channel kind 8Bits, so it takes 256 and
    // refuses 512, whereas PFPolarizedDolpAolp_BayerRG8 takes both.
    IImage* ProcessSoftwareLUT(IImage* image, uint8_t* lut, size_t lutSize) override
    {
        // Checks of length, table and image are left to the bound function, which throws on a bad
        // argument. On success it returns a new image that the caller must destroy.
        return (this->*Lookup)(image, lut, lutSize);
    }
};

// The row X(Mono12p, 12pBits, Mono8, 12pBits) becomes class PFMono12p, derived from
// PixelFormatOperations with SelectBitsAndScale_12pBits, Mono8 and ProcessSoftwareLUT_12pBits. A
// suffix without a matching member function fails to compile. Rows that agree in their last three
// arguments, such as Mono8 and QOI_Mono8, share one base instantiation but remain distinct
// classes.
#define QUARN_PF_CLASS(format, scale, result, lut) \
    class PF##format final \
        : public PixelFormatOperations<&SelectBitsAndScaleImpl::SelectBitsAndScale_##scale, result, \
                                       &ProcessSoftwareLUTImpl::ProcessSoftwareLUT_##lut> {};
// The expansion has to stay inside the namespace and after the template, because the format names
// and the base are looked up here and not where the lists are defined. The lists stay defined for
// other includers; the callback does not.
QUARN_PF_CLASSES(QUARN_PF_CLASS)
#undef QUARN_PF_CLASS

} // namespace Quarn
