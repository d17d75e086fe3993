// The exported GenTL functions: library start and close, and the thin gates
// through which every handle-taking function reaches its module.
//
// Each gate runs the same frame: library initialised, handle valid, module of
// the family's interface, one module call. The call is counted in at the
// handle (HandleCall) until it returns, so that a module withdrawn before its
// deletion waits for it. No C++ exception leaves an
// exported function: std::bad_alloc becomes GC_ERR_OUT_OF_MEMORY and anything
// else GC_ERR_ERROR, each recorded on the calling thread's error stack.
#include "quarntl/GenTL.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "producer/api/BaseModule.h"
#include "producer/api/Error.h"
#include "producer/api/FileUtility.h"
#include "producer/api/GLogger.h"
#include "producer/api/GenTLHandle.h"
#include "producer/api/HLogger.h"
#include "producer/api/InfoUtility.h"
#include "producer/api/ModuleInterfaces.h"
#include "producer/api/Persist.h"
#include "producer/api/ProtectedDeviceRegistry.h"
#include "producer/api/SystemModuleFactory.h"

namespace GenTL {

namespace {

// Guards g_isLibInit and, in GCInitLib and GCCloseLib, the logger and store pointers. It is taken
// before g_isSystemOpenMutex, because both functions call SetSystemOpen while holding it; the
// reverse order could deadlock. It is not recursive, so code that holds it must not call
// isLibInitialized or an exported function that does.
std::mutex g_libMutex;
bool g_isLibInit = false;
// Guards g_isSystemOpen. TLOpen holds it for the whole open, while TLClose holds it just to test
// and clear the flag.
std::mutex g_isSystemOpenMutex;
bool g_isSystemOpen = false;
GLogger* g_pGLogger = nullptr;
HLogger* g_pHLogger = nullptr;
// Null until SetSystemModuleFactory stores a factory; while it is null, TLOpen answers
// GC_ERR_NOT_AVAILABLE. Atomic because the exchange there takes neither mutex.
std::atomic<SystemModuleFactory> g_systemModuleFactory{nullptr};

constexpr char kNotInitialized[] = "GenTL::GCInitLib() must be called before any other function";

// Recorded by GCGetInfo when the command is out of range. A command added to AnswerTlInfo needs
// its name here, and one past the current last value also needs a new upper bound in GCGetInfo.
constexpr char kTlInfoCommands[] =
    "iInfoCmd must be one of :\n"
    "GenTL::TL_INFO_ID, GenTL::TL_INFO_VENDOR, GenTL::TL_INFO_MODEL, \n"
    "GenTL::TL_INFO_VERSION, GenTL::TL_INFO_TLTYPE, GenTL::TL_INFO_NAME, \n"
    "GenTL::TL_INFO_PATHNAME, GenTL::TL_INFO_DISPLAYNAME, GenTL::TL_INFO_CHAR_ENCODING, \n"
    "GenTL::TL_INFO_GENTL_VER_MAJOR, GenTL::TL_INFO_GENTL_VER_MINOR";

bool isLibInitialized()
{
    std::lock_guard<std::mutex> lock(g_libMutex);
    return g_isLibInit;
}

// Locks by itself, so it must not be called with g_isSystemOpenMutex held; TLOpen and TLClose hold
// that mutex and write the flag directly.
void SetSystemOpen(bool open)
{
    std::lock_guard<std::mutex> lock(g_isSystemOpenMutex);
    g_isSystemOpen = open;
}

// Records an exception that reached the exported boundary; never throws.
GC_ERROR RecordUnexpected(const char* function, GC_ERROR code, const char* what, const char* detail) noexcept
{
    // Building the text allocates and can throw again, above all after std::bad_alloc. An
    // exception leaving a noexcept function ends the process, so it is swallowed here and the
    // caller still gets the code, just without an entry.
    try {
        RecordChain(code, OperationText(function, __LINE__, std::string(what) + detail));
    } catch (...) {
        // Nothing more can be recorded when even that fails.
    }
    return code;
}

// Runs body and turns whatever it throws into a code plus an error entry. The name is handed to
// body as an argument because __func__ inside a lambda names the lambda's operator() and not the
// exported function.
template <class Body>
GC_ERROR Guarded(const char* function, Body&& body) noexcept
{
    // std::bad_alloc derives from std::exception, so its handler must stand first; behind the
    // general one it would not be reached, and memory failures would come out as GC_ERR_ERROR.
    try {
        return body(function);
    } catch (const std::bad_alloc&) {
        return RecordUnexpected(function, GC_ERR_OUT_OF_MEMORY, "out of memory", "");
    } catch (const std::exception& e) {
        return RecordUnexpected(function, GC_ERR_ERROR, "unexpected exception: ", e.what());
    } catch (...) {
        return RecordUnexpected(function, GC_ERR_ERROR, "unexpected exception", "");
    }
}

GC_ERROR RecordNotInitialized(const char* function)
{
    return RecordReplace(GC_ERR_NOT_INITIALIZED, OperationText(function, __LINE__, kNotInitialized));
}

// Chains the code's name text under the function, above the module's entries.
GC_ERROR ChainCodeName(const char* function, GC_ERROR code)
{
    // For a bad handle given to TLGetInfo the entry reads like TLGetInfo():12:
    // GenTL::GC_ERR_INVALID_HANDLE(-1006). The function name is the caller's, but the line is that
    // of this helper, so entries of different gates share it.
    return RecordChain(code, OperationText(function, __LINE__, Error::NameOf(code)));
}

// How a family of functions reports a module of the wrong kind and a failed
// module call.
struct Family {
    const char* castFailure; // operation text message; null: the default text
    bool chainResult;        // chain the code's name text onto a module failure
};
constexpr Family kPortFamily{nullptr, false};
constexpr Family kEventFamily{nullptr, false};
// Here a failing module call gets one more entry from the gate: if GetInfo returns
// GC_ERR_INVALID_PARAMETER, TLGetInfo chains that code's name text on top of whatever is already
// pending. Families with the flag off return the module's code and add nothing.
constexpr Family kSystemFamily{"failed to cast hTL to ISystem*", true};
constexpr Family kInterfaceFamily{"failed to cast hIface to IInterface*", true};
// IFClose records its own lines around the close, the handle and the module.
constexpr Family kInterfaceCloseFamily{"failed to cast hIface to IInterface*", false};
constexpr Family kDeviceFamily{nullptr, false};
constexpr Family kStreamFamily{nullptr, false};

// Both branches use the replace rule, so a cast failure wipes the thread's older entries, whereas
// a handle refused by CheckLibraryAndHandle is chained onto them. The code is
// GC_ERR_INVALID_HANDLE either way; the text differs by family.
GC_ERROR RecordCastFailure(const char* function, const Family& family)
{
    if (family.castFailure != nullptr) {
        return RecordReplace(GC_ERR_INVALID_HANDLE, OperationText(function, __LINE__, family.castFailure));
    }
    return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
}

// Frame steps 1 and 2: library initialised, handle live.
GC_ERROR CheckLibraryAndHandle(const char* function, void* handle)
{
    // Initialisation is tested first, so a handle kept beyond GCCloseLib gives
    // GC_ERR_NOT_INITIALIZED and not GC_ERR_INVALID_HANDLE, and CheckHandle is not even called.
    if (!isLibInitialized()) {
        return RecordNotInitialized(function);
    }
    if (CheckHandle(handle) != GC_ERR_SUCCESS) {
        return ChainCodeName(function, GC_ERR_INVALID_HANDLE);
    }
    return GC_ERR_SUCCESS;
}

// Takes an exported call from a raw handle to a typed module. Interface is what the module must
// implement for the call to go on: a live handle whose module is no ISystem passes the handle
// check in TLGetInfo, fails the cast and is refused with GC_ERR_INVALID_HANDLE. Arguments other
// than the handle are not looked at, so null output pointers reach the module as they are.
template <class Interface, class Call>
GC_ERROR Framed(const char* function, const Family& family, void* handle, Call&& call) noexcept
{
    return Guarded(function, [&](const char*) -> GC_ERROR {
        if (const GC_ERROR refused = CheckLibraryAndHandle(function, handle); refused != GC_ERR_SUCCESS) {
            return refused;
        }
        const HandleCall inside(handle);
        // dynamic_cast of a null pointer gives null, so a handle that yields no module gets the
        // same refusal as one of the wrong kind.
        auto* module = dynamic_cast<Interface*>(inside.Module());
        if (module == nullptr) {
            return RecordCastFailure(function, family);
        }
        // IFClose and DevClose delete the module inside call, so module must not be used from here
        // on; the returned code is all that is left.
        const GC_ERROR result = call(*module);
        if (result != GC_ERR_SUCCESS && family.chainResult) {
            ChainCodeName(function, result);
        }
        return result;
    });
}

// The data-stream frame for functions that also take a buffer handle: both
// handles are checked before either is converted; the module gets the
// buffer handle itself.
template <class Call>
GC_ERROR FramedWithBuffer(const char* function, void* hDataStream, void* hBuffer, Call&& call) noexcept
{
    return Guarded(function, [&](const char*) -> GC_ERROR {
        if (const GC_ERROR refused = CheckLibraryAndHandle(function, hDataStream); refused != GC_ERR_SUCCESS) {
            return refused;
        }
        if (CheckHandle(hBuffer) != GC_ERR_SUCCESS) {
            return ChainCodeName(function, GC_ERR_INVALID_HANDLE);
        }
        const HandleCall inside(hDataStream);
        // The buffer, too, stays alive for the call: a revoke on another thread waits for it.
        const HandleCall onBuffer(hBuffer);
        // The cast of the buffer's module tests its kind and nothing more; the result is dropped.
        // It catches swapped arguments: a buffer handle passed as the stream fails the first cast,
        // and a stream handle passed as the buffer fails the second.
        auto* stream = dynamic_cast<IDataStream*>(inside.Module());
        if (stream == nullptr || dynamic_cast<IBuffer*>(onBuffer.Module()) == nullptr) {
            return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
        }
        return call(*stream);
    });
}

// Looks neither at the library state nor at a handle, so the answer is GC_ERR_NOT_IMPLEMENTED even
// before GCInitLib or with null arguments. The text replaces older entries on the thread.
GC_ERROR NotImplementedAtOnce(const char* function) noexcept
{
    return Guarded(function, [&](const char*) -> GC_ERROR {
        return RecordReplace(GC_ERR_NOT_IMPLEMENTED,
                             OperationText(function, __LINE__, Error::NameOf(GC_ERR_NOT_IMPLEMENTED)));
    });
}

// SetInfo learns the kind of value from the type of its first argument, so the integer answers are
// braced to a fixed type: int32_t for the encoding, uint32_t for the version numbers. A plain
// literal would turn the version into an int. The default branch records nothing; GCGetInfo chains
// the code.
GC_ERROR AnswerTlInfo(uint32_t command, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    const InfoUtility answer;
    switch (command) {
    case TL_INFO_ID: return answer.SetInfo("TAVIX_GenTL_1_5", piType, pBuffer, piSize, false);
    case TL_INFO_VENDOR: return answer.SetInfo("Tavix", piType, pBuffer, piSize, false);
    case TL_INFO_MODEL: return answer.SetInfo("GenTL Producer", piType, pBuffer, piSize, false);
    case TL_INFO_VERSION: return answer.SetInfo("0.1.104.0", piType, pBuffer, piSize, false);
    case TL_INFO_TLTYPE: return answer.SetInfo("GEV", piType, pBuffer, piSize, false);
    case TL_INFO_NAME: return answer.SetInfo(GetGenTLFileName(), piType, pBuffer, piSize, false);
    case TL_INFO_PATHNAME: return answer.SetInfo(GetGenTLFilePath(), piType, pBuffer, piSize, false);
    case TL_INFO_DISPLAYNAME: return answer.SetInfo("Tavix GenTL Module", piType, pBuffer, piSize, false);
    case TL_INFO_CHAR_ENCODING:
        return answer.SetInfo(int32_t{TL_CHAR_ENCODING_ASCII}, piType, pBuffer, piSize, false);
    case TL_INFO_GENTL_VER_MAJOR: return answer.SetInfo(uint32_t{1}, piType, pBuffer, piSize, false);
    case TL_INFO_GENTL_VER_MINOR: return answer.SetInfo(uint32_t{5}, piType, pBuffer, piSize, false);
    default: return GC_ERR_INVALID_INDEX;
    }
}

// Closes every registered device, then every registered interface, and
// forgets their entries (the close results are ignored).
void CloseRegisteredModules()
{
    // Devices go first because they are opened through an interface, and IFClose deletes the
    // interface object.
    for (const std::string& id : g_openedDevicesRegistry.AllDeviceIDs()) {
        if (void* handle = g_openedDevicesRegistry.PeekDeviceEntry(id).m_handle) {
            DevClose(handle);
        }
        g_openedDevicesRegistry.PopDeviceEntry(id);
    }
    for (const std::string& id : g_openedDevicesRegistry.AllInterfaceIDs()) {
        if (void* handle = g_openedDevicesRegistry.PeekInterfaceEntry(id).m_handle) {
            IFClose(handle);
        }
        g_openedDevicesRegistry.PopInterfaceEntry(id);
    }
}

// Frees a closed module's handle; a failure is chained and replaces code.
GC_ERROR FreeClosedHandle(const char* function, void* handle, GC_ERROR code)
{
    // A close that succeeded is still reported as failed when its handle cannot be freed. With
    // code GC_ERR_ERROR and GC_ERR_INVALID_HANDLE from DeleteHandle, the caller gets
    // GC_ERR_INVALID_HANDLE, and the close error is left as an earlier entry on the stack.
    const GC_ERROR freed = DeleteHandle(handle);
    if (freed != GC_ERR_SUCCESS) {
        ChainCodeName(function, freed);
        return freed;
    }
    return code;
}

} // namespace

// Returns the factory that was set before, so that a caller can put it back. The new one counts
// from the next TLOpen on; a system that is already open is not touched. Null is accepted and
// leaves TLOpen without a system to offer.
SystemModuleFactory SetSystemModuleFactory(SystemModuleFactory factory)
{
    return g_systemModuleFactory.exchange(factory);
}

SystemModuleFactory GetSystemModuleFactory()
{
    return g_systemModuleFactory.load();
}

// ---- Library ----

GC_API GCInitLib(void)
{
    return Guarded(__func__, [&](const char* function) -> GC_ERROR {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        std::lock_guard<std::mutex> lock(g_libMutex);
        if (g_isLibInit) {
            return RecordReplace(GC_ERR_RESOURCE_IN_USE,
                                 OperationText(function, __LINE__,
                                               "every call to GenTL::GCInitLib() must be matched with a call to "
                                               "GenTL::GCCloseLib() before calling GenTL::GCInitLib() again"));
        }
        // The null tests matter after a failed init: if creating Persist throws, the loggers
        // already exist while g_isLibInit is still false, and the next call reuses them instead of
        // leaking them.
        if (g_pGLogger == nullptr) {
            g_pGLogger = new GLogger();
        }
        if (g_pHLogger == nullptr) {
            g_pHLogger = new HLogger();
        }
        SetSystemOpen(false);
        // Interface entries left from before are forgotten here without an IFClose. Calling it
        // would not work at this point, since its library check locks g_libMutex, which this
        // function holds.
        for (const std::string& id : g_openedDevicesRegistry.AllInterfaceIDs()) {
            g_openedDevicesRegistry.PopInterfaceEntry(id);
        }
        // The new store is built before the exchange, so if its constructor throws, g_persist
        // still points to the old one. An old store is deleted after the pointer has moved on;
        // deleting null does nothing.
        delete std::exchange(g_persist, new Persist("persist.json"));
        // Set last, so that an exception in the steps above leaves the library uninitialised and
        // GCInitLib can be called again.
        g_isLibInit = true;
        return GC_ERR_SUCCESS;
    });
}

GC_API GCCloseLib(void)
{
    return Guarded(__func__, [&](const char* function) -> GC_ERROR {
        if (!isLibInitialized()) {
            return RecordNotInitialized(function);
        }
        // Runs before the flag is cleared and outside g_libMutex. DevClose and IFClose ask
        // isLibInitialized: with the flag cleared they would be refused, and with the mutex held
        // they would lock it a second time.
        CloseRegisteredModules();
        Persist* store = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_libMutex);
            g_isLibInit = false;
            delete std::exchange(g_pGLogger, nullptr);
            delete std::exchange(g_pHLogger, nullptr);
            SetSystemOpen(false);
            store = std::exchange(g_persist, nullptr);
        }
        delete store;
        ReleaseDetachedHandles();
        // Comes after the closes above, since these can still record errors. Their failures do not
        // reach the caller: the result is GC_ERR_SUCCESS whatever they returned.
        ErrorCache::ReleaseErrorCache();
        return GC_ERR_SUCCESS;
    });
}

