#include "sdk/socket/SocketDatagrams.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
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

// Receives the next datagram of the expected sender, dropping those of others.
// A result without a sender (a failure or the end of data) ends the wait.
ReceiveResult ReceiveFrom(DatagramSource& source, uint8_t* buffer, size_t capacity, const DatagramSender& expected)
{
    for (;;) {
        ReceiveResult result = source.Receive(buffer, capacity);
        if (!result.hasSender || result.sender == expected)
            return result;
    }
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

// Reads size bytes of data datagrams from the sender into data; false (after a
// notice) when the data ended early.
bool ReceiveData(DatagramSource& source, const DatagramSender& sender, size_t size, ImageData& data)
{
    std::array<uint8_t, kDataReceiveSize> scratch;
    size_t received = 0;
    while (received < size) {
        const ReceiveResult result = ReceiveFrom(source, scratch.data(), scratch.size(), sender);
        if (result.length < 0) {
            if (source.Closed())
                break;
            Fail(ExceptionClass::Runtime, "Receive failed: " + ErrorText(result.error), __LINE__);
        }
        if (result.length == 0) {
            Notice("Connection closed by client");
            break;
        }
        const size_t taken = std::min(static_cast<size_t>(result.length), size - received);
        data.Append(scratch.data(), taken);
        received += taken;
    }
    if (received == size)
        return true;
    Notice("Incomplete image data received: expected " + std::to_string(size) + " bytes, got " +
           std::to_string(received));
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

IImage* ReceiveImageFrom(DatagramSource& source)
{
    std::array<uint8_t, kMetadataSize> metadataBytes{};
    const ReceiveResult first = source.Receive(metadataBytes.data(), metadataBytes.size());
    if (first.length < 0) {
        if (source.Closed())
            return nullptr;
        Fail(ExceptionClass::Runtime, "Error receiving from client: " + ErrorText(first.error), __LINE__);
    }
    if (static_cast<size_t>(first.length) != kMetadataSize) {
        Notice("Incomplete metadata received: expected " + std::to_string(kMetadataSize) + " bytes, got " +
               std::to_string(first.length));
        return nullptr;
    }
    const ImageMetadata metadata = DecodeMetadata(metadataBytes);

    std::array<uint8_t, kPixelFormatSize> formatBytes{};
    const ReceiveResult format = ReceiveFrom(source, formatBytes.data(), formatBytes.size(), first.sender);
    if (format.length <= 0)
        return nullptr;
    if (static_cast<size_t>(format.length) != kPixelFormatSize) {
        Notice("Incomplete pixel format received: expected " + std::to_string(kPixelFormatSize) + " bytes, got " +
               std::to_string(format.length));
        return nullptr;
    }
    const uint64_t pixelFormat = DecodePixelFormat(formatBytes);

    // A size out of range cannot be trusted to tell where the image ends either.
    if (metadata.size < 0 || metadata.size > Socket::kMaxImageSize)
        Fail(ExceptionClass::Runtime,
             "Image data size received is out of range (0 to " + std::to_string(Socket::kMaxImageSize) +
                 " bytes): " + Describe(metadata, pixelFormat),
             __LINE__);
    const size_t size = static_cast<size_t>(metadata.size);
    const bool describesImage = DescribesImage(metadata, pixelFormat);
    ImageData data(describesImage, size);
    if (!ReceiveData(source, first.sender, size, data))
        return nullptr;
    if (!describesImage)
        Fail(ExceptionClass::InvalidArgument,
             "Image metadata received does not describe an image: " + Describe(metadata, pixelFormat), __LINE__);
    return ImageFactory::Create(data.Bytes(), size, static_cast<size_t>(metadata.width),
                                static_cast<size_t>(metadata.height), pixelFormat);
}

} // namespace Quarn
