/*
 * Supplies the conversion kernels with their shared parts: locked scratch memory, error raising,
 * image-primitive calls with their row steps worked out, and sample repacking. A monochrome kernel
 * typically takes a pool buffer under a PoolLease, widens samples into it, and then narrows them
 * or hands them to a primitive. The wrappers around primitives return false on failure, which a
 * caller can pass to Check to get an exception; the demosaic wrappers throw by themselves when
 * memory runs out. The 4:1:1 routines work directly from source to destination and use neither
 * pools nor primitives.
 */
#include "sdk/convert/ConvertPrimitives.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Quarn/PixelFormat.h"
#include "sdk/convert/ImageFactoryConvert.h"
#include "sdk/runtime/GenTLError.h"

namespace Quarn::conversion {
namespace {

using PackedSamples::PackedLayout;
using PackedSamples::SampleAlignment;

constexpr char kSourceFile[] = "ImageFactoryConvert";

// Holds references to one pool's global pointer and size, so that a change made through the slot
// changes the pool itself.
struct PoolSlot {
    uint8_t*& array;
    size_t& size;
};

PoolSlot SlotOf(PoolLease::Pool pool)
{
    if (pool == PoolLease::A)
        return {g_pPoolA, g_poolSizeA};
    if (pool == PoolLease::B)
        return {g_pPoolB, g_poolSizeB};
    return {g_pPoolC, g_poolSizeC};
}

// Words are little-endian, as on the hosts the SDK serves.
template <int Shift>
void ShiftWords(const uint8_t* src, uint8_t* dst, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i) {
        uint16_t word;
        std::memcpy(&word, src + 2 * i, 2);
        // The shift is done in int and the cast drops what passes bit 15. A Mono10 word of 0x0401
        // shifted by 6 gives 0x10040 and is stored as 0x0040, so a stray bit above the depth
        // disappears. A negative Shift moves right and drops the low bits.
        word = static_cast<uint16_t>(Shift >= 0 ? word << Shift : word >> -Shift);
        std::memcpy(dst + 2 * i, &word, 2);
    }
}

// The two directions of one layout: widen goes from the layout to top-aligned words, narrow goes
// back. The last argument counts pixels, not bytes.
struct LayoutStages {
    void (*widen)(const uint8_t*, uint8_t*, size_t);
    void (*narrow)(const uint8_t*, uint8_t*, size_t);
};

template <PackedLayout Layout>
void UnpackTop(const uint8_t* src, uint8_t* dst, size_t pixels)
{
    PackedSamples::Unpack16(Layout, SampleAlignment::Top, src, dst, pixels);
}

template <PackedLayout Layout>
void PackTop(const uint8_t* src, uint8_t* dst, size_t pixels)
{
    PackedSamples::Pack16(Layout, SampleAlignment::Top, src, dst, pixels);
}

void CopyWords(const uint8_t* src, uint8_t* dst, size_t pixels)
{
    std::memcpy(dst, src, 2 * pixels);
}

// Indexed by MonoLayout.
constexpr LayoutStages kStages[] = {
    {ShiftWords<6>, ShiftWords<-6>},
    {UnpackTop<PackedLayout::Bits10p>, PackTop<PackedLayout::Bits10p>},
    {UnpackTop<PackedLayout::Bits10Packed>, PackTop<PackedLayout::Bits10Packed>},
    {ShiftWords<4>, ShiftWords<-4>},
    {UnpackTop<PackedLayout::Bits12p>, PackTop<PackedLayout::Bits12p>},
    {UnpackTop<PackedLayout::Bits12Packed>, PackTop<PackedLayout::Bits12Packed>},
    {CopyWords, CopyWords},
};

// Storing the low byte first by hand makes the result independent of host byte order and of dst's
// alignment. With a Shift of 4, 0xFF becomes 0x0FF0, stored as F0 0F.
template <int Shift>
void ToWords(const uint8_t* src, uint8_t* dst, size_t samples)
{
    for (size_t i = 0; i < samples; ++i) {
        const unsigned word = unsigned{src[i]} << Shift;
        dst[2 * i] = static_cast<uint8_t>(word);
        dst[2 * i + 1] = static_cast<uint8_t>(word >> 8);
    }
}

// The value goes into the last of three bytes, the most significant one in little-endian order:
// 0xAB becomes 00 00 AB.
void ToSample24(const uint8_t* src, uint8_t* dst, size_t samples)
{
    for (size_t i = 0; i < samples; ++i) {
        dst[3 * i] = 0;
        dst[3 * i + 1] = 0;
        dst[3 * i + 2] = src[i];
    }
}

bool Succeeded(imgprim::Status status)
{
    return status == imgprim::Status::Ok;
}

// The demosaics allocate working rows; running out of memory there is the
// allocation failure, not a conversion error.
bool Demosaiced(imgprim::Status status)
{
    if (status == imgprim::Status::OutOfMemory)
        throw std::bad_alloc();
    return Succeeded(status);
}

template <typename T>
const T* As(const uint8_t* bytes)
{
    return reinterpret_cast<const T*>(bytes);
}

template <typename T>
T* As(uint8_t* bytes)
{
    return reinterpret_cast<T*>(bytes);
}

// The order list of a reorder between these channel counts: a fourth channel
// that both sides have stays in place, one only the destination has is filled.
void OrderList(int srcChannels, int order0, int order1, int order2, int (&order)[4])
{
    // Entry 3 depends on the source alone, since this function is not told how many channels the
    // destination has.
    order[0] = order0;
    order[1] = order1;
    order[2] = order2;
    order[3] = srcChannels == 4 ? 3 : imgprim::kFillChannel;
}

} // namespace

