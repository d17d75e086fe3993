#pragma once
// Arithmetic on GVSP block identifiers in the 16-bit and the 64-bit (extended)
// width, GenTL payload types of finished frames and PFNC pixel sizes.
// Pure functions, callable from any thread.
#include <cstdint>

namespace GenTL {

class Buffer;

// 0 when equal; 2 when second lies ahead of first within half the id range; 1 otherwise.
int32_t CompareBlockIds(uint64_t first, uint64_t second, bool extended);
// The id after id; 0 is never produced.
uint64_t IncrementBlockId(uint64_t id, bool extended);
// Forward distance from b to a, wrapping as IncrementBlockId does.
uint64_t DiffBlockId(uint64_t a, uint64_t b, bool extended);
// Sets the buffer's GenTL payload type and its image and chunk flags from the
// GVSP payload type; always 0. Call once per frame.
int32_t SwitchPayloadType(uint64_t gvspPayloadType, Buffer* buffer);
uint64_t GetBitsPerPixel(uint64_t pixelFormat);
bool IsQoiPixelFormat(uint64_t pixelFormat);

} // namespace GenTL
