#pragma once
// A small PNG encoder over zlib for the examples: 8-bit grey or RGB pixels,
// no interlacing, every row stored with PNG's "none" filter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace examples {

enum class PngColour : uint8_t {
    Grey = 0, // one byte per pixel
    Rgb = 2,  // three bytes per pixel, red first
};

// Pixels of one image: `height` rows of `width` pixels, each row starting
// `stride` bytes after the one before.
struct PngPixels {
    const uint8_t* data = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t stride = 0;
    PngColour colour = PngColour::Rgb;
};

// The bytes of a PNG file holding the pixels. Throws std::invalid_argument
// for an empty or oversized image, a null pointer or a stride shorter than a row.
std::vector<uint8_t> EncodePng(const PngPixels& pixels);

// Encodes the pixels and writes them to the file, replacing it. Throws
// std::runtime_error naming the file when it cannot be written.
void WritePng(const std::string& path, const PngPixels& pixels);

} // namespace examples
