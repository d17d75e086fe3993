#include "sdk/socket/SocketDatagrams.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Quarn/ImageFactory.h"
#include "Quarn/Socket.h"
#include "sdk/imaging/ImageSize.h"
#include "sdk/imaging/PixelFormatTable.h"
#include "sdk/runtime/GenTLError.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "Socket";
constexpr char kFunction[] = "ReceiveImage";
// Room reserved for the data up front; more grows with the data that arrives,
// so that metadata alone never makes the listener allocate much.
constexpr size_t kInitialReserve = size_t{1} << 20;

template <class Value>
void Put(uint8_t* at, Value value)
{
    std::memcpy(at, &value, sizeof value);
}

template <class Value>
Value Get(const uint8_t* at)
{
    Value value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

[[noreturn]] void Fail(ExceptionClass exceptionClass, const std::string& text, unsigned line)
{
    ThrowError(exceptionClass, text, kSourceFile, kFunction, line);
}

std::string ErrorText(int error)
{
    return std::strerror(error);
}

void Notice(const std::string& text)
{
    std::cout << text << std::endl;
}

std::string Describe(const ImageMetadata& metadata, uint64_t pixelFormat)
{
    char format[24];
    std::snprintf(format, sizeof format, "0x%llx", static_cast<unsigned long long>(pixelFormat));
    return "width " + std::to_string(metadata.width) + ", height " + std::to_string(metadata.height) + ", size " +
           std::to_string(metadata.size) + ", pixel format " + format;
}

// The image data being received: kept when the metadata describes an image,
// otherwise only counted.
class ImageData {
public:
    ImageData(bool keep, size_t size) : m_keep(keep), m_size(size)
    {
        if (m_keep)
            Reserve(std::min(size, kInitialReserve));
    }

    void Append(const uint8_t* bytes, size_t count)
    {
        if (!m_keep)
            return;
        Reserve(m_bytes.size() + count);
        m_bytes.insert(m_bytes.end(), bytes, bytes + count);
    }

    // Never null, so that the image factory judges an empty image by its size.
    const uint8_t* Bytes() const
    {
        static constexpr uint8_t kNoData = 0;
        return m_bytes.empty() ? &kNoData : m_bytes.data();
    }

private:
    // Grows geometrically up to the image's size, and reports a shortage as the listener's own failure.
    void Reserve(size_t size)
    {
        if (size <= m_bytes.capacity())
            return;
        try {
            m_bytes.reserve(std::min(std::max(size, 2 * m_bytes.capacity()), m_size));
        } catch (const std::bad_alloc&) {
            Fail(ExceptionClass::Runtime, "Failed to allocate memory for image data.", __LINE__);
        }
    }

    bool m_keep;
    size_t m_size;
    std::vector<uint8_t> m_bytes;
};

void NoticeIncompleteData(int32_t expected, size_t received)
{
    Notice("Incomplete image data received: expected " + std::to_string(expected) + " bytes, got " +
           std::to_string(received));
}

// The metadata that starts the next image: the one held from the last image,
// or the next datagram when it is 12 bytes long. Any other datagram ends the
// receive with a notice and starts skipping; while skipping, datagrams up to
// the next 12-byte one are passed over.
std::optional<HeldMetadata> NextMetadata(DatagramSource& source, ReceiveState& state)
{
    if (state.heldMetadata)
        return std::exchange(state.heldMetadata, std::nullopt);
    HeldMetadata metadata;
    for (;;) {
        const ReceiveResult datagram = source.Receive(metadata.bytes.data(), metadata.bytes.size());
        if (datagram.length < 0) {
            if (source.Closed())
                return std::nullopt;
            Fail(ExceptionClass::Runtime, "Error receiving from client: " + ErrorText(datagram.error), __LINE__);
        }
        if (static_cast<size_t>(datagram.length) == kMetadataSize) {
            state.skipping = false;
            metadata.datagram = datagram;
            return metadata;
        }
        if (!state.skipping) {
            Notice("Incomplete metadata received: expected " + std::to_string(kMetadataSize) + " bytes, got " +
                   std::to_string(datagram.length));
            state.skipping = true;
            return std::nullopt;
        }
        // A listener shut down while skipping yields empty results without a sender.
        if (!datagram.hasSender)
            return std::nullopt;
    }
}

// One image after its metadata: the pixel format and the data, from the
// metadata's sender alone.
class ImageReceive {
public:
    ImageReceive(DatagramSource& source, ReceiveState& state, const HeldMetadata& metadata)
        : m_source(source),
          m_state(state),
          m_metadata(DecodeMetadata(metadata.bytes)),
          m_sender(metadata.datagram.sender),
          m_dropCount(metadata.datagram.dropCount),
          m_lastArrival(metadata.datagram.arrival)
    {
    }

    IImage* Receive();

private:
    std::optional<ReceiveResult> NextOfSender();
    bool Whole(const ReceiveResult& datagram, size_t length) const;
    void GiveUpAt(const ReceiveResult& datagram);
    void Hold(const ReceiveResult& datagram);
    std::optional<uint64_t> ReceivePixelFormat();
    bool ReceiveData(size_t size, ImageData& data);

    DatagramSource& m_source;
    ReceiveState& m_state;
    const ImageMetadata m_metadata;
    const DatagramSender m_sender;
    const uint32_t m_dropCount;
    std::chrono::steady_clock::time_point m_lastArrival;
    std::array<uint8_t, kDataDatagramSize> m_bytes{};
};

IImage* ImageReceive::Receive()
{
    const std::optional<uint64_t> pixelFormat = ReceivePixelFormat();
    if (!pixelFormat)
        return nullptr;
    // A size out of range cannot be trusted to tell where the image ends either.
    if (m_metadata.size < 0 || m_metadata.size > Socket::kMaxImageSize)
        Fail(ExceptionClass::Runtime,
             "Image data size received is out of range (0 to " + std::to_string(Socket::kMaxImageSize) +
                 " bytes): " + Describe(m_metadata, *pixelFormat),
             __LINE__);
    const size_t size = static_cast<size_t>(m_metadata.size);
    const bool describesImage = DescribesImage(m_metadata, *pixelFormat);
    ImageData data(describesImage, size);
    if (!ReceiveData(size, data))
        return nullptr;
    if (!describesImage)
        Fail(ExceptionClass::InvalidArgument,
             "Image metadata received does not describe an image: " + Describe(m_metadata, *pixelFormat), __LINE__);
    return ImageFactory::Create(data.Bytes(), size, static_cast<size_t>(m_metadata.width),
                                static_cast<size_t>(m_metadata.height), *pixelFormat);
}

// The next datagram of the image's sender, its first bytes in m_bytes, or a
// failed receive. Other senders' datagrams are dropped, unless one starts an
// image (it is held) or the image's sender has been quiet too long: then the
// image is given up and the result is empty.
std::optional<ReceiveResult> ImageReceive::NextOfSender()
{
    for (;;) {
        const ReceiveResult datagram = m_source.Receive(m_bytes.data(), m_bytes.size());
        if (!datagram.hasSender)
            return datagram;
        if (datagram.sender == m_sender) {
            m_lastArrival = datagram.arrival;
            return datagram;
        }
        if (static_cast<size_t>(datagram.length) == kMetadataSize) {
            Hold(datagram);
            return std::nullopt;
        }
        if (datagram.arrival - m_lastArrival > kSenderQuietLimit) {
            m_state.skipping = true;
            return std::nullopt;
        }
    }
}

// True when the datagram is the one due: of that length, with no drop since the metadata.
bool ImageReceive::Whole(const ReceiveResult& datagram, size_t length) const
{
    return static_cast<size_t>(datagram.length) == length && datagram.dropCount == m_dropCount;
}

// Ends the image at a datagram of its sender that is not the one due: a
// 12-byte one starts the next image, after any other the next receive skips.
void ImageReceive::GiveUpAt(const ReceiveResult& datagram)
{
    if (static_cast<size_t>(datagram.length) == kMetadataSize)
        Hold(datagram);
    else
        m_state.skipping = true;
}

void ImageReceive::Hold(const ReceiveResult& datagram)
{
    HeldMetadata held;
    std::memcpy(held.bytes.data(), m_bytes.data(), held.bytes.size());
    held.datagram = datagram;
    m_state.heldMetadata = held;
    m_state.skipping = false;
}

// The pixel format, or nothing when the image ended before it; a failed or
// empty receive ends it without a notice.
std::optional<uint64_t> ImageReceive::ReceivePixelFormat()
{
    const std::optional<ReceiveResult> datagram = NextOfSender();
    if (!datagram) {
        NoticeIncompleteData(m_metadata.size, 0);
        return std::nullopt;
    }
    if (datagram->length <= 0) {
        if (datagram->length == 0)
            m_state.skipping = true;
        return std::nullopt;
    }
    if (static_cast<size_t>(datagram->length) != kPixelFormatSize) {
        Notice("Incomplete pixel format received: expected " + std::to_string(kPixelFormatSize) + " bytes, got " +
               std::to_string(datagram->length));
        GiveUpAt(*datagram);
        return std::nullopt;
    }
    if (!Whole(*datagram, kPixelFormatSize)) {
        NoticeIncompleteData(m_metadata.size, 0);
        GiveUpAt(*datagram);
        return std::nullopt;
    }
    std::array<uint8_t, kPixelFormatSize> bytes;
    std::memcpy(bytes.data(), m_bytes.data(), bytes.size());
    return DecodePixelFormat(bytes);
}

// Reads size bytes of data datagrams into data; false (after a notice) when
// the data ended early or a datagram was lost.
bool ImageReceive::ReceiveData(size_t size, ImageData& data)
{
    size_t received = 0;
    while (received < size) {
        const std::optional<ReceiveResult> datagram = NextOfSender();
        if (!datagram)
            break;
        if (datagram->length < 0) {
            if (m_source.Closed())
                break;
            Fail(ExceptionClass::Runtime, "Receive failed: " + ErrorText(datagram->error), __LINE__);
        }
        if (datagram->length == 0) {
            Notice("Connection closed by client");
            m_state.skipping = true;
            break;
        }
        const size_t due = std::min(kDataDatagramSize, size - received);
        if (!Whole(*datagram, due)) {
            GiveUpAt(*datagram);
            break;
        }
        data.Append(m_bytes.data(), due);
        received += due;
    }
    if (received == size)
        return true;
    NoticeIncompleteData(m_metadata.size, received);
    return false;
}

} // namespace

