#pragma once

#include <cstdint>
#include <vector>

#include "GenApi/Interfaces.h"

namespace GenApi_3_3_TAVIX::detail {

// A port over a block of bytes: the data of one chunk of an attached buffer, or a copy
// of one received event. Every access is checked against the block's bounds.
class BufferPort final : public IPort {
public:
    // Views memory owned by someone else; writable when `writable` is set.
    BufferPort(uint8_t* data, int64_t length, bool writable);
    // Owns a copy of the bytes; read only.
    explicit BufferPort(std::vector<uint8_t> bytes);

    EAccessMode GetAccessMode() const override { return m_writable ? RW : RO; }
    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;

private:
    void CheckRange(int64_t address, int64_t length) const;

    std::vector<uint8_t> m_owned;
    uint8_t* m_data;
    int64_t m_length;
    bool m_writable;
};

// Value of a ChunkID or EventID element: hexadecimal digits, with or without "0x".
bool ParseHexId(const std::string& text, uint64_t& out);

} // namespace GenApi_3_3_TAVIX::detail