GC_API GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return Guarded(__func__, [&](const char* function) -> GC_ERROR {
        if (!isLibInitialized()) {
            return RecordNotInitialized(function);
        }
        // The conversion to unsigned makes one upper bound enough: a command of -1 becomes
        // 4294967295 and is refused like other values that are too large.
        const auto command = static_cast<uint32_t>(iInfoCmd);
        if (command > TL_INFO_GENTL_VER_MINOR) {
            return RecordReplace(GC_ERR_INVALID_INDEX, OperationText(function, __LINE__, kTlInfoCommands));
        }
        const GC_ERROR result = AnswerTlInfo(command, piType, pBuffer, piSize);
        return result == GC_ERR_SUCCESS ? result : ChainCodeName(function, result);
    });
}

GC_API GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize)
{
    return Guarded(__func__, [&](const char*) -> GC_ERROR {
        // The refusals below are returned but not recorded, because an entry made here would
        // change the very stack the caller wants to read. After a failed call, a first try with a
        // null piSize gives GC_ERR_INVALID_PARAMETER and leaves the pending error for the next
        // try. A null sErrText is not refused here.
        if (!isLibInitialized()) {
            return GC_ERR_NOT_INITIALIZED;
        }
        if (piErrorCode == nullptr || piSize == nullptr) {
            return GC_ERR_INVALID_PARAMETER;
        }
        return AnswerLastError(piErrorCode, sErrText, piSize);
    });
}

