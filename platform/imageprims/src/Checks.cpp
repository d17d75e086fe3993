/*
 * Turns status codes into text and holds the argument check that the demosaics run before they
 * allocate or touch pixels.
 */
#include "Checks.h"

#include <array>
#include <cstdint>

namespace imgprim {

namespace {

struct StatusName {
    Status status;
    const char* text;
};

constexpr std::array kStatusNames{
    StatusName{Status::Ok, "ok"},
    StatusName{Status::NullPointer, "null pointer"},
    StatusName{Status::BadSize, "image size below the minimum"},
    StatusName{Status::BadStep, "row step too small or misaligned"},
    StatusName{Status::Misaligned, "16-bit image not 2-byte aligned"},
    StatusName{Status::BadChannelOrder, "channel order outside the source channels"},
    StatusName{Status::BadPattern, "unknown Bayer grid"},
    StatusName{Status::OutOfMemory, "out of memory"},
};

} // namespace

const char* StatusText(Status status)
{
    for (const auto& entry : kStatusNames) {
        if (entry.status == status) {
            return entry.text;
        }
    }
    // Reached by a value that has no table entry.
    return "unknown status";
}

Status Init()
{
    return Status::Ok;
}

namespace detail {

Status CheckImages(Size size, int minimumSide, std::initializer_list<ImageArg> images)
{
    // Each test covers all images before the next begins, so a null pointer in any image is
    // reported ahead of a bad size or step.
    for (const auto& image : images) {
        if (image.data == nullptr) {
            return Status::NullPointer;
        }
    }
    if (size.width < minimumSide || size.height < minimumSide) {
        return Status::BadSize;
    }
    for (const auto& image : images) {
        // Widened before multiplying so the product is not formed in int; five 3-channel 16-bit
        // pixels need 30 bytes.
        const int64_t rowBytes =
            static_cast<int64_t>(size.width) * image.channels * image.sampleBytes;
        // A step that is a multiple of the sample size keeps every row aligned once the first is,
        // which the last loop tests.
        if (image.step < rowBytes || image.step % image.sampleBytes != 0) {
            return Status::BadStep;
        }
    }
    for (const auto& image : images) {
        if (reinterpret_cast<std::uintptr_t>(image.data) % image.sampleBytes != 0) {
            return Status::Misaligned;
        }
    }
    return Status::Ok;
}

} // namespace detail
} // namespace imgprim
