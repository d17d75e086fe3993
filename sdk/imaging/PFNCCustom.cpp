/*
 * Answers questions about a pixel format code: its name, bits per pixel, channels and step sizes.
 * All but the bits per pixel come from the entry that FindPixelFormat returns. The channel and
 * step queries go through FactsFor, which throws when the entry is absent or lacks the facts asked
 * for.
 */
#include "sdk/imaging/PFNCCustom.h"

#include <string>

#include "sdk/imaging/PixelFormatTable.h"
#include "sdk/runtime/GenTLError.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "PFNCCustom";

enum class Needs { Channels, Step };

// The facts of a code that the query knows; otherwise throws the query's plain
// message, which names the format by its low 32 bits.
const PixelFormatFacts& FactsFor(uint64_t code, Needs needs, const char* query)
{
    const PixelFormatFacts* facts = FindPixelFormat(code);
    // A known format without the requested group of facts throws just like an unknown code.
    if (facts && (needs == Needs::Channels ? facts->HasChannels() : facts->HasStep()))
        return *facts;
    const std::string message = std::string(query) + " not implemented for " +
                                GetPixelFormatName(static_cast<PfncFormat_>(static_cast<uint32_t>(code)));
    ThrowException(ExceptionClass::InvalidArgument, message, kSourceFile, __LINE__);
}

} // namespace

const char* GetPixelFormatName(PfncFormat_ code)
{
    const PixelFormatFacts* facts = FindPixelFormat(code);
    return facts ? facts->name : "UnknownPixelFormat";
}

uint64_t GetBitsPerPixel(uint64_t pixelFormat)
{
    // Read from bits 16 to 23 of the code itself, so there is no lookup and no throw: Mono8,
    // 0x01080001, gives 8.
    return (pixelFormat >> 16) & 0xFF;
}

uint64_t GetNumChannels(uint64_t pixelFormat)
{
    return FactsFor(pixelFormat, Needs::Channels, "GetNumChannels").channels;
}

uint64_t GetBitsPerChannel(uint64_t pixelFormat)
{
    return FactsFor(pixelFormat, Needs::Step, "GetBitsPerChannel").bitsPerChannel;
}

uint64_t GetBytesPerStep(uint64_t pixelFormat)
{
    return FactsFor(pixelFormat, Needs::Step, "GetBytesPerStep").bytesPerStep;
}

uint64_t GetPixelsPerStep(uint64_t pixelFormat)
{
    return FactsFor(pixelFormat, Needs::Step, "GetPixelsPerStep").pixelsPerStep;
}

} // namespace Quarn
