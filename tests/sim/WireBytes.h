#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarn::sim {

// Reads big-endian fields from a received datagram. A read past the end yields 0 and
// sets a sticky failure, so a run of fields is checked once at the end.
class WireReader {
public:
    explicit WireReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    uint64_t U64();
    void Skip(size_t count);
    std::span<const uint8_t> Bytes(size_t count);

    bool Ok() const { return ok_; }
    size_t Remaining() const { return ok_ ? bytes_.size() - offset_ : 0; }

private:
    bool Take(size_t count);

    std::span<const uint8_t> bytes_;
    size_t offset_ = 0;
    bool ok_ = true;
};

// Appends big-endian fields to a datagram under construction.
class WireWriter {
public:
    WireWriter& U8(uint8_t value);
    WireWriter& U16(uint16_t value);
    WireWriter& U32(uint32_t value);
    WireWriter& U64(uint64_t value);
    WireWriter& Bytes(std::span<const uint8_t> bytes);
    WireWriter& Zeros(size_t count);
    // A text field of fixed width, NUL-padded (cut to the width when longer).
    WireWriter& Text(const std::string& text, size_t width);

    const std::vector<uint8_t>& Data() const { return data_; }
    std::vector<uint8_t> Take() { return std::move(data_); }

private:
    std::vector<uint8_t> data_;
};

uint32_t LoadU32(const uint8_t* bytes);
void StoreU32(uint8_t* bytes, uint32_t value);

}  // namespace quarn::sim
