// The frame of the handle-taking exported functions: initialisation check,
// handle check, cast to the family's interface, one module call.
#include "FrameTestSupport.h"

#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

namespace {

using namespace GenTL;
using frametest::Entry;
using frametest::PendingEntries;

// Expected after the function's own "Name(): " prefix, so the whole recorded text is compared and
// not just the code.
const std::string kNotInitialized = "GenTL::GCInitLib() must be called before any other function";

// Lets one loop drive functions with different signatures. The name doubles as the prefix expected
// in the recorded message, so it must match the exported name exactly.
struct Call {
    const char* name;
    std::function<GC_ERROR(void*)> run; // with the given (first) handle
};

// Every handle-taking function once, all other arguments null or zero.
std::vector<Call> FramedCalls()
{
    // The tests run these only with handles that must be refused, so the null and zero arguments
    // should never reach a module. A new handle-taking function belongs here to get the
    // initialisation and handle checks tested.
    return {
        {"GCReadPort", [](void* h) { return GCReadPort(h, 0, nullptr, nullptr); }},
        {"GCWritePort", [](void* h) { return GCWritePort(h, 0, nullptr, nullptr); }},
        {"GCGetPortURL", [](void* h) { return GCGetPortURL(h, nullptr, nullptr); }},
        {"GCGetPortInfo", [](void* h) { return GCGetPortInfo(h, 0, nullptr, nullptr, nullptr); }},
        {"GCRegisterEvent", [](void* h) { return GCRegisterEvent(h, 0, nullptr); }},
        {"GCUnregisterEvent", [](void* h) { return GCUnregisterEvent(h, 0); }},
        {"GCGetNumPortURLs", [](void* h) { return GCGetNumPortURLs(h, nullptr); }},
        {"GCGetPortURLInfo", [](void* h) { return GCGetPortURLInfo(h, 0, 0, nullptr, nullptr, nullptr); }},
        {"GCReadPortStacked", [](void* h) { return GCReadPortStacked(h, nullptr, nullptr); }},
        {"GCWritePortStacked", [](void* h) { return GCWritePortStacked(h, nullptr, nullptr); }},
        {"EventGetData", [](void* h) { return EventGetData(h, nullptr, nullptr, 0); }},
        {"EventGetDataInfo", [](void* h) { return EventGetDataInfo(h, nullptr, 0, 0, nullptr, nullptr, nullptr); }},
        {"EventGetInfo", [](void* h) { return EventGetInfo(h, 0, nullptr, nullptr, nullptr); }},
        {"EventFlush", [](void* h) { return EventFlush(h); }},
        {"EventKill", [](void* h) { return EventKill(h); }},
        {"TLClose", [](void* h) { return TLClose(h); }},
        {"TLGetInfo", [](void* h) { return TLGetInfo(h, 0, nullptr, nullptr, nullptr); }},
        {"TLGetNumInterfaces", [](void* h) { return TLGetNumInterfaces(h, nullptr); }},
        {"TLGetInterfaceID", [](void* h) { return TLGetInterfaceID(h, 0, nullptr, nullptr); }},
        {"TLGetInterfaceInfo", [](void* h) { return TLGetInterfaceInfo(h, nullptr, 0, nullptr, nullptr, nullptr); }},
        {"TLOpenInterface", [](void* h) { return TLOpenInterface(h, nullptr, nullptr); }},
        {"TLUpdateInterfaceList", [](void* h) { return TLUpdateInterfaceList(h, nullptr, 0); }},
        {"IFClose", [](void* h) { return IFClose(h); }},
        {"IFGetInfo", [](void* h) { return IFGetInfo(h, 0, nullptr, nullptr, nullptr); }},
        {"IFGetNumDevices", [](void* h) { return IFGetNumDevices(h, nullptr); }},
        {"IFGetDeviceID", [](void* h) { return IFGetDeviceID(h, 0, nullptr, nullptr); }},
        {"IFUpdateDeviceList", [](void* h) { return IFUpdateDeviceList(h, nullptr, 0); }},
        {"IFGetDeviceInfo", [](void* h) { return IFGetDeviceInfo(h, nullptr, 0, nullptr, nullptr, nullptr); }},
        {"IFOpenDevice", [](void* h) { return IFOpenDevice(h, nullptr, 0, nullptr); }},
        {"IFGetParentTL", [](void* h) { return IFGetParentTL(h, nullptr); }},
        {"IFForceIp", [](void* h) { return IFForceIp(h, 0, 0, 0, 0); }},
        {"IFAddUnicastDiscoveryDevice", [](void* h) { return IFAddUnicastDiscoveryDevice(h, 0); }},
        {"IFRemoveUnicastDiscoveryDevice", [](void* h) { return IFRemoveUnicastDiscoveryDevice(h, 0); }},
        {"IFGetUnicastDiscoveryDevices", [](void* h) { return IFGetUnicastDiscoveryDevices(h, nullptr, nullptr); }},
        {"DevGetPort", [](void* h) { return DevGetPort(h, nullptr); }},
        {"DevGetNumDataStreams", [](void* h) { return DevGetNumDataStreams(h, nullptr); }},
        {"DevGetDataStreamID", [](void* h) { return DevGetDataStreamID(h, 0, nullptr, nullptr); }},
        {"DevOpenDataStream", [](void* h) { return DevOpenDataStream(h, nullptr, nullptr); }},
        {"DevGetInfo", [](void* h) { return DevGetInfo(h, 0, nullptr, nullptr, nullptr); }},
        {"DevClose", [](void* h) { return DevClose(h); }},
        {"DevGetParentIF", [](void* h) { return DevGetParentIF(h, nullptr); }},
        {"DevSendActionCommand", [](void* h) { return DevSendActionCommand(h, 0, 0, 0, 0); }},
        {"DSAnnounceBuffer", [](void* h) { return DSAnnounceBuffer(h, nullptr, 0, nullptr, nullptr); }},
        {"DSAllocAndAnnounceBuffer", [](void* h) { return DSAllocAndAnnounceBuffer(h, 0, nullptr, nullptr); }},
        {"DSFlushQueue", [](void* h) { return DSFlushQueue(h, 0); }},
        {"DSStartAcquisition", [](void* h) { return DSStartAcquisition(h, 0, 0); }},
        {"DSStopAcquisition", [](void* h) { return DSStopAcquisition(h, 0); }},
        {"DSGetInfo", [](void* h) { return DSGetInfo(h, 0, nullptr, nullptr, nullptr); }},
        {"DSGetBufferID", [](void* h) { return DSGetBufferID(h, 0, nullptr); }},
        {"DSClose", [](void* h) { return DSClose(h); }},
        {"DSRevokeBuffer", [](void* h) { return DSRevokeBuffer(h, nullptr, nullptr, nullptr); }},
        {"DSQueueBuffer", [](void* h) { return DSQueueBuffer(h, nullptr); }},
        {"DSGetBufferInfo", [](void* h) { return DSGetBufferInfo(h, nullptr, 0, nullptr, nullptr, nullptr); }},
        {"DSGetParentDev", [](void* h) { return DSGetParentDev(h, nullptr); }},
        {"DSWaitForNextLeader", [](void* h) { return DSWaitForNextLeader(h, 0); }},
        {"DSResetWaitForNextLeader", [](void* h) { return DSResetWaitForNextLeader(h); }},
        {"DSSetupResendRetryParams",
         [](void* h) { return DSSetupResendRetryParams(h, 0, 0.0, nullptr, nullptr, 0, 0); }},
    };
}

// Kept apart from the framed calls because these answer GC_ERR_NOT_IMPLEMENTED even before the
// library is initialised, where the others answer GC_ERR_NOT_INITIALIZED.
std::vector<Call> NotImplementedCalls()
{
    return {
        {"DSGetNumBufferParts", [](void* h) { return DSGetNumBufferParts(h, nullptr, nullptr); }},
        {"DSGetBufferChunkData", [](void* h) { return DSGetBufferChunkData(h, nullptr, nullptr, nullptr); }},
        {"DSGetBufferPartInfo",
         [](void* h) { return DSGetBufferPartInfo(h, nullptr, 0, 0, nullptr, nullptr, nullptr); }},
    };
}

// The null handle must not matter here: the initialisation check comes first, so the answer is
// GC_ERR_NOT_INITIALIZED and not GC_ERR_INVALID_HANDLE.
TEST(ExportedFrameUninitialisedTest, EveryFunctionNeedsTheLibraryFirst)
{
    for (const Call& call : FramedCalls()) {
        SCOPED_TRACE(call.name);
        // Starts each function with an empty stack, so the one expected entry can only be its own.
        frametest::ClearPending();
        EXPECT_EQ(call.run(nullptr), GC_ERR_NOT_INITIALIZED);
        EXPECT_EQ(PendingEntries(),
                  (std::vector<Entry>{{GC_ERR_NOT_INITIALIZED, std::string(call.name) + "(): " + kNotInitialized}}));
    }
    for (const Call& call : NotImplementedCalls()) {
        SCOPED_TRACE(call.name);
        // Nothing is cleared in this loop, so finding a single entry also shows that these
        // functions replace what the previous call left.
        EXPECT_EQ(call.run(nullptr), GC_ERR_NOT_IMPLEMENTED);
        EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_NOT_IMPLEMENTED,
                                                         std::string(call.name) +
                                                             "(): GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)"}}));
    }
    // The library was never opened here, so no GCCloseLib will release the last entry; it is
    // dropped by hand to keep it out of later tests on this thread.
    ErrorCache::ReleaseErrorCache();
}

