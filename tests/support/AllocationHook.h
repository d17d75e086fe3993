#pragma once
// Replaces the global single-object allocation functions of an executable that
// compiles AllocationHook.cpp among its sources (such an executable runs its
// tests on its own). Each allocation first asks the hook, when one is set: it
// may record the request, or refuse it, which makes the allocation fail.
#include <cstddef>

namespace quarn::test {

// Answers false to refuse the allocation; called on the allocating thread.
using AllocationHook = bool (*)(size_t size);

void SetAllocationHook(AllocationHook hook);

}  // namespace quarn::test
