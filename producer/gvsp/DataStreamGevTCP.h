#pragma once
// Data stream 1 of a GigE Vision device: images over one TCP connection, each
// frame a 60-byte header and its payload. Buffers the stream allocates carry
// 60 bytes of room in front of their memory, which neither m_pMemory nor
// m_size includes (so BUFFER_INFO_SIZE is the room behind BUFFER_INFO_BASE);
// the header itself is read into the receiver's own area, so buffers
// announced with the consumer's memory are filled from their start and never
// written in front of it.
#include <atomic>
#include <cstdint>

#include "producer/stream/DataStreamGev.h"

namespace GenTL {

class IHALGvspTCP;
class Buffer;
class TcpFrameReader;
struct GenTLHandle;

constexpr uint64_t kTcpHeaderRoom = 60;

// Installs the TCP stream as the device's stream kind 1.
void RegisterDataStreamGevTCP();

class DataStreamGevTCP : public DataStreamGev {
public:
    DataStreamGevTCP(IHALGev* pHALGev, void* hDevice, void* hParentDevice, uint32_t streamIndex, int accessMode);
    ~DataStreamGevTCP() override;

    int32_t Open(IHALGvsp* pHALGvsp) override;
    int32_t Close() override;
    int32_t AnnounceBuffer(void* pBuffer, size_t size, void* pPrivate, void** phBuffer) override;
    int32_t AllocAndAnnounceBuffer(size_t size, void* pPrivate, void** phBuffer) override;
    int32_t RevokeBuffer(void* hBuffer, void** ppBuffer, void** ppPrivate) override;
    int32_t GetBufferInfo(void* hBuffer, int32_t command, int32_t* type, void* buffer,
                          size_t* size) const override;
    int32_t StartAcquisition(int32_t flags, uint64_t numToAcquire) override;
    int32_t StopAcquisition(int32_t flags) override;
    int32_t WaitForNextLeader(uint64_t timeoutMs) override;
    int32_t ResetWaitForNextLeader() override;
    int32_t SetNextLeaderArrived();

    // True once the camera closed the connection (or a receive failed) during
    // the current acquisition; the grab thread then waits for the stop.
    bool ConnectionLost() const { return m_connectionLost; }

    void GrabThread();

private:
    // Between the start of a stream-allocated buffer's allocation and the
    // consumer's view behind the header room (memory and size both move).
    static void MoveToAllocationStart(Buffer& buffer);
    static void MoveBehindHeaderRoom(Buffer& buffer);
    // Interrupts the grab thread, wakes a receive that waits and joins it.
    void StopReceiver();
    // Reads one frame into the buffer; false when the connection failed.
    bool ReadFrame(TcpFrameReader& reader, Buffer& buffer);
    void StoreFrame(const TcpFrameReader& reader, Buffer& buffer);
    void Deliver(GenTLHandle* handle);
    void WaitForStop();
    void RestoreAllocationStarts();

    void* m_hStreamDevice = nullptr;
    IHALGvspTCP* m_pHALGvspTCP = nullptr;
    std::atomic<bool> m_connectionLost{false};
};

} // namespace GenTL
