/*
 * Checks the conversion of 10- and 12-bit samples between 16-bit words or bytes and four packed
 * layouts. The kLayouts table drives most tests, pairing each layout with its sizes and its
 * exported pack and unpack functions. Expected bytes come from ModelPack, a slow bit-by-bit packer
 * that is itself held to hand-written golden bytes. Outputs go into Guarded buffers, and
 * ExpectOutput compares both the payload and the guard bytes behind it. The exported functions are
 * tested in whole groups of samples, the PackedSamples kernels with exact counts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Quarn/Packing.h"
#include "sdk/imaging/ImageFactoryPacking.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Quarn::PackedSamples::PackedLayout;
using Quarn::PackedSamples::SampleAlignment;
using PackFunction = void (*)(const uint8_t*, uint8_t*, size_t, size_t, size_t);

// Fills payload and guard area alike, so a payload byte that was never written also shows up,
// unless 0xA5 happens to be the expected value.
constexpr uint8_t kGuard = 0xA5;

struct Layout {
    std::string name;
    PackedLayout layout;
    unsigned bits;
    // The fewest samples that end on a byte boundary, and the bytes they take: four 10p samples
    // are 40 bits or 5 bytes, while a pair in the other layouts takes 3 bytes.
    size_t group;
    size_t groupBytes;
    // Both take source, destination and three counts whose product is the number of samples.
    PackFunction pack;
    PackFunction unpack;
};

const Layout kLayouts[] = {
    {"10p", PackedLayout::Bits10p, 10, 4, 5, Quarn::Packing::To10p, Quarn::Unpacking::From10p},
    {"10Packed", PackedLayout::Bits10Packed, 10, 2, 3, Quarn::Packing::To10Packed, Quarn::Unpacking::From10Packed},
    {"12p", PackedLayout::Bits12p, 12, 2, 3, Quarn::Packing::To12p, Quarn::Unpacking::From12p},
    {"12Packed", PackedLayout::Bits12Packed, 12, 2, 3, Quarn::Packing::To12Packed, Quarn::Unpacking::From12Packed},
};

bool IsBitStream(const Layout& layout)
{
    return layout.layout == PackedLayout::Bits10p || layout.layout == PackedLayout::Bits12p;
}

// The layouts written out bit by bit, as plainly as they are described: the
// "p" layouts as an LSB-first stream of bits; the "Packed" layouts with each
// sample's top 8 bits in an outer byte of its pair and the low bits of the
// pair's first and second sample from bit 0 and bit 4 of the middle byte (an
// odd last sample keeps its outer byte and the middle byte only).
Bytes ModelPack(const Layout& layout, const std::vector<unsigned>& values)
{
    const size_t n = values.size();
    // The Packed layouts spend 12 bits on a sample even at a depth of 10. Rounding up to bytes
    // cuts the last group short: three samples take 4 bytes in 10p (30 bits) and 5 in 10Packed (36
    // bits).
    const unsigned storedBits = IsBitStream(layout) ? layout.bits : 12;
    Bytes packed((n * storedBits + 7) / 8, 0);
    const unsigned lowBits = layout.bits - 8;
    for (size_t k = 0; k < n; ++k) {
        const unsigned value = values[k];
        if (IsBitStream(layout)) {
            for (unsigned bit = 0; bit < layout.bits; ++bit) {
                // Value 2 as the second 10p sample has its set bit at position 10 + 1 = 11, which
                // is bit 3 of byte 1 and gives 0x08, as in the first golden case.
                const size_t position = k * layout.bits + bit;
                packed[position / 8] |= static_cast<uint8_t>(((value >> bit) & 1) << (position % 8));
            }
        } else {
            // For 0xABC and 0x123 the outer bytes are 0xAB and 0x12, and the middle one is 0xC |
            // 0x3 << 4 = 0x3C. The middle byte is shared, so it must be or-ed, not assigned.
            const size_t pair = k / 2 * 3;
            const bool second = k % 2 == 1;
            packed[pair + (second ? 2 : 0)] = static_cast<uint8_t>(value >> lowBits);
            packed[pair + 1] |= static_cast<uint8_t>((value & ((1u << lowBits) - 1)) << (second ? 4 : 0));
        }
    }
    return packed;
}

std::vector<unsigned> RandomValues(size_t n, unsigned bits, std::mt19937& random)
{
    std::vector<unsigned> values(n);
    for (auto& value : values)
        value = random() & ((1u << bits) - 1);
    return values;
}

// Little-endian 16-bit words of value << shift, with noise in the bits the
// packers must ignore: above the sample for shift 0, below it otherwise.
Bytes Words(const std::vector<unsigned>& values, unsigned bits, unsigned shift, std::mt19937* noise = nullptr)
{
    Bytes words;
    for (unsigned value : values) {
        // With shift 0 the noise fills the bits from the sample width up; with shift 6 at 10 bits
        // it fills the low 6. Whatever lies above bit 15 is lost when the word is split into two
        // bytes.
        unsigned word = value << shift;
        if (noise != nullptr)
            word |= (*noise)() & (shift == 0 ? ~((1u << bits) - 1) : (1u << shift) - 1);
        words.push_back(static_cast<uint8_t>(word));
        words.push_back(static_cast<uint8_t>(word >> 8));
    }
    return words;
}

// Output buffer of the given size followed by guard bytes.
Bytes Guarded(size_t size)
{
    return Bytes(size + 8, kGuard);
}

void ExpectOutput(const Bytes& output, const Bytes& expected)
{
    // A fatal assertion returns from this function, which keeps the iterator arithmetic below
    // inside the buffer when the sizes disagree.
    ASSERT_EQ(output.size(), expected.size() + 8);
    EXPECT_EQ(Bytes(output.begin(), output.begin() + expected.size()), expected);
    EXPECT_EQ(Bytes(output.begin() + expected.size(), output.end()), Bytes(8, kGuard)) << "written past the end";
}

TEST(Packing, GoldenBytesFollowTheLayouts)
{
    struct Case {
        const Layout& layout;
        std::vector<unsigned> samples;
        Bytes packed;
    };
    // Worked out by hand, in whole groups. In the second case 0x3FF and 0x001 keep their top 8
    // bits, 0xFF and 0x00, outside, and their low bits meet in the middle as 3 | 1 << 4 = 0x13.
    const Case cases[] = {
        {kLayouts[0], {1, 2, 3, 1023}, {0x01, 0x08, 0x30, 0xC0, 0xFF}},
        {kLayouts[1], {0x3FF, 0x001}, {0xFF, 0x13, 0x00}},
        {kLayouts[2], {0xABC, 0x123}, {0xBC, 0x3A, 0x12}},
        {kLayouts[3], {0xABC, 0x123}, {0xAB, 0x3C, 0x12}},
        {kLayouts[1], {0x155, 0x2AA}, {0x55, 0x21, 0xAA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout.name);
        const Bytes words = Words(c.samples, c.layout.bits, 0);
        Bytes packed = Guarded(c.packed.size());
        c.layout.pack(words.data(), packed.data(), c.samples.size(), 1, 1);
        ExpectOutput(packed, c.packed);
        EXPECT_EQ(ModelPack(c.layout, c.samples), c.packed);
        Bytes unpacked = Guarded(words.size());
        c.layout.unpack(c.packed.data(), unpacked.data(), c.samples.size(), 1, 1);
        ExpectOutput(unpacked, words);
    }
    // Bits above the sample width do not count.
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        // Words of 0xFFFF must pack like the largest sample, 1023 or 4095; an unmasked high bit
        // would spill into a neighbouring sample or past the group.
        const Bytes ones(2 * layout.group, 0xFF);
        const Bytes expected = ModelPack(layout, std::vector<unsigned>(layout.group, (1u << layout.bits) - 1));
        Bytes packed = Guarded(expected.size());
        layout.pack(ones.data(), packed.data(), layout.group, 1, 1);
        ExpectOutput(packed, expected);
    }
}

TEST(Packing, RandomSamplesComeBackForEveryLengthUpToNine)
{
    std::mt19937 random(18);
    for (const Layout& layout : kLayouts) {
        for (size_t n = 0; n <= 9; ++n) {
            SCOPED_TRACE(layout.name + ", " + std::to_string(n) + " samples");
            // The exported operations work in whole groups.
            const size_t whole = (n + layout.group - 1) / layout.group * layout.group;
            // Five 10p samples are rounded up to 8, so the source needs real values for all 8: the
            // functions read and write the full last group even though they are told 5.
            const std::vector<unsigned> values = RandomValues(whole, layout.bits, random);
            const Bytes words = Words(values, layout.bits, 0, &random);
            const Bytes packedBytes = ModelPack(layout, values);
            // Ties the table's group and groupBytes to the model: 8 samples of 10p are 2 groups of
            // 5 bytes, and the model must also give 10.
            ASSERT_EQ(packedBytes.size(), whole / layout.group * layout.groupBytes);

            Bytes packed = Guarded(packedBytes.size());
            layout.pack(words.data(), packed.data(), n, 1, 1);
            ExpectOutput(packed, packedBytes);

            Bytes unpacked = Guarded(2 * whole);
            layout.unpack(packed.data(), unpacked.data(), n, 1, 1);
            ExpectOutput(unpacked, Words(values, layout.bits, 0));

            // Packing what was unpacked gives the packed bytes back.
            Bytes repacked = Guarded(packedBytes.size());
            // The count moves to the second argument here, which must make no difference.
            layout.pack(unpacked.data(), repacked.data(), 1, n, 1);
            ExpectOutput(repacked, packedBytes);
        }
    }
}

TEST(Packing, SampleCountIsTheProductOfTheThreeCounts)
{
    std::mt19937 random(3);
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        // 5 x 2 x 2 = 20 samples, a multiple of both group sizes, so no rounding hides a wrong
        // product.
        const std::vector<unsigned> values = RandomValues(5 * 2 * 2, layout.bits, random);
        const Bytes words = Words(values, layout.bits, 0);
        Bytes packed = Guarded(ModelPack(layout, values).size());
        layout.pack(words.data(), packed.data(), 5, 2, 2);
        ExpectOutput(packed, ModelPack(layout, values));
        // A zero count, or a product too large for any buffer, touches nothing.
        for (auto [width, height, samples] :
             {std::tuple<size_t, size_t, size_t>{0, 2, 2}, {5, 0, 2}, {5, 2, 0}, {SIZE_MAX, 2, 1}, {SIZE_MAX, 1, 1}}) {
            // A buffer of guard bytes alone, so a single written byte fails. SIZE_MAX x 2 wraps
            // around; SIZE_MAX x 1 x 1 does not, but the byte length of that many words would.
            Bytes untouched = Guarded(0);
            layout.pack(words.data(), untouched.data(), width, height, samples);
            layout.unpack(packed.data(), untouched.data(), width, height, samples);
            ExpectOutput(untouched, {});
        }
    }
}

// The kernels behind the exported operations, as the conversion engine uses
// them: exact sample counts (a partial last group cut short), top-aligned
// words and 8-bit samples.
TEST(PackedSamples, KernelsFollowTheLayoutsForEveryCountAndSampleForm)
{
    std::mt19937 random(14);
    for (const Layout& layout : kLayouts) {
        // Runs over full and partial groups, from nothing up to 1001 samples, which leaves one
        // sample over in each layout.
        for (size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 19, 30, 1001}) {
            SCOPED_TRACE(layout.name + ", " + std::to_string(n) + " samples");
            const std::vector<unsigned> values = RandomValues(n, layout.bits, random);
            const Bytes packedBytes = ModelPack(layout, values);
            ASSERT_EQ(Quarn::PackedSamples::PackedBytes(layout.layout, n), packedBytes.size());
            // Top-aligned words hold the sample in their high bits: a 10-bit 0x3FF is shifted by 6
            // to 0xFFC0, a 12-bit sample by 4.
            const unsigned top = 16 - layout.bits;

            for (auto [alignment, shift] : {std::pair{SampleAlignment::Low, 0u}, {SampleAlignment::Top, top}}) {
                SCOPED_TRACE(shift == 0 ? "low-aligned words" : "top-aligned words");
                const Bytes words = Words(values, layout.bits, shift, &random);
                Bytes packed = Guarded(packedBytes.size());
                Quarn::PackedSamples::Pack16(layout.layout, alignment, words.data(), packed.data(), n);
                ExpectOutput(packed, packedBytes);
                Bytes unpacked = Guarded(2 * n);
                Quarn::PackedSamples::Unpack16(layout.layout, alignment, packedBytes.data(), unpacked.data(), n);
                // The expected words carry no noise, so unpacking must clear the unused bits.
                ExpectOutput(unpacked, Words(values, layout.bits, shift));
            }

            // The 8-bit forms keep only the top of a sample. At 10 bits, 0x2AB unpacks to 0xAA,
            // and packing 0xAA stores 0x2A8 with zero low bits, so the round trip is compared with
            // the widened values and not the originals.
            Bytes narrow = Guarded(n);
            Quarn::PackedSamples::Unpack8(layout.layout, packedBytes.data(), narrow.data(), n);
            Bytes topBytes;
            std::vector<unsigned> widened;
            for (unsigned value : values) {
                topBytes.push_back(static_cast<uint8_t>(value >> (layout.bits - 8)));
                widened.push_back(topBytes.back() << (layout.bits - 8));
            }
            ExpectOutput(narrow, topBytes);
            Bytes packed = Guarded(packedBytes.size());
            Quarn::PackedSamples::Pack8(layout.layout, topBytes.data(), packed.data(), n);
            ExpectOutput(packed, ModelPack(layout, widened));
        }
    }
}

TEST(PackedSamples, PackedLengthsCoverThePartialLastGroup)
{
    // The two lengths differ on purpose: bytes is exact for the samples given, while
    // wholeGroupSamples rounds the count up to full groups. Five 10p samples are 50 bits, so 7
    // bytes, but 8 samples.
    struct Case {
        PackedLayout layout;
        size_t samples;
        size_t bytes;
        size_t wholeGroupSamples;
    };
    // The last row has so many samples that multiplying the count by 12 bits would overflow,
    // though the byte length itself fits in size_t. An implementation has to divide into groups
    // first.
    const Case cases[] = {
        {PackedLayout::Bits10p, 0, 0, 0},  {PackedLayout::Bits10p, 1, 2, 4},   {PackedLayout::Bits10p, 3, 4, 4},
        {PackedLayout::Bits10p, 5, 7, 8},  {PackedLayout::Bits10p, 6, 8, 8},   {PackedLayout::Bits12p, 1, 2, 2},
        {PackedLayout::Bits12p, 5, 8, 6},  {PackedLayout::Bits10Packed, 3, 5, 4},
        {PackedLayout::Bits10Packed, 8, 12, 8},
        {PackedLayout::Bits12Packed, 7, 11, 8},
        {PackedLayout::Bits12Packed, SIZE_MAX / 2, SIZE_MAX / 16 * 12 + 11, SIZE_MAX / 2 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " samples");
        EXPECT_EQ(Quarn::PackedSamples::PackedBytes(c.layout, c.samples), c.bytes);
        EXPECT_EQ(Quarn::PackedSamples::WholeGroupSamples(c.layout, c.samples), c.wholeGroupSamples);
    }
}

} // namespace
