#pragma once
// A buffer that carries chunk data: named values such as ChunkCRC that the
// camera appends to a frame in the GigE Vision chunk layout.
#include <GenApi/GenApi.h>

#include "Quarn/Export.h"
#include "Quarn/IBuffer.h"

namespace Quarn {

class QUARN_API IChunkData : public IBuffer {
public:
    ~IChunkData() override = default;

    // The chunk feature of that name, its value read from this buffer; null when
    // the camera's chunk features lack the name, the buffer's chunk layout is
    // not valid, or the object is a copy without chunk access. The node is
    // valid while the object lives. Once the buffer's stream has stopped,
    // GetChunk throws InvalidArgumentException (GC_ERR_INVALID_HANDLE) and
    // the nodes taken before no longer read the buffer: reading their values
    // throws AccessException.
    virtual GenApi_3_3_TAVIX::INode* GetChunk(GenICam_3_3_TAVIX::gcstring name) = 0;
};

} // namespace Quarn
