#include "sdk/imaging/SelectBitsAndScaleImpl.h"

#include <cmath>
#include <string>
#include <vector>

#include "Quarn/QLogger.h"
#include "sdk/imaging/ImageFactoryInternal.h"
#include "sdk/imaging/ImageSamples.h"
#include "sdk/imaging/PFNCCustom.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "SelectBitsAndScaleImpl";

struct ScaleKind {
    const char* name;
    SampleStorage storage;
    uint8_t halfSamplesPerPixel;
};

// s × factor as a byte: 255 above 255, otherwise truncated toward zero; a
// product that is not a number (a zero sample times an infinite factor) gives 0.
uint8_t Scaled(uint32_t sample, double factor)
{
    const double value = sample * factor;
    if (value > 255.0)
        return 255;
    return value >= 0.0 ? static_cast<uint8_t>(value) : 0;
}

// Values a sample read of the storage can take: whole 16-bit words for the
// unpacked 10- and 12-bit layouts, which are scaled unmasked.
uint32_t ValueRange(SampleStorage storage)
{
    switch (storage) {
    case SampleStorage::Word10:
    case SampleStorage::Word12:
        return 1u << 16;
    default:
        return 1u << SampleDepth(storage);
    }
}

void Scale(SampleStorage storage, const uint8_t* in, uint8_t* out, size_t count, double factor)
{
    const uint32_t range = ValueRange(storage);
    // A table of every value's byte pays off once the image has more samples
    // than values; 24-bit samples are always scaled one by one.
    std::vector<uint8_t> table;
    if (count > range && range <= (1u << 16)) {
        table.resize(range);
        for (uint32_t value = 0; value < range; ++value)
            table[value] = Scaled(value, factor);
    }
    const uint8_t* const lookup = table.data();
    uint8_t* next = out;
    ReadSamples(storage, in, count, [&next, lookup, factor](const uint8_t* samples, size_t n, auto sample) {
        using Sample = decltype(sample);
        // Locals, which the byte stores cannot alias, keep the loops tight.
        uint8_t* const to = next;
        const uint8_t* const bytes = lookup;
        const double gain = factor;
        if (bytes == nullptr) {
            for (size_t i = 0; i < n; ++i)
                to[i] = Scaled(Sample::Get(samples + i * Sample::kBytes), gain);
        } else {
            for (size_t i = 0; i < n; ++i)
                to[i] = bytes[Sample::Get(samples + i * Sample::kBytes)];
        }
        next = to + n;
    });
}

IImage* Run(const ScaleKind& kind, IImage* src, double bitOffset, PfncFormat_ target)
{
    if (src == nullptr)
        ThrowError(ExceptionClass::InvalidArgument, "Image is null", kSourceFile, kind.name, __LINE__);
    if (!std::isfinite(bitOffset))
        ThrowError(ExceptionClass::InvalidArgument, "bit offset " + std::to_string(bitOffset) + " is not a finite number",
                   kSourceFile, kind.name, __LINE__);
    const StreamDelivery::Hold held = HoldDelivered(src, kind.name);
    const std::optional<uint64_t> count = SampleCount(src->GetHeight(), src->GetWidth(), kind.halfSamplesPerPixel, 2);
    RequireSourceBytes(src, count ? StoredBytes(kind.storage, *count) : std::nullopt, ExceptionClass::InvalidArgument,
                       kSourceFile, kind.name);
    const double factor = std::pow(2.0, 8.0 - SampleDepth(kind.storage) + bitOffset);
    return NewResultImage(src, target, static_cast<size_t>(*count), [&](uint8_t* out) {
        Scale(kind.storage, src->GetData(), out, static_cast<size_t>(*count), factor);
    });
}

} // namespace

#define QUARN_DEFINE_SCALE_KIND(kind, storage, halves) \
    IImage* SelectBitsAndScaleImpl::SelectBitsAndScale_##kind(IImage* src, size_t, double bitOffset, PfncFormat_ target) \
    { \
        static constexpr ScaleKind kKind{"SelectBitsAndScale_" #kind, SampleStorage::storage, halves}; \
        return Run(kKind, src, bitOffset, target); \
    }
QUARN_SCALE_KINDS(QUARN_DEFINE_SCALE_KIND)
#undef QUARN_DEFINE_SCALE_KIND

IImage* SelectBitsAndScaleImpl::SelectBitsAndScale_NoImpl(IImage* src, size_t, double, PfncFormat_)
{
    const uint64_t code = src != nullptr ? src->GetPixelFormat() : 0;
    const char* name = GetPixelFormatName(static_cast<PfncFormat_>(static_cast<uint32_t>(code)));
    QLogger::Warn((std::string("Bit selection attempted but unavailable on pixel format ") + name).c_str());
    QUARN_THROW_ERROR(InvalidArgument, "Bit selection not available");
}

} // namespace Quarn
