// The image primitives on 5-megapixel images, each next to a reference run in
// the same process: OpenCV's cvtColor for the same operation (on one thread,
// and on its default thread pool), or a memory copy of the same source bytes.
// The counter "s_per_MP" gives the time per megapixel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ImageBench.h"
#include "imageprims/ImagePrims.h"

#if QUARN_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace QuarnBench;

template <typename T>
void CheckOk(benchmark::State& state, imgprim::Status status)
{
    // A failing status marks the run as an error with its text, so it is not reported as a valid
    // time.
    if (status != imgprim::Status::Ok) {
        state.SkipWithError(imgprim::StatusText(status));
    }
}

// ---- Bayer --------------------------------------------------------------------

template <typename T>
void BM_DemosaicBilinear(benchmark::State& state)
{
    // Input is made before the loop, so only the conversion is timed. The generator has a fixed
    // seed, so each run sees the same samples.
    const auto mosaic = RandomSamples<T>(size_t(kWidth) * kHeight);
    // The vector is zero-filled here, so its memory has already been touched when timing starts.
    std::vector<T> rgb(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        // Row strides are in bytes, without padding: for uint16_t a mosaic row is 2592*2 = 5184
        // bytes and an RGB row 2592*3*2 = 15552.
        CheckOk<T>(state, imgprim::DemosaicBilinear(mosaic.data(), kWidth * sizeof(T), rgb.data(),
                                                    kWidth * 3 * sizeof(T), {kWidth, kHeight}, imgprim::BayerGrid::Rggb));
        benchmark::DoNotOptimize(rgb.data());
    }
    CountPixels(state);
}
// Results for one conversion share the name up to the last part, so a benchmark filter such as
// Bayer8ToRgb8 selects ours together with the OpenCV reference.
BENCHMARK(BM_DemosaicBilinear<uint8_t>)->Name("Bayer8ToRgb8/Bilinear/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemosaicBilinear<uint16_t>)->Name("Bayer16ToRgb16/Bilinear/ours")->Unit(benchmark::kMillisecond);

template <typename T>
void BM_DemosaicAhd(benchmark::State& state)
{
    // Same input, sizes and grid as the bilinear benchmark, so the two figures differ by the
    // algorithm alone.
    const auto mosaic = RandomSamples<T>(size_t(kWidth) * kHeight);
    std::vector<T> rgb(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        CheckOk<T>(state, imgprim::DemosaicAhd(mosaic.data(), kWidth * sizeof(T), rgb.data(), kWidth * 3 * sizeof(T),
                                               {kWidth, kHeight}, imgprim::BayerGrid::Rggb));
        benchmark::DoNotOptimize(rgb.data());
    }
    CountPixels(state);
}
BENCHMARK(BM_DemosaicAhd<uint8_t>)->Name("Bayer8ToRgb8/Ahd/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemosaicAhd<uint16_t>)->Name("Bayer16ToRgb16/Ahd/ours")->Unit(benchmark::kMillisecond);

// ---- YCbCr 4:2:2 to BGRa ------------------------------------------------------

void BM_YCbCr422ToBgra(benchmark::State& state)
{
    // Two pixels share one Cb and one Cr, so four bytes hold two pixels: 2 bytes per pixel in, 4
    // out.
    const auto packed = RandomSamples<uint8_t>(size_t(kWidth) * kHeight * 2);
    std::vector<uint8_t> bgra(size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        CheckOk<uint8_t>(state, imgprim::YCbCr422ToBgr(packed.data(), kWidth * 2, bgra.data(), kWidth * 4,
                                                       {kWidth, kHeight}, imgprim::Chroma422Order::CbYCrY, 0));
        benchmark::DoNotOptimize(bgra.data());
    }
    CountPixels(state);
}
BENCHMARK(BM_YCbCr422ToBgra)->Name("CbYCrY422ToBgra8/ours")->Unit(benchmark::kMillisecond);

// ---- Colour to grey and channel order --------------------------------------------

void BM_RgbToGrey(benchmark::State& state)
{
    const auto rgb = RandomSamples<uint8_t>(size_t(kWidth) * kHeight * 3);
    std::vector<uint8_t> grey(size_t(kWidth) * kHeight);
    for (auto _ : state) {
        CheckOk<uint8_t>(state, imgprim::ColourToGrey(rgb.data(), kWidth * 3, grey.data(), kWidth, {kWidth, kHeight},
                                                      imgprim::ColourOrder::Rgb));
        benchmark::DoNotOptimize(grey.data());
    }
    CountPixels(state);
}
BENCHMARK(BM_RgbToGrey)->Name("Rgb8ToGrey8/ours")->Unit(benchmark::kMillisecond);

void BM_BgraToGrey(benchmark::State& state)
{
    const auto bgra = RandomSamples<uint8_t>(size_t(kWidth) * kHeight * 4);
    std::vector<uint8_t> grey(size_t(kWidth) * kHeight);
    for (auto _ : state) {
        // The fourth byte of each pixel is alpha, so the order names only the three colours.
        CheckOk<uint8_t>(state, imgprim::ColourWithAlphaToGrey(bgra.data(), kWidth * 4, grey.data(), kWidth,
                                                               {kWidth, kHeight}, imgprim::ColourOrder::Bgr));
        benchmark::DoNotOptimize(grey.data());
    }
    CountPixels(state);
}
BENCHMARK(BM_BgraToGrey)->Name("Bgra8ToGrey8/ours")->Unit(benchmark::kMillisecond);

void BM_BgraToRgb(benchmark::State& state)
{
    const auto bgra = RandomSamples<uint8_t>(size_t(kWidth) * kHeight * 4);
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    // Source channel for each target channel: B,G,R,A of 10,20,30,255 becomes R,G,B of 30,20,10.
    // Index 3 is not listed, so alpha is dropped.
    const int order[3] = {2, 1, 0};
    for (auto _ : state) {
        CheckOk<uint8_t>(state, imgprim::ReorderChannels(bgra.data(), 4, kWidth * 4, rgb.data(), 3, kWidth * 3,
                                                         {kWidth, kHeight}, order, 0));
        benchmark::DoNotOptimize(rgb.data());
    }
    CountPixels(state);
}
BENCHMARK(BM_BgraToRgb)->Name("Bgra8ToRgb8/ours")->Unit(benchmark::kMillisecond);

// A copy of the source bytes of one of the operations above.
void BM_Memcpy(benchmark::State& state)
{
    // The argument is the number of source bytes per pixel: 3 copies 15116544 bytes and 4 copies
    // 20155392.
    const size_t bytes = size_t(kWidth) * kHeight * state.range(0);
    const auto source = RandomSamples<uint8_t>(bytes);
    std::vector<uint8_t> target(bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
    }
    // Still counted per megapixel, not per byte, so compare a conversion with the copy that has
    // the same source bytes per pixel: 3 for Rgb8, 4 for Bgra8.
    CountPixels(state);
}
BENCHMARK(BM_Memcpy)->Name("memcpy/bytes_per_pixel")->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

#if QUARN_BENCH_WITH_OPENCV
// OpenCV on one thread (the same footing as ours) and on its default pool.
template <int Code, int SourceType, int Threads>
void BM_OpenCv(benchmark::State& state)
{
    // Depth and channel count are unpacked from the type code: CV_16UC1 gives 2 bytes and 1
    // channel, CV_8UC2 gives 1 byte and 2 channels. The size rule below covers only 8-bit and
    // 16-bit sources.
    const int depth = CV_MAT_DEPTH(SourceType);
    const int channels = CV_MAT_CN(SourceType);
    const size_t sampleBytes = depth == CV_16U ? 2 : 1;
    auto samples = RandomSamples<uint8_t>(size_t(kWidth) * kHeight * channels * sampleBytes);
    // Wraps the samples without copying them, so the vector must outlive the Mat.
    cv::Mat source(kHeight, kWidth, SourceType, samples.data());
    // Left empty: the first cvtColor allocates it inside the timed loop, and later iterations
    // reuse the memory because size and type stay the same.
    cv::Mat target;
    // The thread count is global to OpenCV, so it is put back after the loop to keep one
    // benchmark's setting from reaching the next.
    const int previousThreads = cv::getNumThreads();
    // A negative number selects OpenCV's default thread count, which is what the pool variants
    // pass.
    cv::setNumThreads(Threads);
    for (auto _ : state) {
        cv::cvtColor(source, target, Code);
        benchmark::DoNotOptimize(target.data);
    }
    cv::setNumThreads(previousThreads);
    CountPixels(state);
}
// OpenCV names a Bayer pattern after the second and third pixels of the second row, so its BG is
// the grid that starts with RG, the Rggb of our benchmarks.
BENCHMARK(BM_OpenCv<cv::COLOR_BayerBG2RGB, CV_8UC1, 1>)->Name("Bayer8ToRgb8/Bilinear/opencv_1thread")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCv<cv::COLOR_BayerBG2RGB, CV_8UC1, -1>)->Name("Bayer8ToRgb8/Bilinear/opencv_pool")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCv<cv::COLOR_BayerBG2RGB, CV_16UC1, 1>)->Name("Bayer16ToRgb16/Bilinear/opencv_1thread")->Unit(benchmark::kMillisecond);
// UYVY is the same byte order as CbYCrY.
BENCHMARK(BM_OpenCv<cv::COLOR_YUV2BGRA_UYVY, CV_8UC2, 1>)->Name("CbYCrY422ToBgra8/opencv_1thread")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCv<cv::COLOR_YUV2BGRA_UYVY, CV_8UC2, -1>)->Name("CbYCrY422ToBgra8/opencv_pool")->Unit(benchmark::kMillisecond);
// The 16-bit Bayer and grey references run on one thread only; the AHD and Bgra8 conversions have
// no OpenCV row to compare with.
BENCHMARK(BM_OpenCv<cv::COLOR_RGB2GRAY, CV_8UC3, 1>)->Name("Rgb8ToGrey8/opencv_1thread")->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
