/*
 * Answers typed queries by writing a type code, a size and, if a buffer is given, the value. The
 * fixed-width overloads pass the address and width of their value to WriteFixed, while the string
 * overload takes the same steps itself because it must also clear the buffer and count a
 * terminator. Refusals go through two helpers, which return the code and record a message only
 * when silent is false.
 */
#include "producer/api/InfoUtility.h"

#include <cstring>

#include "producer/api/PortableUtil.h"

namespace GenTL {

namespace {

int32_t RefuseNullArguments(bool silent)
{
    const int32_t code = GC_ERR_INVALID_PARAMETER;
    return silent ? code : RecordReplace(code, OperationText("SetInfo", __LINE__, "either piSize=nullptr or piType=nullptr"));
}

// The label lets both writers share the text: given 2, required 4 and "size=" produce "*piSize=2 <
// size=4. iSize must be >= len".
int32_t RefuseTooSmall(size_t given, size_t required, const char* requiredLabel, bool silent)
{
    const int32_t code = GC_ERR_BUFFER_TOO_SMALL;
    if (silent) {
        return code;
    }
    return RecordReplace(code, OperationText("SetInfo", __LINE__,
                                             "*piSize=" + std::to_string(given) + " < " + requiredLabel +
                                                 std::to_string(required) + ". iSize must be >= len"));
}

} // namespace

int32_t InfoUtility::WriteFixed(const void* value, size_t width, int32_t type, int32_t* piType, void* pBuffer,
                                size_t* piSize, bool silent) const
{
    if (piSize == nullptr || piType == nullptr) {
        return RefuseNullArguments(silent);
    }
    *piType = type;
    if (pBuffer == nullptr) {
        *piSize = width;
        return GC_ERR_SUCCESS;
    }
    // The type code is already stored at this point, so a caller refused for its size still learns
    // the type.
    if (*piSize < width) {
        return RefuseTooSmall(*piSize, width, "size=", silent);
    }
    memcpy_portable(pBuffer, *piSize, value, width);
    *piSize = width;
    return GC_ERR_SUCCESS;
}

int32_t InfoUtility::SetInfo(std::string value, int32_t* piType, void* pBuffer, size_t* piSize, bool silent) const
{
    if (piSize == nullptr || piType == nullptr) {
        return RefuseNullArguments(silent);
    }
    *piType = INFO_DATATYPE_STRING;
    // For "abc" this is 4. A caller offering 10 bytes gets all 10 cleared, 3 characters copied and
    // *piSize set to 4.
    const size_t required = value.size() + 1;
    if (pBuffer == nullptr) {
        *piSize = required;
        return GC_ERR_SUCCESS;
    }
    if (*piSize < required) {
        return RefuseTooSmall(*piSize, required, "len=", silent);
    }
    // This supplies the terminator, since the copy below brings only the characters. It must stay
    // behind the size check, which guarantees at least one zero byte after them.
    std::memset(pBuffer, 0, *piSize);
    memcpy_portable(pBuffer, *piSize, value.data(), value.size());
    *piSize = required;
    return GC_ERR_SUCCESS;
}

int32_t InfoUtility::SetInfo(uint32_t value, int32_t* piType, void* pBuffer, size_t* piSize, bool silent) const
{
    return WriteFixed(&value, sizeof(value), INFO_DATATYPE_UINT32, piType, pBuffer, piSize, silent);
}

int32_t InfoUtility::SetInfo(int32_t value, int32_t* piType, void* pBuffer, size_t* piSize, bool silent) const
{
    return WriteFixed(&value, sizeof(value), INFO_DATATYPE_INT32, piType, pBuffer, piSize, silent);
}

int32_t InfoUtility::SetInfo(uint64_t value, int32_t* piType, void* pBuffer, size_t* piSize, bool silent) const
{
    return WriteFixed(&value, sizeof(value), INFO_DATATYPE_UINT64, piType, pBuffer, piSize, silent);
}

int32_t InfoUtility::SetInfo(int64_t value, int32_t* piType, void* pBuffer, size_t* piSize, bool silent) const
{
    return WriteFixed(&value, sizeof(value), INFO_DATATYPE_INT64, piType, pBuffer, piSize, silent);
}

int32_t InfoUtility::SetInfo(bool value, int32_t* piType, void* pBuffer, size_t* piSize, bool silent) const
{
    // BOOL8 is one byte wide, whereas the language leaves sizeof(bool) to the platform, so the
    // value is first turned into a byte of 0 or 1.
    const unsigned char byte = value ? 1 : 0;
    return WriteFixed(&byte, sizeof(byte), INFO_DATATYPE_BOOL8, piType, pBuffer, piSize, silent);
}

int32_t InfoUtility::SetInfo(char* value, int32_t* piType, void* pBuffer, size_t* piSize, bool silent) const
{
    // Passing the address of the parameter makes WriteFixed copy the pointer itself; the text is
    // never read, so a null value is answered as a null pointer.
    return WriteFixed(&value, sizeof(value), INFO_DATATYPE_PTR, piType, pBuffer, piSize, silent);
}

int32_t InfoUtility::SetInfo(double value, int32_t* piType, void* pBuffer, size_t* piSize, bool silent) const
{
    return WriteFixed(&value, sizeof(value), INFO_DATATYPE_FLOAT64, piType, pBuffer, piSize, silent);
}

} // namespace GenTL
