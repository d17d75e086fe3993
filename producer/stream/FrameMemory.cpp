/*
 * Small requests come from calloc; larger ones are rounded up to whole 2 MB pages, aligned, and
 * zeroed by hand, and free releases both kinds.
 */
#include "producer/stream/FrameMemory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace GenTL {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

} // namespace

uint8_t* AllocateFrameMemory(size_t size)
{
    if (size < kHugePage)
        return static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
    if (size > SIZE_MAX - kHugePage)
        return nullptr;
    const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::aligned_alloc(kHugePage, rounded);
    if (memory == nullptr)
        return nullptr;
    // Advice only: refused, the memory keeps small pages.
    ::madvise(memory, rounded, MADV_HUGEPAGE);
    // First touch comes after the advice, so page faults here can already map huge pages.
    std::memset(memory, 0, rounded);
    return static_cast<uint8_t*>(memory);
}

void FreeFrameMemory(void* memory)
{
    std::free(memory);
}

} // namespace GenTL