// ---- Port and event registration (any module kind) ----

GC_API GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    return Framed<IBaseModule>(__func__, kPortFamily, hPort,
                               [&](IBaseModule& m) { return m.ReadPort(iAddress, pBuffer, piSize); });
}

GC_API GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize)
{
    return Framed<IBaseModule>(__func__, kPortFamily, hPort,
                               [&](IBaseModule& m) { return m.WritePort(iAddress, pBuffer, piSize); });
}

GC_API GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize)
{
    return Framed<IBaseModule>(__func__, kPortFamily, hPort,
                               [&](IBaseModule& m) { return m.GetPortURL(sURL, piSize); });
}

GC_API GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize)
{
    return Framed<IBaseModule>(__func__, kPortFamily, hPort,
                               [&](IBaseModule& m) { return m.GetPortInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_API GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent)
{
    // The event source is looked up as an IBaseModule, so it shares the port family. The Event
    // functions below take an event's own handle instead and need an IEvent behind it.
    return Framed<IBaseModule>(__func__, kPortFamily, hEventSrc,
                               [&](IBaseModule& m) { return m.RegisterEvent(iEventID, phEvent); });
}

GC_API GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID)
{
    return Framed<IBaseModule>(__func__, kPortFamily, hEventSrc,
                               [&](IBaseModule& m) { return m.UnregisterEvent(iEventID); });
}

GC_API GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs)
{
    return Framed<IBaseModule>(__func__, kPortFamily, hPort,
                               [&](IBaseModule& m) { return m.GetNumPortURLs(piNumURLs); });
}