size_t PlaneBytes(uint64_t pixelFormat, size_t pixels)
{
    // Testing the remainder rounds up without adding 7 to the bit count, a sum that could wrap.
    // Three pixels of 10 bits make 30 bits, so 3 full bytes plus 1.
    const size_t bits = static_cast<size_t>(GetBitsPerPixel(pixelFormat)) * pixels;
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

void ThrowConversionError(const char* function)
{
    // __LINE__ is the same for every caller, so the function name is what tells one failure from
    // another.
    ThrowError(ExceptionClass::Runtime, "Conversion error", kSourceFile, function, __LINE__);
}

void Check(imgprim::Status status, const char* function)
{
    if (!Succeeded(status))
        ThrowConversionError(function);
}

void Check(bool succeeded, const char* function)
{
    if (!succeeded)
        ThrowConversionError(function);
}

// Waits until any other holder has released the pools. The mutex is not recursive, so a thread
// must not create a second lease while it holds one.
PoolLease::PoolLease() : m_lock(g_poolMutex) {}

// Taking the same pool twice within a lease ends the use of the first result: the buffer may be
// freed to grow, and its start is zeroed in any case. Use different pools for buffers needed at
// the same time.
uint8_t* PoolLease::Take(Pool pool, size_t bytes)
{
    // Both names are bound to the references in the slot, so the assignments below update the
    // global pool.
    auto [array, size] = SlotOf(pool);
    if (size < bytes) {
        // A failed allocation leaves the pool empty rather than dangling.
        delete[] array;
        array = nullptr;
        size = 0;
        array = new uint8_t[bytes];
        size = bytes;
    }
    // A request for zero bytes can meet a pool that was never allocated; the test keeps memset
    // away from that null pointer, which is then returned.
    if (bytes != 0)
        std::memset(array, 0, bytes);
    return array;
}

bool convertScale(const uint8_t* src, int srcBytesPerPixel, uint8_t* dst, int dstBytesPerPixel, int width,
                  int height)
{
    const imgprim::Size size = SizeOf(width, height);
    // The larger pixel is the 16-bit side: 8 bytes to 4 scales down to 8 bits, 4 to 8 scales up.
    if (srcBytesPerPixel > dstBytesPerPixel)
        return Succeeded(imgprim::ScaleRangeAlphaKept(As<uint16_t>(src), srcBytesPerPixel * width, dst,
                                                      dstBytesPerPixel * width, size));
    return Succeeded(imgprim::ScaleRangeAlphaKept(src, srcBytesPerPixel * width, As<uint16_t>(dst),
                                                  dstBytesPerPixel * width, size));
}

// With 8-bit channels the channel count is also the byte size of a pixel, so it gives the row step
// as well. Order 2, 1, 0 exchanges the first and third channels.
bool convertSwap(const uint8_t* src, int srcChannels, uint8_t* dst, int dstChannels, int width, int height,
                 int order0, int order1, int order2, uint8_t fill)
{
    int order[4];
    OrderList(srcChannels, order0, order1, order2, order);
    return Succeeded(imgprim::ReorderChannels(src, srcChannels, srcChannels * width, dst, dstChannels,
                                              dstChannels * width, SizeOf(width, height), order, fill));
}

bool convertSwap16(const uint8_t* src, int srcBytesPerPixel, uint8_t* dst, int dstBytesPerPixel, int width,
                   int height, int order0, int order1, int order2, uint16_t fill)
{
    // Two bytes per channel: a size of 6 means three channels, 8 means four.
    const int srcChannels = srcBytesPerPixel / 2;
    const int dstChannels = dstBytesPerPixel / 2;
    int order[4];
    OrderList(srcChannels, order0, order1, order2, order);
    return Succeeded(imgprim::ReorderChannels(As<uint16_t>(src), srcChannels, srcBytesPerPixel * width,
                                              As<uint16_t>(dst), dstChannels, dstBytesPerPixel * width,
                                              SizeOf(width, height), order, fill));
}

bool convertBayer(const uint8_t* mosaic, uint8_t* rgb, int width, int height, GenericBayerPattern pattern, bool ahd)
{
    // The cast keeps the number, so GenericBayerPattern and imgprim::BayerGrid must number the
    // four grids alike.
    const auto grid = static_cast<imgprim::BayerGrid>(pattern);
    const imgprim::Size size = SizeOf(width, height);
    return Demosaiced(ahd ? imgprim::DemosaicAhd(mosaic, width, rgb, 3 * width, size, grid)
                          : imgprim::DemosaicBilinear(mosaic, width, rgb, 3 * width, size, grid));
}

bool convertBayer16(const uint8_t* mosaic, uint8_t* rgb16, int width, int height, GenericBayerPattern pattern,
                    bool ahd)
{
    const auto grid = static_cast<imgprim::BayerGrid>(pattern);
    const imgprim::Size size = SizeOf(width, height);
    const uint16_t* in = As<uint16_t>(mosaic);
    uint16_t* out = As<uint16_t>(rgb16);
    // The row steps stay in bytes although the pointers are to 16-bit words: 2 × width for the
    // mosaic, 6 × width for the colour rows.
    return Demosaiced(ahd ? imgprim::DemosaicAhd(in, 2 * width, out, 6 * width, size, grid)
                          : imgprim::DemosaicBilinear(in, 2 * width, out, 6 * width, size, grid));
}

void Widen(MonoLayout layout, const uint8_t* src, uint8_t* words, size_t pixels)
{
    // The enum value is the index, with no range check: a new MonoLayout needs its kStages entry
    // at the same position.
    kStages[static_cast<size_t>(layout)].widen(src, words, pixels);
}

void Narrow(MonoLayout layout, const uint8_t* words, uint8_t* dst, size_t pixels)
{
    kStages[static_cast<size_t>(layout)].narrow(words, dst, pixels);
}

void Widen8(Widening widening, const uint8_t* src, uint8_t* dst, size_t samples)
{
    // For v = 255, Word10 yields 1020, Word12 yields 4080 and Word16 yields 65280; full scale is
    // therefore not reached, as the low bits stay 0.
    switch (widening) {
    case Widening::Word10:
        return ToWords<2>(src, dst, samples);
    case Widening::Word12:
        return ToWords<4>(src, dst, samples);
    case Widening::Bits10p:
        return PackedSamples::Pack8(PackedLayout::Bits10p, src, dst, samples);
    case Widening::Bits12p:
        return PackedSamples::Pack8(PackedLayout::Bits12p, src, dst, samples);
    case Widening::Packed:
        return PackedSamples::Pack8(PackedLayout::Bits12Packed, src, dst, samples);
    case Widening::Word16:
        return ToWords<8>(src, dst, samples);
    case Widening::Sample24:
        return ToSample24(src, dst, samples);
    default:
        // Bits8 ends up here. The trailing void() gives the expression type void, which a void
        // function may return.
        return std::memcpy(dst, src, samples), void();
    }
}

} // namespace Quarn::conversion

