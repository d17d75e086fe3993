#pragma once
// Dispatch of a module port's register accesses through a table that binds
// each register address to the accessors of a register map class.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "producer/modules/ModuleDescription.h"
#include "quarntl/GenTL.h"

namespace GenTL {

template <class Map>
struct RegisterSlot {
    Description::RegisterInfo info;
    int32_t (Map::*read)(void* buffer, size_t* size);
    int32_t (Map::*write)(const void* buffer, size_t* size);
};

// The table of a register map class.
template <class Map>
using RegisterTable = std::span<const RegisterSlot<Map>>;

// Shorthands for writing register tables.
namespace RegisterShorthands {
inline constexpr Description::Access RO = Description::Access::RO;
inline constexpr Description::Access WO = Description::Access::WO;
inline constexpr Description::Access RW = Description::Access::RW;
inline constexpr Description::RegisterKind Text = Description::RegisterKind::String;
inline constexpr Description::RegisterKind Int = Description::RegisterKind::Integer;
} // namespace RegisterShorthands

// Outcome of looking an access up in a register table.
enum class RegisterLookup { Found, NoSuchAddress, AccessDenied };

template <class Map>
RegisterLookup FindRegisterSlot(RegisterTable<Map> table, uint64_t address, bool forWrite,
                                const RegisterSlot<Map>*& slot)
{
    for (const RegisterSlot<Map>& candidate : table) {
        if (candidate.info.address != address)
            continue;
        slot = &candidate;
        const bool allowed = forWrite ? candidate.write != nullptr : candidate.read != nullptr;
        return allowed ? RegisterLookup::Found : RegisterLookup::AccessDenied;
    }
    return RegisterLookup::NoSuchAddress;
}

template <class Map>
std::vector<Description::RegisterInfo> RegisterInfos(RegisterTable<Map> table)
{
    std::vector<Description::RegisterInfo> infos;
    infos.reserve(table.size());
    for (const RegisterSlot<Map>& slot : table)
        infos.push_back(slot.info);
    return infos;
}

// The common dispatch rule of the module maps: null arguments, unknown
// addresses and refused directions are recorded; otherwise the accessor answers.
int32_t RefuseRegisterAccess(RegisterLookup lookup);
int32_t RefuseNullArguments();

template <class Map>
int32_t DispatchRegisterRead(RegisterTable<Map> table, Map& map, uint64_t address, void* buffer, size_t* size)
{
    if (buffer == nullptr || size == nullptr)
        return RefuseNullArguments();
    const RegisterSlot<Map>* slot = nullptr;
    const RegisterLookup lookup = FindRegisterSlot(table, address, false, slot);
    if (lookup != RegisterLookup::Found)
        return RefuseRegisterAccess(lookup);
    return (map.*(slot->read))(buffer, size);
}

template <class Map>
int32_t DispatchRegisterWrite(RegisterTable<Map> table, Map& map, uint64_t address, const void* buffer,
                              size_t* size)
{
    if (buffer == nullptr || size == nullptr)
        return RefuseNullArguments();
    const RegisterSlot<Map>* slot = nullptr;
    const RegisterLookup lookup = FindRegisterSlot(table, address, true, slot);
    if (lookup != RegisterLookup::Found)
        return RefuseRegisterAccess(lookup);
    return (map.*(slot->write))(buffer, size);
}

} // namespace GenTL

namespace GenTL {

// Answers an integer register. A caller buffer of 8 bytes or more receives
// the whole 8-byte little-endian value (size 8); a narrower one receives the
// value's own width (size = width); below that the answer is refused with
// GC_ERR_BUFFER_TOO_SMALL, recorded. A null buffer asks for the size (8).
int32_t AnswerRegisterInteger(int64_t value, size_t width, void* buffer, size_t* size);

// Takes the integer written to an 8-byte register: all 8 bytes when the
// writer gave them, else the first 4 sign-extended. False below 4 bytes.
bool TakeRegisterInteger(const void* buffer, size_t size, int64_t& value);

} // namespace GenTL

namespace GenTL {

// Value registers that refuse narrow buffers without recording (the action
// command values, the switchover key): a buffer below width bytes answers
// GC_ERR_BUFFER_TOO_SMALL; a read fills 8 bytes when the buffer has them,
// else width bytes; the size keeps its value.
int32_t ReadValueRegister(uint64_t value, size_t width, void* buffer, const size_t* size);
int32_t TakeValueRegister(const void* buffer, const size_t* size, size_t width, uint64_t& value);

// A value register of sizeof(Value) bytes served by an owner's getter or setter
// (the action command values): the getter's or setter's failure is passed on.
template <class Value, class Owner, class Getter>
int32_t ReadOwnedValue(Owner* owner, Getter getter, void* buffer, const size_t* size)
{
    if (*size < sizeof(Value))
        return GC_ERR_BUFFER_TOO_SMALL;
    Value value = 0;
    const int32_t got = (owner->*getter)(&value);
    return got != 0 ? got : ReadValueRegister(value, sizeof(Value), buffer, size);
}

template <class Value, class Owner, class Setter>
int32_t WriteOwnedValue(Owner* owner, Setter setter, const void* buffer, const size_t* size)
{
    uint64_t taken = 0;
    const int32_t code = TakeValueRegister(buffer, size, sizeof(Value), taken);
    if (code != 0)
        return code;
    auto value = static_cast<Value>(taken);
    return (owner->*setter)(&value);
}

} // namespace GenTL

namespace GenTL {

// A selector write checked against the current list of count entries
// (first - 1 <= value < count with first 0, or -1 when "none" is allowed).
// Out of range: GC_ERR_INVALID_INDEX, not recorded, the selector unchanged;
// on success the size becomes 8.
int32_t WriteSelector(int64_t count, int64_t lowest, const void* buffer, size_t* size, int64_t& selector);

// The largest valid selector of a list of count entries (0 for an empty list).
int32_t AnswerSelectorMax(int64_t count, void* buffer, size_t* size);

} // namespace GenTL
