// The packed sample layouts: the kernels that move samples between them and
// plain 8- or 16-bit samples, and the exported Packing and Unpacking.
#include "sdk/imaging/ImageFactoryPacking.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <immintrin.h>

#include "Quarn/Packing.h"

namespace Quarn::PackedSamples {

namespace {

constexpr unsigned Mask(unsigned bits)
{
    return (1u << bits) - 1;
}

static_assert(std::endian::native == std::endian::little, "blocks of samples are moved as little-endian words");

// The kernels move samples in blocks of four: one 10p group, or two groups of
// the other layouts. Each form turns a block, read as one little-endian
// number (byte j in bits 8j to 8j + 7), into lanes and back: four 16-bit
// lanes holding the samples' values in their low bits. Working on all four
// lanes at once keeps the per-sample work to a few shifts and masks.
constexpr unsigned kBlockSamples = 4;
constexpr uint64_t kLanes = 0x0001'0001'0001'0001; // 1 in every lane

// Bytes that samples take packed: ceil(samples × group bytes / group
// samples), so 10Packed counts 12 bits a sample like 12p and 12Packed.
template <unsigned GroupSamples, unsigned GroupBytes>
struct PackedSize {
    static constexpr size_t kGroupSamples = GroupSamples;

    static constexpr size_t BytesOf(size_t samples)
    {
        return samples / GroupSamples * GroupBytes +
               (samples % GroupSamples * GroupBytes + GroupSamples - 1) / GroupSamples;
    }
};

// 10p and 12p: sample k of the block takes bits Bits × k to Bits × k + Bits - 1
// (the groups follow each other without a gap).
template <unsigned Bits, unsigned GroupSamples>
struct BitStreamLayout : PackedSize<GroupSamples, Bits * GroupSamples / 8> {
    static constexpr unsigned kBits = Bits;

    static uint64_t ToLanes(uint64_t bits)
    {
        uint64_t lanes = 0;
        for (unsigned k = 0; k < kBlockSamples; ++k)
            lanes |= (bits >> (Bits * k) & Mask(Bits)) << (16 * k);
        return lanes;
    }

    static uint64_t FromLanes(uint64_t lanes)
    {
        uint64_t bits = 0;
        for (unsigned k = 0; k < kBlockSamples; ++k)
            bits |= (lanes >> (16 * k) & Mask(Bits)) << (Bits * k);
        return bits;
    }
};

// 10Packed and 12Packed: pairs of three bytes, each sample's top 8 bits in an
// outer byte (bytes 0 and 2 of the pair), the low bits of the first sample
// from bit 0 and of the second from bit 4 of the middle byte. In a block the
// top bytes are bytes 0, 2, 3 and 5 and the middle bytes 1 and 4.
template <unsigned Bits>
struct SplitLayout : PackedSize<2, 3> {
    static constexpr unsigned kBits = Bits;
    static constexpr unsigned kLowBits = Bits - 8;
    static constexpr uint64_t kLow = Mask(kLowBits);

    static uint64_t ToLanes(uint64_t bits)
    {
        // Bytes 0 and 2 already sit at the bottom of lanes 0 and 1; bytes 3 and 5
        // move up by 8 bits into lanes 2 and 3.
        const uint64_t high = (bits & 0x0000'0000'00FF'00FF) | (bits << 8 & 0x00FF'00FF'0000'0000);
        const uint64_t low = (bits >> 8 & kLow) | (bits << 4 & kLow << 16) | (bits & kLow << 32) |
                             (bits << 12 & kLow << 48);
        return high << kLowBits | low;
    }

