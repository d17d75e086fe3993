#pragma once
// Tables of rows keyed by pixel-format code: sorted when the library is
// built and searched by code at run time. Each row type has a uint32_t
// member `code`.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Quarn {

// The rows sorted by code; a code listed twice stops the build.
template <class Row, size_t N>
constexpr std::array<Row, N> SortedByCode(const Row (&list)[N])
{
    std::array<Row, N> rows{};
    std::copy(std::begin(list), std::end(list), rows.begin());
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.code < b.code; });
    for (size_t i = 1; i < N; ++i)
        if (rows[i - 1].code == rows[i].code)
            throw "a pixel format listed twice";
    return rows;
}

// The row of a code, matching all 64 bits; null when there is none.
template <class Row, size_t N>
constexpr const Row* FindByCode(const std::array<Row, N>& rows, uint64_t code)
{
    const auto it = std::lower_bound(rows.begin(), rows.end(), code,
                                     [](const Row& row, uint64_t value) { return row.code < value; });
    return it != rows.end() && it->code == code ? &*it : nullptr;
}

} // namespace Quarn
