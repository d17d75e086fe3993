#pragma once
// One image: a device image asks the producer for each value on first use; a
// detached image (made by the image factory, or a copy) has every value set
// when it is made and never reaches the producer.
#include <cstddef>
#include <cstdint>

#include "Quarn/IImage.h"
#include "sdk/buffer/Buffer.h"

namespace Quarn {

class Image : public IImage, public virtual Buffer {
public:
    // A detached image without values; the image factory fills it.
    Image() = default;
    // An image over a delivered buffer; nothing is asked of the producer here.
    Image(TLDataStream* pDataStream, void* hBuffer) : Buffer(pDataStream, hBuffer) {}
    // A detached copy of every value and of the source's whole buffer.
    explicit Image(Image* source);
    ~Image() override;

    QUARN_BUFFER_VALUES_FROM(Buffer)
    IImage* AsImage() override { return this; }
    IChunkData* AsChunkData() override;
    ICompressedImage* AsCompressedImage() override;
    // Always refuses: images with chunk data are ImageExtendedChunk objects.
    bool VerifyCRC() override;

    size_t GetWidth() override;
    size_t GetHeight() override;
    size_t GetOffsetX() override;
    size_t GetOffsetY() override;
    size_t GetPaddingX() override;
    size_t GetPaddingY() override;
    uint64_t GetPixelFormat() override;
    size_t GetBitsPerPixel() override;
    int32_t GetPixelEndianness() override;
    uint64_t GetTimestamp() override;
    uint64_t GetTimestampNs() override;

    // The pixel-format properties of the image's format (Quarn/PixelFormat.h).
    virtual size_t GetNumChannels();
    virtual size_t GetBitsPerChannel();
    virtual size_t GetBytesPerStep();
    virtual size_t GetPixelsPerStep();

    // What the image factory sets in the images it makes.
    struct Values {
        uint64_t width = 0;
        uint64_t height = 0;
        uint64_t offsetX = 0;
        uint64_t offsetY = 0;
        uint64_t pixelFormat = 0;
        uint64_t paddingX = 0;
        uint64_t paddingY = 0;
        int32_t pixelEndianness = 0;
        uint64_t timestampNs = 0;
    };
    void SetImageValues(const Values& values);
    void SetTimestampNs(uint64_t timestampNs) { m_pTimestampNs.Set(timestampNs); }

private:
    ValueCell<uint64_t> m_pWidth;
    ValueCell<uint64_t> m_pHeight;
    ValueCell<uint64_t> m_pOffsetX;
    ValueCell<uint64_t> m_pOffsetY;
    ValueCell<uint64_t> m_pPixelFormat;
    ValueCell<uint64_t> m_pPaddingX;
    ValueCell<uint64_t> m_pPaddingY;
    ValueCell<int32_t> m_pPixelEndianness;
    ValueCell<uint64_t> m_pTimestampNs;
};

} // namespace Quarn