GC_API GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                        void* pBuffer, size_t* piSize)
{
    return Framed<IBaseModule>(__func__, kPortFamily, hPort, [&](IBaseModule& m) {
        return m.GetPortURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_API GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    return Framed<IBaseModule>(__func__, kPortFamily, hPort,
                               [&](IBaseModule& m) { return m.ReadPortStacked(pEntries, piNumEntries); });
}

GC_API GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    return Framed<IBaseModule>(__func__, kPortFamily, hPort,
                               [&](IBaseModule& m) { return m.WritePortStacked(pEntries, piNumEntries); });
}

// ---- Events ----

GC_API EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout)
{
    // The call stays counted in at the event handle for as long as GetData takes, but the gate
    // holds no library mutex meanwhile. EventKill from another thread can therefore pass the
    // library check and reach the event during a long wait.
    return Framed<IEvent>(__func__, kEventFamily, hEvent,
                          [&](IEvent& e) { return e.GetData(pBuffer, piSize, iTimeout); });
}

GC_API EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                        INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize)
{
    return Framed<IEvent>(__func__, kEventFamily, hEvent, [&](IEvent& e) {
        return e.GetDataInfo(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
    });
}

GC_API EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                    size_t* piSize)
{
    return Framed<IEvent>(__func__, kEventFamily, hEvent,
                          [&](IEvent& e) { return e.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_API EventFlush(EVENT_HANDLE hEvent)
{
    return Framed<IEvent>(__func__, kEventFamily, hEvent, [&](IEvent& e) { return e.Flush(); });
}

GC_API EventKill(EVENT_HANDLE hEvent)
{
    return Framed<IEvent>(__func__, kEventFamily, hEvent, [&](IEvent& e) { return e.Kill(); });
}

// ---- System ----

GC_API TLOpen(TL_HANDLE* phTL)
{
    return Guarded(__func__, [&](const char* function) -> GC_ERROR {
        if (!isLibInitialized()) {
            return RecordNotInitialized(function);
        }
        if (phTL == nullptr) {
            return RecordReplace(GC_ERR_INVALID_PARAMETER, OperationText(function, __LINE__, "received phTL=nullptr"));
        }
        // Held until the function returns. Of two threads opening at once, the second waits and
        // then finds g_isSystemOpen true, or gets its own try if the first failed. The library
        // check stands before this line, so TLOpen itself does not take g_libMutex under this
        // lock.
        std::lock_guard<std::mutex> lock(g_isSystemOpenMutex);
        if (g_isSystemOpen) {
            return RecordReplace(GC_ERR_RESOURCE_IN_USE,
                                 OperationText(function, __LINE__,
                                               "every call to GenTL::TLOpen() must be matched with a call to "
                                               "GenTL::TLClose() before calling GenTL::TLOpen() again"));
        }
        const SystemModuleFactory factory = GetSystemModuleFactory();
        // No factory and a factory that returns null end the same way, in GC_ERR_NOT_AVAILABLE.
        // Until release() below, the unique_ptr owns the system.
        std::unique_ptr<ISystem> system(factory != nullptr ? factory() : nullptr);
        if (!system) {
            return RecordReplace(GC_ERR_NOT_AVAILABLE,
                                 OperationText(function, __LINE__, "no system module is available"));
        }
        // The handle is made before Open is called, so a failed open has to undo both: the system
        // object first, then its handle. Callers must go by the returned code and not by what phTL
        // holds after a failure.
        AllocateHandle(phTL, system.get());
        const GC_ERROR opened = system->Open();
        if (opened != GC_ERR_SUCCESS) {
            system.reset();
            DeleteHandle(*phTL);
            return ChainCodeName(function, opened);
        }
        // Ownership ends here: TLClose deletes the system it finds through the handle.
        system.release();
        g_isSystemOpen = true;
        return GC_ERR_SUCCESS;
    });
}

GC_API TLClose(TL_HANDLE hTL)
{
    return Guarded(__func__, [&](const char* function) -> GC_ERROR {
        if (const GC_ERROR refused = CheckLibraryAndHandle(function, hTL); refused != GC_ERR_SUCCESS) {
            return refused;
        }
        const HandleCall inside(hTL);
        auto* system = dynamic_cast<ISystem*>(inside.Module());
        if (system == nullptr) {
            return RecordReplace(GC_ERR_INVALID_HANDLE, "failed to cast hTL to ISystem*");
        }
        {
            std::lock_guard<std::mutex> lock(g_isSystemOpenMutex);
            // Clearing the flag claims the close. Of two threads closing at the same time, one
            // finds it true and goes on, the other finds it false and gets GC_ERR_INVALID_HANDLE,
            // so the delete below runs once per open.
            if (!g_isSystemOpen) {
                return RecordReplace(GC_ERR_INVALID_HANDLE,
                                     OperationText(function, __LINE__,
                                                   "GenTL::TLOpen() must be called before calling GenTL::TLClose()"));
            }
            g_isSystemOpen = false;
        }
        // A failed Close does not stop the teardown: the handle is freed and the system deleted
        // all the same, so the close cannot be retried. If Close returns GC_ERR_ERROR and the
        // handle is freed, the caller gets GC_ERR_ERROR and two chained texts from here, the
        // code's name and then the state message.
        GC_ERROR code = system->Close();
        if (code != GC_ERR_SUCCESS) {
            ChainCodeName(function, code);
        }
        code = FreeClosedHandle(function, hTL, code);
        delete system;
        if (code != GC_ERR_SUCCESS) {
            RecordChain(code, OperationText(function, __LINE__,
                                            "The system became in unknown state; call GenTL::GCInitLib() to "
                                            "reinitialize the library"));
        }
        return code;
    });
}

GC_API TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return Framed<ISystem>(__func__, kSystemFamily, hTL,
                           [&](ISystem& s) { return s.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_API TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces)
{
    return Framed<ISystem>(__func__, kSystemFamily, hTL, [&](ISystem& s) { return s.GetNumInterfaces(piNumIfaces); });
}

GC_API TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize)
{
    return Framed<ISystem>(__func__, kSystemFamily, hTL,
                           [&](ISystem& s) { return s.GetInterfaceID(iIndex, sID, piSize); });
}

GC_API TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                          void* pBuffer, size_t* piSize)
{
    return Framed<ISystem>(__func__, kSystemFamily, hTL, [&](ISystem& s) {
        return s.GetInterfaceInfo(sIfaceID, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_API TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface)
{
    // The system is given hTL, the handle it was reached through, along with the output pointer.
    // IFOpenDevice does the same with hIface, but as the last argument.
    return Framed<ISystem>(__func__, kSystemFamily, hTL,
                           [&](ISystem& s) { return s.OpenInterface(sIfaceID, hTL, phIface); });
}

GC_API TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout)
{
    return Framed<ISystem>(__func__, kSystemFamily, hTL,
                           [&](ISystem& s) { return s.UpdateInterfaceList(pbChanged, iTimeout); });
}

// ---- Interface ----

GC_API IFClose(IF_HANDLE hIface)
{
    // Each step runs even if the one before failed, so after a failed IFClose the interface is
    // gone and has to be opened anew. The function's name is spelled out because __func__ inside
    // this lambda would not give it.
    return Framed<IInterface>(__func__, kInterfaceCloseFamily, hIface, [&](IInterface& iface) -> GC_ERROR {
        GC_ERROR code = iface.Close();
        if (code != GC_ERR_SUCCESS) {
            ChainCodeName("IFClose", code);
        }
        code = FreeClosedHandle("IFClose", hIface, code);
        // The HandleCall in Framed is still alive here and ends after this delete, so its
        // destructor must not touch the module.
        delete &iface;
        if (code != GC_ERR_SUCCESS) {
            RecordChain(code, OperationText("IFClose", __LINE__,
                                            "The interface became in unknown state; call "
                                            "GenTL::TLOpenInterface() to reinitialize the interface"));
        }
        return code;
    });
}

GC_API IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                 size_t* piSize)
{
    return Framed<IInterface>(__func__, kInterfaceFamily, hIface,
                              [&](IInterface& i) { return i.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_API IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices)
{
    return Framed<IInterface>(__func__, kInterfaceFamily, hIface,
                              [&](IInterface& i) { return i.GetNumDevices(piNumDevices); });
}

GC_API IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize)
{
    return Framed<IInterface>(__func__, kInterfaceFamily, hIface,
                              [&](IInterface& i) { return i.GetDeviceID(iIndex, sIDeviceID, piSize); });
}

GC_API IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout)
{
    return Framed<IInterface>(__func__, kInterfaceFamily, hIface,
                              [&](IInterface& i) { return i.UpdateDeviceList(pbChanged, iTimeout); });
}

GC_API IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                       void* pBuffer, size_t* piSize)
{
    return Framed<IInterface>(__func__, kInterfaceFamily, hIface, [&](IInterface& i) {
        return i.GetDeviceInfo(sDeviceID, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_API IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice)
{
    const int32_t openFlags = iOpenFlags;
    return Framed<IInterface>(__func__, kInterfaceFamily, hIface,
                              [&](IInterface& i) { return i.OpenDevice(sDeviceID, openFlags, phDevice, hIface); });
}

GC_API IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem)
{
    return Framed<IInterface>(__func__, kInterfaceFamily, hIface, [&](IInterface& i) { return i.GetParentTL(phSystem); });
}

GC_ERROR IFForceIp(void* hIface, uint64_t macAddress, uint32_t ipAddress, uint32_t subnetMask,
                   uint32_t defaultGateway)
{
    // The address values go to the module unchanged; no byte order is converted on the way.
    return Framed<IInterface>(__func__, kInterfaceFamily, hIface, [&](IInterface& i) {
        return i.ForceIp(macAddress, ipAddress, subnetMask, defaultGateway);
    });
}

GC_ERROR IFAddUnicastDiscoveryDevice(void* hIface, uint32_t ipAddress)
{
    return Framed<IInterface>(__func__, kInterfaceFamily, hIface,
                              [&](IInterface& i) { return i.AddUnicastDiscoveryDevice(ipAddress); });
}

GC_ERROR IFRemoveUnicastDiscoveryDevice(void* hIface, uint32_t ipAddress)
{
    return Framed<IInterface>(__func__, kInterfaceFamily, hIface,
                              [&](IInterface& i) { return i.RemoveUnicastDiscoveryDevice(ipAddress); });
}

GC_ERROR IFGetUnicastDiscoveryDevices(void* hIface, uint32_t* ipAddresses, uint32_t* count)
{
    return Framed<IInterface>(__func__, kInterfaceFamily, hIface,
                              [&](IInterface& i) { return i.GetUnicastDiscoveryDevices(ipAddresses, count); });
}

// ---- Device ----

GC_API DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice)
{
    return Framed<IDevice>(__func__, kDeviceFamily, hDevice, [&](IDevice& d) { return d.GetPort(phRemoteDevice); });
}

GC_API DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams)
{
    return Framed<IDevice>(__func__, kDeviceFamily, hDevice,
                           [&](IDevice& d) { return d.GetNumDataStreams(piNumDataStreams); });
}

GC_API DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize)
{
    return Framed<IDevice>(__func__, kDeviceFamily, hDevice,
                           [&](IDevice& d) { return d.GetDataStreamID(iIndex, sDataStreamID, piSize); });
}

GC_API DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream)
{
    return Framed<IDevice>(__func__, kDeviceFamily, hDevice,
                           [&](IDevice& d) { return d.OpenDataStream(sDataStreamID, phDataStream); });
}

