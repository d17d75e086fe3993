/*
 * Checks that the wrapper classes hand the producer's status codes back as return values, and that
 * a system wrapper does not close its module on destruction. A table of calls on wrappers without
 * a handle is run twice, with the library open and then closed, and only the expected code changes
 * between the runs. The second test follows one system handle through two wrappers: opened by the
 * first, which is deleted, then used and closed by the other.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>
#include <string>

#include "sdk/runtime/ProducerTestSupport.h"
#include "sdk/runtime/TLDataStream.h"
#include "sdk/runtime/TLDevice.h"
#include "sdk/runtime/TLEvent.h"
#include "sdk/runtime/TLInterface.h"
#include "sdk/runtime/TLSystem.h"

namespace {

using runtimetest::ProducerTest;

// The name appears only in failure messages, to tell which entry of the table returned the wrong
// code.
struct Call {
    const char* name;
    std::function<int32_t()> call;
};

// Every forwarding operation of a wrapper that holds no handle.
std::vector<Call> CallsWithoutHandle()
{
    // Static storage lets the lambdas use these objects without capturing them and keeps them
    // valid after the function returns. A second call gets the same wrappers, which still hold no
    // handle.
    static Quarn::TLBase base;
    static Quarn::TLSystem system;
    static Quarn::TLInterface iface;
    static Quarn::TLDevice device;
    static Quarn::TLDataStream stream;
    static Quarn::TLEvent event;
    static char text[64];
    static size_t size;
    static int32_t type;
    static uint32_t number;
    static bool changed;
    static void* handle;
    static GenTL::S_PORT_REGISTER_STACK_ENTRY entry;
    // Set on each call rather than by the initializer, because the size is passed by pointer and
    // an earlier run may have changed it.
    size = sizeof text;
    // The other arguments hardly matter: each call is expected to fail for want of a handle, so an
    // id such as "x" or a null buffer does not alter the code. The stacked calls count entries, so
    // they pass a local 1 instead of the shared byte size.
    return {
        {"ReadPort", [] { return base.ReadPort(0, text, &size); }},
        {"WritePort", [] { return base.WritePort(0, text, &size); }},
        {"GetPortURL", [] { return base.GetPortURL(text, &size); }},
        {"GetPortInfo", [] { return base.GetPortInfo(0, &type, text, &size); }},
        {"RegisterEvent", [] { return base.RegisterEvent(0, &handle); }},
        {"UnregisterEvent", [] { return base.UnregisterEvent(0); }},
        {"GetNumPortURLs", [] { return base.GetNumPortURLs(&number); }},
        {"GetPortURLInfo", [] { return base.GetPortURLInfo(0, 0, &type, text, &size); }},
        {"ReadPortStacked", [] { size_t n = 1; return base.ReadPortStacked(&entry, &n); }},
        {"WritePortStacked", [] { size_t n = 1; return base.WritePortStacked(&entry, &n); }},
        {"TLClose", [] { return system.Close(); }},
        {"TLGetInfo", [] { return system.GetInfo(0, &type, text, &size); }},
        {"TLGetNumInterfaces", [] { return system.GetNumInterfaces(&number); }},
        {"TLGetInterfaceID", [] { return system.GetInterfaceID(0, text, &size); }},
        {"TLGetInterfaceInfo", [] { return system.GetInterfaceInfo("x", 0, &type, text, &size); }},
        {"TLOpenInterface", [] { return system.OpenInterface("x", &handle); }},
        {"TLUpdateInterfaceList", [] { return system.UpdateInterfaceList(&changed, 0); }},
        {"IFClose", [] { return iface.Close(); }},
        {"IFUpdateDeviceList", [] { return iface.UpdateDeviceList(&changed, 0); }},
        {"IFGetInfo", [] { return iface.GetInfo(0, &type, text, &size); }},
        {"IFGetNumDevices", [] { return iface.GetNumDevices(&number); }},
        {"IFGetDeviceID", [] { return iface.GetDeviceID(0, text, &size); }},
        {"IFGetDeviceInfo", [] { return iface.GetDeviceInfo("x", 0, &type, text, &size); }},
        {"IFOpenDevice", [] { return iface.OpenDevice("x", 0, &handle); }},
        {"IFForceIp", [] { return iface.ForceIp(0, 0, 0, 0); }},
        {"IFAddUnicastDiscoveryDevice", [] { return iface.AddUnicastDiscoveryDevice(0); }},
        {"IFRemoveUnicastDiscoveryDevice", [] { return iface.RemoveUnicastDiscoveryDevice(0); }},
        {"IFGetUnicastDiscoveryDevices", [] { uint32_t list[1]; return iface.GetUnicastDiscoveryDevices(list, &number); }},
        {"DevClose", [] { return device.Close(); }},
        {"DevGetInfo", [] { return device.GetInfo(0, &type, text, &size); }},
        {"DevGetPort", [] { return device.GetPort(&handle); }},
        {"DevGetNumDataStreams", [] { return device.GetNumDataStreams(&number); }},
        {"DevGetDataStreamID", [] { return device.GetDataStreamID(0, text, &size); }},
        {"DevOpenDataStream", [] { return device.OpenDataStream("x", &handle); }},
        {"DevSendActionCommand", [] { return device.SendActionCommand(1, 1, 1, 0); }},
        {"DSClose", [] { return stream.Close(); }},
        {"DSAnnounceBuffer", [] { return stream.AnnounceBuffer(text, sizeof text, nullptr, &handle); }},
        {"DSAllocAndAnnounceBuffer", [] { return stream.AllocAndAnnounceBuffer(16, nullptr, &handle); }},
        {"DSQueueBuffer", [] { return stream.QueueBuffer(nullptr); }},
        {"DSRevokeBuffer", [] { void* b; void* u; return stream.RevokeBuffer(nullptr, &b, &u); }},
        {"DSFlushQueue", [] { return stream.FlushQueue(0); }},
        {"DSGetInfo", [] { return stream.GetInfo(0, &type, text, &size); }},
        {"DSGetBufferID", [] { return stream.GetBufferID(0, &handle); }},
        {"DSGetBufferInfo", [] { return stream.GetBufferInfo(nullptr, 0, &type, text, &size); }},
        {"DSStartAcquisition", [] { return stream.StartAcquisition(0, 1); }},
        {"DSStopAcquisition", [] { return stream.StopAcquisition(0); }},
        {"DSWaitForNextLeader", [] { return stream.WaitForNextLeader(0); }},
        {"DSResetWaitForNextLeader", [] { return stream.ResetWaitForNextLeader(); }},
        {"DSSetupResendRetryParams", [] { return stream.SetupResendRetryParams(1, 1.0, "s", "f", 1, 1); }},
        {"EventGetData", [] { return event.GetData(text, &size, 0); }},
        {"EventGetDataInfo", [] { return event.GetDataInfo(text, 4, 0, &type, text, &size); }},
        {"EventGetInfo", [] { return event.GetInfo(0, &type, text, &size); }},
        {"EventFlush", [] { return event.Flush(); }},
        {"EventKill", [] { return event.Kill(); }},
    };
}

TEST_F(ProducerTest, WrappersWithoutAHandlePassTheProducersCodesThrough)
{
    for (const Call& c : CallsWithoutHandle())
        EXPECT_EQ(c.call(), GenTL::GC_ERR_INVALID_HANDLE) << c.name;
    Quarn::TLDataStream stream;
    // This one answers GC_ERR_NOT_IMPLEMENTED with the library open and, further down, closed, so
    // it stands outside the table.
    EXPECT_EQ(stream.GetBufferChunkData(nullptr, nullptr, nullptr), GenTL::GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(stream.GetHandle(), nullptr);

    // From here on the closed library outranks the missing handle, and the same calls report
    // GC_ERR_NOT_INITIALIZED. CloseLibrary also keeps TearDown from closing a second time.
    CloseLibrary();
    for (const Call& c : CallsWithoutHandle())
        EXPECT_EQ(c.call(), GenTL::GC_ERR_NOT_INITIALIZED) << c.name;
    EXPECT_EQ(stream.GetBufferChunkData(nullptr, nullptr, nullptr), GenTL::GC_ERR_NOT_IMPLEMENTED);
    Quarn::TLSystem system;
    EXPECT_EQ(system.Open(), GenTL::GC_ERR_NOT_INITIALIZED);
}

TEST_F(ProducerTest, SystemWrapperOpensOnceAndLeavesTheModuleOpenWhenDeleted)
{
    // Created on the heap so that the test decides when the destructor runs.
    auto* system = new Quarn::TLSystem;
    ASSERT_EQ(system->Open(), GenTL::GC_ERR_SUCCESS);
    void* handle = system->GetHandle();
    ASSERT_NE(handle, nullptr);
    Quarn::TLSystem second;
    // A second open is refused while the module is open, and the refusal leaves the first
    // wrapper's handle in place.
    EXPECT_EQ(second.Open(), GenTL::GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(system->GetHandle(), handle);
    // Another module type's operation on a system handle.
    Quarn::TLInterface wrongKind(handle);
    uint32_t count = 0;
    // The handle is valid but belongs to a system, so an interface operation on it gets the same
    // code as a missing handle.
    EXPECT_EQ(wrongKind.GetNumDevices(&count), GenTL::GC_ERR_INVALID_HANDLE);
    delete system;

    // A wrapper can be built around an existing handle. GetInfo succeeding on it shows that
    // deleting the first wrapper left the module open.
    Quarn::TLSystem again(handle);
    char vendor[128] = {};
    size_t size = sizeof vendor;
    int32_t type = 0;
    EXPECT_EQ(again.GetInfo(GenTL::TL_INFO_VENDOR, &type, vendor, &size), GenTL::GC_ERR_SUCCESS);
    EXPECT_GT(strlen(vendor), 0u);
    // Destruction does not close the module, so it is closed explicitly before TearDown closes the
    // library.
    EXPECT_EQ(again.Close(), GenTL::GC_ERR_SUCCESS);
}

} // namespace
