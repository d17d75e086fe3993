#include "sdk/convert/ImageFactoryConvert.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/convert/ConvertDirect.h"
#include "sdk/convert/ConvertShortcuts.h"
#include "sdk/convert/ConvertStages.h"
#include "sdk/imaging/ImageSize.h"
#include "sdk/imaging/PFNCCustom.h"
#include "sdk/runtime/GenTLError.h"

uint8_t* g_pPoolA = nullptr;
uint8_t* g_pPoolB = nullptr;
uint8_t* g_pPoolC = nullptr;
size_t g_poolSizeA = 0;
size_t g_poolSizeB = 0;
size_t g_poolSizeC = 0;
std::mutex g_poolMutex;
std::mutex g_ippMutex;
std::atomic<uint8_t> g_ippInit{0};
uint8_t* g_pBgraScratch = nullptr;
size_t g_bgraScratchSize = 0;

namespace Quarn {

std::atomic<bool> g_factoryInit{false};
std::mutex g_factoryMutex;

namespace {

constexpr char kSourceFile[] = "ImageFactoryConvert";

void ReleasePool(uint8_t*& pool, size_t& size)
{
    delete[] pool;
    pool = nullptr;
    size = 0;
}

// Frees every scratch buffer; a running conversion finishes first.
void ReleaseScratch()
{
    std::lock_guard factoryLock(g_factoryMutex);
    std::lock_guard conversionLock(g_ippMutex);
    std::lock_guard poolLock(g_poolMutex);
    ReleasePool(g_pPoolA, g_poolSizeA);
    ReleasePool(g_pPoolB, g_poolSizeB);
    ReleasePool(g_pPoolC, g_poolSizeC);
    ReleasePool(g_pBgraScratch, g_bgraScratchSize);
}

} // namespace

void OpenImageFactory()
{
    g_factoryInit.exchange(true);
    // A factory opened twice keeps no buffer of the earlier opening.
    ReleaseScratch();
}

void CloseImageFactory()
{
    ReleaseScratch();
    g_factoryInit.exchange(false);
}

bool HasImageFactoryInit()
{
    return g_factoryInit.load();
}

} // namespace Quarn

