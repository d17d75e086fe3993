#pragma once
// A buffer holding one QOI-compressed image. ImageFactory decompresses it.
#include <cstdint>

#include "Quarn/Export.h"
#include "Quarn/IBuffer.h"

namespace Quarn {

class QUARN_API ICompressedImage : public IBuffer {
public:
    ~ICompressedImage() override = default;

    // One of the QOI pixel-format codes (QOI_Mono8 ... QOI_YCbCr8_CbYCr).
    virtual uint64_t GetPixelFormat() = 0;
    // The image timestamp; both return the same value.
    virtual uint64_t GetTimestamp() = 0;
    virtual uint64_t GetTimestampNs() = 0;
};

} // namespace Quarn
