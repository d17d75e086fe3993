#pragma once
// What the image benchmarks share: a 5-megapixel frame, random samples and
// the per-megapixel time counter.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

namespace QuarnBench {

constexpr int kWidth = 2592;
constexpr int kHeight = 1944;
constexpr double kMegapixels = kWidth * double(kHeight) / 1e6;

template <typename T>
std::vector<T> RandomSamples(size_t count)
{
    std::vector<T> samples(count);
    std::mt19937 random(5);
    for (T& sample : samples) {
        sample = static_cast<T>(random());
    }
    return samples;
}

// Adds "s_per_MP", the time per megapixel.
inline void CountPixels(benchmark::State& state)
{
    state.counters["s_per_MP"] =
        benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace QuarnBench
