#pragma once
// An image that carries chunk data in the same payload (payload type 0x4001):
// an image and a chunk-data buffer over one shared Buffer part, whose VerifyCRC
// checks the image data against the camera's ChunkCRC chunk.
#include "sdk/buffer/ChunkData.h"
#include "sdk/buffer/Image.h"

namespace Quarn {

class ImageExtendedChunk : public virtual Image, public virtual ChunkData {
public:
    ImageExtendedChunk() = default;
    // Takes ownership of the chunk node map; nothing is asked of the producer here.
    ImageExtendedChunk(TLDataStream* pDataStream, void* hBuffer, GenApi_3_3_TAVIX::INodeMap* pChunkNodeMap)
        : Buffer(pDataStream, hBuffer), Image(pDataStream, hBuffer), ChunkData(pDataStream, hBuffer, pChunkNodeMap)
    {
    }
    // A detached copy of every value and of the source's whole buffer, without chunk access.
    explicit ImageExtendedChunk(ImageExtendedChunk* source) : Buffer(source), Image(source), ChunkData(source) {}
    ~ImageExtendedChunk() override;

    QUARN_BUFFER_VALUES_FROM(Image)
    // True when ChunkCRC equals the CRC-32 of the first width x height x bits
    // per pixel / 8 bytes of the data; refuses an incomplete buffer, a missing
    // or unreadable ChunkCRC and image data larger than the bytes received.
    bool VerifyCRC() override;
    IImage* AsImage() override { return static_cast<Image*>(this); }
    IChunkData* AsChunkData() override { return static_cast<ChunkData*>(this); }
    ICompressedImage* AsCompressedImage() override { return Image::AsCompressedImage(); }
};

} // namespace Quarn
