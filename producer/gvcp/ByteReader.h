#pragma once
// The bounds-checked big-endian reader every received datagram goes through,
// control and stream alike.
#include <cstddef>
#include <cstdint>

namespace GenTL {
namespace gvcp {

// Reads big-endian fields from a byte range. Reading past the end returns 0
// and makes the reader fail for good, so a run of reads is checked once.
class ByteReader {
public:
    ByteReader(const void* data, size_t size);

    uint8_t U8();
    uint16_t U16();
    uint32_t U24();
    uint32_t U32();
    uint64_t U64();
    void Bytes(void* out, size_t count);
    void Skip(size_t count);
    // A reader over [offset, offset + count) of this one; fails this reader
    // when the range does not fit.
    ByteReader Sub(size_t offset, size_t count);

    bool Ok() const { return m_ok; }
    size_t Size() const { return m_size; }
    size_t Offset() const { return m_pos; }
    size_t Remaining() const { return m_ok ? m_size - m_pos : 0; }

private:
    bool Take(size_t count);
    // The next count (at most 8) bytes as one big-endian number.
    uint64_t BigEndian(size_t count);
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

} // namespace gvcp
} // namespace GenTL
