#pragma once
// Typed info answers: every GenTL-style query (type code, caller buffer, size
// in and out) is answered through InfoUtility::SetInfo, and typed values that
// a consumer hands in are read with InfoUtility::GetInfo.
//
// SetInfo: a null piType or piSize gives GC_ERR_INVALID_PARAMETER; otherwise
// the type code is written; a null pBuffer asks for the size; a size at
// *piSize below the answer's size gives GC_ERR_BUFFER_TOO_SMALL (nothing
// written, *piSize unchanged); else the value is written and *piSize set to
// its size. Failures are recorded (replace rule) unless silent is true.
// Nothing is ever written beyond the *piSize bytes the caller offered.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "producer/api/Error.h"
#include "quarntl/GenTL.h"

namespace GenTL {

// The INFO_DATATYPE code that GetInfo accepts for a value type.
template <typename T>
struct TypeParseTraits;
template <> struct TypeParseTraits<int16_t> { static constexpr int32_t type = INFO_DATATYPE_INT16; };
template <> struct TypeParseTraits<uint16_t> { static constexpr int32_t type = INFO_DATATYPE_UINT16; };
template <> struct TypeParseTraits<int32_t> { static constexpr int32_t type = INFO_DATATYPE_INT32; };
template <> struct TypeParseTraits<uint32_t> { static constexpr int32_t type = INFO_DATATYPE_UINT32; };
template <> struct TypeParseTraits<int64_t> { static constexpr int32_t type = INFO_DATATYPE_INT64; };
template <> struct TypeParseTraits<uint64_t> { static constexpr int32_t type = INFO_DATATYPE_UINT64; };
template <> struct TypeParseTraits<double> { static constexpr int32_t type = INFO_DATATYPE_FLOAT64; };
template <> struct TypeParseTraits<void*> { static constexpr int32_t type = INFO_DATATYPE_PTR; };
template <> struct TypeParseTraits<bool> { static constexpr int32_t type = INFO_DATATYPE_BOOL8; };

class InfoUtility {
public:
    virtual ~InfoUtility() = default;

    // STRING: size length + 1; the whole offered buffer is zeroed first.
    virtual int32_t SetInfo(std::string value, int32_t* piType, void* pBuffer, size_t* piSize, bool silent) const;
    virtual int32_t SetInfo(uint32_t value, int32_t* piType, void* pBuffer, size_t* piSize, bool silent) const;
    virtual int32_t SetInfo(int32_t value, int32_t* piType, void* pBuffer, size_t* piSize, bool silent) const;
    virtual int32_t SetInfo(uint64_t value, int32_t* piType, void* pBuffer, size_t* piSize, bool silent) const;
    virtual int32_t SetInfo(int64_t value, int32_t* piType, void* pBuffer, size_t* piSize, bool silent) const;
    virtual int32_t SetInfo(bool value, int32_t* piType, void* pBuffer, size_t* piSize, bool silent) const;
    // PTR: the pointer value itself (8 bytes), not the characters it points to.
    virtual int32_t SetInfo(char* value, int32_t* piType, void* pBuffer, size_t* piSize, bool silent) const;
    virtual int32_t SetInfo(double value, int32_t* piType, void* pBuffer, size_t* piSize, bool silent) const;

    // A text literal or const char* is answered as STRING (without this it
    // would silently pick the bool overload); a null text is answered as "".
    int32_t SetInfo(const char* text, int32_t* piType, void* pBuffer, size_t* piSize, bool silent) const
    {
        return SetInfo(std::string(text ? text : ""), piType, pBuffer, piSize, silent);
    }
    // Untyped pointers must be cast to char* (PTR) explicitly.
    int32_t SetInfo(void*, int32_t*, void*, size_t*, bool) const = delete;
    int32_t SetInfo(const void*, int32_t*, void*, size_t*, bool) const = delete;

    // Reads a T from the caller's buffer: iType must be T's code (else
    // GC_ERR_INVALID_PARAMETER), pBuffer non-null with at least sizeof(T)
    // bytes (else GC_ERR_INVALID_BUFFER); value is unchanged on failure.
    // Failures are recorded with the code's default message unless silent.
    template <typename T>
    int32_t GetInfo(int32_t iType, const void* pBuffer, size_t iSize, T& value, bool silent) const
    {
        if (iType != TypeParseTraits<T>::type) {
            return Refuse(GC_ERR_INVALID_PARAMETER, silent);
        }
        if (pBuffer == nullptr || iSize < ValueWidth<T>()) {
            return Refuse(GC_ERR_INVALID_BUFFER, silent);
        }
        if constexpr (std::is_same_v<T, bool>) {
            value = *static_cast<const unsigned char*>(pBuffer) != 0;
        } else {
            std::memcpy(&value, pBuffer, sizeof(T));
        }
        return GC_ERR_SUCCESS;
    }

private:
    template <typename T>
    static constexpr size_t ValueWidth()
    {
        return std::is_same_v<T, bool> ? 1 : sizeof(T);
    }
    static int32_t Refuse(int32_t code, bool silent)
    {
        return silent ? code : RecordReplaceDefault(code);
    }
    // Shared body of the fixed-width writers.
    int32_t WriteFixed(const void* value, size_t width, int32_t type, int32_t* piType, void* pBuffer,
                       size_t* piSize, bool silent) const;
};

} // namespace GenTL