GC_API DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                  size_t* piSize)
{
    return Framed<IDevice>(__func__, kDeviceFamily, hDevice,
                           [&](IDevice& d) { return d.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_API DevClose(DEV_HANDLE hDevice)
{
    return Framed<IDevice>(__func__, kDeviceFamily, hDevice, [&](IDevice& device) -> GC_ERROR {
        // Whatever Close returns is not looked at, so a device that fails to close is deleted too,
        // and the caller sees the code of DeleteHandle alone. CloseRegisteredModules uses this
        // gate for devices still registered at GCCloseLib.
        device.Close();
        delete &device;
        return DeleteHandle(hDevice);
    });
}

GC_API DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface)
{
    return Framed<IDevice>(__func__, kDeviceFamily, hDevice, [&](IDevice& d) { return d.GetParentIF(phIface); });
}

GC_API DevSendActionCommand(DEV_HANDLE hDevice, uint32_t iDeviceKey, uint32_t iGroupKey, uint32_t iGroupMask,
                            uint64_t iActionTime)
{
    return Framed<IDevice>(__func__, kDeviceFamily, hDevice, [&](IDevice& d) {
        return d.SendActionCommand(iDeviceKey, iGroupKey, iGroupMask, iActionTime);
    });
}

// ---- Data stream ----

GC_API DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer)
{
    return Framed<IDataStream>(__func__, kStreamFamily, hDataStream,
                               [&](IDataStream& s) { return s.AnnounceBuffer(pBuffer, iSize, pPrivate, phBuffer); });
}

GC_API DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer)
{
    return Framed<IDataStream>(__func__, kStreamFamily, hDataStream,
                               [&](IDataStream& s) { return s.AllocAndAnnounceBuffer(iSize, pPrivate, phBuffer); });
}

