// The packed sample layouts: group codecs, the kernels over them and the
// exported Packing and Unpacking.
#include "sdk/imaging/ImageFactoryPacking.h"

#include <cstring>

#include "Quarn/Packing.h"

namespace Quarn::PackedSamples {

namespace {

constexpr unsigned Mask(unsigned bits)
{
    return (1u << bits) - 1;
}

// 10p and 12p: the group is one little-endian number in which sample k takes
// bits Bits × k to Bits × k + Bits - 1.
template <unsigned Bits, unsigned Samples>
struct BitStreamGroup {
    static constexpr unsigned kBits = Bits;
    static constexpr unsigned kSamples = Samples;
    static constexpr unsigned kBytes = Bits * Samples / 8;

    static void Decode(const uint8_t* in, unsigned* values)
    {
        uint64_t group = 0;
        for (unsigned k = 0; k < kBytes; ++k)
            group |= uint64_t{in[k]} << (8 * k);
        for (unsigned k = 0; k < kSamples; ++k)
            values[k] = static_cast<unsigned>(group >> (Bits * k)) & Mask(Bits);
    }

    static void Encode(const unsigned* values, uint8_t* out)
    {
        uint64_t group = 0;
        for (unsigned k = 0; k < kSamples; ++k)
            group |= uint64_t{values[k]} << (Bits * k);
        for (unsigned k = 0; k < kBytes; ++k)
            out[k] = static_cast<uint8_t>(group >> (8 * k));
    }
};

// 10Packed and 12Packed: each sample's top 8 bits in an outer byte, the low
// bits of the first sample from bit 0 and of the second from bit 4 of the
// middle byte.
template <unsigned Bits>
struct SplitGroup {
    static constexpr unsigned kBits = Bits;
    static constexpr unsigned kSamples = 2;
    static constexpr unsigned kBytes = 3;
    static constexpr unsigned kLowBits = Bits - 8;

    static void Decode(const uint8_t* in, unsigned* values)
    {
        values[0] = unsigned{in[0]} << kLowBits | (in[1] & Mask(kLowBits));
        values[1] = unsigned{in[2]} << kLowBits | ((in[1] >> 4) & Mask(kLowBits));
    }

    static void Encode(const unsigned* values, uint8_t* out)
    {
        out[0] = static_cast<uint8_t>(values[0] >> kLowBits);
        out[1] = static_cast<uint8_t>((values[0] & Mask(kLowBits)) | (values[1] & Mask(kLowBits)) << 4);
        out[2] = static_cast<uint8_t>(values[1] >> kLowBits);
    }
};

// Unpacked 16-bit words; Shift 0 keeps the value in the low bits, 16 - Bits
// puts it at the top.
template <unsigned Bits, unsigned Shift>
struct Words {
    static constexpr unsigned kBytes = 2;

    static unsigned Get(const uint8_t* in)
    {
        return ((in[0] | unsigned{in[1]} << 8) >> Shift) & Mask(Bits);
    }

    static void Put(unsigned value, uint8_t* out)
    {
        const unsigned word = value << Shift;
        out[0] = static_cast<uint8_t>(word);
        out[1] = static_cast<uint8_t>(word >> 8);
    }
};

// Unpacked bytes holding a sample's top 8 bits.
template <unsigned Bits>
struct Bytes {
    static constexpr unsigned kBytes = 1;

    static unsigned Get(const uint8_t* in)
    {
        return unsigned{in[0]} << (Bits - 8);
    }

    static void Put(unsigned value, uint8_t* out)
    {
        out[0] = static_cast<uint8_t>(value >> (Bits - 8));
    }
};

// Bytes that the first samples of a group take: ceil(samples × group bytes /
// group samples), so 10Packed counts 12 bits a sample like 12p and 12Packed.
template <class Group>
constexpr size_t CutGroupBytes(size_t samples)
{
    return (samples * Group::kBytes + Group::kSamples - 1) / Group::kSamples;
}

template <class Group, class Sample>
void Unpack(const uint8_t* src, uint8_t* dst, size_t samples)
{
    unsigned values[Group::kSamples];
    for (size_t group = samples / Group::kSamples; group != 0; --group) {
        Group::Decode(src, values);
        for (unsigned k = 0; k < Group::kSamples; ++k)
            Sample::Put(values[k], dst + k * Sample::kBytes);
        src += Group::kBytes;
        dst += Group::kSamples * Sample::kBytes;
    }
    if (const size_t rest = samples % Group::kSamples; rest != 0) {
        uint8_t group[Group::kBytes] = {};
        std::memcpy(group, src, CutGroupBytes<Group>(rest));
        Group::Decode(group, values);
        for (unsigned k = 0; k < rest; ++k)
            Sample::Put(values[k], dst + k * Sample::kBytes);
    }
}

template <class Group, class Sample>
void Pack(const uint8_t* src, uint8_t* dst, size_t samples)
{
    unsigned values[Group::kSamples];
    for (size_t group = samples / Group::kSamples; group != 0; --group) {
        for (unsigned k = 0; k < Group::kSamples; ++k)
            values[k] = Sample::Get(src + k * Sample::kBytes);
        Group::Encode(values, dst);
        src += Group::kSamples * Sample::kBytes;
        dst += Group::kBytes;
    }
    if (const size_t rest = samples % Group::kSamples; rest != 0) {
        for (unsigned k = 0; k < Group::kSamples; ++k)
            values[k] = k < rest ? Sample::Get(src + k * Sample::kBytes) : 0;
        uint8_t group[Group::kBytes];
        Group::Encode(values, group);
        std::memcpy(dst, group, CutGroupBytes<Group>(rest));
    }
}

using Kernel = void (*)(const uint8_t* src, uint8_t* dst, size_t samples);

struct LayoutKernels {
    unsigned groupSamples;
    unsigned groupBytes;
    Kernel unpackLow;
    Kernel unpackTop;
    Kernel unpack8;
    Kernel packLow;
    Kernel packTop;
    Kernel pack8;
};

template <class Group>
constexpr LayoutKernels KernelsOf()
{
    constexpr unsigned bits = Group::kBits;
    using Low = Words<bits, 0>;
    using Top = Words<bits, 16 - bits>;
    return {Group::kSamples,
            Group::kBytes,
            Unpack<Group, Low>,
            Unpack<Group, Top>,
            Unpack<Group, Bytes<bits>>,
            Pack<Group, Low>,
            Pack<Group, Top>,
            Pack<Group, Bytes<bits>>};
}

// Indexed by PackedLayout.
constexpr LayoutKernels kLayouts[] = {
    KernelsOf<BitStreamGroup<10, 4>>(),
    KernelsOf<SplitGroup<10>>(),
    KernelsOf<BitStreamGroup<12, 2>>(),
    KernelsOf<SplitGroup<12>>(),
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
    const LayoutKernels& kernels = KernelsFor(layout);
    const size_t rest = samples % kernels.groupSamples;
    return samples / kernels.groupSamples * kernels.groupBytes +
           (rest * kernels.groupBytes + kernels.groupSamples - 1) / kernels.groupSamples;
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
