/*
 * Converts between big-endian datagram bytes and integers. The reader moves an offset over a span
 * it does not own: reads ask Take first and advance only on success, and one failure makes all
 * later reads fail too. The writer appends to its own vector and returns itself, so fields chain
 * in wire order until Take moves the bytes out. ErrorAckBody uses both to build the body of an
 * error reply.
 */
#include "sim/WireBytes.h"

#include <algorithm>
#include <cstring>

#include "sim/GvcpProtocol.h"

namespace quarn::sim {

bool WireReader::Take(size_t count) {
    // offset_ never passes the size, so the subtraction cannot wrap. With 6 bytes, one U32 leaves
    // 2; a second needs 4, fails and leaves the offset at 4.
    if (!ok_ || bytes_.size() - offset_ < count) {
        ok_ = false;
        return false;
    }
    return true;
}

uint8_t WireReader::U8() {
    if (!Take(1)) return 0;
    return bytes_[offset_++];
}

uint16_t WireReader::U16() {
    if (!Take(2)) return 0;
    const uint16_t value = static_cast<uint16_t>(bytes_[offset_] << 8 | bytes_[offset_ + 1]);
    offset_ += 2;
    return value;
}

uint32_t WireReader::U32() {
    if (!Take(4)) return 0;
    const uint32_t value = LoadU32(bytes_.data() + offset_);
    offset_ += 4;
    return value;
}

uint64_t WireReader::U64() {
    // The high half needs its own statement: within one expression the two reads could run in
    // either order and swap the halves.
    const uint64_t high = U32();
    return high << 32 | U32();
}

void WireReader::Skip(size_t count) {
    if (Take(count)) offset_ += count;
}

std::span<const uint8_t> WireReader::Bytes(size_t count) {
    if (!Take(count)) return {};
    const auto part = bytes_.subspan(offset_, count);
    offset_ += count;
    return part;
}

WireWriter& WireWriter::U8(uint8_t value) {
    data_.push_back(value);
    return *this;
}

WireWriter& WireWriter::U16(uint16_t value) {
    data_.push_back(static_cast<uint8_t>(value >> 8));
    data_.push_back(static_cast<uint8_t>(value));
    return *this;
}

WireWriter& WireWriter::U32(uint32_t value) {
    uint8_t bytes[4];
    StoreU32(bytes, value);
    data_.insert(data_.end(), bytes, bytes + 4);
    return *this;
}

WireWriter& WireWriter::U64(uint64_t value) {
    U32(static_cast<uint32_t>(value >> 32));
    return U32(static_cast<uint32_t>(value));
}

WireWriter& WireWriter::Bytes(std::span<const uint8_t> bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
}

WireWriter& WireWriter::Zeros(size_t count) {
    data_.insert(data_.end(), count, 0);
    return *this;
}

WireWriter& WireWriter::Text(const std::string& text, size_t width) {
    // Width 4 turns "ab" into a, b, 0, 0; a text of 4 or more bytes fills the field with no NUL.
    const size_t used = std::min(text.size(), width);
    data_.insert(data_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(used));
    return Zeros(width - used);
}

uint32_t LoadU32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

void StoreU32(uint8_t* bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
}

std::vector<uint8_t> ErrorAckBody(uint16_t commandCode, std::span<const uint8_t> commandBody) {
    switch (commandCode) {
        // A command body under 4 bytes is answered with address 0, the reader's value for a failed
        // read.
        case command::kReadMem: {
            WireReader reader(commandBody);
            const uint32_t address = reader.U32();
            return WireWriter().U32(address).Take();
        }
        case command::kWriteReg:
        case command::kWriteMem:
            return std::vector<uint8_t>(4, 0);
        default:
            return {};
    }
}

}  // namespace quarn::sim
