// The library's entry points.
#include "Quarn/Library.h"

#include <sys/sysinfo.h>

#include <memory>
#include <new>
#include <string>

#include "sdk/device/OwnThreadCall.h"
#include "sdk/runtime/GenTLError.h"
#include "sdk/runtime/TLSystem.h"
#include "sdk/system/System.h"

#include "quarntl/GenTL.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "Quarn";
constexpr char kVersion[] = "0.1.104.0";

} // namespace

ISystem* OpenSystem()
{
    const int32_t initialised = GenTL::GCInitLib();
    if (initialised == GenTL::GC_ERR_RESOURCE_IN_USE) {
        // The producer belongs to whoever initialised it first: nothing is closed.
        ThrowException(ExceptionClass::Runtime,
                       std::string("RuntimeException (GenTL::GC_ERR_RESOURCE_IN_USE): Library already initialized "
                                   "(must initialize only once) (") +
                           kSourceFile + ", " + __func__ + "; GenTL::GCInitLib); " + FetchGenTLErrorText(),
                       kSourceFile, __LINE__);
    }
    if (initialised != 0)
        QUARN_THROW_GENTL_ERROR(initialised, "Unable to initialize library", "GCInitLib");

    // The nothrow form yields null instead of an exception, so the library just initialised can be
    // closed again before the error is thrown.
    std::unique_ptr<TLSystem> tlSystem(new (std::nothrow) TLSystem());
    if (!tlSystem) {
        GenTL::GCCloseLib();
        throw GenICam_3_3_TAVIX::BadAllocException(
            "BadAllocException: Library failed to allocate resources (Quarn, OpenSystem)", kSourceFile, __LINE__);
    }
    const int32_t opened = tlSystem->Open();
    if (opened != 0) {
        tlSystem.reset();
        // The text is taken before GCCloseLib, because a later producer call may replace the last
        // error.
        const std::string producerText = FetchGenTLErrorText();
        GenTL::GCCloseLib();
        ThrowGenTLMessage(opened, "Unable to open system", producerText, kSourceFile, __func__, "TLOpen", __LINE__);
    }
    try {
        auto* system = new System(tlSystem.get());
        // Ownership passes only once construction has succeeded. If the constructor throws, the
        // unique_ptr still holds the wrapper, and the handler undoes the steps in reverse: system
        // module, wrapper, library.
        tlSystem.release();
        return system;
    } catch (...) {
        tlSystem->Close();
        tlSystem.reset();
        GenTL::GCCloseLib();
        throw;
    }
}

void CloseSystem(ISystem* system)
{
    // The cast gives null both for a null argument and for an ISystem that is not a System, so
    // both end in the same error.
    auto* concrete = dynamic_cast<System*>(system);
    if (concrete == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "System is null");
    // The close waits for the disconnect callback that is running: here, for the caller itself.
    if (concrete->IsDisconnectCallbackThread())
        QUARN_THROW_ERROR(LogicalError, "The system cannot be closed from inside a disconnect callback");
    // The close waits for a running disconnect callback, which may wait for a
    // call of a device under way on this thread (inside a callback it fires).
    if (const char* underWay = OwnThreadCall::OutermostUnderWay())
        QUARN_THROW_ERROR(LogicalError, std::string("The system cannot be closed from inside a callback that a "
                                                    "device's ") +
                                            underWay + " fires, which is under way on this thread");
    // The destructor closes the system module, which has to happen while the library is still
    // initialised. The object is gone even if GCCloseLib then fails, so the caller must not use
    // the pointer after that error.
    delete concrete;
    const int32_t code = GenTL::GCCloseLib();
    if (code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Unable to close library", "GCCloseLib");
}

GenICam_3_3_TAVIX::gcstring GetVersion()
{
    return kVersion;
}

// The bound rests on installed memory, not on what is free at the moment. With 8589934592 bytes
// installed, four fifths are 6871947673, so buffers of 1000000 bytes give 6871.
size_t CalculateMaximumNumberOfBuffers(size_t bufferSize)
{
    if (bufferSize == 0)
        throw GenICam_3_3_TAVIX::RuntimeException(
            "Cannot calculate maximum number of buffers with a packet size of 0", kSourceFile, __LINE__);
    struct sysinfo memory {};
    sysinfo(&memory);
    // totalram counts units of mem_unit bytes, hence the product.
    const uint64_t installed = uint64_t{memory.totalram} * memory.mem_unit;
    // The 128-bit intermediate keeps the multiplication by 4 from wrapping before the division.
    const uint64_t usable = static_cast<uint64_t>((static_cast<unsigned __int128>(installed) * 4) / 5);
    // Past this check the quotient is at least 1, so callers never receive 0.
    if (usable < bufferSize)
        throw GenICam_3_3_TAVIX::BadAllocException(
            "Insufficient memory found while calculating maximum number of buffers (maximum number of buffers is 0)",
            kSourceFile, __LINE__);
    return usable / bufferSize;
}

} // namespace Quarn
