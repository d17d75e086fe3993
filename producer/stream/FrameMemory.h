#pragma once
// Memory of the image buffers the producer allocates itself. A buffer of 2 MB
// or more starts on a 2 MB boundary and asks for transparent huge pages, so
// that filling it (by a receiver's copy, or by the kernel writing payloads
// straight into it) walks a few large pages instead of thousands of small ones.
// Where the system gives no huge pages the memory is still good, only slower.
#include <cstddef>
#include <cstdint>

namespace GenTL {

// Zeroed memory of at least size bytes (at least one); null when none is left.
uint8_t* AllocateFrameMemory(size_t size);
// Frees what AllocateFrameMemory returned; null is ignored.
void FreeFrameMemory(void* memory);

} // namespace GenTL
