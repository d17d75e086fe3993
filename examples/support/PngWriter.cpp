/*
 * Builds a PNG file in memory and writes it out in one go. The pixels are checked, copied row by
 * row behind filter bytes, compressed as one zlib stream and then cut into chunks between the
 * header and the end chunk. Encoding finishes before the file is opened, so rejected pixels leave
 * an existing file as it was.
 */
#include "PngWriter.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace examples {
namespace {

constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// PNG allows at most 2^31 - 1 for widths, heights and chunk lengths.
constexpr uint32_t kMaxDimension = 0x7FFFFFFF;
// Compressed data is split into IDAT chunks of this size.
constexpr size_t kDataChunkBytes = 1 << 20;

void AppendBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    // Most significant byte first: 640 is 0x280 and becomes 00 00 02 80.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// Length, type, data and the CRC-32 of type and data.
void AppendChunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data, size_t size)
{
    AppendBigEndian(out, static_cast<uint32_t>(size));
    // The length counts the data alone, while the checksum starts at the type, so its position is
    // kept; an index survives the reallocation that an insert may cause.
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0)
        out.insert(out.end(), data, data + size);
    const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(4 + size));
    AppendBigEndian(out, static_cast<uint32_t>(crc));
}

size_t BytesPerPixel(PngColour colour)
{
    return colour == PngColour::Grey ? 1 : 3;
}

void CheckPixels(const PngPixels& pixels)
{
    if (pixels.data == nullptr)
        throw std::invalid_argument("PNG encoder: no pixel data");
    if (pixels.width == 0 || pixels.height == 0 || pixels.width > kMaxDimension || pixels.height > kMaxDimension)
        throw std::invalid_argument("PNG encoder: the image must be 1 to 2^31 - 1 pixels wide and high");
    // An enum can hold a value cast from a number, and BytesPerPixel would count anything but Grey
    // as three bytes.
    if (pixels.colour != PngColour::Grey && pixels.colour != PngColour::Rgb)
        throw std::invalid_argument("PNG encoder: unknown colour type");
    if (pixels.stride < pixels.width * BytesPerPixel(pixels.colour))
        throw std::invalid_argument("PNG encoder: the row stride is shorter than a row");
}

// Every row behind its filter byte (0, none), as the image data stream wants it.
std::vector<uint8_t> FilteredRows(const PngPixels& pixels)
{
    const size_t rowBytes = pixels.width * BytesPerPixel(pixels.colour);
    std::vector<uint8_t> rows;
    rows.reserve((rowBytes + 1) * pixels.height);
    for (uint32_t y = 0; y < pixels.height; ++y) {
        // Copying rowBytes from the row's start leaves its padding behind. A 640 x 480 RGB image
        // with a stride of 1924 yields (1920 + 1) * 480 = 922080 bytes.
        const uint8_t* row = pixels.data + y * pixels.stride;
        rows.push_back(0);
        rows.insert(rows.end(), row, row + rowBytes);
    }
    return rows;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw)
{
    // Worst-case size on the way in; compress2 replaces it with the real one, to which the buffer
    // is cut below.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> compressed(size);
    if (compress2(compressed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("PNG encoder: zlib could not compress the image");
    compressed.resize(size);
    return compressed;
}

} // namespace

std::vector<uint8_t> EncodePng(const PngPixels& pixels)
{
    CheckPixels(pixels);
    const std::vector<uint8_t> compressed = Deflate(FilteredRows(pixels));

    std::vector<uint8_t> header;
    AppendBigEndian(header, pixels.width);
    AppendBigEndian(header, pixels.height);
    // Bit depth 8, the colour type, deflate compression, adaptive filtering, no interlace.
    header.insert(header.end(), {8, static_cast<uint8_t>(pixels.colour), 0, 0, 0});

    std::vector<uint8_t> png(kSignature.begin(), kSignature.end());
    // A chunk adds 12 bytes for length, type and checksum. Signature 8, IHDR 25, IEND 12 and the
    // first IDAT's 12 make 57, within the 64, and further IDAT chunks are counted separately.
    png.reserve(compressed.size() + 64 + 12 * (compressed.size() / kDataChunkBytes));
    AppendChunk(png, "IHDR", header.data(), header.size());
    // 2500000 compressed bytes become chunks of 1048576, 1048576 and 402848.
    for (size_t at = 0; at < compressed.size(); at += kDataChunkBytes)
        AppendChunk(png, "IDAT", compressed.data() + at, std::min(kDataChunkBytes, compressed.size() - at));
    AppendChunk(png, "IEND", nullptr, 0);
    return png;
}

void WritePng(const std::string& path, const PngPixels& pixels)
{
    const std::vector<uint8_t> png = EncodePng(pixels);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file)
        file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Closing flushes what is still buffered, so the test must come after it to notice a failed
    // write.
    file.close();
    if (!file)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

} // namespace examples