namespace Quarn::conversion {
namespace {

// Byte positions of the samples within one six-byte group, so that one loop can serve both
// layouts.
struct Group411 {
    int y[4];
    int u;
    int v;
    bool chromaFirst; // in the 4:2:2 form
};

const Group411& GroupOf(Layout411 layout)
{
    static constexpr Group411 kUyyvyy{{1, 2, 4, 5}, 0, 3, true};
    static constexpr Group411 kYyuyyv{{0, 1, 3, 4}, 2, 5, false};
    return layout == Layout411::UYYVYY ? kUyyvyy : kYyuyyv;
}

constexpr size_t kGroupPixels = 4;
constexpr size_t kGroupBytes = 6;

// Bytes of the group that begins at pixel `first` of n: six, or fewer for a
// group cut short (12 bits a pixel, rounded up over the whole image).
size_t GroupBytes(size_t first, size_t pixels)
{
    // Six pixels take (72 + 7) / 8 = 9 bytes, so the group at pixel 4 has 9 - 6 = 3. `first` must
    // be a multiple of 4 below the pixel count, or the subtraction could wrap.
    const size_t total = (12 * pixels + 7) / 8;
    return std::min(kGroupBytes, total - first / kGroupPixels * kGroupBytes);
}

} // namespace

void Expand411(Layout411 layout, const uint8_t* src, uint8_t* dst, size_t pixels)
{
    const Group411& group = GroupOf(layout);
    for (size_t first = 0; first < pixels; first += kGroupPixels, src += kGroupBytes) {
        const size_t bytes = GroupBytes(first, pixels);
        // Keeps reads inside a group cut short. With two UYYVYY pixels left, only U Y0 Y1 exist
        // and V becomes 128, the neutral chroma.
        const auto at = [&](int position, uint8_t missing) {
            return static_cast<size_t>(position) < bytes ? src[position] : missing;
        };
        const uint8_t chroma[2] = {at(group.u, 128), at(group.v, 128)};
        for (size_t k = 0; k < kGroupPixels && first + k < pixels; ++k) {
            uint8_t* out = dst + 2 * (first + k);
            // In both layouts the luma of every remaining pixel lies inside the cut group, so only
            // chroma can really be missing.
            const uint8_t luma = at(group.y[k], 0);
            // Even pixels carry U and odd ones V; k has the parity of the image position because
            // groups start at multiples of 4.
            out[group.chromaFirst ? 0 : 1] = chroma[k % 2];
            out[group.chromaFirst ? 1 : 0] = luma;
        }
    }
}

void Reduce411(Layout411 layout, const uint8_t* src, uint8_t* dst, size_t pixels)
{
    const Group411& group = GroupOf(layout);
    for (size_t first = 0; first < pixels; first += kGroupPixels, dst += kGroupBytes) {
        const size_t count = std::min(kGroupPixels, pixels - first);
        const auto chromaOf = [&](size_t k) { return unsigned{src[2 * (first + k) + (group.chromaFirst ? 0 : 1)]}; };
        const auto lumaOf = [&](size_t k) {
            // Pixels past the end of the image count as luma 0, so src is not read beyond its last
            // pixel.
            return k < count ? src[2 * (first + k) + (group.chromaFirst ? 1 : 0)] : uint8_t{0};
        };
        // A pair's Cr is its second pixel's chroma; a pair without one keeps its Cb alone.
        unsigned u = chromaOf(0);
        unsigned v = count > 1 ? chromaOf(1) : 128;
        // With three pixels the third brings a second Cb but no Cr, so only u is averaged. Values
        // of 100 and 103 give 101.
        if (count > 2) {
            u = (u + chromaOf(2)) / 2;
            if (count > 3)
                v = (v + chromaOf(3)) / 2;
        }
        // The group is built whole in a local array and only its valid bytes are copied, so a
        // short last group does not write past dst. Three YYUYYV pixels keep five bytes and lose
        // V.
        uint8_t bytes[kGroupBytes];
        for (int k = 0; k < 4; ++k)
            bytes[group.y[k]] = lumaOf(static_cast<size_t>(k));
        bytes[group.u] = static_cast<uint8_t>(u);
        bytes[group.v] = static_cast<uint8_t>(v);
        std::memcpy(dst, bytes, GroupBytes(first, pixels));
    }
}

} // namespace Quarn::conversion