GC_API DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation)
{
    return Framed<IDataStream>(__func__, kStreamFamily, hDataStream,
                               [&](IDataStream& s) { return s.FlushQueue(iOperation); });
}

GC_API DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire)
{
    return Framed<IDataStream>(__func__, kStreamFamily, hDataStream,
                               [&](IDataStream& s) { return s.StartAcquisition(iStartFlags, iNumToAcquire); });
}

GC_API DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags)
{
    return Framed<IDataStream>(__func__, kStreamFamily, hDataStream,
                               [&](IDataStream& s) { return s.StopAcquisition(iStopFlags); });
}

GC_API DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                 size_t* piSize)
{
    return Framed<IDataStream>(__func__, kStreamFamily, hDataStream,
                               [&](IDataStream& s) { return s.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_API DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer)
{
    return Framed<IDataStream>(__func__, kStreamFamily, hDataStream,
                               [&](IDataStream& s) { return s.GetBufferID(iIndex, phBuffer); });
}

GC_API DSClose(DS_HANDLE hDataStream)
{
    return Framed<IDataStream>(__func__, kStreamFamily, hDataStream, [&](IDataStream& s) -> GC_ERROR {
        // A stream that refuses to close (it still acquires) stays open: its
        // handle stays valid, so that the consumer can stop and close again.
        const GC_ERROR closed = s.Close();
        // Both conditions count. If Close fails but the stream is no longer open, the handle is
        // freed and the caller gets DeleteHandle's code instead of the close error. Unlike IFClose
        // and DevClose, this gate does not delete the module object itself.
        if (closed != GC_ERR_SUCCESS && s.IsOpen())
            return closed;
        return DeleteHandle(hDataStream);
    });
}

GC_API DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer, void** pPrivate)
{
    // The gate checks and counts in the stream alone; hBuffer goes to the module as given.
    // FramedWithBuffer would also count this call in at the buffer, and a revoke waits for calls
    // counted in there.
    return Framed<IDataStream>(__func__, kStreamFamily, hDataStream,
                               [&](IDataStream& s) { return s.RevokeBuffer(hBuffer, pBuffer, pPrivate); });
}

GC_API DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer)
{
    return FramedWithBuffer(__func__, hDataStream, hBuffer, [&](IDataStream& s) { return s.QueueBuffer(hBuffer); });
}

