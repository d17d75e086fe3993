/*
 * Issues, checks, resolves and frees the handles that stand for modules, all through one table
 * guarded by one mutex. A lookup compares the pointer value with the table's keys, and a record is
 * read only after it is found there. Ending a module nulls the module pointer in its records but
 * leaves them live, so they still pass CheckHandle and can be deleted. HandleCall counts calls per
 * owner, which lets WithdrawHandles wait until they have left.
 */
#include "producer/api/GenTLHandle.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "producer/api/BaseModule.h"
#include "producer/api/Error.h"
#include "producer/api/HandleArena.h"
#include "quarntl/GenTL.h"

namespace GenTL {

namespace {

// Every live handle record with the object that owns its module, the
// reverse index used to detach a destroyed module's handles, and the calls
// inside each module.
struct HandleTable {
    std::mutex mutex;
    HandleArena records{sizeof(GenTLHandle)};
    // The key alone means that the handle is live; a null owner marks a handle made for no module
    // or one already detached.
    std::unordered_map<GenTLHandle*, const void*> owners;
    std::unordered_multimap<const void*, GenTLHandle*> byOwner;
    std::unordered_set<GenTLHandle*> detached;
    // An entry exists only while its count is above zero, so a missing key means that no call is
    // inside.
    std::unordered_map<const void*, int> callsInside;
    std::condition_variable callsLeft;
};

HandleTable& Table()
{
    static HandleTable* table = new HandleTable(); // outlives every static destructor
    return *table;
}

// Gives the address that identifies a module in the table. The BaseModule and IBaseModule parts of
// one object can lie at different addresses, so the BaseModule one is preferred: it is what
// BaseModule's destructor passes to DetachHandlesOf.
const void* OwnerOf(IBaseModule* module)
{
    if (module == nullptr) {
        return nullptr;
    }
    if (const BaseModule* base = dynamic_cast<const BaseModule*>(module)) {
        return base;
    }
    return module;
}

// An owner may have several handles, so only the pair naming this one goes. Returning at once
// matters, because erase invalidates the iterator.
void ForgetOwner(HandleTable& table, GenTLHandle* handle, const void* owner)
{
    auto [first, last] = table.byOwner.equal_range(owner);
    for (auto it = first; it != last; ++it) {
        if (it->second == handle) {
            table.byOwner.erase(it);
            return;
        }
    }
}

// Clears a record that left the table and gives its memory back.
void ReleaseRecord(HandleTable& table, GenTLHandle* handle)
{
    // The fields are cleared before Free, which may poison the record or drop its page.
    handle->tag = 0;
    handle->module = nullptr;
    table.records.Free(handle);
}

// Takes handle out of the table and releases it when it is live; false otherwise.
bool ReleaseLiveHandle(GenTLHandle* handle)
{
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.owners.find(handle);
    if (it == table.owners.end()) {
        return false;
    }
    if (it->second != nullptr) {
        ForgetOwner(table, handle, it->second);
    }
    table.owners.erase(it);
    table.detached.erase(handle);
    ReleaseRecord(table, handle);
    return true;
}

// The caller holds the mutex. The loop leaves byOwner alone, so its range stays valid until the
// whole key is erased afterwards.
void DetachLocked(HandleTable& table, const void* owner)
{
    auto [first, last] = table.byOwner.equal_range(owner);
    for (auto it = first; it != last; ++it) {
        GenTLHandle* handle = it->second;
        handle->module = nullptr;
        table.owners[handle] = nullptr;
        table.detached.insert(handle);
    }
    table.byOwner.erase(owner);
}

} // namespace

int32_t AllocateHandle(void** out, IBaseModule* module)
{
    const void* owner = OwnerOf(module);
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto* handle = new (table.records.Allocate()) GenTLHandle{sk_genTLHandleTag, module};
    table.owners.emplace(handle, owner);
    if (owner != nullptr) {
        table.byOwner.emplace(owner, handle);
    }
    *out = handle;
    return GC_ERR_SUCCESS;
}

int32_t CheckHandle(void* handle)
{
    if (handle == nullptr) {
        return RecordReplace(GC_ERR_INVALID_HANDLE, "failed to cast handle to a GenTLHandle*");
    }
    HandleTable& table = Table();
    bool live = false;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        live = table.owners.count(static_cast<GenTLHandle*>(handle)) != 0;
    }
    if (!live) {
        return RecordReplace(GC_ERR_INVALID_HANDLE, "received a non-GenTL handle");
    }
    return GC_ERR_SUCCESS;
}

IBaseModule* CastHandle(void* handle)
{
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto* record = static_cast<GenTLHandle*>(handle);
    return table.owners.count(record) != 0 ? record->module : nullptr;
}

IBaseModule* CastHandleToIBasePtr(void* handle)
{
    return CastHandle(handle);
}

int32_t DeleteHandle(void* handle)
{
    if (handle == nullptr) {
        return GENTL_CHAIN(GC_ERR_INVALID_HANDLE,
                           "failed to cast hHandle to a GenTLHandle*; hHandle was not freed");
    }
    if (!ReleaseLiveHandle(static_cast<GenTLHandle*>(handle))) {
        return RecordReplace(GC_ERR_INVALID_HANDLE, "received a non-GenTLHandle*; hHandle was not freed");
    }
    return GC_ERR_SUCCESS;
}

// Lookup and counting share one lock, so a detach comes either before, leaving this object empty,
// or after, when the count is already visible to the waiter.
HandleCall::HandleCall(void* handle)
{
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.owners.find(static_cast<GenTLHandle*>(handle));
    if (it == table.owners.end() || it->second == nullptr) {
        return;
    }
    // Kept for the destructor, because the handle may be detached or deleted during the call and
    // then no longer leads to the owner.
    m_owner = it->second;
    m_module = it->first->module;
    ++table.callsInside[m_owner];
}

HandleCall::~HandleCall()
{
    if (m_owner == nullptr) {
        return;
    }
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.callsInside.find(m_owner);
    // With two calls inside, the first to leave lowers the count to 1 and wakes nobody; the second
    // reaches 0, removes the entry and wakes the waiters.
    if (--it->second == 0) {
        table.callsInside.erase(it);
        table.callsLeft.notify_all();
    }
}

void WithdrawHandles(IBaseModule* module, const std::function<void()>& endWaits)
{
    const void* owner = OwnerOf(module);
    if (owner == nullptr) {
        return;
    }
    HandleTable& table = Table();
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        DetachLocked(table, owner);
    }
    // Every call that found the module is counted now; no later one finds it.
    endWaits();
    // The mutex is free while endWaits runs and while wait sleeps; departing calls need it to
    // lower their count.
    std::unique_lock<std::mutex> lock(table.mutex);
    table.callsLeft.wait(lock, [&table, owner] { return table.callsInside.count(owner) == 0; });
}

void DetachHandlesOf(const void* owner)
{
    if (owner == nullptr) {
        return;
    }
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    DetachLocked(table, owner);
}

// Handles made with a null module are not touched, since only DetachLocked fills the detached set.
void ReleaseDetachedHandles()
{
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (GenTLHandle* handle : table.detached) {
        table.owners.erase(handle);
        ReleaseRecord(table, handle);
    }
    table.detached.clear();
}

} // namespace GenTL
