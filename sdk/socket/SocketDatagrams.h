#pragma once
// The image socket's datagrams and the receive path that rebuilds an image
// from them, apart from the socket itself so that tests and the fuzzer can
// feed it datagrams directly.
//
// One image is a 12-byte metadata datagram (width, height and data size, 32
// bits each, host byte order, read back as signed values), an 8-byte
// pixel-format datagram and the data in datagrams of 1024 bytes, the last one
// holding the remainder. The wire has no sequence numbers, so the receive
// tells a lost datagram by a datagram of the wrong length where one of the
// image is due, or by the listener's count of datagrams dropped for want of
// room.
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "Quarn/IImage.h"

namespace Quarn {

constexpr size_t kMetadataSize = 12;
constexpr size_t kPixelFormatSize = 8;
constexpr size_t kDataDatagramSize = 1024;
// Receive size of a message: a longer datagram yields only this many bytes.
constexpr size_t kMessageReceiveSize = 4096;
// How long an image's sender may send nothing while other senders' datagrams
// arrive before its image is given up.
constexpr std::chrono::milliseconds kSenderQuietLimit{100};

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
    // The datagram's whole length, which may exceed the receive's capacity
    // (the bytes beyond it are lost), or -1 when the receive failed.
    ssize_t length = -1;
    // errno of a failed receive.
    int error = 0;
    // Empty when the receive yielded no datagram (failure or end of data).
    bool hasSender = false;
    DatagramSender sender;
    // When the datagram was taken.
    std::chrono::steady_clock::time_point arrival;
    // The listener's count of datagrams dropped for want of room, as it stood
    // when this one was queued: a different count on a later datagram means
    // that datagrams were lost in between.
    uint32_t dropCount = 0;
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

// A 12-byte datagram taken while an image was still due: the next image's metadata.
struct HeldMetadata {
    std::array<uint8_t, kMetadataSize> bytes{};
    ReceiveResult datagram;
};

// What the receive path carries from one image to the next on one listener.
struct ReceiveState {
    // The next image starts with this metadata instead of a new datagram.
    std::optional<HeldMetadata> heldMetadata;
    // Set when an image was given up and the datagrams after it belong to no
    // image that can still be received whole: the next receive passes over
    // them up to the next 12-byte datagram, without a notice.
    bool skipping = false;
};

// Receives one image: a new factory image, or null when no complete image
// arrived (with a notice on standard output) or the source was closed.
//
// Datagrams of one image come from the sender of its metadata and are never
// mixed with another sender's. The image is given up, reported as incomplete
// data, when a datagram of its sender has the wrong length or follows a drop,
// when a 12-byte datagram of any sender arrives where its data is due, or when
// its sender has been quiet for kSenderQuietLimit while other senders'
// datagrams arrive; other senders' datagrams are dropped otherwise. A 12-byte
// datagram that ends an image this way starts the next one.
//
// Metadata that does not describe an image is refused before anything is
// allocated for it; when its size is within the limit the data that follows
// it is read and dropped first, so that the next receive starts at the next
// image.
IImage* ReceiveImageFrom(DatagramSource& source, ReceiveState& state);

} // namespace Quarn
