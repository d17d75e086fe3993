#pragma once
// Argument checks and row addressing shared by the primitives.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "imageprims/ImagePrims.h"

// Marks a hot loop to be compiled twice, for AVX2 and for the baseline, with
// the choice made once when the library loads. GCC only: clang does not clone
// templates. Not under ThreadSanitizer, whose instrumented choosers would run
// before its runtime is set up and crash the program while it loads.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define IMGPRIM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define IMGPRIM_VECTOR_CLONES
#endif

namespace imgprim::detail {

// One image argument: its first pixel, row step in bytes, samples per pixel
// and bytes per sample.
struct ImageArg {
    const void* data;
    int step;
    int channels;
    int sampleBytes;
};

// Checks, in this order, that no pointer is null, that both sides are at least
// `minimumSide` pixels, that every row step holds a row and keeps rows aligned
// for their samples, and that every pointer is aligned for its samples.
Status CheckImages(Size size, int minimumSide, std::initializer_list<ImageArg> images);

template <typename T>
ImageArg Arg(const T* data, int step, int channels)
{
    return {data, step, channels, static_cast<int>(sizeof(T))};
}

// Row y of an image given by its first pixel and row step in bytes.
template <typename T>
T* RowOf(T* image, int step, int y)
{
    using Byte = std::conditional_t<std::is_const_v<T>, const std::byte, std::byte>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(image) +
                                static_cast<std::ptrdiff_t>(step) * y);
}

// Calls rowFunction(sourceRow, destinationRow, width) for every row.
template <typename S, typename D, typename RowFunction>
void ForEachRow(const S* src, int srcStep, D* dst, int dstStep, Size size, RowFunction rowFunction)
{
    for (int y = 0; y < size.height; ++y) {
        rowFunction(RowOf(src, srcStep, y), RowOf(dst, dstStep, y), size.width);
    }
}

template <typename T>
constexpr T Saturate(int value, int maximum)
{
    return static_cast<T>(value < 0 ? 0 : (value > maximum ? maximum : value));
}

} // namespace imgprim::detail