    static uint64_t FromLanes(uint64_t lanes)
    {
        const uint64_t high = lanes >> kLowBits & 0x00FF'00FF'00FF'00FF;
        const uint64_t low = lanes & kLow * kLanes;
        return (high & 0x0000'0000'00FF'00FF) | (high >> 8 & 0x0000'FF00'FF00'0000) | (low << 8 & kLow << 8) |
               (low >> 4 & kLow << 12) | (low & kLow << 32) | (low >> 12 & kLow << 36);
    }
};

// Unpacked little-endian 16-bit words; Shift 0 keeps the value in the low
// bits, 16 - Bits puts it at the top. Other bits are ignored on reading and 0
// on writing.
template <unsigned Bits, unsigned Shift>
struct Words {
    static constexpr size_t BytesOf(size_t samples) { return 2 * samples; }
    static uint64_t ToLanes(uint64_t words) { return words >> Shift & Mask(Bits) * kLanes; }
    static uint64_t FromLanes(uint64_t lanes) { return lanes << Shift; }
};

// Unpacked bytes holding a sample's top 8 bits.
template <unsigned Bits>
struct Bytes {
    static constexpr size_t BytesOf(size_t samples) { return samples; }

    static uint64_t ToLanes(uint64_t bytes)
    {
        uint64_t lanes = bytes & 0xFFFF'FFFF;
        lanes = (lanes | lanes << 16) & 0x0000'FFFF'0000'FFFF;
        lanes = (lanes | lanes << 8) & 0x00FF'00FF'00FF'00FF;
        return lanes << (Bits - 8);
    }

    static uint64_t FromLanes(uint64_t lanes)
    {
        uint64_t bytes = lanes >> (Bits - 8) & 0x00FF'00FF'00FF'00FF;
        bytes = (bytes | bytes >> 8) & 0x0000'FFFF'0000'FFFF;
        return (bytes | bytes >> 16) & 0xFFFF'FFFF;
    }
};

uint64_t Load(const uint8_t* in, size_t bytes)
{
    uint64_t value = 0;
    std::memcpy(&value, in, bytes);
    return value;
}

// Whole blocks that can be moved as 8-byte words: those of which 8 bytes
// from the block's start lie in the span on both sides.
size_t WordBlocks(size_t blocks, size_t fromBytes, size_t fromBlock, size_t toBytes, size_t toBlock)
{
    if (fromBytes < 8 || toBytes < 8)
        return 0;
    return std::min({blocks, (fromBytes - 8) / fromBlock + 1, (toBytes - 8) / toBlock + 1});
}

// Moves samples block by block from one form to the other.
template <class From, class To>
void Move(const uint8_t* src, uint8_t* dst, size_t samples)
{
    constexpr size_t kFromBlock = From::BytesOf(kBlockSamples);
    constexpr size_t kToBlock = To::BytesOf(kBlockSamples);
    // Whole blocks are read and written as 8-byte words (the bytes past a
    // block's end are rewritten by the next block).
    const size_t wordBlocks = WordBlocks(samples / kBlockSamples, From::BytesOf(samples), kFromBlock,
                                         To::BytesOf(samples), kToBlock);
    for (size_t block = 0; block < wordBlocks; ++block) {
        const uint64_t moved = To::FromLanes(From::ToLanes(Load(src, 8)));
        std::memcpy(dst, &moved, 8);
        src += kFromBlock;
        dst += kToBlock;
    }
    // The last blocks go byte-exact, a partial one read with zeros behind its bytes.
    for (samples -= wordBlocks * kBlockSamples; samples != 0;) {
        const size_t count = std::min<size_t>(samples, kBlockSamples);
        const uint64_t moved = To::FromLanes(From::ToLanes(Load(src, From::BytesOf(count))));
        std::memcpy(dst, &moved, To::BytesOf(count));
        src += From::BytesOf(count);
        dst += To::BytesOf(count);
        samples -= count;
    }
}

using Kernel = void (*)(const uint8_t* src, uint8_t* dst, size_t samples);

struct LayoutKernels {
    unsigned groupSamples;
    size_t (*packedBytes)(size_t samples);
    Kernel unpackLow;
    Kernel unpackTop;
    Kernel unpack8;
    Kernel packLow;
    Kernel packTop;
    Kernel pack8;
};

template <class Layout>
constexpr LayoutKernels KernelsOf()
{
    constexpr unsigned bits = Layout::kBits;
    using Low = Words<bits, 0>;
    using Top = Words<bits, 16 - bits>;
    return {Layout::kGroupSamples,
            Layout::BytesOf,
            Move<Layout, Low>,
            Move<Layout, Top>,
            Move<Layout, Bytes<bits>>,
            Move<Low, Layout>,
            Move<Top, Layout>,
            Move<Bytes<bits>, Layout>};
}

using Layout12p = BitStreamLayout<12, 2>;

// 12p to top-aligned words, eight samples (twelve bytes) a step with byte
// shuffles: each sample's two source bytes go into one 16-bit lane, where an
// even sample (its low byte first) is shifted up four bits and an odd one
// (its low nibble in bits 4-7 of the first byte) only loses its low nibble.
// Runs while 16 source bytes can be loaded and returns the samples done.
__attribute__((target("ssse3"))) size_t Unpack12pTopShuffled(const uint8_t* src, uint8_t* dst, size_t samples)
{
    const __m128i lanes = _mm_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
    const __m128i evenLanes = _mm_setr_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
    const __m128i oddLanes = _mm_setr_epi16(0, -16, 0, -16, 0, -16, 0, -16);
    size_t done = 0;
    for (; samples - done >= 11; done += 8, src += 12, dst += 16) {
        const __m128i bytes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), lanes);
        const __m128i even = _mm_and_si128(_mm_slli_epi16(bytes, 4), evenLanes);
        const __m128i odd = _mm_and_si128(bytes, oddLanes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(even, odd));
    }
    return done;
}

