/*
 * Turns a source image into a newly described result image and has the algorithm object's handler
 * for the source's pixel format fill it. Process and Shallow first build the result from the
 * virtual answers Len, Height, Width and PixelFormat, then Dispatch looks the format code up in a
 * table built at compile time and calls the matching override. The two paths differ in who owns
 * the bytes: Process allocates an array, while Shallow writes into the buffer given at
 * construction.
 */
#include "sdk/imaging/ImageFactoryInternal.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "quarntl/GenTL.h"
#include "sdk/imaging/PFNCCustom.h"
#include "sdk/runtime/GenTLError.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "ImageFactoryInternal";

using Handler = void (IPixelFormatContract::*)(IImage*, Image*);

struct HandlerRow {
    uint32_t code = 0;
    Handler handler = nullptr;
};

#define QUARN_COUNT_FORMAT(format) +1
// Each listed format expands to +1, so the sum is the number of table rows.
constexpr size_t kHandlerCount = 0 QUARN_DISPATCH_FORMATS(QUARN_COUNT_FORMAT);
#undef QUARN_COUNT_FORMAT
// Adding or removing a format in the list breaks the build until this number is changed with it.
static_assert(kHandlerCount == 192);

// The handlers by source code, sorted for a binary search.
constexpr std::array<HandlerRow, kHandlerCount> kHandlers = [] {
    std::array<HandlerRow, kHandlerCount> rows{{
#define QUARN_HANDLER_ROW(format) {format, &IPixelFormatContract::Process##format},
        QUARN_DISPATCH_FORMATS(QUARN_HANDLER_ROW)
#undef QUARN_HANDLER_ROW
    }};
    std::sort(rows.begin(), rows.end(), [](const HandlerRow& a, const HandlerRow& b) { return a.code < b.code; });
    // After sorting, equal codes are neighbours. Reaching the throw during constant evaluation
    // stops compilation, so a lookup can't be ambiguous.
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i - 1].code == rows[i].code)
            throw "two handlers for one pixel format";
    return rows;
}();

Handler FindHandler(uint64_t code)
{
    // The comparison is done in 64 bits, so a code with bits set above the low 32 matches no row
    // instead of being cut down to a valid one.
    const auto it = std::lower_bound(kHandlers.begin(), kHandlers.end(), code,
                                     [](const HandlerRow& row, uint64_t value) { return row.code < value; });
    return it != kHandlers.end() && it->code == code ? it->handler : nullptr;
}

// True when the two byte ranges share at least one byte.
bool Overlaps(const uint8_t* a, size_t aBytes, const uint8_t* b, size_t bBytes)
{
    const auto aStart = reinterpret_cast<uintptr_t>(a);
    const auto bStart = reinterpret_cast<uintptr_t>(b);
    // Ranges are half-open: 50 bytes at 100 and a range starting at 150 only touch, as 150 < 150
    // fails. The zero checks are needed because an empty range at 120 would otherwise pass both
    // comparisons.
    return aBytes != 0 && bBytes != 0 && aStart < bStart + bBytes && bStart < aStart + aBytes;
}

// A detached image with the source's description over a copy of its data.
class SourceCopy {
public:
    SourceCopy(IImage* src, uint64_t pixelFormat) : m_data(src->GetData(), src->GetData() + src->GetSizeOfBuffer())
    {
        DescribeResultImage(src, &m_image, pixelFormat, m_data.data(), m_data.size(), src->GetWidth(),
                            src->GetHeight(), true);
    }
    Image* Get() { return &m_image; }

private:
    // The image points into this vector, so the vector is declared first and outlives it on
    // destruction.
    std::vector<uint8_t> m_data;
    Image m_image;
};

} // namespace

