/*
 * Decodes numbers by combining bytes most significant first, whatever the host's byte order. The
 * fixed-width readers go through BigEndian, which asks Take for room before it touches m_data;
 * Bytes and Skip ask in the same way. A refused request leaves the position where it was and
 * clears m_ok, which no method sets again.
 */
#include "producer/gvcp/ByteReader.h"

#include <cstring>

namespace GenTL {
namespace gvcp {

ByteReader::ByteReader(const void* data, size_t size)
    : m_data(static_cast<const uint8_t*>(data)), m_size(data ? size : 0), m_ok(data != nullptr || size == 0)
{
}

bool ByteReader::Take(size_t count)
{
    // Comparing with the bytes left, instead of adding count to m_pos, cannot overflow; m_pos
    // never exceeds m_size.
    if (!m_ok || count > m_size - m_pos) {
        m_ok = false;
        return false;
    }
    return true;
}

uint64_t ByteReader::BigEndian(size_t count)
{
    if (!Take(count))
        return 0;
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value = value << 8 | m_data[m_pos + i];
    m_pos += count;
    return value;
}

uint8_t ByteReader::U8()
{
    return static_cast<uint8_t>(BigEndian(1));
}

uint16_t ByteReader::U16()
{
    return static_cast<uint16_t>(BigEndian(2));
}

uint32_t ByteReader::U24()
{
    return static_cast<uint32_t>(BigEndian(3));
}

uint32_t ByteReader::U32()
{
    return static_cast<uint32_t>(BigEndian(4));
}

uint64_t ByteReader::U64()
{
    return BigEndian(8);
}

void ByteReader::Bytes(void* out, size_t count)
{
    if (!Take(count))
        return;
    std::memcpy(out, m_data + m_pos, count);
    m_pos += count;
}

void ByteReader::Skip(size_t count)
{
    if (Take(count))
        m_pos += count;
}

ByteReader ByteReader::Sub(size_t offset, size_t count)
{
    if (!m_ok || offset > m_size || count > m_size - offset) {
        m_ok = false;
        // Null data with a nonzero size gives a reader that has failed from the start.
        return ByteReader(nullptr, 1);
    }
    return ByteReader(m_data + offset, count);
}

} // namespace gvcp
} // namespace GenTL
