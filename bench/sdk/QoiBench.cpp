// QOI encoding and decoding of 5 MP camera-like images, our codec beside the
// reference coder in the same run. Throughput counts the raw image bytes.
//
// The reference has no 1-channel coding, so a Mono8 image is measured
// against it in its two closest forms: the same 5,038,848 bytes read as an
// RGB8 image of a third of the width ("same bytes"), and the image widened
// to RGB8 with equal channels, the way a grey picture is stored in the
// published format ("as RGB").
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "Quarn/Qoi.h"
#include "tests/sdk/imaging/ReferenceQoi.h"
#include "tests/sdk/imaging/TestImages.h"

namespace {

constexpr uint32_t kWidth = 2592;
constexpr uint32_t kHeight = 1944;

struct Picture {
    std::vector<uint8_t> pixels;
    qoi_desc desc;
};

const Picture& Rgb8()
{
    static const Picture picture{QuarnTest::CameraLikeImage(kWidth, kHeight, 3), {kWidth, kHeight, 3, 0}};
    return picture;
}

const Picture& Mono8()
{
    static const Picture picture{QuarnTest::CameraLikeImage(kWidth, kHeight, 1), {kWidth, kHeight, 1, 0}};
    return picture;
}

const Picture& Mono8SameBytesAsRgb()
{
    static const Picture picture{Mono8().pixels, {kWidth / 3, kHeight, 3, 0}};
    return picture;
}

const Picture& Mono8WidenedToRgb()
{
    static const Picture picture = [] {
        Picture widened{{}, {kWidth, kHeight, 3, 0}};
        for (uint8_t value : Mono8().pixels)
            widened.pixels.insert(widened.pixels.end(), 3, value);
        return widened;
    }();
    return picture;
}

reference_qoi_desc ReferenceDesc(const qoi_desc& desc)
{
    return {desc.width, desc.height, desc.channels, desc.colorspace};
}

void* ReferenceEncode(const void* pixels, const qoi_desc* desc, int* length)
{
    const reference_qoi_desc reference = ReferenceDesc(*desc);
    return reference_qoi_encode(pixels, &reference, length);
}

void* ReferenceDecode(const void* stream, int size, qoi_desc* desc, int channels)
{
    reference_qoi_desc reference{};
    void* pixels = reference_qoi_decode(stream, size, &reference, channels);
    *desc = {reference.width, reference.height, reference.channels, reference.colorspace};
    return pixels;
}

using EncodeFunction = void* (*)(const void*, const qoi_desc*, int*);
using DecodeFunction = void* (*)(const void*, int, qoi_desc*, int);

void Encode(benchmark::State& state, const Picture& (*picture)(), EncodeFunction encode)
{
    const Picture& input = picture();
    int length = 0;
    for (auto _ : state) {
        void* stream = encode(input.pixels.data(), &input.desc, &length);
        benchmark::DoNotOptimize(stream);
        std::free(stream);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.pixels.size()));
    state.counters["ratio"] = static_cast<double>(input.pixels.size()) / length;
}

void Decode(benchmark::State& state, const Picture& (*picture)(), EncodeFunction encode, DecodeFunction decode)
{
    const Picture& input = picture();
    int length = 0;
    void* stream = encode(input.pixels.data(), &input.desc, &length);
    qoi_desc desc{};
    for (auto _ : state) {
        void* pixels = decode(stream, length, &desc, 0);
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
    std::free(stream);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.pixels.size()));
}

BENCHMARK_CAPTURE(Encode, RGB8_quarn, Rgb8, qoi_encode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, RGB8_reference, Rgb8, ReferenceEncode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Mono8_quarn, Mono8, qoi_encode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Mono8_reference_same_bytes, Mono8SameBytesAsRgb, ReferenceEncode)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Mono8_reference_as_RGB, Mono8WidenedToRgb, ReferenceEncode)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(Decode, RGB8_quarn, Rgb8, qoi_encode, qoi_decode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, RGB8_reference, Rgb8, ReferenceEncode, ReferenceDecode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, Mono8_quarn, Mono8, qoi_encode, qoi_decode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, Mono8_reference_same_bytes, Mono8SameBytesAsRgb, ReferenceEncode, ReferenceDecode)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, Mono8_reference_as_RGB, Mono8WidenedToRgb, ReferenceEncode, ReferenceDecode)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