// Holds one fake module of each kind with a handle to it. Tests call the exported functions
// through the handles, then read the fake's m_log to see whether and how the module was reached.
// The m_call hook makes a fake fail on demand: before runs inside the module call, and result is
// what the call returns.
class ExportedFrameTest : public frametest::LibraryTest {
protected:
    void SetUp() override
    {
        // The base class goes first here and last in TearDown, so the handles are created and
        // deleted while the library is initialised.
        LibraryTest::SetUp();
        hSystem = system.NewHandle();
        hInterface = iface.NewHandle();
        hDevice = device.NewHandle();
        hStream = stream.NewHandle();
        hBuffer = buffer.NewHandle();
        hEvent = event.NewHandle();
    }
    void TearDown() override
    {
        // Deletes the handles only; the fakes are members and go with the fixture. A test that
        // closes a module successfully should therefore use an extra handle, as the DSClose tests
        // do, and leave these six for this loop.
        for (void* handle : {hSystem, hInterface, hDevice, hStream, hBuffer, hEvent}) {
            DeleteHandle(handle);
        }
        LibraryTest::TearDown();
    }

    frametest::FakeSystem system;
    frametest::FakeInterface iface{"if0", nullptr};
    frametest::FakeDevice device{"cam0", nullptr};
    frametest::FakeStream stream;
    frametest::FakeBuffer buffer;
    frametest::FakeEvent event;
    void* hSystem = nullptr;
    void* hInterface = nullptr;
    void* hDevice = nullptr;
    void* hStream = nullptr;
    void* hBuffer = nullptr;
    void* hEvent = nullptr;
};

