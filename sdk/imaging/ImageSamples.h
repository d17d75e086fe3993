#pragma once
// How the samples of a pixel format lie in memory, and the walks over them
// that the per-sample image operations share (bit selection, select bits and
// scale, lookup tables, channel deinterleaving).
//
// A walk hands its body runs of samples in a plain layout (bytes, 16-bit
// little-endian words or 3-byte little-endian samples) together with a
// sample type that reads and writes that layout. Packed layouts are unpacked
// block by block into 16-bit words (value in the low bits) by the packing
// kernels and, for a mapping walk, packed again behind the body.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "Quarn/IImage.h"
#include "sdk/imaging/ImageFactoryPacking.h"
#include "sdk/runtime/GenTLError.h"

namespace Quarn {

static_assert(std::endian::native == std::endian::little, "samples are read and written as little-endian words");

enum class SampleStorage : uint8_t {
    Byte,           // one byte
    Word10,         // 16-bit word, value in bits 0-9
    Word12,         // 16-bit word, value in bits 0-11
    Word16,         // 16-bit word
    Triple24,       // three bytes
    Packed10p,      // 4 samples in 5 bytes
    Packed10Packed, // 2 samples in 3 bytes
    Packed12p,      // 2 samples in 3 bytes
    Packed12Packed, // 2 samples in 3 bytes
};

// Significant bits of a sample.
constexpr unsigned SampleDepth(SampleStorage storage)
{
    constexpr unsigned kDepths[] = {8, 10, 12, 16, 24, 10, 10, 12, 12};
    return kDepths[static_cast<size_t>(storage)];
}

constexpr bool IsPacked(SampleStorage storage)
{
    return storage >= SampleStorage::Packed10p;
}

// Bits one sample takes in the stored data (10Packed keeps 12 bits a sample).
constexpr unsigned StoredBits(SampleStorage storage)
{
    constexpr unsigned kBits[] = {8, 16, 16, 16, 24, 10, 12, 12, 12};
    return kBits[static_cast<size_t>(storage)];
}

inline PackedSamples::PackedLayout PackedLayoutOf(SampleStorage storage)
{
    return static_cast<PackedSamples::PackedLayout>(static_cast<size_t>(storage) -
                                                    static_cast<size_t>(SampleStorage::Packed10p));
}

// Bytes that n samples take: a packed layout's last partial group counts
// only the bytes its samples' bits reach. Nothing when it does not fit.
inline std::optional<uint64_t> StoredBytes(SampleStorage storage, uint64_t samples)
{
    if (samples > UINT64_MAX / 24)
        return std::nullopt;
    if (IsPacked(storage))
        return PackedSamples::PackedBytes(PackedLayoutOf(storage), samples);
    return samples * (StoredBits(storage) / 8);
}

// width × height × numerator / denominator, or nothing when it does not fit.
inline std::optional<uint64_t> SampleCount(uint64_t width, uint64_t height, uint64_t numerator,
                                           uint64_t denominator = 1)
{
    uint64_t product = 0;
    if (__builtin_mul_overflow(width, height, &product) || __builtin_mul_overflow(product, numerator, &product))
        return std::nullopt;
    return product / denominator;
}

// Throws unless the source holds `needed` bytes of data (nothing: the size
// overflowed), before an operation reads them. The message names the sizes
// and the format unless `text` replaces it.
void RequireSourceBytes(IImage* src, std::optional<uint64_t> needed, ExceptionClass exceptionClass, const char* file,
                        const char* function, const char* text = nullptr);

namespace samples {

struct Bytes {
    static constexpr size_t kBytes = 1;
    static uint32_t Get(const uint8_t* p) { return *p; }
    static void Put(uint8_t* p, uint32_t value) { *p = static_cast<uint8_t>(value); }
};

struct Words {
    static constexpr size_t kBytes = 2;
    static uint32_t Get(const uint8_t* p)
    {
        uint16_t word;
        std::memcpy(&word, p, 2);
        return word;
    }
    static void Put(uint8_t* p, uint32_t value)
    {
        const uint16_t word = static_cast<uint16_t>(value);
        std::memcpy(p, &word, 2);
    }
};

struct Triples {
    static constexpr size_t kBytes = 3;
    static uint32_t Get(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16; }
    static void Put(uint8_t* p, uint32_t value)
    {
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>(value >> 8);
        p[2] = static_cast<uint8_t>(value >> 16);
    }
};

// Samples of a packed layout go through blocks of this many (whole groups of every layout).
constexpr size_t kBlockSamples = 4096;

} // namespace samples

// Calls body(in, count, sampleType) over consecutive runs of the first n
// samples of src, in storage order; in holds count samples as sampleType
// reads them. Reads exactly StoredBytes(storage, n) bytes of src.
template <class Body>
void ReadSamples(SampleStorage storage, const uint8_t* src, size_t n, Body&& body)
{
    switch (storage) {
    case SampleStorage::Byte:
        return body(src, n, samples::Bytes{});
    case SampleStorage::Triple24:
        return body(src, n, samples::Triples{});
    case SampleStorage::Word10:
    case SampleStorage::Word12:
    case SampleStorage::Word16:
        return body(src, n, samples::Words{});
    default:
        break;
    }
    const PackedSamples::PackedLayout layout = PackedLayoutOf(storage);
    uint8_t words[2 * samples::kBlockSamples];
    for (size_t done = 0; done < n; done += samples::kBlockSamples) {
        const size_t count = std::min(n - done, samples::kBlockSamples);
        PackedSamples::Unpack16(layout, PackedSamples::SampleAlignment::Low, src + PackedSamples::PackedBytes(layout, done),
                                words, count);
        body(static_cast<const uint8_t*>(words), count, samples::Words{});
    }
}

// Calls body(in, out, count, sampleType) over consecutive runs of the first n
// samples, where out receives the run's samples in the same layout; for a
// packed layout they are packed into dst behind the body, bits above the
// sample depth dropped. Reads and writes exactly StoredBytes(storage, n) bytes.
template <class Body>
void MapSamples(SampleStorage storage, const uint8_t* src, uint8_t* dst, size_t n, Body&& body)
{
    switch (storage) {
    case SampleStorage::Byte:
        return body(src, dst, n, samples::Bytes{});
    case SampleStorage::Triple24:
        return body(src, dst, n, samples::Triples{});
    case SampleStorage::Word10:
    case SampleStorage::Word12:
    case SampleStorage::Word16:
        return body(src, dst, n, samples::Words{});
    default:
        break;
    }
    using PackedSamples::SampleAlignment;
    const PackedSamples::PackedLayout layout = PackedLayoutOf(storage);
    uint8_t in[2 * samples::kBlockSamples];
    uint8_t out[2 * samples::kBlockSamples];
    for (size_t done = 0; done < n; done += samples::kBlockSamples) {
        const size_t count = std::min(n - done, samples::kBlockSamples);
        const size_t offset = PackedSamples::PackedBytes(layout, done);
        PackedSamples::Unpack16(layout, SampleAlignment::Low, src + offset, in, count);
        body(static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), count, samples::Words{});
        PackedSamples::Pack16(layout, SampleAlignment::Low, out, dst + offset, count);
    }
}

} // namespace Quarn
