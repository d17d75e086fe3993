/*
 * Creates the implementation object for a pixel format code from a table of factory functions, and
 * deletes it again.
 */
#include "sdk/imaging/PixelFormat.h"

#include <iterator>
#include <stdexcept>
#include <string>

#include "sdk/imaging/CodeTable.h"
#include "sdk/imaging/PFNCCustom.h"

namespace Quarn {
namespace {

struct ClassRow {
    uint32_t code = 0;
    IImplementation* (*make)() = nullptr;
};

// A lambda without captures converts to a plain function pointer, which lets the table be
// constexpr.
#define QUARN_PF_ROW(format, scale, result, lut) {format, []() -> IImplementation* { return new PF##format; }},
constexpr ClassRow kRowList[] = {QUARN_PF_CLASSES(QUARN_PF_ROW)};
#undef QUARN_PF_ROW

static_assert(std::size(kRowList) == 166);
constexpr auto kRows = SortedByCode(kRowList);

} // namespace

IImplementation* GetPixelFormat(PfncFormat_ code)
{
    const ClassRow* row = FindByCode(kRows, code);
    if (row == nullptr)
        throw std::logic_error("pixel format " + std::to_string(static_cast<uint32_t>(code)) + ", " +
                               GetPixelFormatName(code) + " not implemented");
    // Each call makes a new object; the caller owns it and ends it with DestroyPixelFormat.
    return row->make();
}

void DestroyPixelFormat(IImplementation* object)
{
    delete object;
}

} // namespace Quarn