// The same sixteen samples a step: two twelve-byte runs, one in each half.
__attribute__((target("avx2"))) size_t Unpack12pTopShuffledWide(const uint8_t* src, uint8_t* dst, size_t samples)
{
    const __m256i lanes = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11));
    const __m256i evenLanes = _mm256_set1_epi32(0x0000FFFF);
    const __m256i oddLanes = _mm256_set1_epi32(static_cast<int>(0xFFF00000));
    size_t done = 0;
    for (; samples - done >= 19; done += 16, src += 24, dst += 32) {
        const __m256i runs = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 12)), 1);
        const __m256i bytes = _mm256_shuffle_epi8(runs, lanes);
        const __m256i even = _mm256_and_si256(_mm256_slli_epi16(bytes, 4), evenLanes);
        const __m256i odd = _mm256_and_si256(bytes, oddLanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_or_si256(even, odd));
    }
    return done;
}

// The conversion engine's Mono12p to Mono16 road: shuffled where the
// processor can, the rest block by block.
void Unpack12pTop(const uint8_t* src, uint8_t* dst, size_t samples)
{
    static const bool wide = __builtin_cpu_supports("avx2");
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    size_t done = wide ? Unpack12pTopShuffledWide(src, dst, samples) : 0;
    if (shuffles)
        done += Unpack12pTopShuffled(src + done / 2 * 3, dst + 2 * done, samples - done);
    Move<Layout12p, Words<12, 4>>(src + done / 2 * 3, dst + 2 * done, samples - done);
}

constexpr LayoutKernels Kernels12p()
{
    LayoutKernels kernels = KernelsOf<Layout12p>();
    kernels.unpackTop = Unpack12pTop;
    return kernels;
}

// Indexed by PackedLayout.
constexpr LayoutKernels kLayouts[] = {
    KernelsOf<BitStreamLayout<10, 4>>(),
    KernelsOf<SplitLayout<10>>(),
    Kernels12p(),
    KernelsOf<SplitLayout<12>>(),
};

const LayoutKernels& KernelsFor(PackedLayout layout)
{
    return kLayouts[static_cast<size_t>(layout)];
}

} // namespace

size_t GroupSamples(PackedLayout layout)
{
    return KernelsFor(layout).groupSamples;
}

size_t WholeGroupSamples(PackedLayout layout, size_t samples)
{
    const size_t group = GroupSamples(layout);
    return (samples + group - 1) / group * group;
}

size_t PackedBytes(PackedLayout layout, size_t samples)
{
    return KernelsFor(layout).packedBytes(samples);
}

