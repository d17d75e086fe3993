// The Bayer-to-monochrome kernels: each demosaics its Bayer source into a
// colour plane, turns that into a grey plane (BT.601 luma) and brings the
// grey plane into the target layout. Deep sources (10 bits and more) work in
// top-aligned 16-bit samples from the Bayer plane to the grey plane, whose
// top 10 or 12 bits (all 16 for Mono16) the target keeps; 8-bit sources
// work in 8 bits and the target takes each grey value in its top 8 bits.
#include "sdk/convert/BayerKernels.h"

namespace Quarn::conversion::bayer {
namespace {

Widening WideningOf(SampleLayout target)
{
    constexpr Widening kWidenings[] = {Widening::Bits8,  Widening::Word10,  Widening::Bits10p, Widening::Packed,
                                       Widening::Word12, Widening::Bits12p, Widening::Packed,  Widening::Word16};
    return kWidenings[static_cast<size_t>(target)];
}

bool Grey8(const uint8_t* rgb, uint8_t* grey, int width, int height)
{
    return imgprim::ColourToGrey(rgb, 3 * width, grey, width, SizeOf(width, height), imgprim::ColourOrder::Rgb) ==
           imgprim::Status::Ok;
}

bool Grey16(const uint8_t* rgb, uint8_t* grey, int width, int height)
{
    return imgprim::ColourToGrey(reinterpret_cast<const uint16_t*>(rgb), 6 * width,
                                 reinterpret_cast<uint16_t*>(grey), 2 * width, SizeOf(width, height),
                                 imgprim::ColourOrder::Rgb) == imgprim::Status::Ok;
}

void Expand8(SampleLayout target, const uint8_t* grey, uint8_t* dst, size_t pixels)
{
    Widen8(WideningOf(target), grey, dst, pixels);
}

void Narrow16(SampleLayout target, const uint8_t* grey, uint8_t* dst, size_t pixels)
{
    Narrow(MonoLayoutOf(target), grey, dst, pixels);
}

// The working precision of a pipeline: 8 bits for 8-bit sources, top-aligned
// 16 bits for the deeper ones.
struct Pipeline {
    uint64_t colourFormat; // of the colour plane
    uint64_t greyFormat;   // of the grey plane
    SampleLayout greyLayout;
    bool (*demosaic)(const uint8_t* mosaic, uint8_t* rgb, int width, int height, GenericBayerPattern pattern,
                     _EBayerAlgorithm algorithm);
    bool (*grey)(const uint8_t* rgb, uint8_t* grey, int width, int height);
    void (*exit)(SampleLayout target, const uint8_t* grey, uint8_t* dst, size_t pixels);
};

constexpr Pipeline kPipeline8{RGB8, Mono8, SampleLayout::Bits8, Demosaic8, Grey8, Expand8};
constexpr Pipeline kPipeline16{RGB16, Mono16, SampleLayout::Bits16, Demosaic16, Grey16, Narrow16};

// Bayer plane, colour plane, then the grey plane (the target itself when it
// has the working precision), brought into the target layout.
bool Convert(const BayerKernelRecipe& kernel, const uint8_t* src, uint8_t* dst, int width, int height,
             _EBayerAlgorithm algorithm)
{
    const bool eightBit = kernel.source == SampleLayout::Bits8;
    const Pipeline& pipeline = eightBit ? kPipeline8 : kPipeline16;
    const SampleLayout target = MonoLayoutOfCode(kernel.target);
    const size_t pixels = PixelCount(width, height);
    PlaneSequence planes;
    const uint8_t* mosaic = eightBit ? src : Mosaic16(kernel.source, src, planes, pixels);
    uint8_t* rgb = planes.Next(pipeline.colourFormat, pixels);
    if (!pipeline.demosaic(mosaic, rgb, width, height, kernel.pattern, algorithm))
        return false;
    const bool greyIsTarget = target == pipeline.greyLayout;
    uint8_t* grey = greyIsTarget ? dst : planes.Next(pipeline.greyFormat, pixels);
    if (!pipeline.grey(rgb, grey, width, height))
        return false;
    if (!greyIsTarget)
        pipeline.exit(target, grey, dst, pixels);
    return true;
}

} // namespace

void BayerToMono(const BayerKernelRecipe& kernel, const uint8_t* src, uint8_t* dst, int width, int height,
                 _EBayerAlgorithm algorithm)
{
    if (!Convert(kernel, src, dst, width, height, algorithm))
        ThrowConversionError(KernelName(kernel).c_str());
}

} // namespace Quarn::conversion::bayer
