#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <vector>

namespace quarn::sim {

// The camera's address space as seen through READREG/WRITEREG/READMEM/WRITEMEM:
// big-endian bytes, mapped in regions with their access rights. Unmapped addresses
// answer "invalid address", misaligned ones "bad alignment", writes to read-only
// regions "write protect". Thread-safe: the server thread and the test read and
// write it at the same time.
class RegisterSpace {
public:
    enum Access : uint8_t { kReadOnly = 1, kWriteOnly = 2, kReadWrite = 3 };

    // Called after a word inside [begin, end) was written through the network, with the
    // lock not held. May change other registers (derived values).
    using WriteObserver = std::function<void(uint32_t address, uint32_t value)>;

    explicit RegisterSpace(uint32_t size);

    // Declares [address, address + length) with the given access (length a multiple of 4).
    void Map(uint32_t address, uint32_t length, Access access);
    void Observe(uint32_t address, WriteObserver observer);

    // Network access: each returns a GVCP status.
    uint16_t ReadWord(uint32_t address, uint32_t& value) const;
    uint16_t WriteWord(uint32_t address, uint32_t value);
    uint16_t ReadBlock(uint32_t address, std::span<uint8_t> out) const;
    uint16_t WriteBlock(uint32_t address, std::span<const uint8_t> data);

    // Direct access for the camera itself and for tests: ignores access rights,
    // throws std::out_of_range outside the space.
    uint32_t Peek(uint32_t address) const;
    void Poke(uint32_t address, uint32_t value);
    std::vector<uint8_t> PeekBytes(uint32_t address, size_t length) const;
    void PokeBytes(uint32_t address, std::span<const uint8_t> data);

    uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }

private:
    uint16_t Check(uint32_t address, size_t length, Access needed) const;
    void CheckInside(uint32_t address, size_t length) const;
    void Notify(uint32_t address, size_t length);

    mutable std::mutex mutex_;
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> access_;  // one entry per 4-byte word; 0 = unmapped
    std::map<uint32_t, WriteObserver> observers_;
};

}  // namespace quarn::sim
