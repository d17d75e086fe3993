// Parse and evaluation cost of formulas shaped like those of camera descriptions:
// selector-to-address tables, payload sizes and float converters.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/genapi/formula/Formula.h"

namespace {

using genapi_formula::Formula;
using genapi_formula::Number;

// Nested choices from S to an address, where = compares. S=4 fails the first group, passes the
// second and gives 0x20200; S=5 fails both groups and gives 0x20240; a value outside 0 to 5 gives
// 0xffffffff.
const char* const kAddressTable =
    "((S=0)||(S=1)||(S=2))?((S=0)?0x20100:((S=1)?0x20140:0x20180)):"
    "(((S=3)||(S=4))?((S=3)?0x201c0:0x20200):((S=5)?0x20240:0xffffffff))";
// Bits turned into bytes, rounded up, plus 256 when CHUNKS is not zero. The values fed in below
// give 2448*2048*12/8 = 7520256, with no remainder and no chunks.
const char* const kPayloadSize = "(W*H*BITS)/8 + (((W*H*BITS)%8)=0 ? 0 : 1) + (CHUNKS ? 256 : 0)";
// Equals 10^(FROM/20)*4096, so the gain of 6.0 used below gives about 8172.6.
const char* const kGainConverter = "EXP(FROM/20*LN(10))*4096";
// Picks bits 8 to 15: 0x12345678 gives 0x56.
const char* const kMaskedField = "(REG >> 8) & 0xFF";

const std::vector<std::string> kTableNames{"S"};
// The callback gets a position, not a name, so this order must match the values array in
// BM_EvaluatePayloadSize.
const std::vector<std::string> kPayloadNames{"W", "H", "BITS", "CHUNKS"};
const std::vector<std::string> kConverterNames{"TO", "FROM"};
const std::vector<std::string> kMaskedNames{"REG"};

// Captures like a node map's callback does, so the lambda does not fit a std::function
// without allocating.
struct Source {
    int64_t selector = 4;
    int64_t width = 2448;
    int64_t height = 2048;
    double gain = 6.0;
    int64_t bits = 12;
};

// Construction and destruction of the formula both fall inside the timed loop.
void BM_ParseAddressTable(benchmark::State& state) {
    for (auto _ : state) {
        Formula formula(kAddressTable, kTableNames);
        benchmark::DoNotOptimize(formula);
    }
}
BENCHMARK(BM_ParseAddressTable);

void BM_ParsePayloadSize(benchmark::State& state) {
    for (auto _ : state) {
        Formula formula(kPayloadSize, kPayloadNames);
        benchmark::DoNotOptimize(formula);
    }
}
BENCHMARK(BM_ParsePayloadSize);

void BM_EvaluateAddressTable(benchmark::State& state) {
    const Formula formula(kAddressTable, kTableNames);
    const Source source;
    // Doubles as an addend: true counts as 1, so S is 4+1 = 5, the last entry of the address
    // table.
    const bool integerMode = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(formula.Evaluate(
            [&](size_t) { return Number::Int(source.selector + integerMode); }, integerMode));
    }
}
BENCHMARK(BM_EvaluateAddressTable);

void BM_EvaluatePayloadSize(benchmark::State& state) {
    const Formula formula(kPayloadSize, kPayloadNames);
    const Source source;
    for (auto _ : state) {
        benchmark::DoNotOptimize(formula.Evaluate(
            [&](size_t index) {
                const int64_t values[] = {source.width, source.height, source.bits, 0};
                return Number::Int(values[index]);
            },
            true));
    }
}
BENCHMARK(BM_EvaluatePayloadSize);

void BM_EvaluateGainConverter(benchmark::State& state) {
    // The expression uses FROM but not TO, so the callback can answer the gain whatever the index.
    const Formula formula(kGainConverter, kConverterNames);
    const Source source;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            formula.Evaluate([&](size_t) { return Number::Float(source.gain); }, false));
    }
}
BENCHMARK(BM_EvaluateGainConverter);

// The same masked read through a std::function, the other overload of Evaluate.
void BM_EvaluateThroughStdFunction(benchmark::State& state) {
    const Formula formula(kMaskedField, kMaskedNames);
    // Built before the loop, so its construction is not timed, only the calls through it.
    const std::function<Number(size_t)> value = [](size_t) { return Number::Int(0x12345678); };
    for (auto _ : state) benchmark::DoNotOptimize(formula.Evaluate(value, true));
}
BENCHMARK(BM_EvaluateThroughStdFunction);

} // namespace

BENCHMARK_MAIN();
