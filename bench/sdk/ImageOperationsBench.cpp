// Bit selection, lookup tables, select bits and scale and channel
// deinterleaving of 5 MP images, each beside memcpy of the same source bytes
// in the same run. Throughput counts the source bytes. Results that have a
// Shallow variant go into one reused buffer, as memcpy's do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "Quarn/ImageFactory.h"
#include "Quarn/PixelFormat.h"
#include "sdk/convert/ImageFactoryConvert.h"
#include "sdk/imaging/ImageSize.h"

namespace {

using namespace Quarn;

// Both packed depths come out at whole bytes per row: 2592 pixels take 3240 bytes at 10 bits and
// 3888 at 12 bits.
constexpr size_t kWidth = 2592;
constexpr size_t kHeight = 1944;

// Random bytes; for unpacked 10- to 16-bit words only the depth's bits.
std::vector<uint8_t> RandomImage(uint64_t format, unsigned wordBits = 16)
{
    // The fixed seed gives a format the same bytes in every run, so timings are compared on equal
    // data.
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(*ImageLength(kWidth, kHeight, format));
    // In little-endian 16-bit words the odd bytes are the high ones. With wordBits 12 their mask
    // is (1 << 4) - 1 = 0x0F, which caps a word at 0x0FFF = 4095; the default 16 keeps every bit.
    // wordBits must be at least 8, as the unsigned subtraction would wrap below that.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(random() & (i % 2 == 1 ? (1u << (wordBits - 8)) - 1 : 0xFF));
    return bytes;
}

// The factory is open for the whole run; its images live as long.
IImage* Source(uint64_t format, unsigned wordBits = 16)
{
    OpenImageFactory();
    const std::vector<uint8_t> bytes = RandomImage(format, wordBits);
    return ImageFactory::Create(bytes.data(), bytes.size(), kWidth, kHeight, format);
}

void Count(benchmark::State& state, IImage* source)
{
    // Call this after the timing loop, when the iteration count is final.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source->GetSizeFilled()));
}

void Memcpy(benchmark::State& state, uint64_t format)
{
    IImage* source = Source(format);
    std::vector<uint8_t> destination(source->GetSizeFilled());
    for (auto _ : state) {
        std::memcpy(destination.data(), source->GetData(), destination.size());
        benchmark::ClobberMemory();
    }
    Count(state, source);
}

void SelectBits(benchmark::State& state, uint64_t format, int offset)
{
    IImage* source = Source(format, 12);
    // The length is asked for with the same depth and offset as the timed call, so change them
    // together.
    std::vector<uint8_t> buffer(ImageFactory::SelectBitsLen(source, 8, offset));
    for (auto _ : state) {
        ImageFactory::Destroy(ImageFactory::SelectBitsShallow(buffer.data(), buffer.size(), source, 8, offset));
        benchmark::ClobberMemory();
    }
    Count(state, source);
}

void SelectBitsAndScale(benchmark::State& state, uint64_t format)
{
    IImage* source = Source(format, 12);
    // No caller's buffer is passed here, so the time includes making and destroying a full result
    // image in each pass, unlike in SelectBits.
    for (auto _ : state)
        ImageFactory::Destroy(ImageFactory::SelectBitsAndScale(source, 8, 0.5));
    Count(state, source);
}

// lutSize is in bytes, not entries: 4096 two-byte entries for 12-bit samples make 8192, and three
// tables of 256 one-byte entries make 768.
void LookUp(benchmark::State& state, uint64_t format, size_t lutSize, unsigned wordBits)
{
    IImage* source = Source(format, wordBits);
    std::vector<uint8_t> lut(lutSize);
    std::mt19937 random(9);
    for (auto& entry : lut)
        entry = static_cast<uint8_t>(random());
    for (auto _ : state)
        ImageFactory::Destroy(ImageFactory::ProcessSoftwareLUT(source, lut.data(), lut.size()));
    Count(state, source);
}

void Deinterleave(benchmark::State& state, uint64_t format)
{
    IImage* source = Source(format, 12);
    std::vector<uint8_t> buffer(ImageFactory::DeinterleaveChannelsLen(source));
    for (auto _ : state) {
        ImageFactory::Destroy(ImageFactory::DeinterleaveChannelsShallow(buffer.data(), buffer.size(), source));
        benchmark::ClobberMemory();
    }
    Count(state, source);
}

// The first argument is the function, the second only the label after the slash, and the rest
// follow state in the call: SelectBits, Mono10p, Mono10p, 1 registers "SelectBits/Mono10p" and
// calls SelectBits(state, Mono10p, 1).
#define QUARN_BENCH(...) BENCHMARK_CAPTURE(__VA_ARGS__)->Unit(benchmark::kMillisecond)

QUARN_BENCH(Memcpy, Mono8, Mono8);
QUARN_BENCH(Memcpy, Mono10p, Mono10p);
QUARN_BENCH(Memcpy, Mono12p, Mono12p);
QUARN_BENCH(Memcpy, Mono12, Mono12);
QUARN_BENCH(Memcpy, RGB8, RGB8);
QUARN_BENCH(SelectBits, Mono12, Mono12, 0);
QUARN_BENCH(SelectBits, Mono12p, Mono12p, 0);
// Offset 1 plus 8 output bits spans 9 bits, which still fits the 10-bit sample.
QUARN_BENCH(SelectBits, Mono10p, Mono10p, 1);
QUARN_BENCH(SelectBitsAndScale, Mono12, Mono12);
QUARN_BENCH(LookUp, Mono8, Mono8, 256, 16);
QUARN_BENCH(LookUp, Mono12, Mono12, 8192, 12);
QUARN_BENCH(LookUp, Mono12p, Mono12p, 8192, 12);
QUARN_BENCH(LookUp, RGB8_per_channel, RGB8, 768, 16);
QUARN_BENCH(Deinterleave, DualMono8, DualMono8);
QUARN_BENCH(Deinterleave, QuadMono8, QuadMono8);
QUARN_BENCH(Deinterleave, DualMono12, DualMono12);
QUARN_BENCH(Deinterleave, DualMono12p, DualMono12p);

} // namespace

BENCHMARK_MAIN();
