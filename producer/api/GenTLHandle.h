#pragma once
// GenTL handles: the 16-byte records behind every handle the producer hands
// out, with their allocation, check, cast and release.
//
// Every allocated record is kept in a process-wide set of live handles (under
// a lock), so checking a handle never reads through a pointer the producer did
// not make: an unknown or freed handle is refused with GC_ERR_INVALID_HANDLE.
// No record address is handed out twice while the process runs, so a freed
// handle stays refused and never leads to a later module.
// When a module derived from BaseModule is destroyed, its handles are detached
// (they stay allocated until DeleteHandle, but no longer lead to a module).
#include <cstddef>
#include <cstdint>

namespace GenTL {

class IBaseModule;
class Buffer;

constexpr uint64_t sk_genTLHandleTag = 0x5441564958ULL;

struct GenTLHandle {
    uint64_t tag;
    IBaseModule* module;
};

// Creates a handle for module (which may be null), stores it in *out, returns 0.
int32_t AllocateHandle(void** out, IBaseModule* module);

// 0 for a live handle. A null handle records (replace rule) "failed to cast
// handle to a GenTLHandle*", any other unknown pointer "received a non-GenTL
// handle"; both return GC_ERR_INVALID_HANDLE.
int32_t CheckHandle(void* handle);

// The module behind a live handle; null for an unknown handle or one whose
// module has been destroyed. Records nothing.
IBaseModule* CastHandle(void* handle);
IBaseModule* CastHandleToIBasePtr(void* handle);

// The module behind a live handle as T (checked downcast); null otherwise.
template <class T>
T* CastHandleTo(void* handle)
{
    return dynamic_cast<T*>(CastHandle(handle));
}

// The buffer behind a buffer handle, or null. Defined beside GenTL::Buffer,
// which it needs complete (as `return CastHandleTo<Buffer>(handle);` after a
// CheckHandle).
Buffer* CastHandleToBufferPtr(void* handle);

// Frees a live handle record (never its module) and returns 0. A null handle
// records (chain rule) "failed to cast hHandle to a GenTLHandle*; hHandle was
// not freed"; an unknown one records (replace rule) "received a
// non-GenTLHandle*; hHandle was not freed"; both return GC_ERR_INVALID_HANDLE.
int32_t DeleteHandle(void* handle);

// Detaches every live handle whose module object is owner (a BaseModule's
// address, or for modules without BaseModule the IBaseModule* given to
// AllocateHandle). BaseModule's destructor calls it; other module kinds call
// it from their destructors.
void DetachHandlesOf(const void* owner);

// Frees the records of detached handles; called when the library closes.
void ReleaseDetachedHandles();

} // namespace GenTL
