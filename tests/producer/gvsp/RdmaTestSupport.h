#pragma once
// Shared pieces of the RDMA stream tests: a control channel that keeps a
// register map and records writes, producer buffers with guard bytes around
// their memory, and golden GVSP leader and trailer messages in the
// extended-id layout, written byte by byte independent of the decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "producer/api/GenTLHandle.h"
#include "producer/gvsp/StreamChannelSetup.h"
#include "producer/stream/Buffer.h"
#include "producer/stream/StreamTestSupport.h"

namespace RdmaTest {

constexpr uint32_t kMono8 = 0x01080001;

// Answers reads from a register map and records every write; one address
// may be scripted to fail.
class RegisterHal : public StreamTest::FakeHal {
public:
    RegisterHal()
    {
        registers[GenTL::streamreg::kVersion] = 0x00010002;
        registers[GenTL::streamreg::kGvspCapability] = 0;
    }

    int32_t ReadReg(void*, uint32_t address, uint32_t& value) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = registers.find(address);
        if (found == registers.end())
            return GenTL::GC_ERR_INVALID_ADDRESS;
        value = found->second;
        return GenTL::GC_ERR_SUCCESS;
    }

    int32_t WriteReg(void*, uint32_t address, uint32_t value) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (address == failingWrite)
            return failingWriteCode;
        writes.emplace_back(address, value);
        return GenTL::GC_ERR_SUCCESS;
    }

    // Values written to one address, in order.
    std::vector<uint32_t> WritesTo(uint32_t address) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<uint32_t> values;
        for (const auto& [where, value] : writes)
            if (where == address)
                values.push_back(value);
        return values;
    }

    std::map<uint32_t, uint32_t> registers;
    uint32_t failingWrite = 0xFFFFFFFF;
    int32_t failingWriteCode = GenTL::GC_ERR_IO;
    mutable std::vector<std::pair<uint32_t, uint32_t>> writes;

private:
    mutable std::mutex m_mutex;
};

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// A producer buffer whose memory sits between two guard zones, with a
// handle; the memory is the consumer's own.
class GuardedBuffer {
public:
    explicit GuardedBuffer(uint64_t size, uint64_t announceIndex = 0)
        : m_storage(size + 2 * kGuard, kGuardByte)
    {
        m_buffer.m_pMemory = m_storage.data() + kGuard;
        m_buffer.m_size = size;
        m_buffer.m_userAllocated = true;
        m_buffer.m_announceIndex = announceIndex;
        void* handle = nullptr;
        GenTL::AllocateHandle(&handle, static_cast<GenTL::IBuffer*>(&m_buffer));
        m_handle = static_cast<GenTL::GenTLHandle*>(handle);
    }
    ~GuardedBuffer() { GenTL::DeleteHandle(m_handle); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    GenTL::GenTLHandle* Handle() const { return m_handle; }
    GenTL::Buffer& Object() { return m_buffer; }
    uint8_t* Memory() { return m_storage.data() + kGuard; }
    bool GuardsIntact() const { return GuardsIntact(m_storage, m_buffer.m_size); }

    static bool GuardsIntact(const std::vector<uint8_t>& storage, uint64_t size)
    {
        for (size_t i = 0; i < kGuard; ++i)
            if (storage[i] != kGuardByte || storage[kGuard + size + i] != kGuardByte)
                return false;
        return true;
    }

private:
    std::vector<uint8_t> m_storage;
    GenTL::Buffer m_buffer;
    GenTL::GenTLHandle* m_handle = nullptr;
};

inline void PutBigEndian(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The 20-byte extended-id header: status, flag, EI bit with the format,
// reserved, block id, packet id.
inline std::vector<uint8_t> ExtendedHeader(uint8_t format, uint64_t blockId, uint32_t packetId)
{
    std::vector<uint8_t> bytes;
    PutBigEndian(bytes, 0, 2);
    PutBigEndian(bytes, 0, 2);
    bytes.push_back(static_cast<uint8_t>(0x80 | format));
    PutBigEndian(bytes, 0, 3);
    PutBigEndian(bytes, blockId, 8);
    PutBigEndian(bytes, packetId, 4);
    return bytes;
}

inline std::vector<uint8_t> ImageLeader(uint64_t blockId, uint16_t payloadType, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> bytes = ExtendedHeader(1, blockId, 0);
    PutBigEndian(bytes, 0, 2);
    PutBigEndian(bytes, payloadType, 2);
    PutBigEndian(bytes, 0x0102030405060708ULL, 8);
    PutBigEndian(bytes, kMono8, 4);
    PutBigEndian(bytes, width, 4);
    PutBigEndian(bytes, height, 4);
    PutBigEndian(bytes, 0, 4);
    PutBigEndian(bytes, 0, 4);
    PutBigEndian(bytes, 0, 2);
    PutBigEndian(bytes, 0, 2);
    return bytes;
}

// Image trailer; with chunk data (0x4001) it carries the chunk length and layout id.
inline std::vector<uint8_t> ImageTrailer(uint64_t blockId, uint16_t payloadType, uint32_t height,
                                         uint32_t chunkLength = 0)
{
    std::vector<uint8_t> bytes = ExtendedHeader(2, blockId, 2);
    PutBigEndian(bytes, 0, 2);
    PutBigEndian(bytes, payloadType, 2);
    PutBigEndian(bytes, height, 4);
    if (payloadType == 0x4001) {
        PutBigEndian(bytes, chunkLength, 4);
        PutBigEndian(bytes, 7, 4);
    }
    return bytes;
}

inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

} // namespace RdmaTest
