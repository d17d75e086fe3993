#pragma once
// One buffer of the message channel: a block of host memory that holds one
// received event packet, the number of packet bytes in it and the caller's
// user pointer. The channel allocates and frees the memory.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "producer/api/ModuleInterfaces.h"

namespace GenTL {

class MCBuffer : public IBuffer {
public:
    // Where the buffer is; changed only by its channel, each move under the
    // lock of the queue it enters or leaves.
    // kDelivered: handed out by WaitOnNewBuffer and not queued again yet.
    enum class Place : uint8_t { kAnnounced, kInputQueue, kFilling, kOutputQueue, kDelivered };

    MCBuffer() = default;
    MCBuffer(const MCBuffer&) = delete;
    // Deep copy: the target gets a new block of the source's size with its bytes.
    MCBuffer& operator=(const MCBuffer& other);
    // Releases nothing but the handles that still lead to it.
    ~MCBuffer() override;

    int32_t ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    int32_t WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    int32_t GetPortURL(char* pURL, size_t* piSize) const override;
    int32_t GetPortInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize) override;
    int32_t RegisterEvent(int32_t iEventID, void** phEvent) override;
    int32_t UnregisterEvent(int32_t iEventID) override;
    // No URLs.
    int32_t GetNumPortURLs(uint32_t* piNumURLs) override;
    int32_t GetPortURLInfo(uint32_t iURLIndex, int32_t iInfoCmd, int32_t* piType, void* pBuffer,
                           size_t* piSize) override;
    int32_t ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    int32_t WritePortStacked(S_PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;

    uint8_t* m_pMemory = nullptr;
    uint64_t m_size = 0;
    void* m_pUserData = nullptr;
    uint64_t m_timestamp = 0;
    uint64_t m_sizeFilled = 0;
    std::atomic<Place> m_place{Place::kAnnounced};
};

} // namespace GenTL
