/*
 * Gives tests of the GenTL C functions a library to call into and modules whose answers the test
 * scripts. The fixture opens the library for each test and closes it again. The fakes sit behind
 * real handles, write most calls to text logs and answer through Script objects. A fake system
 * opens fake interfaces, which open fake devices; both kinds enter g_openedDevicesRegistry, and
 * closing the system walks that registry. Errors are checked by turning the thread's pending stack
 * into a list of entries that a test compares as a whole.
 */
#pragma once
// Support for the producer frame tests: reading the calling thread's error
// stack, an initialised library in a fresh working directory, and small fake
// modules of every kind, scripted per test.
#include "producer/api/BaseModule.h"
#include "producer/api/Error.h"
#include "producer/api/GenTLHandle.h"
#include "producer/api/ModuleInterfaces.h"
#include "producer/api/ProtectedDeviceRegistry.h"
#include "producer/api/SystemModuleFactory.h"
#include "quarntl/GenTL.h"

#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace frametest {

// The defaulted comparison covers code and text, so one EXPECT_EQ on two vectors checks the
// length, order and content of a whole error stack.
struct Entry {
    int code;
    std::string text;
    bool operator==(const Entry&) const = default;
};

// GoogleTest uses this to print entries when a comparison fails. It finds the operator through the
// namespace of Entry, so both must stay in the same one.
inline std::ostream& operator<<(std::ostream& out, const Entry& entry)
{
    return out << "{" << entry.code << ", \"" << entry.text << "\"}";
}

// Operation texts without their source line: "Op():123: m" becomes "Op(): m".
inline std::string WithoutLine(const std::string& text)
{
    // Static, so the pattern is compiled once. It needs the parentheses, a colon, digits and a
    // colon with a space; text without that sequence comes back unchanged.
    static const std::regex line(R"(\(\):[0-9]+: )");
    return std::regex_replace(text, line, "(): ");
}

// The calling thread's pending error stack, newest entry first, lines removed.
inline std::vector<Entry> PendingEntries()
{
    GenTL::Error pending;
    // Any result but success gives an empty list, so to the caller a failed look at the cache is
    // the same as no pending error.
    if (GenTL::ErrorCache::GetErrorCache()->Peak(pending) != GenTL::GC_ERR_SUCCESS) {
        return {};
    }
    std::vector<Entry> entries;
    int code = 0;
    std::string name;
    std::string text;
    // Entries are popped from the local object, not through the cache. The first result other than
    // success ends the loop.
    while (pending.PopError(code, name, text) == GenTL::GC_ERR_SUCCESS) {
        entries.push_back({code, WithoutLine(text)});
    }
    return entries;
}

// Takes the stack out of the cache into a local that dies on return. The result is ignored, so
// calling this with nothing pending is fine.
inline void ClearPending()
{
    GenTL::Error dropped;
    GenTL::ErrorCache::GetErrorCache()->Pop(dropped);
}

// An initialised library inside a fresh working directory (persist.json and
// tavix_log.conf stay there); closes the library again if a test did not.
class LibraryTest : public ::testing::Test {
protected:
    // The directory must exist before GCInitLib, or the library's files would land elsewhere.
    // Clearing comes last, so that nothing recorded during initialisation shows up in the stacks a
    // test expects.
    void SetUp() override
    {
        m_dir.emplace();
        ASSERT_EQ(GenTL::GCInitLib(), GenTL::GC_ERR_SUCCESS);
        ClearPending();
    }
    // The result of GCCloseLib is ignored because the test may have closed the library already.
    // Resetting the factory keeps one test's fake system out of the next, and the directory goes
    // last because the library may use it until it is closed.
    void TearDown() override
    {
        GenTL::GCCloseLib();
        GenTL::SetSystemModuleFactory(nullptr);
        m_dir.reset();
    }
    // Usable only between SetUp and TearDown, since m_dir is empty outside that span.
    const std::filesystem::path& WorkDir() const { return m_dir->path(); }

private:
    // Optional, so that the directory's life follows SetUp and TearDown and not the fixture's
    // constructor and destructor.
    std::optional<logtest::ScopedWorkDir> m_dir;
};