std::array<uint8_t, kMetadataSize> EncodeMetadata(uint32_t width, uint32_t height, uint32_t size)
{
    std::array<uint8_t, kMetadataSize> bytes;
    Put(bytes.data(), width);
    Put(bytes.data() + 4, height);
    Put(bytes.data() + 8, size);
    return bytes;
}

ImageMetadata DecodeMetadata(const std::array<uint8_t, kMetadataSize>& bytes)
{
    return {Get<int32_t>(bytes.data()), Get<int32_t>(bytes.data() + 4), Get<int32_t>(bytes.data() + 8)};
}

std::array<uint8_t, kPixelFormatSize> EncodePixelFormat(uint64_t pixelFormat)
{
    std::array<uint8_t, kPixelFormatSize> bytes;
    Put(bytes.data(), pixelFormat);
    return bytes;
}

uint64_t DecodePixelFormat(const std::array<uint8_t, kPixelFormatSize>& bytes)
{
    return Get<uint64_t>(bytes.data());
}

bool DescribesImage(const ImageMetadata& metadata, uint64_t pixelFormat)
{
    if (metadata.width < 0 || metadata.height < 0 || metadata.size < 0 || metadata.size > Socket::kMaxImageSize)
        return false;
    if (FindPixelFormat(pixelFormat) == nullptr)
        return false;
    if (metadata.width == 0 || metadata.height == 0 || metadata.size == 0)
        return true;
    return ImageLength(static_cast<uint64_t>(metadata.width), static_cast<uint64_t>(metadata.height), pixelFormat) ==
           static_cast<uint64_t>(metadata.size);
}

IImage* ReceiveImageFrom(DatagramSource& source, ReceiveState& state)
{
    const std::optional<HeldMetadata> metadata = NextMetadata(source, state);
    if (!metadata)
        return nullptr;
    return ImageReceive(source, state, *metadata).Receive();
}

} // namespace Quarn
