// The Bayer shortcut kernels: each Bayer source layout (8 to 16 bits, four
// patterns) to the monochrome layouts at or above its depth and each deep
// layout to RGB16 and BGR16, at working-sample precision. One kernel per
// pattern, source layout and target, generated from the two kernel bodies.
#include <utility>

#include "sdk/convert/BayerKernels.h"

namespace Quarn::conversion {
namespace {

using bayer::BayerKernelRecipe;
using bayer::SampleLayout;

constexpr std::array<uint32_t, 10> kTargets{Mono8,   Mono10,  Mono10p, Mono10Packed, Mono12,
                                            Mono12p, Mono12Packed, Mono16, RGB16, BGR16};

// Deep sources convert to RGB16 and BGR16. To monochrome layouts, an 8-bit
// source converts to every one, a 16-bit source to every deep one, any other
// source to its own layout and those after it (10, 10p, 10Packed, 12, 12p,
// 12Packed, 16).
constexpr bool HasKernel(SampleLayout source, uint32_t target)
{
    if (target == RGB16 || target == BGR16)
        return source != SampleLayout::Bits8;
    const SampleLayout layout = bayer::MonoLayoutOfCode(target);
    return source == SampleLayout::Bits16 ? layout != SampleLayout::Bits8 : layout >= source;
}

constexpr size_t CountKernels()
{
    size_t count = 0;
    for (SampleLayout source : bayer::kSampleLayouts)
        for (uint32_t target : kTargets)
            count += HasKernel(source, target) ? bayer::kPatterns.size() : 0;
    return count;
}

constexpr auto kKernels = [] {
    std::array<BayerKernelRecipe, CountKernels()> kernels{};
    size_t next = 0;
    for (GenericBayerPattern pattern : bayer::kPatterns)
        for (SampleLayout source : bayer::kSampleLayouts)
            for (uint32_t target : kTargets)
                if (HasKernel(source, target))
                    kernels[next++] = {pattern, source, target};
    return kernels;
}();

template <BayerKernelRecipe K>
void Kernel(const uint8_t* src, uint8_t* dst, int width, int height, _EBayerAlgorithm algorithm)
{
    if constexpr (K.target == RGB16 || K.target == BGR16)
        bayer::BayerToColour16(K, src, dst, width, height, algorithm);
    else
        bayer::BayerToMono(K, src, dst, width, height, algorithm);
}

template <size_t... I>
constexpr std::array<BayerShortcutRecord, sizeof...(I)> RecordsOf(std::index_sequence<I...>)
{
    return {{{bayer::SourceCode(kKernels[I].pattern, kKernels[I].source), kKernels[I].target,
              &Kernel<kKernels[I]>}...}};
}

constexpr auto kRecords = RecordsOf(std::make_index_sequence<kKernels.size()>());

} // namespace

std::span<const BayerShortcutRecord> BayerShortcutRecords()
{
    return kRecords;
}

} // namespace Quarn::conversion