void DescribeResultImage(IImage* src, Image* dst, uint64_t pixelFormat, uint8_t* data, size_t byteCount, size_t width,
                         size_t height, bool shallow)
{
    Image::Values imageValues;
    imageValues.width = width;
    imageValues.height = height;
    imageValues.pixelFormat = pixelFormat;
    imageValues.offsetX = src->GetOffsetX();
    imageValues.offsetY = src->GetOffsetY();
    imageValues.timestampNs = src->GetTimestampNs();
    imageValues.paddingX = src->GetPaddingX();
    imageValues.paddingY = src->GetPaddingY();
    imageValues.pixelEndianness = src->GetPixelEndianness();
    Buffer::Values values;
    values.isIncomplete = src->IsIncomplete();
    values.frameId = src->GetFrameId();
    values.hasImageData = src->HasImageData();
    values.dataLargerThanBuffer = src->DataLargerThanBuffer();
    values.sizeFilled = values.payloadSize = values.sizeOfBuffer = byteCount;
    values.hasChunkData = false;
    values.payloadType = GenTL::PAYLOAD_TYPE_IMAGE;
    dst->SetImageValues(imageValues);
    dst->SetDetached(data, values, shallow);
}

void PixelFormatContractSelection::Dispatch(uint64_t code, IImage* src, Image* dst, const char* function)
{
    // The pointers name the base class's virtual methods, so the call below lands in the override
    // of the actual algorithm.
    const Handler handler = FindHandler(code);
    if (handler == nullptr)
        ThrowError(ExceptionClass::InvalidArgument, "Unexpected pixel format", kSourceFile, function, __LINE__);
    (this->*handler)(src, dst);
}

Image* PixelFormatContractSelection::Process(IImage* src)
{
    if (src == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Image is null");
    const uint64_t code = src->GetPixelFormat();
    std::unique_ptr<Image> dst(createDeep(src));
    try {
        Dispatch(code, src, dst.get(), "Process");
    } catch (...) {
        // createDeep has already given up its hold on the array, so a throwing handler would leave
        // it to be freed here, before dst destroys the Image.
        delete[] dst->GetData();
        throw;
    }
    return dst.release();
}

Image* PixelFormatContractSelection::Shallow(IImage* src)
{
    const uint64_t code = src->GetPixelFormat();
    std::unique_ptr<Image> dst(createShallow(src, m_pShallowBuffer, m_shallowBufferSize));
    // Checked against the full buffer size, not just the bytes the result needs.
    if (!Overlaps(src->GetData(), src->GetSizeOfBuffer(), m_pShallowBuffer, m_shallowBufferSize)) {
        Dispatch(code, src, dst.get(), "Shallow");
        return dst.release();
    }
    // Handlers write while they read: over their own source they would read
    // pixels they had already overwritten. They read a copy instead, which
    // gives the result of a separate buffer.
    SourceCopy copy(src, code);
    Dispatch(code, copy.Get(), dst.get(), "Shallow");
    return dst.release();
}

Image* PixelFormatContractSelection::createDeep(IImage* src)
{
    auto dst = std::make_unique<Image>();
    const size_t length = Len(src);
    std::unique_ptr<uint8_t[]> data(new uint8_t[length]);
    const size_t height = Height(src);
    const size_t width = Width(src);
    const uint64_t pixelFormat = PixelFormat(src);
    DescribeResultImage(src, dst.get(), pixelFormat, data.get(), length, width, height, false);
    // Released only once the description has succeeded; if Width, PixelFormat or the description
    // throws, the array is still freed.
    data.release();
    return dst.release();
}

Image* PixelFormatContractSelection::createShallow(IImage* src, uint8_t* buffer, size_t size)
{
    // An exact fit passes. With a larger buffer the image reports the buffer's full size: a
    // 100-byte result in 120 bytes is described as 120.
    if (Len(src) > size)
        QUARN_THROW_ERROR(Access, "insufficient buffer");
    auto dst = std::make_unique<Image>();
    const size_t height = Height(src);
    const size_t width = Width(src);
    const uint64_t pixelFormat = PixelFormat(src);
    DescribeResultImage(src, dst.get(), pixelFormat, buffer, size, width, height, true);
    return dst.release();
}

void PixelFormatContractSelection::implNone(IImage* src, Image*)
{
    // Codes arriving through Dispatch matched a 32-bit table entry, so the narrowing loses
    // nothing.
    const char* name = GetPixelFormatName(static_cast<PfncFormat_>(static_cast<uint32_t>(src->GetPixelFormat())));
    QUARN_THROW_ERROR(InvalidArgument, std::string(algorithmName()) + " algorithm not available for pixel format " + name);
}

} // namespace Quarn
