#pragma once
// Channel deinterleaving: an image whose pixels interleave N channels (the
// Dual and Quad formats, whose channels alternate along each row, and the
// two- and four-value polarisation formats, whose pixels hold all N values)
// becomes an image of the single-channel format of the same bit layout and
// byte count in which the N channel planes follow one another vertically:
// plane k holds the k-th sample of every group of N source samples, in order.
// The Stokes S0-S3 format's S1 and S2 planes have their top bit inverted.
//
// Packed sources are unpacked, split and packed again as one stream of rows
// back to back, so a plane may begin inside a packing group.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/imaging/ImageFactoryInternal.h"

namespace Quarn {

class ImageFactoryDeinterleaveChannels : public PixelFormatContractSelection {
public:
    using PixelFormatContractSelection::PixelFormatContractSelection;

    // The source's length, for any format; refuses a source whose data is
    // shorter than its geometry needs.
    size_t Len(IImage* src) override;
    // Refuse formats without channel planes; Width refuses a Dual or Quad
    // source whose width is not a whole number of channel groups.
    uint64_t PixelFormat(IImage* src) override;
    size_t Width(IImage* src) override;
    size_t Height(IImage* src) override;

#define QUARN_DEINTERLEAVE_HANDLER(format) \
    void Process##format(IImage* src, Image* dst) override { Deinterleave(src, dst); }
    QUARN_DISPATCH_FORMATS(QUARN_DEINTERLEAVE_HANDLER)
#undef QUARN_DEINTERLEAVE_HANDLER

    const char* algorithmName() override { return "deinterleave channels"; }

    // One new image with its own data per plane of a deinterleaved image of
    // the given number of planes (refused when its height does not divide).
    static std::vector<IImage*> SplitPlanes(IImage* planar, size_t planes);

private:
    void Deinterleave(IImage* src, Image* dst);
};

} // namespace Quarn
