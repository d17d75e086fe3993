#pragma once
// The image socket's datagrams and the receive path that rebuilds an image
// from them, apart from the socket itself so that tests and the fuzzer can
// feed it datagrams directly.
//
// One image is a 12-byte metadata datagram (width, height and data size, 32
// bits each, host byte order, read back as signed values), an 8-byte
// pixel-format datagram and the data in datagrams of at most 1024 bytes.
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "Quarn/IImage.h"

namespace Quarn {

constexpr size_t kMetadataSize = 12;
constexpr size_t kPixelFormatSize = 8;
constexpr size_t kDataDatagramSize = 1024;
// Receive sizes: a longer datagram yields only this many bytes.
constexpr size_t kDataReceiveSize = 8192;
constexpr size_t kMessageReceiveSize = 4096;

struct ImageMetadata {
    int32_t width = 0;
    int32_t height = 0;
    int32_t size = 0;
};

std::array<uint8_t, kMetadataSize> EncodeMetadata(uint32_t width, uint32_t height, uint32_t size);
ImageMetadata DecodeMetadata(const std::array<uint8_t, kMetadataSize>& bytes);
std::array<uint8_t, kPixelFormatSize> EncodePixelFormat(uint64_t pixelFormat);
uint64_t DecodePixelFormat(const std::array<uint8_t, kPixelFormatSize>& bytes);

// True when the metadata and pixel format can describe an image the listener
// takes: no negative value, data of at most Socket::kMaxImageSize bytes, a
// pixel format the library knows and a size that is the image's length. Zero
// values pass: the image factory refuses them with its own message.
bool DescribesImage(const ImageMetadata& metadata, uint64_t pixelFormat);

// IPv4 address and port of a datagram's sender, both in network byte order.
struct DatagramSender {
    uint32_t address = 0;
    uint16_t port = 0;
    bool operator==(const DatagramSender&) const = default;
};

struct ReceiveResult {
    // Bytes received (at most the capacity), or -1 when the receive failed.
    ssize_t length = -1;
    // errno of a failed receive.
    int error = 0;
    // Empty when the receive yielded no datagram (failure or end of data).
    bool hasSender = false;
    DatagramSender sender;
};

// Where the receive path takes its datagrams from.
class DatagramSource {
public:
    virtual ~DatagramSource() = default;
    // Receives one datagram, keeping at most capacity bytes of it.
    virtual ReceiveResult Receive(uint8_t* buffer, size_t capacity) = 0;
    // True once the listener has been closed, so that a failing receive ends the image quietly.
    virtual bool Closed() const = 0;
};

// Receives one image: a new factory image, or null when no complete image
// arrived (with a notice on standard output) or the source was closed.
// Datagrams of one image come from the sender of its metadata; datagrams of
// other senders that arrive meanwhile are dropped. Metadata that does not
// describe an image is refused before anything is allocated for it; when its
// size is within the limit the data that follows it is read and dropped
// first, so that the next receive starts at the next image.
IImage* ReceiveImageFrom(DatagramSource& source);

} // namespace Quarn
