#pragma once
// A compressed image that carries chunk data in the same payload (payload type
// 1002): a compressed image and a chunk-data buffer over one shared Buffer
// part, whose VerifyCRC checks the filled bytes against the camera's ChunkCRC.
#include "sdk/buffer/ChunkData.h"
#include "sdk/buffer/CompressedImage.h"

namespace Quarn {

class CompressedImageExtendedChunk : public virtual CompressedImage, public virtual ChunkData {
public:
    CompressedImageExtendedChunk() = default;
    // Takes ownership of the chunk node map; nothing is asked of the producer here.
    CompressedImageExtendedChunk(TLDataStream* pDataStream, void* hBuffer,
                                 GenApi_3_3_TAVIX::INodeMap* pChunkNodeMap)
        : Buffer(pDataStream, hBuffer),
          CompressedImage(pDataStream, hBuffer),
          ChunkData(pDataStream, hBuffer, pChunkNodeMap)
    {
    }
    // A detached copy of every value and of the source's whole buffer, without chunk access.
    explicit CompressedImageExtendedChunk(CompressedImageExtendedChunk* source)
        : Buffer(source), CompressedImage(source), ChunkData(source)
    {
    }
    ~CompressedImageExtendedChunk() override;

    QUARN_BUFFER_VALUES_FROM(CompressedImage)
    // True when ChunkCRC equals the CRC-32 of the buffer's filled bytes; refuses
    // an incomplete buffer and a missing or unreadable ChunkCRC.
    bool VerifyCRC() override;
    IImage* AsImage() override { return CompressedImage::AsImage(); }
    IChunkData* AsChunkData() override { return static_cast<ChunkData*>(this); }
    ICompressedImage* AsCompressedImage() override { return static_cast<CompressedImage*>(this); }
};

} // namespace Quarn
