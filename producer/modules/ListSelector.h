#pragma once
// A selector register over a list whose length can change between accesses
// (the system's interfaces, an interface's devices). Consumers on several
// threads may write and read it through the module's port.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace GenTL {

// The list's length as counted for one access, or the GenTL code of the failed count.
struct ListLength {
    int32_t code = 0;
    int64_t count = 0;
};

class ListSelector {
public:
    int64_t Value() const { return m_value.load(); }

    // The selector as an 8-byte register.
    int32_t Read(void* buffer, size_t* size) const;
    // Takes a value below the list's length; out of range answers
    // GC_ERR_INVALID_INDEX, not recorded, and keeps the selector.
    int32_t Write(ListLength length, const void* buffer, size_t* size);
    // The selector's Min (0) and Max (the last entry, 0 for an empty list).
    int32_t ReadMin(void* buffer, size_t* size) const;
    int32_t ReadMax(ListLength length, void* buffer, size_t* size) const;
    // 1 while the selector names an entry of the list, else 0.
    int32_t ReadAvailable(ListLength length, void* buffer, size_t* size) const;

private:
    std::atomic<int64_t> m_value{0};
};

} // namespace GenTL
