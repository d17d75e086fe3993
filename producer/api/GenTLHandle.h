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
//
// Calls through handles and the end of a module: an exported function reaches
// its module through a HandleCall, which counts the call in under the handle
// table's lock. A module that consumers may still be calling or waiting in
// when it goes (an event, a data stream) is first withdrawn with
// WithdrawHandles, which takes the same lock: so a call that has passed the
// handle check has either counted itself in, and is waited for, or finds no
// module. The module is deleted only after that.
#include <cstddef>
#include <cstdint>
#include <functional>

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

// A consumer call through a handle, for its whole length.
class HandleCall {
public:
    explicit HandleCall(void* handle);
    ~HandleCall();
    HandleCall(const HandleCall&) = delete;
    HandleCall& operator=(const HandleCall&) = delete;

    // The module behind the handle; null for an unknown handle or one whose
    // module has been withdrawn or destroyed.
    IBaseModule* Module() const { return m_module; }

private:
    IBaseModule* m_module = nullptr;
    const void* m_owner = nullptr;
};

// Detaches the module's handles, so that later calls through them find no
// module, then runs endWaits and returns once no HandleCall into the module
// is left. endWaits ends the waits running inside the module and makes later
// ones end at once. Called before such a module is deleted, never by a thread
// that is itself inside a HandleCall into the module.
void WithdrawHandles(IBaseModule* module, const std::function<void()>& endWaits);

// Deletes a module that consumers may be calling or waiting in: withdraws its
// handles, ending the waits with endWaits, a member of the module's concrete
// kind T (nothing to end for a module of another kind), then deletes it.
template <class T, class Module>
void DeleteWithdrawn(Module* module, void (T::*endWaits)())
{
    T* concrete = dynamic_cast<T*>(module);
    WithdrawHandles(module, [concrete, endWaits] {
        if (concrete != nullptr)
            (concrete->*endWaits)();
    });
    delete module;
}

// Detaches every live handle whose module object is owner (a BaseModule's
// address, or for modules without BaseModule the IBaseModule* given to
// AllocateHandle). BaseModule's destructor calls it; other module kinds call
// it from their destructors.
void DetachHandlesOf(const void* owner);

// Frees the records of detached handles; called when the library closes.
void ReleaseDetachedHandles();

} // namespace GenTL
