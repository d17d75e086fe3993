/*
 * Declares the object behind each buffer handle, together with the numbers of its states and the
 * record of one resend request. A Buffer is mostly open data: the stream's state machine moves it
 * from state to state and resets its fields, while the receive path fills in the frame values and
 * packet counters. Two mutexes split the work, m_receiveMutex for the state and frame fields and
 * m_resendRequestsMutex for the list of requests. The comparison overloads accept a buffer by
 * reference, by pointer, through either base interface or by handle.
 */
#pragma once
// The producer's buffer object behind every buffer handle of a data stream:
// its memory, its BUFFER_INFO values, its state in the stream's buffer state
// machine and the bookkeeping of the frame a receiver fills into it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "producer/api/BaseModule.h"
#include "producer/api/ModuleInterfaces.h"
#include "quarntl/GenTL.h"

namespace GenTL {

struct GenTLHandle;
class Buffer;

// Buffer states; the numbers are those of Buffer::m_state.
enum BufferState : int32_t {
    BS_ANNOUNCE = 0,
    BS_INPUT = 1,
    BS_OUTPUT = 2,
    BS_USER = 3,
    BS_FILL = 4,
    // A new Buffer holds this value until the announce step of the state machine gives it its
    // first real state.
    BS_UNKNOWN = 5,
};

using BufferTimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// One outstanding packet-resend request of a frame; created and deleted by
// the resend engine, listed in its buffer's m_resendRequests.
struct PacketResendRequest {
    Buffer* m_pBuffer = nullptr;
    uint64_t m_blockId = 0;
    uint32_t m_firstPacketId = 0;
    uint32_t m_lastPacketId = 0;
    bool m_extendedId = false;
    int32_t m_packetsLeft = 0;
    int32_t m_retriesLeft = 0;
    BufferTimePoint m_nextRetryTime{};
    std::mutex m_mutex;
};

class Buffer : public IBuffer, public BaseModule {
public:
    Buffer();
    ~Buffer() override;
    // The object holds a raw packet bitmap that DropPacketBitmap frees, and handles point at this
    // very instance, so a copy would give the bitmap two owners.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    int32_t ReadPort(uint64_t address, void* buffer, size_t* size) override;
    int32_t WritePort(uint64_t address, const void* buffer, size_t* size) override;
    int32_t GetPortURL(char* url, size_t* size) const override;
    int32_t GetPortInfo(int32_t command, int32_t* type, void* buffer, size_t* size) override;
    int32_t RegisterEvent(int32_t eventType, void** phEvent) override;
    int32_t UnregisterEvent(int32_t eventType) override;
    int32_t GetNumPortURLs(uint32_t* piNumURLs) override;
    int32_t GetPortURLInfo(uint32_t index, int32_t command, int32_t* type, void* buffer,
                           size_t* size) override;
    int32_t ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY* entries, size_t* count) override;
    int32_t WritePortStacked(S_PORT_REGISTER_STACK_ENTRY* entries, size_t* count) override;

    // Frees the packet bitmap (if any) and clears its size.
    void DropPacketBitmap();

    // Who frees this memory depends on m_userAllocated: when false it came from
    // AllocateFrameMemory and the state machine releases it, when true it goes back to the caller
    // untouched.
    void* m_pMemory = nullptr;
    uint64_t m_size = 0;
    void* m_pPrivate = nullptr;
    bool m_newData = false;
    // True in the input, fill and output states, false once the buffer is announced or delivered.
    // m_isAcquiring is true in the fill state alone.
    bool m_isQueued = false;
    bool m_isAcquiring = false;
    // Set when the buffer enters the fill state, so a frame counts as incomplete from the start.
    // The move to output does not change it.
    bool m_isIncomplete = false;
    uint64_t m_sizeFilled = 0;
    uint64_t m_width = 0;
    uint64_t m_height = 0;
    uint64_t m_offsetX = 0;
    uint64_t m_offsetY = 0;
    uint64_t m_paddingX = 0;
    uint64_t m_paddingY = 0;
    uint64_t m_frameId = 0;
    bool m_imagePresent = false;
    uint64_t m_imageOffset = 0;
    uint64_t m_bufferPayloadType = 0;
    uint64_t m_pixelFormat = 0;
    uint64_t m_pixelFormatNamespace = 0;
    uint64_t m_deliveredImageHeight = 0;
    uint64_t m_deliveredChunkPayloadSize = 0;
    uint64_t m_chunkLayoutId = 0;
    std::string m_fileName;
    int32_t m_pixelEndianness = 0;
    uint64_t m_dataSize = 0;
    uint64_t m_timestamp = 0;
    bool m_dataLargerThanBuffer = false;
    bool m_containsChunkData = false;
    bool m_userAllocated = false;
    // Position in the announced list at the last IndexAllAnnouncedBuffers call. Revoking an
    // earlier buffer shifts the list but not this number.
    uint64_t m_announceIndex = 0;
    // The state machine changes it with m_receiveMutex held but also reads it without that lock in
    // some queue moves, which is why it is atomic.
    std::atomic<int32_t> m_state{BS_UNKNOWN};
    uint32_t m_receivedBytes = 0;
    BufferTimePoint m_packetDeadline{};
    BufferTimePoint m_frameDeadline{};
    bool m_packetArrived = false;
    uint32_t m_nextPacketId = 0;
    uint64_t m_resendRequestCount = 0;
    bool m_trailerReceived = false;
    bool m_leaderReceived = false;
    uint64_t m_trailerHeight = 0;
    int32_t m_packetsOutstanding = 0;
    int32_t m_packetsReceived = 0;
    // Dropped together with its size when the buffer is announced and again when it is handed out
    // for filling, so no bits of an earlier block survive.
    uint8_t* m_pPacketBitmap = nullptr;
    uint32_t m_packetBitmapSize = 0;
    uint32_t m_trailerPacketId = 0;
    mutable std::mutex m_receiveMutex;
    // Holds plain pointers that the buffer does not own. Access goes with m_resendRequestsMutex,
    // apart from the lock on the frame fields.
    std::vector<PacketResendRequest*> m_resendRequests;
    std::mutex m_resendRequestsMutex;
};

// Comparison functions and state names of producer buffers.
namespace BufferUtility {

bool areEqual(const Buffer& a, const Buffer& b);
bool areEqualMemebers(const Buffer& a, const Buffer& b);
bool areEqualDataArray(const Buffer& a, const Buffer& b);

bool areEqual(const Buffer* a, const Buffer* b);
bool areEqualMemebers(const Buffer* a, const Buffer* b);
bool areEqualDataArray(const Buffer* a, const Buffer* b);
bool areEqual(const IBuffer* a, const IBuffer* b);
bool areEqualMemebers(const IBuffer* a, const IBuffer* b);
bool areEqualDataArray(const IBuffer* a, const IBuffer* b);
bool areEqual(const IBaseModule* a, const IBaseModule* b);
bool areEqualMemebers(const IBaseModule* a, const IBaseModule* b);
bool areEqualDataArray(const IBaseModule* a, const IBaseModule* b);
bool areEqual(const GenTLHandle* a, const GenTLHandle* b);
bool areEqualMemebers(const GenTLHandle* a, const GenTLHandle* b);
bool areEqualDataArray(const GenTLHandle* a, const GenTLHandle* b);

std::string getStateAsStr(int state);

} // namespace BufferUtility

} // namespace GenTL