// The ten port operations of a module interface forwarded to BaseModule, as
// every concrete module does; each call is also counted.
template <class Interface>
class FakeModule : public Interface, public GenTL::BaseModule {
public:
    // Count returns nothing, so the comma expression yields the BaseModule result after counting.
    // The BaseModule:: prefix is needed: without it the call would come back to this override and
    // recurse.
    int32_t ReadPort(uint64_t a, void* b, size_t* s) override { return Count(), BaseModule::ReadPort(a, b, s); }
    int32_t WritePort(uint64_t a, const void* b, size_t* s) override
    {
        return Count(), BaseModule::WritePort(a, b, s);
    }
    int32_t GetPortURL(char* u, size_t* s) const override
    {
        // Counted before the choice below, so that calls answered by m_portUrl count too.
        ++m_calls;
        if (m_portUrl) {
            return m_portUrl(u, s);
        }
        return BaseModule::GetPortURL(u, s);
    }
    int32_t GetPortInfo(int32_t c, int32_t* t, void* b, size_t* s) override
    {
        return Count(), BaseModule::GetPortInfo(c, t, b, s);
    }
    int32_t RegisterEvent(int32_t e, void** h) override { return Count(), BaseModule::RegisterEvent(e, h); }
    int32_t UnregisterEvent(int32_t e) override { return Count(), BaseModule::UnregisterEvent(e); }
    int32_t GetNumPortURLs(uint32_t* n) override { return Count(), BaseModule::GetNumPortURLs(n); }
    int32_t GetPortURLInfo(uint32_t i, int32_t c, int32_t* t, void* b, size_t* s) override
    {
        return Count(), BaseModule::GetPortURLInfo(i, c, t, b, s);
    }
    int32_t ReadPortStacked(GenTL::S_PORT_REGISTER_STACK_ENTRY* e, size_t* n) override
    {
        return Count(), BaseModule::ReadPortStacked(e, n);
    }
    int32_t WritePortStacked(GenTL::S_PORT_REGISTER_STACK_ENTRY* e, size_t* n) override
    {
        return Count(), BaseModule::WritePortStacked(e, n);
    }

    void SetSchemaVersion(int32_t major, int32_t minor)
    {
        m_schemaVersionMajor = major;
        m_schemaVersionMinor = minor;
    }

    // Counts the port operations above and nothing else; Open, Close or GetInfo of a fake leave it
    // alone. It is mutable because GetPortURL is const.
    mutable int m_calls = 0;
    // Replaces GetPortURL's answer when set.
    std::function<int32_t(char*, size_t*)> m_portUrl;

    // The module's handle, made the way the modules make theirs.
    void* NewHandle()
    {
        // Starts as null because the result of AllocateHandle is dropped: if the call fails
        // without writing the handle, the test sees null and not garbage.
        void* handle = nullptr;
        // The object has two base classes at different addresses, so the handle is given the
        // Interface side explicitly. HandleTest compares CastHandle with the pointer reached by
        // this path.
        GenTL::AllocateHandle(&handle, static_cast<Interface*>(this));
        return handle;
    }

protected:
    void Count() const { ++m_calls; }
};

// Records the module calls that reach a fake (name and arguments as text).
using CallLog = std::vector<std::string>;

// Runs a scripted answer: throws when asked, else returns the result.
struct Script {
    int32_t result = GenTL::GC_ERR_SUCCESS;
    std::function<void()> before; // e.g. record an entry, throw
    int32_t Run() const
    {
        // An exception from the hook leaves Run at once, and result is then not returned. Run is
        // const so that const module methods can use it too.
        if (before) {
            before();
        }
        return result;
    }
};

// Open and Close have scripts of their own, while m_call is shared by the remaining scripted
// calls, so setting it changes all of those answers together. OpenInterface uses no script.
class FakeSystem : public FakeModule<GenTL::ISystem> {
public:
    // Counts the objects alive in the whole process and is not reset between tests, so a system
    // leaked by one test still shows in the next.
    static inline int s_live = 0;
    FakeSystem() { ++s_live; }
    ~FakeSystem() override { --s_live; }

