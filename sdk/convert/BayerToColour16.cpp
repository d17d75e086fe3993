// The Bayer demosaic kernels to RGB16 and BGR16: a deep Bayer source (10,
// 10p, 10Packed, 12, 12p, 12Packed or 16 bits) becomes a top-aligned 16-bit
// Bayer plane, which is demosaiced straight into an RGB16 target, or into a
// colour plane whose outer channels are exchanged into a BGR16 target.
// Colour values stay on the Bayer plane's scale.
#include "sdk/convert/BayerKernels.h"

namespace Quarn::conversion::bayer {

void BayerToColour16(const BayerKernelRecipe& kernel, const uint8_t* src, uint8_t* dst, int width, int height,
                     _EBayerAlgorithm algorithm)
{
    const size_t pixels = PixelCount(width, height);
    PlaneSequence planes;
    const uint8_t* mosaic = Mosaic16(kernel.source, src, planes, pixels);
    const bool swap = kernel.target == BGR16;
    uint8_t* colour = swap ? planes.Next(RGB16, pixels) : dst;
    const bool converted = Demosaic16(mosaic, colour, width, height, kernel.pattern, algorithm) &&
                           (!swap || convertSwap16(colour, 6, dst, 6, width, height, 2, 1, 0));
    if (!converted)
        ThrowConversionError(KernelName(kernel).c_str());
}

} // namespace Quarn::conversion::bayer
