/*
 * Routes both single-object forms of new through the nothrow one, which asks the hook and then
 * malloc; the matching deletes therefore all call free.
 */
#include "support/AllocationHook.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<quarn::test::AllocationHook> g_hook{nullptr};

}  // namespace

namespace quarn::test {

void SetAllocationHook(AllocationHook hook)
{
    g_hook = hook;
}

}  // namespace quarn::test

// The array and aligned forms stay the runtime's, with their own deletes.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    const quarn::test::AllocationHook hook = g_hook.load();
    if (hook != nullptr && !hook(size))
        return nullptr;
    // malloc(0) may return null, which callers would take for a failed allocation, so zero bytes
    // become one.
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new(size_t size)
{
    if (void* memory = operator new(size, std::nothrow))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
