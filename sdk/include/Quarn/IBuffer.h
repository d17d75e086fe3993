#pragma once
// One buffer of image-stream data as the application sees it: its data, sizes,
// frame ID, payload type and status flags, the views as an image, chunk data or
// compressed image, and the check of the camera's CRC.
//
// A buffer from a device stays in producer memory and is valid until it is
// requeued or its stream stops; values are asked of the producer on first use.
// An object is used by one thread at a time.
//
// An object still held when its stream stops (IDevice::StopStream, or
// ISystem::DestroyDevice, which stops the stream and frees it) no longer has
// data. From the start of that stop on, GetData, VerifyCRC, the chunk access
// of IChunkData and every value that the object had not fetched before
// throw InvalidArgumentException (GC_ERR_INVALID_HANDLE), and so do the
// operations given the object: those of ImageFactory (copies, conversions,
// bit selection, lookup tables, channel deinterleaving, decompression), of
// IImplementation, and Socket::SendImage. The values it fetched before it
// still answers, and its holder releases it with delete. Chunk nodes taken
// from it throw AccessException instead of reading.
//
// A stop on another thread waits, before it frees the buffer, for each of
// those calls that is under way on the object: a value being fetched from
// the producer, GetData, VerifyCRC, GetChunk, and the operations of
// ImageFactory, IImplementation and Socket::SendImage given it. Nothing
// else keeps the stop waiting: a pointer that GetData returned must not be
// used once a stop of its stream may have begun.
#include <cstddef>
#include <cstdint>

#include "Quarn/Export.h"

namespace Quarn {

class IImage;
class IChunkData;
class ICompressedImage;

class QUARN_API IBuffer {
public:
    // Start of the buffer's data; refused once the buffer's stream has stopped.
    virtual uint8_t* GetData() = 0;
    // Bytes the producer wrote into the buffer.
    virtual size_t GetSizeFilled() = 0;
    // Size of the data the transfer delivered.
    virtual size_t GetPayloadSize() = 0;
    // Size of the whole buffer.
    virtual size_t GetSizeOfBuffer() = 0;
    virtual uint64_t GetFrameId() = 0;
    // GenTL payload type: 1 image, 4 chunk data, 0x4001 image with extended chunk
    // data, 1001 compressed image, 1002 compressed image with chunk data; the
    // producer's other codes pass through.
    virtual uint64_t GetPayloadType() = 0;
    virtual bool HasImageData() = 0;
    virtual bool HasChunkData() = 0;
    // True for payload types 1001 and 1002.
    virtual bool IsCompressedImage() = 0;
    // The object in another view, or null when it is none.
    virtual IImage* AsImage() = 0;
    virtual IChunkData* AsChunkData() = 0;
    virtual ICompressedImage* AsCompressedImage() = 0;
    virtual bool IsIncomplete() = 0;
    // True when the delivered data did not fit into the buffer.
    virtual bool DataLargerThanBuffer() = 0;
    // Whether the camera's ChunkCRC matches the image data. Only images with
    // chunk data verify; every other buffer throws LogicalErrorException.
    virtual bool VerifyCRC() = 0;
    virtual ~IBuffer() = default;
};

// The standard CRC-32 (IEEE 802.3) of nBytes bytes, in the low 32 bits. Throws
// InvalidArgumentException for a null pointer or a count of 0.
QUARN_API uint64_t CalculateCRC32(const uint8_t* pData, size_t nBytes);

} // namespace Quarn
