/*
 * Provides the stages that the colour and monochrome kernel bodies share: naming a kernel for its
 * error, handing out scratch planes, widening a deep mosaic to 16 bits and demosaicing it. A
 * kernel keeps one PlaneSequence for its whole run, since the planes belong to the lease inside
 * it.
 */
#include "sdk/convert/BayerKernels.h"

namespace Quarn::conversion::bayer {
namespace {

const char* PatternInfix(GenericBayerPattern pattern)
{
    constexpr const char* kInfixes[] = {"bg", "rg", "gb", "gr"}; // by pattern number
    return kInfixes[pattern];
}

const char* LayoutInfix(SampleLayout layout)
{
    constexpr const char* kInfixes[] = {"8", "10", "10p", "10Packed", "12", "12p", "12Packed", "16"};
    return kInfixes[static_cast<size_t>(layout)];
}

} // namespace

std::string KernelName(const BayerKernelRecipe& kernel)
{
    const std::string target = kernel.target == RGB16   ? "rgb16"
                               : kernel.target == BGR16 ? "bgr16"
                                                        : std::string("mono") + LayoutInfix(MonoLayoutOfCode(kernel.target));
    return std::string("bayer") + PatternInfix(kernel.pattern) + LayoutInfix(kernel.source) + "_" + target;
}

uint8_t* PlaneSequence::Next(uint64_t pixelFormat, size_t pixels)
{
    if (!m_pools)
        m_pools.emplace();
    // The counter moves on with each call, so no plane overwrites an earlier one. A 12p source
    // bound for Mono12p takes all three: mosaic in A, colour in B, grey in C.
    return m_pools->Take(static_cast<PoolLease::Pool>(m_next++), pixelFormat, pixels);
}

const uint8_t* Mosaic16(SampleLayout source, const uint8_t* src, PlaneSequence& planes, size_t pixels)
{
    // No plane is used up here, so the kernel's next plane is pool A.
    if (source == SampleLayout::Bits16)
        return src;
    uint8_t* mosaic = planes.Next(BayerRG16, pixels);
    Widen(MonoLayoutOf(source), src, mosaic, pixels);
    return mosaic;
}

bool Demosaic8(const uint8_t* mosaic, uint8_t* rgb8, int width, int height, GenericBayerPattern pattern,
               _EBayerAlgorithm algorithm)
{
    return convertBayer(mosaic, rgb8, width, height, pattern, algorithm == BayerAlgorithmAhd);
}

bool Demosaic16(const uint8_t* mosaic, uint8_t* rgb16, int width, int height, GenericBayerPattern pattern,
                _EBayerAlgorithm algorithm)
{
    return convertBayer16(mosaic, rgb16, width, height, pattern, algorithm == BayerAlgorithmAhd);
}

} // namespace Quarn::conversion::bayer
