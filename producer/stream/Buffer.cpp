/*
 * Implements the Buffer module's port interface, its packet bitmap cleanup, and comparison helpers
 * for buffers. A buffer has no register port of its own, so the port and event calls refuse, apart
 * from the URL count. The comparisons come down to two reference forms, one for descriptive
 * members and one for memory contents; the pointer forms check for null, convert to Buffer and
 * then delegate to them.
 */
#include "producer/stream/Buffer.h"

#include <cstring>

#include "producer/api/GenTLHandle.h"
#include "producer/stream/StreamErrors.h"

namespace GenTL {

Buffer* CastHandleToBufferPtr(void* handle)
{
    return CastHandleTo<Buffer>(handle);
}

Buffer::Buffer() = default;

Buffer::~Buffer()
{
    // Releases the packet bitmap; the destructor body does not touch m_pMemory.
    DropPacketBitmap();
}

void Buffer::DropPacketBitmap()
{
    // The bitmap must come from new[]. Deleting null does nothing, and resetting pointer and size
    // together makes a repeated call harmless, including the one from the destructor.
    delete[] m_pPacketBitmap;
    m_pPacketBitmap = nullptr;
    m_packetBitmapSize = 0;
}

// Ignores its arguments and returns the not-implemented code, leaving the caller's buffer and size
// unwritten. The other refusing methods below behave alike.
int32_t Buffer::ReadPort(uint64_t, void*, size_t*)
{
    return STREAM_NOT_IMPLEMENTED();
}

int32_t Buffer::WritePort(uint64_t, const void*, size_t*)
{
    return STREAM_NOT_IMPLEMENTED();
}

int32_t Buffer::GetPortURL(char*, size_t*) const
{
    return STREAM_NOT_IMPLEMENTED();
}

int32_t Buffer::GetPortInfo(int32_t, int32_t*, void*, size_t*)
{
    return STREAM_NOT_IMPLEMENTED();
}

int32_t Buffer::RegisterEvent(int32_t, void**)
{
    return STREAM_NOT_IMPLEMENTED();
}

int32_t Buffer::UnregisterEvent(int32_t)
{
    return STREAM_NOT_IMPLEMENTED();
}

// Succeeds with a count of 0, so a caller that enumerates URLs finds none and has no reason to
// call GetPortURLInfo.
int32_t Buffer::GetNumPortURLs(uint32_t* piNumURLs)
{
    if (piNumURLs == nullptr) {
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piNumURLs==nullptr");
    }
    *piNumURLs = 0;
    return GC_ERR_SUCCESS;
}

int32_t Buffer::GetPortURLInfo(uint32_t, int32_t, int32_t*, void*, size_t*)
{
    return STREAM_NOT_IMPLEMENTED();
}

int32_t Buffer::ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return STREAM_NOT_IMPLEMENTED();
}

int32_t Buffer::WritePortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return STREAM_NOT_IMPLEMENTED();
}

