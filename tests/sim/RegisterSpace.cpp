/*
 * Keeps a device's register memory as a byte array with a parallel table of access rights, one
 * entry per 4-byte word. Network reads and writes go through Check and answer with a status, while
 * Peek and Poke skip the rights and throw when out of range. A network write stores its bytes
 * under the lock, releases it, and then Notify calls the observers of the written words. Poke
 * calls no observer.
 */
#include "sim/RegisterSpace.h"

#include <cstring>
#include <stdexcept>

#include "sim/GvcpProtocol.h"
#include "sim/WireBytes.h"

namespace quarn::sim {

RegisterSpace::RegisterSpace(uint32_t size) : bytes_(size, 0), access_(size / 4, 0) {}

void RegisterSpace::Map(uint32_t address, uint32_t length, Access access) {
    CheckInside(address, length);
    if (address % 4 != 0 || length % 4 != 0) throw std::invalid_argument("regions are word aligned");
    std::lock_guard lock(mutex_);
    // Map(8, 8, ...) sets the entries of words 2 and 3; a later call over the same words replaces
    // their rights.
    for (uint32_t word = address / 4; word < (address + length) / 4; ++word) access_[word] = access;
}

void RegisterSpace::Observe(uint32_t address, WriteObserver observer) {
    std::lock_guard lock(mutex_);
    observers_[address] = std::move(observer);
}

// The caller holds mutex_. Alignment is tested first, then range, then the rights of each word, so
// the first failure decides the status.
uint16_t RegisterSpace::Check(uint32_t address, size_t length, Access needed) const {
    if (address % 4 != 0 || length % 4 != 0) return status::kBadAlignment;
    // Comparing with the space left after address avoids the overflow that address + length could
    // have.
    if (address > bytes_.size() || length > bytes_.size() - address) return status::kInvalidAddress;
    for (size_t word = address / 4; word < (address + length) / 4; ++word) {
        const uint8_t rights = access_[word];
        if (rights == 0) return status::kInvalidAddress;
        if ((rights & needed) != needed) return needed == kWriteOnly ? status::kWriteProtect : status::kAccessDenied;
    }
    return status::kSuccess;
}

void RegisterSpace::CheckInside(uint32_t address, size_t length) const {
    if (address > bytes_.size() || length > bytes_.size() - address) throw std::out_of_range("outside the register space");
}

uint16_t RegisterSpace::ReadWord(uint32_t address, uint32_t& value) const {
    uint8_t bytes[4];
    const uint16_t result = ReadBlock(address, bytes);
    // On failure the caller's value stays as it was.
    if (result == status::kSuccess) value = LoadU32(bytes);
    return result;
}

uint16_t RegisterSpace::WriteWord(uint32_t address, uint32_t value) {
    uint8_t bytes[4];
    StoreU32(bytes, value);
    return WriteBlock(address, bytes);
}

uint16_t RegisterSpace::ReadBlock(uint32_t address, std::span<uint8_t> out) const {
    std::lock_guard lock(mutex_);
    const uint16_t result = Check(address, out.size(), kReadOnly);
    if (result == status::kSuccess && !out.empty()) std::memcpy(out.data(), bytes_.data() + address, out.size());
    return result;
}

uint16_t RegisterSpace::WriteBlock(uint32_t address, std::span<const uint8_t> data) {
    {
        std::lock_guard lock(mutex_);
        const uint16_t result = Check(address, data.size(), kWriteOnly);
        if (result != status::kSuccess) return result;
        if (!data.empty()) std::memcpy(bytes_.data() + address, data.data(), data.size());
    }
    Notify(address, data.size());
    return status::kSuccess;
}

// Copies the matching observers under the lock and calls them after releasing it, because an
// observer may Peek or Poke and mutex_ is not recursive. A 12-byte write at 0x100 reaches
// observers at 0x100, 0x104 and 0x108, in that order.
void RegisterSpace::Notify(uint32_t address, size_t length) {
    std::vector<std::pair<uint32_t, WriteObserver>> due;
    {
        std::lock_guard lock(mutex_);
        for (auto it = observers_.lower_bound(address); it != observers_.end() && it->first < address + length; ++it)
            due.emplace_back(it->first, it->second);
    }
    // The value is read just before each call, so it includes what an earlier observer changed.
    for (auto& [at, observer] : due) observer(at, Peek(at));
}

uint32_t RegisterSpace::Peek(uint32_t address) const {
    const auto bytes = PeekBytes(address, 4);
    return LoadU32(bytes.data());
}

void RegisterSpace::Poke(uint32_t address, uint32_t value) {
    uint8_t bytes[4];
    StoreU32(bytes, value);
    PokeBytes(address, bytes);
}

std::vector<uint8_t> RegisterSpace::PeekBytes(uint32_t address, size_t length) const {
    CheckInside(address, length);
    std::lock_guard lock(mutex_);
    return std::vector<uint8_t>(bytes_.begin() + address, bytes_.begin() + address + static_cast<std::ptrdiff_t>(length));
}

void RegisterSpace::PokeBytes(uint32_t address, std::span<const uint8_t> data) {
    CheckInside(address, data.size());
    std::lock_guard lock(mutex_);
    if (!data.empty()) std::memcpy(bytes_.data() + address, data.data(), data.size());
}

}  // namespace quarn::sim
