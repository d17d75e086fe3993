#pragma once
// A buffer holding one QOI-compressed image (payload type 1001): its pixel
// format and timestamp besides everything a buffer answers. Decompression
// belongs to the image factory.
#include <cstddef>
#include <cstdint>

#include "Quarn/ICompressedImage.h"
#include "sdk/buffer/Buffer.h"

namespace Quarn {

class CompressedImage : public ICompressedImage, public virtual Buffer {
public:
    // A detached compressed image without values; the image factory fills it.
    CompressedImage() = default;
    // A compressed image over a delivered buffer; nothing is asked of the producer here.
    CompressedImage(TLDataStream* pDataStream, void* hBuffer) : Buffer(pDataStream, hBuffer) {}
    // A detached copy of every value and of the source's whole buffer.
    explicit CompressedImage(CompressedImage* source);
    ~CompressedImage() override;

    QUARN_BUFFER_VALUES_FROM(Buffer)
    IImage* AsImage() override;
    IChunkData* AsChunkData() override;
    ICompressedImage* AsCompressedImage() override { return this; }
    // Always refuses: compressed images with chunk data are CompressedImageExtendedChunk objects.
    bool VerifyCRC() override;

    uint64_t GetPixelFormat() override;
    uint64_t GetTimestamp() override;
    uint64_t GetTimestampNs() override;
    // Channels of the pixel format; the QOI codes have no entry, so it throws for them.
    virtual size_t GetNumChannels();

    // What the image factory sets in the compressed images it makes.
    void SetCompressedValues(uint64_t pixelFormat, uint64_t timestampNs);

private:
    ValueCell<uint64_t> m_pPixelFormat;
    ValueCell<uint64_t> m_pTimestampNs;
};

} // namespace Quarn
