#pragma once
// A buffer of chunk data. Each object owns a chunk node map made for its one
// buffer and, from the first GetChunk on, a GenApi chunk adapter that connects
// the map's chunk features to this buffer's bytes: a node taken from one object
// keeps reading that object's buffer, whatever else the stream delivers.
// Copies have no chunk node map and give no chunk access.
//
// The adapter of a delivered buffer is enlisted in its stream's delivery
// session: the stop that ends the session detaches it before the buffer is
// freed, and the chunk nodes stop reading. The map and the adapter are
// therefore shared with the delivery until that detach is done.
#include <GenApi/ChunkAdapterGEV.h>
#include <GenApi/GenApi.h>

#include <memory>

#include "Quarn/IChunkData.h"
#include "sdk/buffer/Buffer.h"

namespace Quarn {

class ChunkData : public IChunkData, public virtual Buffer {
public:
    ChunkData() = default;
    // Takes ownership of the chunk node map; nothing is asked of the producer here.
    ChunkData(TLDataStream* pDataStream, void* hBuffer, GenApi_3_3_TAVIX::INodeMap* pChunkNodeMap);
    // A detached copy of the source's buffer, without chunk access.
    explicit ChunkData(ChunkData* source) : Buffer(source) {}
    ~ChunkData() override;

    QUARN_BUFFER_VALUES_FROM(Buffer)
    IImage* AsImage() override;
    IChunkData* AsChunkData() override { return this; }
    ICompressedImage* AsCompressedImage() override;
    // Always refuses: only images with chunk data verify a CRC.
    bool VerifyCRC() override;

    // Attaches the buffer on first use; null without a chunk node map, for a
    // buffer whose chunk layout GenApi refuses (the next call parses again) and
    // for a name the map lacks. Refused once the buffer's stream has stopped.
    GenApi_3_3_TAVIX::INode* GetChunk(GenICam_3_3_TAVIX::gcstring name) override;

protected:
    // The camera's ChunkCRC of a complete buffer, for the classes whose
    // VerifyCRC computes the CRC, which hold the buffer's delivery around it;
    // refusals name the caller's source file.
    uint64_t ExpectedCRC(const char* sourceFile);

private:
    // The chunk node map of this one buffer and, once attached, its adapter.
    struct ChunkAccess {
        ~ChunkAccess();
        GenApi_3_3_TAVIX::INodeMap* nodeMap = nullptr;
        std::unique_ptr<GenApi_3_3_TAVIX::CChunkAdapterGEV> adapter;
    };

    // GetChunk with the buffer's delivery held by the caller.
    GenApi_3_3_TAVIX::INode* FindChunk(const GenICam_3_3_TAVIX::gcstring& name);
    // Attaches a new adapter to the buffer's bytes; false when GenApi refuses their layout.
    bool AttachAdapter();

    std::shared_ptr<ChunkAccess> m_chunks;
};

} // namespace Quarn
