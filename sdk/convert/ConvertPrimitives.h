#pragma once
// Building blocks of the conversion kernels: the scratch pools and their lock,
// the conversion error, the image-primitive calls in the shapes the kernels
// use, and the working-sample stages of the monochrome layouts.
//
// Every kernel has the shape (source bytes, destination bytes, width, height):
// width × height pixels, rows back to back. Pixel counts are size_t products,
// so they never wrap; the dispatcher keeps width × 8 within an int so that
// every row step the primitives take fits too.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "Quarn/ImageFactory.h"
#include "imageprims/ImagePrims.h"
#include "sdk/imaging/ImageFactoryPacking.h"

namespace Quarn::conversion {

using Kernel = void (*)(const uint8_t* src, uint8_t* dst, int width, int height);
using BayerKernel = void (*)(const uint8_t* src, uint8_t* dst, int width, int height, _EBayerAlgorithm algorithm);

// Bayer grid numbers, named by the image's top-left 2 × 2 cell.
enum GenericBayerPattern {
    BayerPatternBGGR = 0,
    BayerPatternRGGB = 1,
    BayerPatternGBRG = 2,
    BayerPatternGRBG = 3,
};

inline size_t PixelCount(int width, int height)
{
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

inline imgprim::Size SizeOf(int width, int height)
{
    return {width, height};
}

// Bytes of n pixels of the format: bits per pixel × n / 8, rounded up.
size_t PlaneBytes(uint64_t pixelFormat, size_t pixels);

// RuntimeException "Conversion error" naming the kernel or stage.
[[noreturn]] void ThrowConversionError(const char* function);
// Throws the conversion error unless the primitive succeeded.
void Check(imgprim::Status status, const char* function);
void Check(bool succeeded, const char* function);

// The three scratch pools, held for as long as this object lives: the only
// way to reach a pool, so no pool is used without g_poolMutex. A holder never
// calls a stage that takes the lock again.
class PoolLease {
public:
    enum Pool { A, B, C };

    PoolLease();
    PoolLease(const PoolLease&) = delete;
    PoolLease& operator=(const PoolLease&) = delete;

    // The pool grown (never shrunk) to at least `bytes`, its first `bytes` zeroed.
    uint8_t* Take(Pool pool, size_t bytes);
    // The pool sized for n pixels of the format.
    uint8_t* Take(Pool pool, uint64_t pixelFormat, size_t pixels) { return Take(pool, PlaneBytes(pixelFormat, pixels)); }

private:
    std::unique_lock<std::mutex> m_lock;
};

// ---- Image-primitive calls in the kernels' shapes; false on failure ----

// Range scaling of the three colour channels of four-channel pixels, 8 to 16
// bits or back (by the byte sizes of a pixel); channel 3 of the destination is
// left as it was.
bool convertScale(const uint8_t* src, int srcBytesPerPixel, uint8_t* dst, int dstBytesPerPixel, int width,
                  int height);
// Channel reorder of 3- or 4-channel 8-bit pixels: destination channel k takes
// source channel order[k]; a fourth destination channel the source lacks gets
// `fill`, and a fourth channel both have stays in place.
bool convertSwap(const uint8_t* src, int srcChannels, uint8_t* dst, int dstChannels, int width, int height,
                 int order0, int order1, int order2, uint8_t fill = 0);
// The same for 16-bit channels, given by the byte sizes of a pixel (6 or 8).
bool convertSwap16(const uint8_t* src, int srcBytesPerPixel, uint8_t* dst, int dstBytesPerPixel, int width,
                   int height, int order0, int order1, int order2, uint16_t fill = 0);
// Demosaic of a one-channel mosaic into R, G, B, by AHD (images of at least
// 5 × 5 pixels) or bilinear CFA interpolation (at least 2 × 2); false for a
// smaller image. A working buffer that cannot be allocated throws
// std::bad_alloc.
bool convertBayer(const uint8_t* mosaic, uint8_t* rgb, int width, int height, GenericBayerPattern pattern,
                  bool ahd);
bool convertBayer16(const uint8_t* mosaic, uint8_t* rgb16, int width, int height, GenericBayerPattern pattern,
                    bool ahd);

// ---- Monochrome layouts and their top-aligned 16-bit working samples ----

enum class MonoLayout { Mono10, Mono10p, Mono10Packed, Mono12, Mono12p, Mono12Packed, Mono16 };

// Samples of n pixels to top-aligned 16-bit words (v × 64 for 10 bits, v × 16
// for 12; bits of a plain word above the depth are dropped).
void Widen(MonoLayout layout, const uint8_t* src, uint8_t* words, size_t pixels);
// Top-aligned words to the layout: their top 10 or 12 bits (all 16 for Mono16).
void Narrow(MonoLayout layout, const uint8_t* words, uint8_t* dst, size_t pixels);

// ---- 8-bit values widened into deeper samples ----

// How 8-bit values v become a target's samples: v in the samples' top bits,
// every bit below 0.
enum class Widening {
    Bits8,    // v
    Word10,   // v × 4 in a little-endian word
    Word12,   // v × 16 in a little-endian word
    Bits10p,  // v × 4, packed
    Bits12p,  // v × 16, packed
    Packed,   // 10Packed and 12Packed alike: v in the outer byte, low bits 0
    Word16,   // v × 256
    Sample24, // v × 65536 in three bytes
};

// n 8-bit values to n samples of the widening, every target byte written.
void Widen8(Widening widening, const uint8_t* src, uint8_t* dst, size_t samples);

// ---- 4:1:1 groups (six bytes for four pixels) and their 4:2:2 form ----

enum class Layout411 {
    UYYVYY, // U Y0 Y1 V Y2 Y3; its 4:2:2 form is Cb Y0 Cr Y1
    YYUYYV, // Y0 Y1 U Y2 Y3 V; its 4:2:2 form is Y0 Cb Y1 Cr
};

// n pixels of 4:1:1 (PlaneBytes of 12 bits per pixel) to 2n bytes of 4:2:2;
// both pixel pairs of a group take the group's U and V. A last group cut
// short reads only its bytes; a chroma value it lacks counts as 128.
void Expand411(Layout411 layout, const uint8_t* src, uint8_t* dst, size_t pixels);
// 2n bytes of 4:2:2 to n pixels of 4:1:1: a group's U and V are the means of
// its two pairs' Cb and Cr, rounded down. A last group cut short writes only
// its bytes, from the pairs it has.
void Reduce411(Layout411 layout, const uint8_t* src, uint8_t* dst, size_t pixels);

} // namespace Quarn::conversion
