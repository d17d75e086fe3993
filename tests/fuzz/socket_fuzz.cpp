// libFuzzer target: the image socket's receive path. The input is cut into
// datagrams that a scripted source hands to the image receive, again and
// again until none is left; every image it returns must be one the image
// factory describes consistently.
//
// Input: byte 0 = options (bit 0: the listener counts as closed when the
// datagrams run out); then datagrams as one byte (bit 0: from a second
// sender; bit 1: the listener dropped a datagram before this one; bit 2: it
// is taken after a pause longer than the senders' quiet limit), a 16-bit
// big-endian length and the bytes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Quarn/Exceptions.h"
#include "Quarn/ImageFactory.h"
#include "sdk/convert/ImageFactoryConvert.h"
#include "sdk/imaging/ImageSize.h"
#include "sdk/imaging/PixelFormatTable.h"
#include "sdk/socket/ScriptedSource.h"

namespace {

using quarn::test::ScriptedDatagram;

std::vector<ScriptedDatagram> Datagrams(const uint8_t* data, size_t size)
{
    std::vector<ScriptedDatagram> datagrams;
    const Quarn::DatagramSender other{htonl(INADDR_LOOPBACK), htons(40001)};
    uint32_t dropCount = 0;
    std::chrono::milliseconds time{0};
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t flags = data[at];
        const size_t length = std::min<size_t>((size_t{data[at + 1]} << 8) | data[at + 2], size - at - 3);
        at += 3;
        dropCount += (flags >> 1) & 1;
        if ((flags & 4) != 0)
            time += 2 * Quarn::kSenderQuietLimit;
        ScriptedDatagram datagram{{data + at, data + at + length}};
        if ((flags & 1) != 0)
            datagram.sender = other;
        datagram.dropCount = dropCount;
        datagram.at = time;
        datagrams.push_back(std::move(datagram));
        at += length;
    }
    return datagrams;
}

void CheckImage(Quarn::IImage* image)
{
    const uint64_t pixelFormat = image->GetPixelFormat();
    const auto length = Quarn::ImageLength(image->GetWidth(), image->GetHeight(), pixelFormat);
    if (Quarn::FindPixelFormat(pixelFormat) == nullptr || image->GetWidth() == 0 || image->GetHeight() == 0 ||
        !length || *length != image->GetSizeOfBuffer() || image->GetData() == nullptr)
        __builtin_trap();
    Quarn::ImageFactory::Destroy(image);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The receive's notices go to standard output; they would only slow the run.
    std::freopen("/dev/null", "w", stdout);
    Quarn::OpenImageFactory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    quarn::test::ScriptedSource source(Datagrams(data + 1, size - 1), (data[0] & 1) != 0);
    while (source.Left() > 0) {
        try {
            if (Quarn::IImage* image = source.ReceiveImage())
                CheckImage(image);
        } catch (const Quarn::GenericException&) {
        }
    }
    return 0;
}
