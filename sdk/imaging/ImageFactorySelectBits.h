#pragma once
// Bit selection: every sample of the source becomes one byte holding an
// 8-bit window of its bits, (s >> (depth - 8 - offset)) & 0xFF, so offset 0
// keeps the 8 most significant bits and offset depth - 8 the 8 least. The
// result keeps the source's geometry and sample order and carries the 8-bit
// format of the source's family. Single-channel 8-bit sources shift each
// byte right by the offset (0 to 7); other 8-bit sources take offset 0 only.
#include <cstddef>
#include <cstdint>

#include "sdk/imaging/ImageFactoryInternal.h"

namespace Quarn {

class ImageFactorySelectBits : public PixelFormatContractSelection {
public:
    ImageFactorySelectBits(size_t bits, int32_t bitOffset) : m_bits(bits), m_bitOffset(bitOffset) {}
    ImageFactorySelectBits(size_t bits, int32_t bitOffset, uint8_t* shallowBuffer, size_t shallowBufferSize)
        : PixelFormatContractSelection(shallowBuffer, shallowBufferSize), m_bits(bits), m_bitOffset(bitOffset)
    {
    }

    // One byte per sample. Refuses a format it does not serve, an offset
    // outside the source's window range and a source whose data is shorter
    // than its geometry needs.
    size_t Len(IImage* src) override;
    uint64_t PixelFormat(IImage* src) override;
    size_t Width(IImage* src) override;
    size_t Height(IImage* src) override;

#define QUARN_SELECT_BITS_HANDLER(format) \
    void Process##format(IImage* src, Image* dst) override { Select(src, dst); }
    QUARN_DISPATCH_FORMATS(QUARN_SELECT_BITS_HANDLER)
#undef QUARN_SELECT_BITS_HANDLER

    const char* algorithmName() override { return "select bits"; }

private:
    void Select(IImage* src, Image* dst);

    // The number of output bits; the entry points accept only 8.
    [[maybe_unused]] size_t m_bits;
    int32_t m_bitOffset;
};

} // namespace Quarn