TEST_F(ExportedFrameTest, NullAndForeignHandlesLeaveTwoEntries)
{
    // Its first word holds the tag value, yet its address must still be refused: carrying the tag
    // at the start is not enough to pass as a handle.
    uint64_t foreign[2] = {sk_genTLHandleTag, 0};
    for (const Call& call : FramedCalls()) {
        SCOPED_TRACE(call.name);
        if (std::string(call.name) == "DSSetupResendRetryParams") {
            // Reports a bad handle by the default text alone.
            for (void* handle : {static_cast<void*>(nullptr), static_cast<void*>(foreign)}) {
                EXPECT_EQ(call.run(handle), GC_ERR_INVALID_HANDLE);
                EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_INVALID_HANDLE, "Invalid Handle"}}));
            }
            continue;
        }
        // The function's line is the newer entry and repeats only the code's name; the actual
        // cause stands in the older entry behind it.
        const std::string functionLine = std::string(call.name) + "(): GenTL::GC_ERR_INVALID_HANDLE(-1006)";
        EXPECT_EQ(call.run(nullptr), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(PendingEntries(),
                  (std::vector<Entry>{{GC_ERR_INVALID_HANDLE, functionLine},
                                      {GC_ERR_INVALID_HANDLE, "failed to cast handle to a GenTLHandle*"}}));
        // The stack is not cleared after the null handle, so exactly two entries means that a
        // failed handle check starts a new stack.
        EXPECT_EQ(call.run(foreign), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_INVALID_HANDLE, functionLine},
                                                        {GC_ERR_INVALID_HANDLE, "received a non-GenTL handle"}}));
    }
}