    // The log entry is written before the script runs, so a call that throws is still recorded.
    int32_t Open() override { return m_log.push_back("Open"), m_open.Run(); }
    // Closes the registered interfaces and devices like the real system module.
    int32_t Close() override
    {
        m_log.push_back("Close");
        // Closing an interface takes its entry out of the registry, so each handle is looked up by
        // ID just before use. An entry without a handle is skipped.
        for (const std::string& id : g_openedDevicesRegistry.AllInterfaceIDs()) {
            if (void* handle = g_openedDevicesRegistry.PeekInterfaceEntry(id).m_handle) {
                GenTL::IFClose(handle);
            }
        }
        // FakeInterface::Close does not close devices itself, so this second loop does. Interfaces
        // therefore close before devices, an order a test can watch through s_closeOrder.
        for (const std::string& id : g_openedDevicesRegistry.AllDeviceIDs()) {
            if (void* handle = g_openedDevicesRegistry.PeekDeviceEntry(id).m_handle) {
                GenTL::DevClose(handle);
            }
        }
        // The script runs last, so a scripted error or exception comes after the registered
        // modules have been closed.
        return m_close.Run();
    }
    int32_t GetInfo(int32_t c, int32_t*, void*, size_t*) override
    {
        return m_log.push_back("GetInfo " + std::to_string(c)), m_call.Run();
    }
    int32_t GetNumInterfaces(uint32_t* n) override
    {
        // Null is answered before the script, so neither the hook nor the result of m_call plays a
        // part here.
        if (n == nullptr) {
            return GENTL_REPLACE(GenTL::GC_ERR_INVALID_PARAMETER, "piNumIfaces==nullptr");
        }
        *n = 1;
        // The count of 1 is stored even when the script then reports an error.
        return m_call.Run();
    }
    int32_t GetInterfaceID(uint32_t, char*, size_t*) override { return m_call.Run(); }
    int32_t GetInterfaceInfo(const char*, int32_t, int32_t*, void*, size_t*) override { return m_call.Run(); }
    int32_t OpenInterface(const char* id, void* hParentTL, void** phIface) override;
    // Only the timeout is recorded, for example "UpdateInterfaceList 500" for 500; the changed
    // flag is left unwritten.
    int32_t UpdateInterfaceList(GenTL::bool8_t*, uint64_t timeout) override
    {
        return m_log.push_back("UpdateInterfaceList " + std::to_string(timeout)), m_call.Run();
    }

    Script m_open;
    Script m_close;
    Script m_call;
    CallLog m_log;
};

class FakeInterface : public FakeModule<GenTL::IInterface> {
public:
    static inline int s_live = 0;
    // One list for interfaces and devices together, so that it shows their order relative to each
    // other. The test owns it and must set this back to null before the list dies, because any
    // later close would still write to it.
    static inline CallLog* s_closeOrder = nullptr;
    FakeInterface(std::string id, void* parent) : m_id(std::move(id)), m_parent(parent) { ++s_live; }
    ~FakeInterface() override { --s_live; }

    int32_t Open() override { return GenTL::GC_ERR_SUCCESS; }
    int32_t Close() override
    {
        if (s_closeOrder) {
            s_closeOrder->push_back("interface " + m_id);
        }
        // The entry goes before the script runs, so the ID is free again even if the scripted
        // close fails or throws.
        g_openedDevicesRegistry.PopInterfaceEntry(m_id);
        return m_close.Run();
    }
    int32_t UpdateDeviceList(GenTL::bool8_t*, uint64_t timeout) override
    {
        return m_log.push_back("UpdateDeviceList " + std::to_string(timeout)), m_call.Run();
    }
    int32_t GetInfo(int32_t, int32_t*, void*, size_t*) override { return m_call.Run(); }
    int32_t GetParentTL(void** phSystem) const override { return *phSystem = m_parent, GenTL::GC_ERR_SUCCESS; }
    int32_t GetNumDevices(uint32_t* n) const override
    {
        if (n == nullptr) {
            return GENTL_REPLACE(GenTL::GC_ERR_INVALID_PARAMETER, "piNumDevices==nullptr");
        }
        *n = 0;
        // Zero whatever OpenDevice has opened; the count is not tied to the registry.
        return GenTL::GC_ERR_SUCCESS;
    }
    int32_t GetDeviceID(uint32_t, char*, size_t*) const override { return m_call.Run(); }
    int32_t GetDeviceInfo(const char*, int32_t, int32_t*, void*, size_t*) const override { return m_call.Run(); }
    int32_t OpenDevice(const char* id, const int32_t& flags, void** phDevice, void* hParentIF) const override;
    int32_t ForceIp(uint64_t mac, uint32_t ip, uint32_t mask, uint32_t gateway) override
    {
        // All four numbers are written in decimal, so an address of 0x0A000001 appears as
        // 167772161.
        m_log.push_back("ForceIp " + std::to_string(mac) + " " + std::to_string(ip) + " " + std::to_string(mask) +
                        " " + std::to_string(gateway));
        return m_call.Run();
    }
    int32_t AddUnicastDiscoveryDevice(uint32_t ip) override
    {
        return m_log.push_back("Add " + std::to_string(ip)), m_call.Run();
    }
    int32_t RemoveUnicastDiscoveryDevice(uint32_t ip) override
    {
        return m_log.push_back("Remove " + std::to_string(ip)), m_call.Run();
    }
    int32_t GetUnicastDiscoveryDevices(uint32_t*, uint32_t* count) override
    {
        // Logs the count that came in, with null written as 0, so the log cannot tell the two
        // apart. Neither the array nor the count is written.
        return m_log.push_back("Get " + std::to_string(count ? *count : 0)), m_call.Run();
    }