GC_API DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                       INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return FramedWithBuffer(__func__, hDataStream, hBuffer, [&](IDataStream& s) {
        return s.GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_API DSGetBufferChunkData(DS_HANDLE, BUFFER_HANDLE, SINGLE_CHUNK_DATA*, size_t*)
{
    return NotImplementedAtOnce(__func__);
}

GC_API DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice)
{
    return Framed<IDataStream>(__func__, kStreamFamily, hDataStream,
                               [&](IDataStream& s) { return s.GetParentDev(phDevice); });
}

GC_API DSGetNumBufferParts(DS_HANDLE, BUFFER_HANDLE, uint32_t*)
{
    return NotImplementedAtOnce(__func__);
}

GC_API DSGetBufferPartInfo(DS_HANDLE, BUFFER_HANDLE, uint32_t, BUFFER_PART_INFO_CMD, INFO_DATATYPE*, void*, size_t*)
{
    return NotImplementedAtOnce(__func__);
}

GC_ERROR DSWaitForNextLeader(void* hDataStream, uint64_t timeoutMs)
{
    // The gate holds no library mutex during the wait, so DSResetWaitForNextLeader can pass its
    // own library check on another thread while this call is blocked. The wait keeps the call
    // counted in at the stream handle until it ends.
    return Framed<IDataStream>(__func__, kStreamFamily, hDataStream,
                               [&](IDataStream& s) { return s.WaitForNextLeader(timeoutMs); });
}

GC_ERROR DSResetWaitForNextLeader(void* hDataStream)
{
    return Framed<IDataStream>(__func__, kStreamFamily, hDataStream,
                               [&](IDataStream& s) { return s.ResetWaitForNextLeader(); });
}

GC_ERROR DSSetupResendRetryParams(void* hDataStream, uint64_t resendWindowFrameCount, double frameRate,
                                  const char* serialNumber, const char* firmwareVersion, int32_t width,
                                  int32_t height)
{
    // Takes the steps of Framed by hand, with one difference: a bad handle replaces the thread's
    // entries with the default message instead of being chained onto them. Moving this onto Framed
    // would change what GCGetLastError reports.
    return Guarded(__func__, [&](const char* function) -> GC_ERROR {
        if (!isLibInitialized()) {
            return RecordNotInitialized(function);
        }
        if (CheckHandle(hDataStream) != GC_ERR_SUCCESS) {
            return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
        }
        const HandleCall inside(hDataStream);
        auto* stream = dynamic_cast<IDataStream*>(inside.Module());
        if (stream == nullptr) {
            return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
        }
        // The two strings are passed on as bare pointers and are not tested for null here.
        return stream->SetupResendRetryParams(resendWindowFrameCount, frameRate, serialNumber, firmwareVersion,
                                              width, height);
    });
}

} // namespace GenTL