namespace Quarn {
namespace {

using conversion::PixelCount;
using conversion::PlaneBytes;

void InitialiseKit()
{
    if (g_ippInit.load() != 0)
        return;
    if (static_cast<int>(imgprim::Init()) < 0)
        ThrowError(ExceptionClass::Runtime, "Error initializing conversion engine", kSourceFile, "convert", __LINE__);
    g_ippInit.exchange(1);
}

std::string FormatName(uint64_t pixelFormat)
{
    return GetPixelFormatName(static_cast<PfncFormat_>(static_cast<uint32_t>(pixelFormat)));
}

// Refuses geometry the kernels cannot address and a source whose data does
// not hold its own pixels, before any of them is read.
void CheckSource(IImage* src, size_t width, size_t height, uint64_t pixelFormat)
{
    const std::optional<uint64_t> length = ImageLength(width, height, pixelFormat);
    if (width > kMaxConvertWidth || height > static_cast<size_t>(INT_MAX) || !length)
        ThrowError(ExceptionClass::InvalidArgument,
                   "Image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is too large to convert",
                   kSourceFile, "convert", __LINE__);
    const size_t needed = static_cast<size_t>(*length);
    if (needed == 0)
        return;
    if (src->GetData() == nullptr)
        ThrowError(ExceptionClass::InvalidArgument, "Image data is null", kSourceFile, "convert", __LINE__);
    const size_t held = src->GetSizeOfBuffer();
    if (held < needed)
        ThrowError(ExceptionClass::InvalidArgument,
                   "Image data of " + std::to_string(held) + " bytes is shorter than the " + std::to_string(needed) +
                       " bytes of " + std::to_string(width) + " x " + std::to_string(height) + " " +
                       FormatName(pixelFormat) + " pixels",
                   kSourceFile, "convert", __LINE__);
}

// The destination must hold the target's pixels; the frame sizes it so.
void CheckDestination(Image* dst, size_t needed)
{
    if (needed != 0 && (dst->GetData() == nullptr || dst->GetSizeOfBuffer() < needed))
        ThrowError(ExceptionClass::Access, "insufficient buffer", kSourceFile, "convert", __LINE__);
}

// The generic road's BGRa image of that many bytes: kept between conversions
// and grown when too small, as a fresh array of that size each time would
// cost more than the road itself. Every decoder writes all of it.
uint8_t* BgraScratch(size_t bytes)
{
    if (g_bgraScratchSize < bytes) {
        ReleasePool(g_pBgraScratch, g_bgraScratchSize);
        g_pBgraScratch = new uint8_t[bytes];
        g_bgraScratchSize = bytes;
    }
    return g_pBgraScratch;
}

// The generic road: decode into an 8-bit BGRa image, then encode the target.
void convertGeneric(uint32_t source, const uint8_t* in, uint8_t* out, uint32_t target, int width, int height,
                    _EBayerAlgorithm algorithm)
{
    uint8_t* bgra = BgraScratch(4 * PixelCount(width, height));
    conversion::fromPixelFormat(source, in, bgra, width, height, algorithm);
    const conversion::Encoder encoder = conversion::FindEncoder(target);
    if (encoder == nullptr)
        conversion::ThrowUnsupportedTarget(target, source);
    encoder(bgra, out, width, height);
}

// Runs the kernel of a shortcut pair; false when the pair has none.
bool convertShortcut(uint32_t source, const uint8_t* in, uint8_t* out, uint32_t target, int width, int height,
                     _EBayerAlgorithm algorithm)
{
    const conversion::ShortcutKey key{source, target};
    if (conversion::IsBayerShortcutSource(source)) {
        const auto& map = conversion::ShortcutBayerMap();
        const auto it = map.find(key);
        if (it == map.end())
            return false;
        it->second(in, out, width, height, algorithm);
        return true;
    }
    const auto& map = conversion::ShortcutMap();
    const auto it = map.find(key);
    if (it == map.end())
        return false;
    it->second(in, out, width, height);
    return true;
}

// Picks the road for a pair of formats and runs it on aligned data.
void convertPixels(uint32_t source, const uint8_t* in, uint8_t* out, uint32_t target, int width, int height,
                   _EBayerAlgorithm algorithm)
{
    if (target == BGRa8)
        return conversion::fromPixelFormat(source, in, out, width, height, algorithm);
    if (convertShortcut(source, in, out, target, width, height, algorithm))
        return;
    if (conversion::convertDirect(source, in, out, target, width, height, algorithm))
        return;
    convertGeneric(source, in, out, target, width, height, algorithm);
}

bool IsAlignedForWords(const uint8_t* data)
{
    return reinterpret_cast<uintptr_t>(data) % alignof(uint16_t) == 0;
}

void convert(IImage* src, Image* dst, uint64_t target, _EBayerAlgorithm algorithm)
{
    std::lock_guard conversionLock(g_ippMutex);
    InitialiseKit();
    const size_t width = src->GetWidth();
    const size_t height = src->GetHeight();
    const uint64_t source = src->GetPixelFormat();
    CheckSource(src, width, height, source);
    const size_t pixels = width * height;
    const size_t sourceBytes = PlaneBytes(source, pixels);
    const size_t targetBytes = PlaneBytes(target, pixels);
    CheckDestination(dst, targetBytes);
    if (pixels == 0)
        return;
    const uint8_t* in = src->GetData();
    uint8_t* out = dst->GetData();
    if (source == target) {
        std::memcpy(out, in, sourceBytes);
        return;
    }
    // The kernels work on 16-bit samples in place, which must sit at even
    // addresses; an image over an odd address goes through an aligned copy.
    std::vector<uint8_t> alignedIn;
    std::vector<uint8_t> alignedOut;
    if (!IsAlignedForWords(in)) {
        alignedIn.assign(in, in + sourceBytes);
        in = alignedIn.data();
    }
    if (!IsAlignedForWords(out)) {
        alignedOut.resize(targetBytes);
        out = alignedOut.data();
    }
    convertPixels(static_cast<uint32_t>(source), in, out, static_cast<uint32_t>(target), static_cast<int>(width),
                  static_cast<int>(height), algorithm);
    if (!alignedOut.empty())
        std::memcpy(dst->GetData(), alignedOut.data(), targetBytes);
}

} // namespace

size_t ImageFactoryConvert::Len(IImage* src)
{
    const size_t width = src->GetWidth();
    const size_t height = src->GetHeight();
    const std::optional<uint64_t> length = ImageLength(width, height, m_targetPixelFormat);
    if (!length)
        ThrowError(ExceptionClass::InvalidArgument,
                   "Image of " + std::to_string(width) + " x " + std::to_string(height) + " " +
                       FormatName(m_targetPixelFormat) + " pixels does not fit in memory",
                   kSourceFile, "Len", __LINE__);
    return static_cast<size_t>(*length);
}

void ImageFactoryConvert::StandardProcess(IImage* src, Image* dst)
{
    convert(src, dst, m_targetPixelFormat, m_bayerAlgorithm);
}

} // namespace Quarn
