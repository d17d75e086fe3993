/*
 * Bounded wrappers over memcpy, snprintf and strnlen that report an oversized count, an absent
 * buffer or a null text through the return value.
 */
#include "producer/api/PortableUtil.h"

#include <cstdio>
#include <cstring>

#include "quarntl/GenTL.h"

namespace GenTL {

int32_t memcpy_portable(void* destination, size_t destinationSize, const void* source, size_t count)
{
    if (count > destinationSize) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    // A zero count succeeds without reaching memcpy, which requires valid pointers even when it
    // copies nothing.
    if (count != 0) {
        std::memcpy(destination, source, count);
    }
    return GC_ERR_SUCCESS;
}

int32_t itoa_portable(int32_t value, char* buffer, size_t bufferSize, int32_t /*radix*/)
{
    if (buffer == nullptr || bufferSize == 0) {
        return 0;
    }
    // With bufferSize 4, value 12345 leaves "123" and the zero; snprintf returns 5, so the result
    // is 3.
    const int written = std::snprintf(buffer, bufferSize, "%d", static_cast<int>(value));
    if (written < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // snprintf reports the untruncated length; report what actually landed.
    return static_cast<size_t>(written) < bufferSize ? written : static_cast<int32_t>(bufferSize - 1);
}

size_t strnlen_portable(const char* text, size_t maximum)
{
    return text == nullptr ? 0 : ::strnlen(text, maximum);
}

} // namespace GenTL