    std::string m_id;
    // The handle passed to OpenInterface, not a module pointer; GetParentTL returns it unchanged.
    void* m_parent;
    Script m_close;
    Script m_call;
    mutable CallLog m_log;
};

class FakeDevice : public FakeModule<GenTL::IDevice> {
public:
    static inline int s_live = 0;
    FakeDevice(std::string id, void* parent) : m_id(std::move(id)), m_parent(parent) { ++s_live; }
    ~FakeDevice() override { --s_live; }

    // Uses no script and returns 0, the success code, so opening a fake device cannot be made to
    // fail here.
    int32_t Open(int32_t flags, void*) override { return m_log.push_back("Open " + std::to_string(flags)), 0; }
    int32_t Close() override
    {
        // Uses the interface's list on purpose: both kinds must land in one sequence for their
        // order to be seen.
        if (FakeInterface::s_closeOrder) {
            FakeInterface::s_closeOrder->push_back("device " + m_id);
        }
        g_openedDevicesRegistry.PopDeviceEntry(m_id);
        return m_close.Run();
    }
    int32_t GetInfo(int32_t, int32_t*, void*, size_t*) const override { return m_call.Run(); }
    int32_t GetPort(void**) override { return m_call.Run(); }
    int32_t GetNumDataStreams(uint32_t* n) const override { return *n = 4, GenTL::GC_ERR_SUCCESS; }
    int32_t GetDataStreamID(uint32_t, char*, size_t*) const override { return m_call.Run(); }
    int32_t OpenDataStream(const char*, void**) const override { return m_call.Run(); }
    int32_t GetParentIF(void** phIface) const override { return *phIface = m_parent, GenTL::GC_ERR_SUCCESS; }
    int32_t SetInfo(int32_t, int32_t, const void*, size_t) override { return m_call.Run(); }
    int32_t SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                              uint64_t time) const override
    {
        // The order is device key, group key, group mask, time, so the arguments 1, 2, 3, 4 give
        // "Action 1 2 3 4" and a swapped pair is noticed.
        m_log.push_back("Action " + std::to_string(deviceKey) + " " + std::to_string(groupKey) + " " +
                        std::to_string(groupMask) + " " + std::to_string(time));
        return m_call.Run();
    }

    std::string m_id;
    void* m_parent;
    Script m_close;
    Script m_call;
    mutable CallLog m_log;
};

class FakeStream : public FakeModule<GenTL::IDataStream> {
public:
    int32_t Open(GenTL::IHALGvsp*) override { return GenTL::GC_ERR_SUCCESS; }
    int32_t Close() override { return m_log.push_back("Close"), m_close.Run(); }
    int32_t AnnounceBuffer(void*, size_t size, void*, void**) override
    {
        return m_log.push_back("AnnounceBuffer " + std::to_string(size)), m_call.Run();
    }
    int32_t AllocAndAnnounceBuffer(size_t, void*, void**) override { return m_call.Run(); }
    // Returns 0 whatever m_call says; the other logged buffer calls do follow the script.
    int32_t QueueBuffer(void* hBuffer) override { return m_log.push_back("QueueBuffer"), m_buffer = hBuffer, 0; }
    int32_t RevokeBuffer(void* hBuffer, void**, void**) override
    {
        return m_log.push_back("RevokeBuffer"), m_buffer = hBuffer, m_call.Run();
    }
    int32_t FlushQueue(int32_t kind) override
    {
        return m_log.push_back("FlushQueue " + std::to_string(kind)), m_call.Run();
    }
    int32_t GetInfo(int32_t, int32_t*, void*, size_t*) const override
    {
        return m_log.push_back("GetInfo"), m_call.Run();
    }
    int32_t GetBufferID(uint32_t, void**) const override { return m_call.Run(); }
    int32_t GetBufferInfo(void* hBuffer, int32_t, int32_t*, void*, size_t*) const override
    {
        return m_log.push_back("GetBufferInfo"), m_buffer = hBuffer, m_call.Run();
    }
    int32_t StartAcquisition(int32_t flags, uint64_t count) override
    {
        return m_log.push_back("Start " + std::to_string(flags) + " " + std::to_string(count)), m_call.Run();
    }
    int32_t StopAcquisition(int32_t) override { return m_call.Run(); }
    int32_t GetBufferChunkData(void*, GenTL::S_SINGLE_CHUNK_DATA*, size_t*) override
    {
        return m_log.push_back("GetBufferChunkData"), m_call.Run();
    }
    int32_t GetParentDev(void**) const override { return m_call.Run(); }
    // Not tied to Open or Close: the stream counts as open from construction on.
    bool IsOpen() const override { return true; }
    int32_t WaitForNextLeader(uint64_t timeout) override
    {
        return m_log.push_back("Wait " + std::to_string(timeout)), m_call.Run();
    }
    int32_t ResetWaitForNextLeader() override { return m_call.Run(); }
    int32_t SetupResendRetryParams(uint64_t window, double rate, const char* serial, const char* firmware,
                                   int32_t width, int32_t height) override
    {
        // std::to_string writes a double with six decimals, so a rate of 1.5 appears as 1.500000.
        // Serial and firmware are appended as C strings and must not be null.
        m_log.push_back("Resend " + std::to_string(window) + " " + std::to_string(rate) + " " + serial + " " +
                        firmware + " " + std::to_string(width) + " " + std::to_string(height));
        return m_call.Run();
    }

