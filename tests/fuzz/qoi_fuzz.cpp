// libFuzzer target: both QOI decoders on arbitrary streams, and the encoders
// on arbitrary pixels. The first input byte picks what runs and with which
// channel count; the rest is the stream or the pixels. Any stream the colour
// decoder takes must decode the same with the reference coder, and every
// encoded image must decode back to itself (a colour one also through the
// reference, which must encode it to the same bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Quarn/Qoi.h"
#include "tests/sdk/imaging/ReferenceQoi.h"

namespace {

// Decoded pictures are kept small so that every run stays quick; the size
// limits themselves are covered by the unit tests.
constexpr uint64_t kMaxFuzzPixels = 1u << 20;

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool SameArrays(const void* ours, const void* reference, size_t bytes)
{
    return (ours == nullptr) == (reference == nullptr) && (ours == nullptr || std::memcmp(ours, reference, bytes) == 0);
}

void DecodeStream(const uint8_t* data, size_t size, int channels)
{
    if (size >= 12) {
        const uint64_t width = uint64_t{data[4]} << 24 | data[5] << 16 | data[6] << 8 | data[7];
        const uint64_t height = uint64_t{data[8]} << 24 | data[9] << 16 | data[10] << 8 | data[11];
        if (width * height > kMaxFuzzPixels)
            return;
    }
    const int length = static_cast<int>(size);
    qoi_desc desc{};
    void* grey = qoi_grey_decode(data, length, &desc, channels);
    std::free(grey);
    void* either = qoi_decode(data, length, &desc, channels);
    std::free(either);
    void* colour = qoi_colour_decode(data, length, &desc, channels);
    if (colour != nullptr) {
        reference_qoi_desc referenceDesc{};
        void* reference = reference_qoi_decode(data, length, &referenceDesc, channels);
        const size_t outChannels = channels == 0 ? desc.channels : static_cast<size_t>(channels);
        Require(reference != nullptr && SameArrays(colour, reference, size_t{desc.width} * desc.height * outChannels));
        std::free(reference);
    }
    std::free(colour);
}

void RoundTrip(const uint8_t* pixels, size_t size, uint8_t channels)
{
    const size_t count = size / channels;
    if (count == 0)
        return;
    const qoi_desc desc{static_cast<uint32_t>(count), 1, channels, 0};
    const size_t bytes = count * channels;
    int length = 0;
    void* stream = qoi_encode(pixels, &desc, &length);
    Require(stream != nullptr && length > 0);
    qoi_desc decodedDesc{};
    void* decoded = qoi_decode(stream, length, &decodedDesc, 0);
    Require(SameArrays(decoded, pixels, bytes) && decodedDesc.channels == channels);
    std::free(decoded);
    if (channels != 1) {
        reference_qoi_desc referenceDesc{};
        void* referenceDecoded = reference_qoi_decode(stream, length, &referenceDesc, 0);
        Require(SameArrays(referenceDecoded, pixels, bytes));
        std::free(referenceDecoded);
        const reference_qoi_desc original{desc.width, desc.height, desc.channels, desc.colorspace};
        int referenceLength = 0;
        void* referenceStream = reference_qoi_encode(pixels, &original, &referenceLength);
        Require(referenceLength == length && SameArrays(referenceStream, stream, static_cast<size_t>(length)));
        std::free(referenceStream);
    }
    std::free(stream);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    constexpr int kChannelArguments[] = {0, 1, 3, 4, 2, -1};
    constexpr uint8_t kPixelChannels[] = {1, 3, 4};
    const uint8_t selector = data[0];
    if (selector & 1)
        DecodeStream(data + 1, size - 1, kChannelArguments[(selector >> 1) % 6]);
    else
        RoundTrip(data + 1, size - 1, kPixelChannels[(selector >> 1) % 3]);
    return 0;
}