namespace BufferUtility {

// Compares state and metadata but neither the address m_pMemory nor the packet bitmap. The fields
// are read one after another without a lock, so the result is meaningful when neither buffer is
// being filled meanwhile.
bool areEqualMemebers(const Buffer& a, const Buffer& b)
{
    return a.m_size == b.m_size && a.m_pPrivate == b.m_pPrivate && a.m_newData == b.m_newData &&
           a.m_isQueued == b.m_isQueued && a.m_isAcquiring == b.m_isAcquiring &&
           a.m_isIncomplete == b.m_isIncomplete && a.m_sizeFilled == b.m_sizeFilled &&
           a.m_width == b.m_width && a.m_height == b.m_height && a.m_offsetX == b.m_offsetX &&
           a.m_offsetY == b.m_offsetY && a.m_paddingX == b.m_paddingX &&
           a.m_paddingY == b.m_paddingY && a.m_frameId == b.m_frameId &&
           a.m_imagePresent == b.m_imagePresent && a.m_imageOffset == b.m_imageOffset &&
           a.m_bufferPayloadType == b.m_bufferPayloadType && a.m_pixelFormat == b.m_pixelFormat &&
           a.m_pixelFormatNamespace == b.m_pixelFormatNamespace &&
           a.m_deliveredImageHeight == b.m_deliveredImageHeight &&
           a.m_deliveredChunkPayloadSize == b.m_deliveredChunkPayloadSize &&
           a.m_chunkLayoutId == b.m_chunkLayoutId && a.m_fileName == b.m_fileName &&
           a.m_pixelEndianness == b.m_pixelEndianness && a.m_dataSize == b.m_dataSize &&
           a.m_timestamp == b.m_timestamp && a.m_dataLargerThanBuffer == b.m_dataLargerThanBuffer &&
           a.m_containsChunkData == b.m_containsChunkData &&
           a.m_userAllocated == b.m_userAllocated && a.m_announceIndex == b.m_announceIndex &&
           a.m_state.load() == b.m_state.load() && a.m_receivedBytes == b.m_receivedBytes &&
           a.m_packetDeadline == b.m_packetDeadline && a.m_nextPacketId == b.m_nextPacketId &&
           a.m_resendRequestCount == b.m_resendRequestCount &&
           a.m_trailerReceived == b.m_trailerReceived && a.m_leaderReceived == b.m_leaderReceived &&
           a.m_trailerHeight == b.m_trailerHeight && a.m_packetsOutstanding == b.m_packetsOutstanding;
}

bool areEqualDataArray(const Buffer& a, const Buffer& b)
{
    // The sizes must match first, which also makes a.m_size a valid length for both sides of the
    // memcmp.
    if (a.m_size != b.m_size || a.m_sizeFilled != b.m_sizeFilled ||
        a.m_deliveredChunkPayloadSize != b.m_deliveredChunkPayloadSize ||
        a.m_dataSize != b.m_dataSize) {
        return false;
    }
    // Shared memory needs no byte comparison, and two empty buffers are equal whatever their
    // pointers; two null pointers also end here.
    if (a.m_pMemory == b.m_pMemory || a.m_size == 0) {
        return true;
    }
    if (a.m_pMemory == nullptr || b.m_pMemory == nullptr) {
        return false;
    }
    // Covers the full m_size, not just the filled part: with m_size 1000 and m_sizeFilled 10, a
    // difference at byte 500 still makes the buffers unequal.
    return std::memcmp(a.m_pMemory, b.m_pMemory, a.m_size) == 0;
}

bool areEqual(const Buffer& a, const Buffer& b)
{
    return areEqualMemebers(a, b) && areEqualDataArray(a, b);
}

namespace {

const Buffer* AsBuffer(const IBuffer* buffer)
{
    // The cast yields null for an IBuffer of another class, which ComparePointers turns into
    // unequal.
    return dynamic_cast<const Buffer*>(buffer);
}

const Buffer* AsBuffer(const IBaseModule* module)
{
    return dynamic_cast<const Buffer*>(module);
}

const Buffer* AsBuffer(const GenTLHandle* handle)
{
    // The const_cast is there because CastHandleToBufferPtr takes a non-const pointer; the result
    // is const again and is just read.
    return CastHandleToBufferPtr(const_cast<GenTLHandle*>(handle));
}

// As an exact match this overload wins for Buffer pointers, so they need no conversion.
const Buffer* AsBuffer(const Buffer* buffer)
{
    return buffer;
}

// Pointer forms: both null is equal, one null is not; an object that is no
// producer buffer compares unequal.
template <typename Pointer>
bool ComparePointers(Pointer a, Pointer b, bool (*compare)(const Buffer&, const Buffer&))
{
    // Handles null before AsBuffer, so a null result further down can just mean a failed
    // conversion.
    if (a == nullptr || b == nullptr) {
        return a == nullptr && b == nullptr;
    }
    const Buffer* left = AsBuffer(a);
    const Buffer* right = AsBuffer(b);
    if (left == nullptr || right == nullptr) {
        return false;
    }
    return compare(*left, *right);
}

} // namespace

// Generates the three pointer overloads for one type. In &areEqual and its siblings the parameter
// type of ComparePointers selects the reference form from the overload set, so the pointer forms
// do not call themselves.
#define QUARN_BUFFER_POINTER_FORMS(Type)                                                          \
    bool areEqual(const Type* a, const Type* b) { return ComparePointers(a, b, &areEqual); }     \
    bool areEqualMemebers(const Type* a, const Type* b)                                           \
    {                                                                                             \
        return ComparePointers(a, b, &areEqualMemebers);                                          \
    }                                                                                             \
    bool areEqualDataArray(const Type* a, const Type* b)                                          \
    {                                                                                             \
        return ComparePointers(a, b, &areEqualDataArray);                                         \
    }

// Each type listed needs an AsBuffer overload declared above.
QUARN_BUFFER_POINTER_FORMS(Buffer)
QUARN_BUFFER_POINTER_FORMS(IBuffer)
QUARN_BUFFER_POINTER_FORMS(IBaseModule)
QUARN_BUFFER_POINTER_FORMS(GenTLHandle)
#undef QUARN_BUFFER_POINTER_FORMS

std::string getStateAsStr(int state)
{
    // The state is the index, so the order must follow the state values, with an entry for each
    // one up to BS_UNKNOWN, the upper bound checked below.
    static const char* const names[] = {"BS_ANNOUNCE", "BS_INPUT", "BS_OUTPUT",
                                        "BS_USER",     "BS_FILL",  "BS_UNKNOWN"};
    if (state < 0 || state > BS_UNKNOWN) {
        return "STATUS IS IN ENUM";
    }
    return names[state];
}

} // namespace BufferUtility

} // namespace GenTL
