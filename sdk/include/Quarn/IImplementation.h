#pragma once
// Per-pixel-format image operations: select bits and scale, and software
// lookup tables. GetPixelFormat makes the operation object of a format,
// DestroyPixelFormat frees it; ImageFactory::SelectBitsAndScale and
// ImageFactory::ProcessSoftwareLUT do both within one call. Objects keep no
// state: one may serve any number of calls on any thread.
#include <cstddef>
#include <cstdint>

#include "Quarn/Export.h"
#include "Quarn/IImage.h"
#include "Quarn/PixelFormat.h"

namespace Quarn {

class QUARN_API IImplementation {
public:
    virtual ~IImplementation() = default;
    // A new image of one byte per sample: min(255, s × 2^(8 - depth + bitOffset)),
    // labelled with the format's 8-bit counterpart. bits is not read (the
    // image factory accepts only 8). Formats without it log a warning and
    // throw InvalidArgumentException.
    virtual IImage* SelectBitsAndScale(IImage* image, size_t bits, double bitOffset) = 0;
    // A new image of the same format with every sample replaced by its entry
    // in the table of lutSize bytes. Formats without it log a warning and
    // throw InvalidArgumentException.
    virtual IImage* ProcessSoftwareLUT(IImage* image, uint8_t* lut, size_t lutSize) = 0;
};

// The operation object of a format, owned by the caller. Throws
// std::logic_error "pixel format <code>, <name> not implemented" for a
// format without one. Callers holding a 64-bit code pass its low 32 bits.
QUARN_API IImplementation* GetPixelFormat(PfncFormat_ code);
// Frees an object of GetPixelFormat; null is ignored.
QUARN_API void DestroyPixelFormat(IImplementation* object);

} // namespace Quarn
