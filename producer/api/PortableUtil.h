#pragma once
// Small copy, number and length routines used throughout the producer.
#include <cstddef>
#include <cstdint>

namespace GenTL {

// Copies count bytes from source to destination and returns 0. A count larger
// than destinationSize copies nothing and returns GC_ERR_BUFFER_TOO_SMALL, so a
// caller's miscount can never write past the destination.
int32_t memcpy_portable(void* destination, size_t destinationSize, const void* source, size_t count);

// Writes value as decimal text ("%d") with a terminating zero into buffer,
// truncated to bufferSize bytes; returns the number of characters written
// (without the zero). The radix is ignored: the text is always decimal.
int32_t itoa_portable(int32_t value, char* buffer, size_t bufferSize, int32_t radix);

// Length of the zero-terminated text, at most maximum; 0 for a null text.
size_t strnlen_portable(const char* text, size_t maximum);

} // namespace GenTL
