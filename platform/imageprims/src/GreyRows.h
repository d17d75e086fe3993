#pragma once
// The row kernels of 8-bit luma, one per code path, so that tests can hold
// each path against the plain one.
#include <cstdint>

#include "imageprims/ImagePrims.h"

namespace imgprim::detail {

enum class RowCode {
    Plain, // C++ loops, vectorised only as far as the compiler manages
    Sse2,  // four-channel pixels sixteen at a time
    Avx2,  // three- and four-channel pixels thirty-two at a time
};

// Luma of `width` pixels of 3 or 4 channels into `width` bytes.
using GreyRow8 = void (*)(const uint8_t* src, uint8_t* dst, int width);

// The row kernel of a code path, or null when this build or this processor
// lacks it. Every path gives the same bytes.
GreyRow8 GreyRowVariant(int channels, ColourOrder order, RowCode code);

} // namespace imgprim::detail
