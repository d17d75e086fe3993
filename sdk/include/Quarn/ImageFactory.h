#pragma once
// Images that the SDK library owns: made, copied and freed by these static
// operations, as opposed to device images, which go back through
// IDevice::RequeueBuffer. Every image an operation returns is freed with
// Destroy (DestroyCompressedImage for compressed images), never by the
// application. The operations refuse to run while no system is open
// (RuntimeException), and report bad arguments with InvalidArgumentException.
// A device image given to an operation keeps its stream's stop waiting until
// the operation has read it; one whose stream has stopped is refused (IBuffer).
//
// The length of an image of W x H pixels is W x H x bits per pixel / 8,
// rounded up to whole bytes, so that a packed image's last partial group is
// covered; a size that does not fit in memory is refused.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Quarn/Export.h"
#include "Quarn/ICompressedImage.h"
#include "Quarn/IImage.h"

namespace Quarn {

// How Convert demosaics a Bayer source: adaptive homogeneity-directed (AHD) or
// bilinear colour-filter-array interpolation (CFA). Deep Bayer sources treat
// any value but AHD as CFA; 8-bit Bayer sources refuse other values.
enum _EBayerAlgorithm : int32_t {
    BayerAlgorithmCfa = 0,
    BayerAlgorithmAhd = 1,
};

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

    // Image operations. Each returns a new image with its own data, or with a
    // Shallow variant an image over the caller's buffer (which Destroy leaves
    // alone); a Len variant gives the bytes such a buffer needs. Every
    // operation refuses a source whose data is shorter than its width, height
    // and pixel format need. The caller's buffer may overlap the source
    // image's data, or be the very same memory: the operation then reads from
    // a copy of the source, so the result is the one a separate buffer gets.
    //
    // Dual, Quad and two- or four-value polarisation images to one image of
    // the channels' single-channel format with the channel planes one below
    // the other. DeinterleaveChannelsShallow takes a buffer of at least the length.
    static IImage* DeinterleaveChannels(IImage* image);
    static size_t DeinterleaveChannelsLen(IImage* image);
    static IImage* DeinterleaveChannelsShallow(uint8_t* buffer, size_t size, IImage* image);
    // One byte per sample holding an 8-bit window of its bits; bitOffset
    // counts the window down from the sample's top bit (0 keeps the top 8).
    // Only bits 8 is served. SelectBitsShallow takes a buffer of exactly the length.
    static IImage* SelectBits(IImage* image, size_t bits, int bitOffset);
    static size_t SelectBitsLen(IImage* image, size_t bits, int bitOffset);
    static IImage* SelectBitsShallow(uint8_t* buffer, size_t size, IImage* image, size_t bits, int bitOffset);
    // One byte per sample scaled by 2^(8 - depth + bitOffset) and saturated
    // at 255 (IImplementation); only bits 8 is served. Works while no system is open.
    static IImage* SelectBitsAndScale(IImage* image, size_t bits, double bitOffset);
    // Every sample mapped through a table of lutSize bytes (IImplementation).
    // Works while no system is open.
    static IImage* ProcessSoftwareLUT(IImage* image, uint8_t* lut, size_t lutSize);
    // One new image per channel plane of DeinterleaveChannels, in channel order.
    static std::vector<IImage*> SplitChannels(IImage* image);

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

    // A new image holding the image's pixels in another pixel format.
    static IImage* Convert(IImage* image, uint64_t pixelFormat, _EBayerAlgorithm algorithm);
    // Bytes a conversion of the image to that format yields (not whether it is supported).
    static size_t ConvertLen(IImage* image, uint64_t pixelFormat);
    // Convert into the caller's buffer of size bytes (at least ConvertLen); the
    // image reports size as its length and Destroy leaves the buffer alone.
    // The buffer may overlap the image's data (converting in place): the
    // conversion then reads a copy of the image, as the operations above do.
    static IImage* ConvertShallow(uint8_t* buffer, size_t size, IImage* image, uint64_t pixelFormat,
                                  _EBayerAlgorithm algorithm);
};

} // namespace Quarn
