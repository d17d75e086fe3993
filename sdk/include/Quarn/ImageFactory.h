#pragma once
// Images that the SDK library owns: made, copied and freed by these static
// operations, as opposed to device images, which go back through
// IDevice::RequeueBuffer. Every image an operation returns is freed with
// Destroy (DestroyCompressedImage for compressed images), never by the
// application. The operations refuse to run while no system is open
// (RuntimeException), and report bad arguments with InvalidArgumentException.
//
// The length of an image of W x H pixels is W x H x bits per pixel / 8,
// rounded up to whole bytes, so that a packed image's last partial group is
// covered; a size that does not fit in memory is refused.
#include <cstddef>
#include <cstdint>

#include "Quarn/Export.h"
#include "Quarn/ICompressedImage.h"
#include "Quarn/IImage.h"

namespace Quarn {

class QUARN_API ImageFactory {
public:
    // A new image holding its own copy of size bytes of data; size must equal the image's length.
    static IImage* Create(const uint8_t* data, size_t size, size_t width, size_t height, uint64_t pixelFormat);
    // A new image holding size zero bytes; size must equal the image's length.
    static IImage* CreateEmpty(size_t size, size_t width, size_t height, uint64_t pixelFormat);
    // A new image over the caller's data, which the caller keeps alive until Destroy and which Destroy leaves alone.
    static IImage* Shallow(const uint8_t* data, size_t size, size_t width, size_t height, uint64_t pixelFormat);
    // A deep copy of an image (payload type 1 or 0x4001) with its own data; a copy has no chunk access.
    static IImage* Copy(IImage* image);
    // A deep copy of a compressed image (payload type 1001 or 1002).
    static ICompressedImage* CopyCompressedImage(ICompressedImage* image);
    // Frees an image this factory made (and its data unless the image is shallow). Refuses device images.
    static void Destroy(IImage* image);
    static void DestroyCompressedImage(ICompressedImage* image);

    // A new compressed image (payload type 1001) holding its own copy of size
    // bytes of a QOI stream in one of the QOI pixel formats (QOI_Mono8 ...
    // QOI_YCbCr8_CbYCr). The stream itself is not examined here.
    static ICompressedImage* CreateCompressedImage(const uint8_t* data, size_t size, uint64_t pixelFormat);
    // Decodes a complete compressed image, from a device or from this factory,
    // into a new image with its own data in the matching uncompressed format
    // (QOI_Mono8 to Mono8, QOI_BayerRG8 to BayerRG8, QOI_BGR8 to BGR8 with the
    // bytes in their stored order, ...), carrying the source's timestamp and
    // frame id; the source is left as it is. A stream that does not decode, or
    // whose channel count is not the format's, throws RuntimeException.
    static IImage* DecompressImage(ICompressedImage* image);
};

} // namespace Quarn