    Script m_close;
    Script m_call;
    mutable CallLog m_log;
    // The buffer pointer of the latest QueueBuffer, RevokeBuffer or GetBufferInfo call, kept to
    // check that it arrives unchanged. GetBufferInfo is const, hence mutable.
    mutable void* m_buffer = nullptr;
};

class FakeBuffer : public FakeModule<GenTL::IBuffer> {};

class FakeEvent : public FakeModule<GenTL::IEvent> {
public:
    int32_t GetData(void*, size_t*, uint64_t timeout) override
    {
        return m_log.push_back("GetData " + std::to_string(timeout)), m_call.Run();
    }
    int32_t GetDataInfo(const void*, size_t, int32_t, int32_t*, void*, size_t*) const override
    {
        return m_call.Run();
    }
    int32_t GetInfo(int32_t, int32_t*, void*, size_t*) override { return m_call.Run(); }
    int32_t Flush() const override { return m_log.push_back("Flush"), m_call.Run(); }
    int32_t Kill() const override { return m_log.push_back("Kill"), m_call.Run(); }

    Script m_call;
    mutable CallLog m_log;
};

// Defined down here because it needs the complete FakeInterface.
inline int32_t FakeSystem::OpenInterface(const char* id, void* hParentTL, void** phIface)
{
    auto* iface = new FakeInterface(id, hParentTL);
    *phIface = iface->NewHandle();
    const int32_t added = g_openedDevicesRegistry.AddInterfaceEntry(id, *phIface);
    // A refused registration, such as for an ID already present, must leave nothing behind: the
    // module is deleted and then its handle freed. The handle outlives its module for that moment,
    // which HandleTest shows to be allowed.
    if (added != GenTL::GC_ERR_SUCCESS) {
        delete iface;
        GenTL::DeleteHandle(*phIface);
    }
    return added;
}

inline int32_t FakeInterface::OpenDevice(const char* id, const int32_t& flags, void** phDevice,
                                         void* hParentIF) const
{
    // Tested before anything is created, so a second open of the same ID leaves s_live and the
    // registry as they were.
    if (g_openedDevicesRegistry.IsDeviceAlreadyOpen(id)) {
        return GENTL_REPLACE(GenTL::GC_ERR_RESOURCE_IN_USE, std::string("device ID=") + id + " is already open");
    }
    auto* device = new FakeDevice(id, hParentIF);
    *phDevice = device->NewHandle();
    device->Open(flags, *phDevice);
    // Registered under this interface's ID as well as its own, which ties the device to the
    // interface that opened it.
    const int32_t added = g_openedDevicesRegistry.AddDeviceEntry(m_id, id, *phDevice);
    if (added != GenTL::GC_ERR_SUCCESS) {
        // Cleans up through the handle with DevClose, where OpenInterface deletes the module
        // directly.
        GenTL::DevClose(*phDevice);
    }
    return added;
}

// The system module TLOpen makes, reachable by the test.
inline FakeSystem* g_lastSystem = nullptr;
// Each call makes a new system and points g_lastSystem at it. That pointer owns nothing and is not
// cleared when the system dies, so use it only while the system is open.
inline GenTL::ISystem* MakeFakeSystem()
{
    g_lastSystem = new FakeSystem();
    return g_lastSystem;
}

} // namespace frametest
