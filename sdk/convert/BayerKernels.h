#pragma once
// What the Bayer shortcut kernels share: the Bayer formats by pattern and
// sample layout, the kernels' names, the planes they take from the scratch
// pools, and the stages around the demosaic.
//
// Every kernel has the shape (source bytes, destination bytes, width, height,
// algorithm): AHD demosaicing for BayerAlgorithmAhd, bilinear CFA
// interpolation for every other value. A kernel holds g_poolMutex while it
// uses a pool, from its first plane to its last write, and fails with the
// conversion error naming itself when the demosaic or a later primitive
// refuses the image: less than 2 pixels wide or high for CFA, 5 for AHD, or
// 16-bit samples read or written in place at an odd address (which the
// dispatcher never passes: it copies such images to aligned memory).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Quarn/PixelFormat.h"
#include "sdk/convert/ConvertShortcuts.h"

namespace Quarn::conversion::bayer {

// Sample layouts of Bayer sources and of monochrome targets, in the order in
// which deeper layouts follow shallower ones.
enum class SampleLayout : uint8_t { Bits8, Bits10, Bits10p, Bits10Packed, Bits12, Bits12p, Bits12Packed, Bits16 };

inline constexpr std::array<SampleLayout, 8> kSampleLayouts{
    SampleLayout::Bits8,  SampleLayout::Bits10,  SampleLayout::Bits10p,      SampleLayout::Bits10Packed,
    SampleLayout::Bits12, SampleLayout::Bits12p, SampleLayout::Bits12Packed, SampleLayout::Bits16,
};
inline constexpr std::array<GenericBayerPattern, 4> kPatterns{BayerPatternBGGR, BayerPatternRGGB, BayerPatternGBRG,
                                                              BayerPatternGRBG};

// The Bayer format of a pattern and layout (BayerRG12p for RGGB and 12p).
constexpr uint32_t SourceCode(GenericBayerPattern pattern, SampleLayout layout)
{
    // Indexed by pattern number, then by layout.
    constexpr uint32_t kCodes[4][8] = {
        {BayerBG8, BayerBG10, BayerBG10p, BayerBG10Packed, BayerBG12, BayerBG12p, BayerBG12Packed, BayerBG16},
        {BayerRG8, BayerRG10, BayerRG10p, BayerRG10Packed, BayerRG12, BayerRG12p, BayerRG12Packed, BayerRG16},
        {BayerGB8, BayerGB10, BayerGB10p, BayerGB10Packed, BayerGB12, BayerGB12p, BayerGB12Packed, BayerGB16},
        {BayerGR8, BayerGR10, BayerGR10p, BayerGR10Packed, BayerGR12, BayerGR12p, BayerGR12Packed, BayerGR16},
    };
    return kCodes[pattern][static_cast<size_t>(layout)];
}

// The monochrome format of a layout (Mono12p for 12p).
constexpr uint32_t MonoCode(SampleLayout layout)
{
    constexpr uint32_t kCodes[] = {Mono8, Mono10, Mono10p, Mono10Packed, Mono12, Mono12p, Mono12Packed, Mono16};
    return kCodes[static_cast<size_t>(layout)];
}

// The deep monochrome layout whose samples a deep Bayer layout shares.
constexpr MonoLayout MonoLayoutOf(SampleLayout layout)
{
    constexpr MonoLayout kLayouts[] = {MonoLayout::Mono16, MonoLayout::Mono10,  MonoLayout::Mono10p,
                                       MonoLayout::Mono10Packed, MonoLayout::Mono12, MonoLayout::Mono12p,
                                       MonoLayout::Mono12Packed, MonoLayout::Mono16};
    return kLayouts[static_cast<size_t>(layout)];
}

// One kernel: its source's pattern and layout, and its target format (a
// monochrome layout, RGB16 or BGR16).
struct BayerKernelRecipe {
    GenericBayerPattern pattern;
    SampleLayout source;
    uint32_t target;
};

// The layout of a monochrome format (12p for Mono12p), 16 bits for any other.
constexpr SampleLayout MonoLayoutOfCode(uint32_t target)
{
    for (SampleLayout layout : kSampleLayouts)
        if (MonoCode(layout) == target)
            return layout;
    return SampleLayout::Bits16;
}

// The kernel's name, "bayer", the pattern, the source layout, "_" and the
// target: bayerrg12p_mono12p, bayerbg10Packed_rgb16.
std::string KernelName(const BayerKernelRecipe& kernel);

// The planes of one kernel: each call takes the next scratch pool, A, then B,
// then C, grown to the plane's bytes and zeroed over them. g_poolMutex is
// taken with the first plane and held until the sequence ends, so a kernel
// that needs no plane takes no lock.
class PlaneSequence {
public:
    uint8_t* Next(uint64_t pixelFormat, size_t pixels);

private:
    std::optional<PoolLease> m_pools;
    int m_next = PoolLease::A;
};

// The Bayer plane of a deep source as top-aligned 16-bit words: a 16-bit
// source itself, any other source widened into the next plane.
const uint8_t* Mosaic16(SampleLayout source, const uint8_t* src, PlaneSequence& planes, size_t pixels);

// Demosaic of the Bayer plane into R, G, B, by AHD when `algorithm` asks for
// it and bilinear CFA interpolation otherwise; false when the image is too
// small for the algorithm.
bool Demosaic8(const uint8_t* mosaic, uint8_t* rgb8, int width, int height, GenericBayerPattern pattern,
               _EBayerAlgorithm algorithm);
bool Demosaic16(const uint8_t* mosaic, uint8_t* rgb16, int width, int height, GenericBayerPattern pattern,
                _EBayerAlgorithm algorithm);

// The kernel bodies: a deep source to RGB16 or BGR16, and any source to a
// monochrome layout.
void BayerToColour16(const BayerKernelRecipe& kernel, const uint8_t* src, uint8_t* dst, int width, int height,
                     _EBayerAlgorithm algorithm);
void BayerToMono(const BayerKernelRecipe& kernel, const uint8_t* src, uint8_t* dst, int width, int height,
                 _EBayerAlgorithm algorithm);

} // namespace Quarn::conversion::bayer
