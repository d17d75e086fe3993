#pragma once
// Direct kernels for pairs whose generic road spends most of its time moving
// pixels between scratch images: 8-bit Bayer to RGB8 and BGR8, and 8-bit
// colour to Mono8. Each writes exactly the bytes of the generic road, in one
// pass and without the scratch pools.
#include <cstdint>

#include "Quarn/ImageFactory.h"

namespace Quarn::conversion {

// Converts by the pair's direct kernel. False, with nothing written, when the
// pair has none or its kernel does not take the image (an algorithm or a size
// the demosaic refuses): the generic road then runs and reports the error.
bool convertDirect(uint32_t source, const uint8_t* in, uint8_t* out, uint32_t target, int width, int height,
                   _EBayerAlgorithm algorithm);

} // namespace Quarn::conversion