void Unpack16(PackedLayout layout, SampleAlignment alignment, const uint8_t* src, uint8_t* dst, size_t samples)
{
    const LayoutKernels& kernels = KernelsFor(layout);
    (alignment == SampleAlignment::Low ? kernels.unpackLow : kernels.unpackTop)(src, dst, samples);
}

void Pack16(PackedLayout layout, SampleAlignment alignment, const uint8_t* src, uint8_t* dst, size_t samples)
{
    const LayoutKernels& kernels = KernelsFor(layout);
    (alignment == SampleAlignment::Low ? kernels.packLow : kernels.packTop)(src, dst, samples);
}

void Unpack8(PackedLayout layout, const uint8_t* src, uint8_t* dst, size_t samples)
{
    KernelsFor(layout).unpack8(src, dst, samples);
}

void Pack8(PackedLayout layout, const uint8_t* src, uint8_t* dst, size_t samples)
{
    KernelsFor(layout).pack8(src, dst, samples);
}

} // namespace Quarn::PackedSamples

namespace Quarn {

namespace {

using PackedSamples::PackedLayout;
using PackedSamples::SampleAlignment;

// The samples of the whole groups that width × height × samplesPerPixel
// samples need; 0 when the product does not fit, as no buffer could hold it.
size_t WholeGroupSampleCount(PackedLayout layout, size_t width, size_t height, size_t samplesPerPixel)
{
    size_t samples = 0;
    if (__builtin_mul_overflow(width, height, &samples) || __builtin_mul_overflow(samples, samplesPerPixel, &samples) ||
        samples > SIZE_MAX - PackedSamples::GroupSamples(layout))
        return 0;
    return PackedSamples::WholeGroupSamples(layout, samples);
}

void PackWholeGroups(PackedLayout layout, const uint8_t* src, uint8_t* dst, size_t width, size_t height,
                     size_t samplesPerPixel)
{
    PackedSamples::Pack16(layout, SampleAlignment::Low, src, dst,
                          WholeGroupSampleCount(layout, width, height, samplesPerPixel));
}

void UnpackWholeGroups(PackedLayout layout, const uint8_t* src, uint8_t* dst, size_t width, size_t height,
                       size_t samplesPerPixel)
{
    PackedSamples::Unpack16(layout, SampleAlignment::Low, src, dst,
                            WholeGroupSampleCount(layout, width, height, samplesPerPixel));
}

} // namespace

void Packing::To10p(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t samplesPerPixel)
{
    PackWholeGroups(PackedLayout::Bits10p, src, dst, width, height, samplesPerPixel);
}

void Packing::To10Packed(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t samplesPerPixel)
{
    PackWholeGroups(PackedLayout::Bits10Packed, src, dst, width, height, samplesPerPixel);
}

void Packing::To12p(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t samplesPerPixel)
{
    PackWholeGroups(PackedLayout::Bits12p, src, dst, width, height, samplesPerPixel);
}

void Packing::To12Packed(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t samplesPerPixel)
{
    PackWholeGroups(PackedLayout::Bits12Packed, src, dst, width, height, samplesPerPixel);
}

void Unpacking::From10p(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t samplesPerPixel)
{
    UnpackWholeGroups(PackedLayout::Bits10p, src, dst, width, height, samplesPerPixel);
}

void Unpacking::From10Packed(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t samplesPerPixel)
{
    UnpackWholeGroups(PackedLayout::Bits10Packed, src, dst, width, height, samplesPerPixel);
}

void Unpacking::From12p(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t samplesPerPixel)
{
    UnpackWholeGroups(PackedLayout::Bits12p, src, dst, width, height, samplesPerPixel);
}

void Unpacking::From12Packed(const uint8_t* src, uint8_t* dst, size_t width, size_t height, size_t samplesPerPixel)
{
    UnpackWholeGroups(PackedLayout::Bits12Packed, src, dst, width, height, samplesPerPixel);
}

} // namespace Quarn