// These handles pass the handle check but belong to the wrong module kind, so the cast to the
// family's interface is what fails.
TEST_F(ExportedFrameTest, HandleOfAnotherKindIsRefusedWithOneEntry)
{
    struct Case {
        const char* function;
        std::function<GC_ERROR()> run;
        std::string text;
    };
    // The wording depends on the function. The system and interface functions name the failed
    // cast, with the function prefix missing for TLClose, while the device, stream and event
    // functions give just the default text of the code.
    const Case cases[] = {
        {"TLGetInfo", [&] { return TLGetInfo(hInterface, 0, nullptr, nullptr, nullptr); },
         "TLGetInfo(): failed to cast hTL to ISystem*"},
        {"TLClose", [&] { return TLClose(hInterface); }, "failed to cast hTL to ISystem*"},
        {"IFGetNumDevices", [&] { return IFGetNumDevices(hDevice, nullptr); },
         "IFGetNumDevices(): failed to cast hIface to IInterface*"},
        {"IFClose", [&] { return IFClose(hDevice); }, "IFClose(): failed to cast hIface to IInterface*"},
        {"IFForceIp", [&] { return IFForceIp(hSystem, 1, 1, 1, 1); }, "IFForceIp(): failed to cast hIface to IInterface*"},
        {"DevGetPort", [&] { return DevGetPort(hInterface, nullptr); }, "Invalid Handle"},
        {"DevClose", [&] { return DevClose(hStream); }, "Invalid Handle"},
        {"DSGetInfo", [&] { return DSGetInfo(hDevice, 0, nullptr, nullptr, nullptr); }, "Invalid Handle"},
        {"DSClose", [&] { return DSClose(hBuffer); }, "Invalid Handle"},
        {"DSSetupResendRetryParams",
         [&] { return DSSetupResendRetryParams(hDevice, 1, 2.0, "s", "f", 3, 4); }, "Invalid Handle"},
        {"EventGetData", [&] { return EventGetData(hStream, nullptr, nullptr, 0); }, "Invalid Handle"},
        {"EventKill", [&] { return EventKill(hBuffer); }, "Invalid Handle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // Leaves something pending on purpose: a refusal that chained instead of replacing would
        // show two entries.
        RecordReplace(GC_ERR_BUSY, "earlier failure");
        EXPECT_EQ(c.run(), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_INVALID_HANDLE, c.text}}));
    }
    // Empty logs prove that the refusal came before any module call. The buffer fake is not
    // checked here.
    EXPECT_TRUE(system.m_log.empty());
    EXPECT_TRUE(iface.m_log.empty());
    EXPECT_TRUE(device.m_log.empty());
    EXPECT_TRUE(stream.m_log.empty());
    EXPECT_TRUE(event.m_log.empty());
    // Both handles were passed to close functions of another kind, hDevice to IFClose and hStream
    // to DevClose, and must still be usable.
    EXPECT_EQ(CheckHandle(hDevice), GC_ERR_SUCCESS) << "nothing was closed or freed";
    EXPECT_EQ(CheckHandle(hStream), GC_ERR_SUCCESS);
}

