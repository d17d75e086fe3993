/*
 * Implements the message channel's buffer as a plain data holder: copying duplicates the memory
 * block, and the port and event operations inherited from the module interface answer
 * GC_ERR_NOT_IMPLEMENTED. The one exception is the URL count, which succeeds with 0.
 */
#include "producer/events/MCBuffer.h"

#include <cstring>

#include "producer/api/Error.h"
#include "producer/api/GenTLHandle.h"

// Records the operation's name with the code's default text.
#define MCBUFFER_NOT_IMPLEMENTED() \
    GENTL_REPLACE(::GenTL::GC_ERR_NOT_IMPLEMENTED, ::GenTL::Error::DefaultMessageOf(::GenTL::GC_ERR_NOT_IMPLEMENTED))

namespace GenTL {

MCBuffer& MCBuffer::operator=(const MCBuffer& other)
{
    if (this == &other) {
        return *this;
    }
    // The new block is allocated before the old one is released, so a throwing new leaves the
    // target unchanged. A source of size 0 gives a null block.
    uint8_t* memory = other.m_size != 0 ? new uint8_t[other.m_size] : nullptr;
    if (memory != nullptr && other.m_pMemory != nullptr) {
        std::memcpy(memory, other.m_pMemory, other.m_size);
    }
    delete[] m_pMemory;
    m_pMemory = memory;
    m_size = other.m_size;
    // The user pointer is copied as a pointer, not what it points to. m_place is left out, because
    // the target stays in whichever queue it is in.
    m_pUserData = other.m_pUserData;
    m_timestamp = other.m_timestamp;
    m_sizeFilled = other.m_sizeFilled;
    return *this;
}

MCBuffer::~MCBuffer()
{
    // Does not free m_pMemory; whoever deletes the buffer has to do that first.
    DetachHandlesOf(static_cast<IBaseModule*>(this));
}

int32_t MCBuffer::ReadPort(uint64_t, void*, size_t*) { return MCBUFFER_NOT_IMPLEMENTED(); }
int32_t MCBuffer::WritePort(uint64_t, const void*, size_t*) { return MCBUFFER_NOT_IMPLEMENTED(); }
int32_t MCBuffer::GetPortURL(char*, size_t*) const { return MCBUFFER_NOT_IMPLEMENTED(); }
int32_t MCBuffer::GetPortInfo(int32_t, int32_t*, void*, size_t*) { return MCBUFFER_NOT_IMPLEMENTED(); }
int32_t MCBuffer::RegisterEvent(int32_t, void**) { return MCBUFFER_NOT_IMPLEMENTED(); }
int32_t MCBuffer::UnregisterEvent(int32_t) { return MCBUFFER_NOT_IMPLEMENTED(); }
int32_t MCBuffer::GetPortURLInfo(uint32_t, int32_t, int32_t*, void*, size_t*) { return MCBUFFER_NOT_IMPLEMENTED(); }
int32_t MCBuffer::ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*) { return MCBUFFER_NOT_IMPLEMENTED(); }
int32_t MCBuffer::WritePortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*) { return MCBUFFER_NOT_IMPLEMENTED(); }

int32_t MCBuffer::GetNumPortURLs(uint32_t* piNumURLs)
{
    if (piNumURLs == nullptr) {
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piNumURLs==nullptr");
    }
    *piNumURLs = 0;
    return GC_ERR_SUCCESS;
}

} // namespace GenTL
