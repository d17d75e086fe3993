/*
 * Moves integers between callers' buffers and 64-bit values for register accessors, and maps
 * refused dispatches to GenTL error codes. The buffer's size decides how many bytes move. Some
 * helpers record a failure and others only return its code, so the helper an accessor picks also
 * decides that.
 */
#include "producer/modules/RegisterTable.h"

#include <bit>
#include <cstring>
#include <string>

#include "producer/api/Error.h"
#include "quarntl/GenTL.h"

namespace GenTL {

// The copies below take a value's low-order bytes from its start, which holds only on a
// little-endian host.
static_assert(std::endian::native == std::endian::little, "module registers are served little-endian");

int32_t RefuseNullArguments()
{
    return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
}

int32_t RefuseRegisterAccess(RegisterLookup lookup)
{
    return RecordReplaceDefault(lookup == RegisterLookup::NoSuchAddress ? GC_ERR_INVALID_ADDRESS
                                                                        : GC_ERR_ACCESS_DENIED);
}

int32_t AnswerRegisterInteger(int64_t value, size_t width, void* buffer, size_t* size)
{
    if (buffer == nullptr) {
        *size = sizeof(int64_t);
        return 0;
    }
    // With width 4, a size of 8 or more gets 8 bytes, 4 to 7 gets 4, and 3 is refused.
    const size_t written = *size >= sizeof(int64_t) ? sizeof(int64_t) : width;
    if (*size < written) {
        return RecordReplace(GC_ERR_BUFFER_TOO_SMALL,
                             OperationText("SetInfo", __LINE__,
                                           "*piSize=" + std::to_string(*size) + " < size=" +
                                               std::to_string(written) + ". iSize must be >= len"));
    }
    std::memcpy(buffer, &value, written);
    *size = written;
    return 0;
}

bool TakeRegisterInteger(const void* buffer, size_t size, int64_t& value)
{
    if (size >= sizeof(int64_t)) {
        std::memcpy(&value, buffer, sizeof(int64_t));
        return true;
    }
    if (size >= sizeof(int32_t)) {
        int32_t narrow = 0;
        std::memcpy(&narrow, buffer, sizeof narrow);
        // Widening keeps the sign: four FF bytes become -1, which WriteSelector accepts when
        // lowest is -1.
        value = narrow;
        return true;
    }
    return false;
}

} // namespace GenTL

namespace GenTL {

int32_t ReadValueRegister(uint64_t value, size_t width, void* buffer, const size_t* size)
{
    if (*size < width)
        return GC_ERR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, &value, *size >= sizeof value ? sizeof value : width);
    return 0;
}

int32_t TakeValueRegister(const void* buffer, const size_t* size, size_t width, uint64_t& value)
{
    if (*size < width)
        return GC_ERR_BUFFER_TOO_SMALL;
    // Clearing first leaves the bytes above width zero; anything further in the buffer is ignored.
    value = 0;
    std::memcpy(&value, buffer, width);
    return 0;
}

} // namespace GenTL

namespace GenTL {

int32_t WriteSelector(int64_t count, int64_t lowest, const void* buffer, size_t* size, int64_t& selector)
{
    int64_t value = 0;
    if (!TakeRegisterInteger(buffer, *size, value))
        return GC_ERR_BUFFER_TOO_SMALL;
    // Count 3 with lowest 0 admits 0 to 2; count 0 with lowest -1 admits just -1.
    if (value < lowest || value >= count)
        return GC_ERR_INVALID_INDEX;
    selector = value;
    *size = sizeof(int64_t);
    return 0;
}

int32_t AnswerSelectorMax(int64_t count, void* buffer, size_t* size)
{
    return AnswerRegisterInteger(count > 0 ? count - 1 : 0, sizeof(int32_t), buffer, size);
}

} // namespace GenTL