// Port functions are not tied to one module family, so the same two calls must work on all six
// handles.
TEST_F(ExportedFrameTest, PortFunctionsTakeEveryModuleKind)
{
    for (void* handle : {hSystem, hInterface, hDevice, hStream, hBuffer, hEvent}) {
        int32_t type = 0;
        size_t size = 0;
        EXPECT_EQ(GCGetPortInfo(handle, PORT_INFO_VENDOR, &type, nullptr, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(size, 6u);
        EXPECT_EQ(GCReadPort(handle, 0, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
        // The text names the module's ReadPort, not the exported GCReadPort, because the port
        // functions pass the module's failure on without adding a line.
        EXPECT_EQ(PendingEntries(),
                  (std::vector<Entry>{{GC_ERR_NOT_IMPLEMENTED, "ReadPort(): GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)"}}))
            << "the module's entry stands alone";
    }
}

TEST_F(ExportedFrameTest, SystemAndInterfaceFailuresGainTheFunctionsLine)
{
    // The null output pointer goes through to the module, which rejects it. The exported function
    // then chains its own line in front of the module's entry.
    EXPECT_EQ(TLGetNumInterfaces(hSystem, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(PendingEntries(),
              (std::vector<Entry>{
                  {GC_ERR_INVALID_PARAMETER, "TLGetNumInterfaces(): GenTL::GC_ERR_INVALID_PARAMETER(-1009)"},
                  {GC_ERR_INVALID_PARAMETER, "GetNumInterfaces(): piNumIfaces==nullptr"}}));

    frametest::ClearPending();
    // Imitates a failure deep inside the module: the hook records the cause, and the result
    // carries the code out. The line number 1 is recorded but does not appear in PendingEntries.
    iface.m_call.before = [] { RecordChain(GC_ERR_TIMEOUT, "Discover():1: no answer"); };
    iface.m_call.result = GC_ERR_TIMEOUT;
    EXPECT_EQ(IFUpdateDeviceList(hInterface, nullptr, GENTL_INFINITE), GC_ERR_TIMEOUT);
    EXPECT_EQ(PendingEntries(),
              (std::vector<Entry>{{GC_ERR_TIMEOUT, "IFUpdateDeviceList(): GenTL::GC_ERR_TIMEOUT(-1011)"},
                                  {GC_ERR_TIMEOUT, "Discover(): no answer"}}));

    // Needed because the hook chains; without it the new entry would land on top of the interface
    // call's two.
    frametest::ClearPending();
    // The stream gets the very same failure, so the missing function line comes from the function
    // family and not from the module.
    stream.m_call = iface.m_call;
    EXPECT_EQ(DSWaitForNextLeader(hStream, 5), GC_ERR_TIMEOUT);
    EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_TIMEOUT, "Discover(): no answer"}}))
        << "data-stream functions add nothing";
}

TEST_F(ExportedFrameTest, ArgumentsReachTheModuleUnchanged)
{
    // All 64 bits are set, so a timeout squeezed through a 32-bit type on its way would be logged
    // as a smaller number than 18446744073709551615.
    constexpr uint64_t all = GENTL_INFINITE;
    EXPECT_EQ(DSStartAcquisition(hStream, ACQ_START_FLAGS_GVSP_LEGACY_ID, all), GC_ERR_SUCCESS);
    EXPECT_EQ(DSFlushQueue(hStream, ACQ_QUEUE_FILL_TO_OUTPUT), GC_ERR_SUCCESS);
    EXPECT_EQ(DSWaitForNextLeader(hStream, all), GC_ERR_SUCCESS);
    // Neighbouring arguments differ from each other, so two swapped ones would change the log
    // line.
    EXPECT_EQ(DSSetupResendRetryParams(hStream, 3, 30.0, "SN7", "1.2", 640, 480), GC_ERR_SUCCESS);
    EXPECT_EQ(stream.m_log, (frametest::CallLog{"Start 1001 18446744073709551615", "FlushQueue 1002",
                                                "Wait 18446744073709551615", "Resend 3 30.000000 SN7 1.2 640 480"}));

    EXPECT_EQ(EventGetData(hEvent, nullptr, nullptr, all), GC_ERR_SUCCESS);
    EXPECT_EQ(EventFlush(hEvent), GC_ERR_SUCCESS);
    EXPECT_EQ(EventKill(hEvent), GC_ERR_SUCCESS);
    EXPECT_EQ(event.m_log, (frametest::CallLog{"GetData 18446744073709551615", "Flush", "Kill"}));

    EXPECT_EQ(DevSendActionCommand(hDevice, 1, 2, 3, all), GC_ERR_SUCCESS);
    EXPECT_EQ(device.m_log, (frametest::CallLog{"Action 1 2 3 18446744073709551615"}));

    // The values use the top bits of their types. 0xC0A8010A must be logged as 3232235786 and
    // 0xFFFFFF00 as 4294967040; a signed conversion would make them negative, and a 32-bit one
    // would cut the first argument.
    EXPECT_EQ(IFForceIp(hInterface, 0xFFFF001122334455ull, 0xC0A8010A, 0xFFFFFF00, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(IFAddUnicastDiscoveryDevice(hInterface, 0x0A01A8C0), GC_ERR_SUCCESS);
    EXPECT_EQ(IFRemoveUnicastDiscoveryDevice(hInterface, 0xFFFFFFFF), GC_ERR_SUCCESS);
    // Says how many addresses the array can take, so it must not exceed the array's length. The
    // log line "Get 256" shows that the module sees this incoming value.
    uint32_t count = 256;
    uint32_t addresses[256];
    EXPECT_EQ(IFGetUnicastDiscoveryDevices(hInterface, addresses, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(TLUpdateInterfaceList(hSystem, nullptr, all), GC_ERR_SUCCESS);
    EXPECT_EQ(iface.m_log, (frametest::CallLog{"ForceIp " + std::to_string(0xFFFF001122334455ull) +
                                                   " 3232235786 4294967040 0",
                                               "Add 167880896", "Remove 4294967295", "Get 256"}));
    EXPECT_EQ(system.m_log, (frametest::CallLog{"UpdateInterfaceList 18446744073709551615"}));
}

TEST_F(ExportedFrameTest, ParentHandlesArePassedByTheFunctions)
{
    void* hNewInterface = nullptr;
    // The new interface is given the handle used for this call as its parent, which is why
    // IFGetParentTL can return hSystem itself and not some other handle to the same system.
    ASSERT_EQ(TLOpenInterface(hSystem, "if1", &hNewInterface), GC_ERR_SUCCESS);
    void* parent = nullptr;
    ASSERT_EQ(IFGetParentTL(hNewInterface, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, hSystem);

    void* hNewDevice = nullptr;
    // Opened through the interface created above, so its parent must be hNewInterface and not the
    // fixture's hInterface.
    ASSERT_EQ(IFOpenDevice(hNewInterface, "cam1", DEVICE_ACCESS_CONTROL, &hNewDevice), GC_ERR_SUCCESS);
    ASSERT_EQ(DevGetParentIF(hNewDevice, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, hNewInterface);
    // Goes from the handle back to the fake behind it to read its log; the control access flag
    // arrives as 3.
    EXPECT_EQ(dynamic_cast<frametest::FakeDevice*>(CastHandle(hNewDevice))->m_log,
              (frametest::CallLog{"Open 3"}));

    void* hSecond = nullptr;
    // A device id can be open only once. The refused second open must leave the output handle
    // alone and must not take the first device out of the registry.
    EXPECT_EQ(IFOpenDevice(hNewInterface, "cam1", DEVICE_ACCESS_CONTROL, &hSecond), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(PendingEntries().front(),
              (Entry{GC_ERR_RESOURCE_IN_USE, "IFOpenDevice(): GenTL::GC_ERR_RESOURCE_IN_USE(-1004)"}));
    EXPECT_EQ(hSecond, nullptr);
    EXPECT_TRUE(g_openedDevicesRegistry.IsDeviceAlreadyOpen("cam1")) << "the first stays registered";
    // GCCloseLib in TearDown closes the registered device and interface.
}

TEST_F(ExportedFrameTest, BufferHandleIsCheckedBeforeEitherIsConverted)
{
    // A null buffer handle fails the handle check, so there is a function line in front, as with a
    // bad first handle.
    EXPECT_EQ(DSQueueBuffer(hStream, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(PendingEntries().front(),
              (Entry{GC_ERR_INVALID_HANDLE, "DSQueueBuffer(): GenTL::GC_ERR_INVALID_HANDLE(-1006)"}));

    // Both arguments are bad here: an event where a stream belongs, and a null buffer. Getting the
    // null handle's message shows that both handles are checked before either is cast to its kind.
    EXPECT_EQ(DSGetBufferInfo(hEvent, nullptr, 0, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(PendingEntries().back(), (Entry{GC_ERR_INVALID_HANDLE, "failed to cast handle to a GenTLHandle*"}))
        << "the bad buffer handle is reported, not the stream handle's kind";

    // These are valid handles of the wrong kind. They pass the check and fail the cast, which
    // leaves the default text alone and replaces the entries of the call before.
    for (void* notABuffer : {hStream, hDevice}) {
        EXPECT_EQ(DSQueueBuffer(hStream, notABuffer), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_INVALID_HANDLE, "Invalid Handle"}}));
    }
    EXPECT_TRUE(stream.m_log.empty());

    EXPECT_EQ(DSQueueBuffer(hStream, hBuffer), GC_ERR_SUCCESS);
    EXPECT_EQ(stream.m_buffer, hBuffer) << "the module receives the handle itself";
    EXPECT_EQ(DSGetBufferInfo(hStream, hBuffer, 0, nullptr, nullptr, nullptr), GC_ERR_SUCCESS);

    // DSRevokeBuffer does not check the kind of its second handle: a device handle, which
    // DSQueueBuffer refused above, reaches the stream unchanged.
    EXPECT_EQ(DSRevokeBuffer(hStream, hDevice, nullptr, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(stream.m_buffer, hDevice) << "revoke leaves the buffer handle to the stream";
}

TEST_F(ExportedFrameTest, ClosingAStreamFreesOnlyItsHandle)
{
    // A second handle to the same stream, because DSClose frees the handle it is given and
    // TearDown still deletes hStream.
    void* second = stream.NewHandle();
    EXPECT_EQ(DSClose(second), GC_ERR_SUCCESS);
    EXPECT_EQ(CheckHandle(second), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(CheckHandle(hStream), GC_ERR_SUCCESS);
    EXPECT_EQ(stream.m_log, (frametest::CallLog{"Close"}));
}

// A stream that refuses to close stays open, and so does its handle: the
// consumer can stop the stream and close it again.
TEST_F(ExportedFrameTest, AStreamThatRefusesToCloseKeepsItsHandle)
{
    // Records the reason as it refuses, the way a module reports its own failure. DSClose adds
    // nothing, so this entry must be found alone.
    stream.m_close.before = [] { RecordReplaceDefault(GC_ERR_RESOURCE_IN_USE); };
    stream.m_close.result = GC_ERR_RESOURCE_IN_USE;
    void* second = stream.NewHandle();
    EXPECT_EQ(DSClose(second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_RESOURCE_IN_USE, "The Resource is in use"}}));
    // DSClose may free the handle only after the module agreed to close; freeing it earlier would
    // leave the consumer no way to try again.
    EXPECT_EQ(CheckHandle(second), GC_ERR_SUCCESS);

    // Back to the default behaviour, in which Close succeeds.
    stream.m_close = {};
    EXPECT_EQ(DSClose(second), GC_ERR_SUCCESS);
    EXPECT_EQ(CheckHandle(second), GC_ERR_INVALID_HANDLE);
    // The refused attempt reached the module too, hence two entries.
    EXPECT_EQ(stream.m_log, (frametest::CallLog{"Close", "Close"}));
}

// An event whose GetData waits until Kill is called.
class BlockingEvent : public frametest::FakeEvent {
public:
    int32_t GetData(void*, size_t*, uint64_t) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Set under the lock, which is given up only inside the wait below. Whoever then sees the
        // flag knows that this thread is already waiting.
        m_waiting = true;
        m_changed.notify_all();
        // The condition guards against spurious wake-ups and against a Kill that came first. The
        // flag is never reset, so one object serves for one kill.
        m_changed.wait(lock, [this] { return m_killed; });
        return GC_ERR_ABORT;
    }
    int32_t Kill() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_killed = true;
        m_changed.notify_all();
        return GC_ERR_SUCCESS;
    }
    // Lets a test go on only once another thread is inside GetData, with no sleep or guessed
    // delay.
    void WaitUntilWaiting()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_waiting; });
    }

private:
    // Guards both flags. The members that Kill uses are mutable because Kill is const in the
    // interface.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_waiting = false;
    mutable bool m_killed = false;
};

TEST_F(ExportedFrameTest, NoFrameLockIsHeldWhileAModuleWaits)
{
    BlockingEvent blocking;
    void* handle = blocking.NewHandle();
    GC_ERROR result = 0;
    // Blocks inside the module until the kill below. If EventGetData kept a frame lock during the
    // module call, the main thread would hang in one of the next calls.
    std::thread waiter([&] { result = EventGetData(handle, nullptr, nullptr, GENTL_INFINITE); });
    blocking.WaitUntilWaiting();
    int32_t type = 0;
    size_t size = 0;
    EXPECT_EQ(GCGetInfo(TL_INFO_ID, &type, nullptr, &size), GC_ERR_SUCCESS) << "the library lock is free";
    EXPECT_EQ(EventKill(handle), GC_ERR_SUCCESS);
    // The result is written by the other thread, so it is read only after the join; the handle too
    // is deleted only once that thread has stopped using it.
    waiter.join();
    EXPECT_EQ(result, GC_ERR_ABORT);
    DeleteHandle(handle);
}

TEST_F(ExportedFrameTest, ExceptionsNeverLeaveAnExportedFunction)
{
    struct Case {
        const char* what;
        std::function<void()> raise;
        GC_ERROR code;
        std::string text;
    };
    // The type thrown decides code and text. std::bad_alloc is itself a std::exception, so it has
    // to be told apart first to get its own code; an int carries no message, so its text ends
    // without one.
    const Case cases[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, GC_ERR_OUT_OF_MEMORY, "out of memory"},
        {"runtime_error", [] { throw std::runtime_error("lock failed"); }, GC_ERR_ERROR,
         "unexpected exception: lock failed"},
        {"anything else", [] { throw 42; }, GC_ERR_ERROR, "unexpected exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frametest::ClearPending();
        // The throw happens inside the module call, so it has to pass through the exported
        // function, which must turn it into a code and one entry.
        device.m_call.before = c.raise;
        GC_ERROR result = 0;
        EXPECT_NO_THROW(result = DevGetInfo(hDevice, 0, nullptr, nullptr, nullptr));
        EXPECT_EQ(result, c.code);
        EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{c.code, "DevGetInfo(): " + c.text}}));
    }
}

} // namespace
