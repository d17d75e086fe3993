// ImageFactory conversions on 5-megapixel images, each next to a reference in
// the same run: OpenCV's cvtColor on one thread for the same operation, or a
// memory copy of the source's bytes. Conversions write into a buffer made
// once (ConvertShallow), as the references do. "s_per_MP" is the time per
// megapixel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ImageBench.h"
#include "Quarn/ImageFactory.h"
#include "Quarn/PixelFormat.h"
#include "imageprims/ImagePrims.h"
#include "sdk/convert/ImageFactoryConvert.h"
#include "sdk/imaging/ImageSize.h"

#if QUARN_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace QuarnBench;

std::vector<uint8_t> RandomBytes(size_t count)
{
    return RandomSamples<uint8_t>(count);
}

size_t LengthOf(uint64_t format)
{
    return static_cast<size_t>(*Quarn::ImageLength(kWidth, kHeight, format));
}

template <uint64_t Source, uint64_t Target, Quarn::_EBayerAlgorithm Algorithm = Quarn::BayerAlgorithmCfa>
void BM_Convert(benchmark::State& state)
{
    Quarn::OpenImageFactory();
    const std::vector<uint8_t> source = RandomBytes(LengthOf(Source));
    Quarn::IImage* image = Quarn::ImageFactory::Shallow(source.data(), source.size(), kWidth, kHeight, Source);
    std::vector<uint8_t> target(LengthOf(Target));
    const auto convert = [&] {
        Quarn::ImageFactory::Destroy(
            Quarn::ImageFactory::ConvertShallow(target.data(), target.size(), image, Target, Algorithm));
    };
    // The first conversion grows the scratch pools, which happens once per process.
    convert();
    for (auto _ : state) {
        convert();
        benchmark::DoNotOptimize(target.data());
    }
    Quarn::ImageFactory::Destroy(image);
    Quarn::CloseImageFactory();
    CountPixels(state);
}

template <uint64_t Source>
void BM_Memcpy(benchmark::State& state)
{
    const std::vector<uint8_t> source = RandomBytes(LengthOf(Source));
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
    }
    CountPixels(state);
}

// The demosaic primitive alone, to show what the road around it costs.
void BM_DemosaicPrimitive(benchmark::State& state)
{
    const std::vector<uint8_t> mosaic = RandomBytes(kWidth * kHeight);
    std::vector<uint8_t> rgb(3 * kWidth * kHeight);
    for (auto _ : state) {
        imgprim::DemosaicBilinear(mosaic.data(), kWidth, rgb.data(), 3 * kWidth, {kWidth, kHeight},
                                  imgprim::BayerGrid::Rggb);
        benchmark::DoNotOptimize(rgb.data());
    }
    CountPixels(state);
}

using namespace Quarn;

BENCHMARK(BM_Convert<BayerRG8, RGB8>)->Name("BayerRG8ToRGB8/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemosaicPrimitive)->Name("BayerRG8ToRGB8/demosaic_primitive_alone")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert<Mono12p, Mono16>)->Name("Mono12pToMono16/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy<Mono12p>)->Name("Mono12pToMono16/memcpy_of_source")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert<RGB8, Mono8>)->Name("RGB8ToMono8/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy<RGB8>)->Name("RGB8ToMono8/memcpy_of_source")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert<YUV422_8, BGRa8>)->Name("YCbCr422_8ToBGRa8/ours")->Unit(benchmark::kMillisecond);
// The Bayer shortcut kernels: AHD and CFA in 8 and 16 bits, and a packed
// Bayer-to-mono conversion next to a copy of its source.
BENCHMARK(BM_Convert<BayerRG8, Mono8, BayerAlgorithmAhd>)->Name("BayerRG8ToMono8/ahd")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert<BayerRG8, Mono8>)->Name("BayerRG8ToMono8/cfa")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert<BayerRG16, RGB16, BayerAlgorithmAhd>)->Name("BayerRG16ToRGB16/ahd")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert<BayerRG16, RGB16>)->Name("BayerRG16ToRGB16/cfa")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert<BayerRG12p, BGR16, BayerAlgorithmAhd>)->Name("BayerRG12pToBGR16/ahd")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert<BayerRG12p, Mono12p>)->Name("BayerRG12pToMono12p/cfa")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy<BayerRG12p>)->Name("BayerRG12pToMono12p/memcpy_of_source")->Unit(benchmark::kMillisecond);

#if QUARN_BENCH_WITH_OPENCV
template <int Code, int SourceType>
void BM_OpenCv(benchmark::State& state)
{
    cv::setNumThreads(1);
    std::vector<uint8_t> samples = RandomBytes(kWidth * kHeight * CV_ELEM_SIZE(SourceType));
    cv::Mat source(kHeight, kWidth, SourceType, samples.data());
    cv::Mat target;
    for (auto _ : state) {
        cv::cvtColor(source, target, Code);
        benchmark::DoNotOptimize(target.data);
    }
    CountPixels(state);
}
// OpenCV names a Bayer pattern by the second row's first two sites.
BENCHMARK(BM_OpenCv<cv::COLOR_BayerBG2RGB, CV_8UC1>)->Name("BayerRG8ToRGB8/opencv_1thread")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCv<cv::COLOR_YUV2BGRA_YUY2, CV_8UC2>)->Name("YCbCr422_8ToBGRa8/opencv_1thread")->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
