#pragma once
// Reads PNG files with libpng, so that the examples' own encoder is checked
// by a decoder it shares nothing with.
#include <png.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace examples_test {

struct DecodedPng {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;    // 1 grey, 3 RGB
    uint32_t storedFormat = 0; // libpng's format of the file: PNG_FORMAT_GRAY, PNG_FORMAT_RGB ...
    std::vector<uint8_t> pixels; // rows without padding
};

// The image, or nothing with the reason in *error when libpng refuses it.
inline std::optional<DecodedPng> DecodePng(const std::vector<uint8_t>& bytes, std::string* error)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        *error = image.message;
        return std::nullopt;
    }
    DecodedPng decoded;
    decoded.width = image.width;
    decoded.height = image.height;
    // Kept as stored: grey stays grey and colour stays colour, 8 bits each.
    decoded.storedFormat = image.format;
    decoded.channels = PNG_IMAGE_SAMPLE_CHANNELS(image.format);
    image.format = decoded.channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    decoded.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
        *error = image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    return decoded;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace examples_test
