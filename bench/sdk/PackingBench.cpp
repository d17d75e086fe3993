// Packing and unpacking of a 5 MP image of 10- and 12-bit samples through the
// exported Packing and Unpacking, beside memcpy of the same unpacked bytes.
// Throughput counts the unpacked bytes (2 a sample).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "Quarn/Packing.h"

namespace {

// Times each conversion on a whole image per iteration, with a plain memory copy as the yardstick.
// Convert takes the function under test as a parameter, so both directions share one loop, one
// source pattern and one buffer size. Buffers are filled and allocated before the timed loop,
// which leaves only the call itself in the measurement.
constexpr size_t kWidth = 2592;
constexpr size_t kHeight = 1944;
// 2592 * 1944 = 5,038,848 samples, so 10,077,696 bytes unpacked.
constexpr size_t kSamples = kWidth * kHeight;

using Function = void (*)(const uint8_t*, uint8_t*, size_t, size_t, size_t);

std::vector<uint8_t> RandomBytes(size_t size)
{
    // The fixed seed gives the same bytes on each run, which keeps runs comparable.
    std::mt19937 random(5);
    std::vector<uint8_t> bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

void Convert(benchmark::State& state, Function function)
{
    // Large enough on both sides for either direction.
    const std::vector<uint8_t> source = RandomBytes(2 * kSamples);
    std::vector<uint8_t> destination(2 * kSamples);
    for (auto _ : state) {
        function(source.data(), destination.data(), kWidth, kHeight, 1);
        // Nothing reads the destination, so the compiler is told here that memory may be observed
        // and the stores count as needed.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kSamples));
}

void Memcpy(benchmark::State& state)
{
    const std::vector<uint8_t> source = RandomBytes(2 * kSamples);
    std::vector<uint8_t> destination(2 * kSamples);
    for (auto _ : state) {
        // Copies the full unpacked size on both sides, while a conversion touches fewer bytes on
        // its packed side.
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kSamples));
}

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, To10p, Quarn::Packing::To10p)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, To10Packed, Quarn::Packing::To10Packed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, To12p, Quarn::Packing::To12p)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, To12Packed, Quarn::Packing::To12Packed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, From10p, Quarn::Unpacking::From10p)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, From10Packed, Quarn::Unpacking::From10Packed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, From12p, Quarn::Unpacking::From12p)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, From12Packed, Quarn::Unpacking::From12Packed)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
