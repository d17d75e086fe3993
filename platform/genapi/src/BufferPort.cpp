/*
 * Serves bounds-checked reads and writes on a block of memory, and parses the hexadecimal IDs that
 * name such blocks. Both access paths go through CheckRange before they touch a byte.
 */
#include "platform/genapi/src/BufferPort.h"

#include <cstring>
#include <string>

#include "platform/genapi/src/Errors.h"

namespace GenApi_3_3_TAVIX::detail {

BufferPort::BufferPort(uint8_t* data, int64_t length, bool writable)
    : m_data(data), m_length(length), m_writable(writable)
{
}

// The length and pointer are taken from m_owned, not from the moved-from argument; this relies on
// m_owned being declared before m_data and m_length.
BufferPort::BufferPort(std::vector<uint8_t> bytes)
    : m_owned(std::move(bytes)), m_data(m_owned.data()), m_length(static_cast<int64_t>(m_owned.size())),
      m_writable(false)
{
}

void BufferPort::CheckRange(int64_t address, int64_t length) const
{
    // Comparing with m_length - address avoids the overflow that address + length could cause, and
    // the earlier tests keep that difference from being negative. In a block of 16 bytes, 4 bytes
    // at address 12 pass and 5 throw.
    if (address < 0 || length < 0 || address > m_length || length > m_length - address)
        GENAPI_THROW(OutOfRangeException, "Access of " + std::to_string(length) + " bytes at address " +
                                              std::to_string(address) + " is outside the " +
                                              std::to_string(m_length) + " bytes of the attached data");
}

void BufferPort::Read(void* buffer, int64_t address, int64_t length)
{
    CheckRange(address, length);
    if (length > 0)
        std::memcpy(buffer, m_data + address, static_cast<size_t>(length));
}

void BufferPort::Write(const void* buffer, int64_t address, int64_t length)
{
    if (!m_writable)
        GENAPI_THROW(AccessException, "The attached data is read only");
    CheckRange(address, length);
    if (length > 0)
        std::memcpy(m_data + address, buffer, static_cast<size_t>(length));
}

// Leaves out untouched on failure. "0x1F" skips the prefix and gives 1 * 16 + 15 = 31.
bool ParseHexId(const std::string& text, uint64_t& out)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    size_t end = text.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return false;
    if (text.compare(begin, 2, "0x") == 0 || text.compare(begin, 2, "0X") == 0)
        begin += 2;
    // A bare "0x" leaves begin past end, which must be tested before the unsigned subtraction.
    // More than 16 digits would not fit in 64 bits.
    if (begin > end || end - begin >= 16)
        return false;
    uint64_t value = 0;
    for (size_t i = begin; i <= end; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    out = value;
    return true;
}

} // namespace GenApi_3_3_TAVIX::detail
