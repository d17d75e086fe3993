// Library start and close, GCGetInfo, and the one system module that TLOpen
// makes through the system-module factory.
#include "producer/api/FileUtility.h"
#include "producer/api/Persist.h"

#include "FrameTestSupport.h"
#include "sdk/DeadlockWatchdog.h"
#include "support/HostileFiles.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

using namespace GenTL;
using frametest::Entry;
using frametest::FakeSystem;
using frametest::PendingEntries;

// The tests start with the library already initialised, so a body that needs a fresh start calls
// GCCloseLib() first, and most hand the library back initialised at their end.
class LifecycleTest : public frametest::LibraryTest {};

// Each comparison with PendingEntries() expects just the entries of the latest refused call, so
// the refusal at the top must not show up again after the second GCCloseLib().
TEST_F(LifecycleTest, InitTwiceIsRefusedAndCloseThenInitStartsAfresh)
{
    EXPECT_EQ(GCInitLib(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(PendingEntries(),
              (std::vector<Entry>{{GC_ERR_RESOURCE_IN_USE,
                                   "GCInitLib(): every call to GenTL::GCInitLib() must be matched with a call to "
                                   "GenTL::GCCloseLib() before calling GenTL::GCInitLib() again"}}));
    // A refused GCInitLib() must leave the running library alone: the store made by the first call
    // is still there.
    EXPECT_NE(g_persist, nullptr);
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    // The close destroys the store and clears the pointer, so g_persist also tells whether the
    // library is running.
    EXPECT_EQ(g_persist, nullptr);
    EXPECT_EQ(GCCloseLib(), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_NOT_INITIALIZED,
                                                     "GCCloseLib(): GenTL::GCInitLib() must be called before any "
                                                     "other function"}}));
    EXPECT_EQ(GCInitLib(), GC_ERR_SUCCESS);
}

// The comma before the last brace makes the text invalid JSON. The library has to start with an
// empty store and must not write that empty store over the user's file at close, because nothing
// was recorded in between.
TEST_F(LifecycleTest, MalformedStoreFileSurvivesInitAndClose)
{
    const std::string malformed = R"({"SN1":{"StreamSelector":2},"SN2":{"StreamSelector":3},})";
    // The store reads its file during GCInitLib(), so the library must be closed while the file is
    // put in place; otherwise the text would not be read at all.
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    logtest::writeFile("persist.json", malformed);
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(logtest::readFile("persist.json"), malformed);
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
}

// Opening a FIFO for reading normally blocks until some process opens it for writing, which nobody
// does here. A start that opened either name in the plain way would hang for good.
TEST_F(LifecycleTest, InitDoesNotWaitOnFifosNamedLikeItsFiles)
{
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    for (const char* name : {"persist.json", "tavix_log.conf"})
        quarn::test::MakeHostileFile(quarn::test::HostileFile::Fifo, name, "", 0);
    {
        // The watchdog turns a hang into a failure after 20 seconds. Its scope covers just the
        // start and the close, so the checks that follow are not timed.
        sdk_test::DeadlockWatchdog watchdog("GCInitLib beside FIFOs", std::chrono::seconds(20));
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    }
    // The close must not replace the FIFOs by regular files either, which a write through a
    // temporary file and a rename would do.
    for (const char* name : {"persist.json", "tavix_log.conf"})
        EXPECT_TRUE(std::filesystem::is_fifo(name)) << name;
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
}

// Each command is asked twice, as a consumer does it: first with a null buffer for type and size,
// then with a buffer for the value. Both answers must agree.
TEST_F(LifecycleTest, GetInfoAnswersTheLibraryTable)
{
    struct Case {
        uint32_t command;
        int32_t type;
        std::string text;    // for strings
        uint32_t number = 0; // for numbers
    };
    // The name and path rows take their expectation from the helpers at run time, so they show
    // that GCGetInfo() and the helpers agree, not that the text has a fixed value.
    const Case cases[] = {
        {TL_INFO_ID, INFO_DATATYPE_STRING, "TAVIX_GenTL_1_5"},
        {TL_INFO_VENDOR, INFO_DATATYPE_STRING, "Tavix"},
        {TL_INFO_MODEL, INFO_DATATYPE_STRING, "GenTL Producer"},
        {TL_INFO_VERSION, INFO_DATATYPE_STRING, "0.1.104.0"},
        {TL_INFO_TLTYPE, INFO_DATATYPE_STRING, "GEV"},
        {TL_INFO_NAME, INFO_DATATYPE_STRING, GetGenTLFileName()},
        {TL_INFO_PATHNAME, INFO_DATATYPE_STRING, GetGenTLFilePath()},
        {TL_INFO_DISPLAYNAME, INFO_DATATYPE_STRING, "Tavix GenTL Module"},
        {TL_INFO_CHAR_ENCODING, INFO_DATATYPE_INT32, "", 0},
        {TL_INFO_GENTL_VER_MAJOR, INFO_DATATYPE_UINT32, "", 1},
        {TL_INFO_GENTL_VER_MINOR, INFO_DATATYPE_UINT32, "", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        int32_t type = 0;
        size_t size = 0;
        ASSERT_EQ(GCGetInfo(c.command, &type, nullptr, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, c.type);
        // Eight spare bytes filled with '#' show two things: the call must reduce the size to what
        // it wrote, and it must write the terminator itself. For "GEV" the query gives 4, the
        // buffer has 12 bytes, and the size must go from 12 back to 4.
        std::vector<char> buffer(size + 8, '#');
        size_t given = buffer.size();
        ASSERT_EQ(GCGetInfo(c.command, &type, buffer.data(), &given), GC_ERR_SUCCESS);
        EXPECT_EQ(given, size);
        if (c.type == INFO_DATATYPE_STRING) {
            // The size of a string counts its terminator, so the 3 characters of "GEV" are
            // reported as 4.
            EXPECT_EQ(size, c.text.size() + 1);
            EXPECT_EQ(std::string(buffer.data()), c.text);
        } else {
            EXPECT_EQ(size, 4u);
            uint32_t value = 0;
            // The bytes are copied because a char buffer need not be aligned for a uint32_t. The
            // signed TL_INFO_CHAR_ENCODING is read the same way, which is fine for its expected
            // value 0.
            std::memcpy(&value, buffer.data(), 4);
            EXPECT_EQ(value, c.number);
        }
    }
    EXPECT_TRUE(PendingEntries().empty());
}

// Goes through the ways a query is refused: unknown command, short buffer, missing type pointer
// and closed library. The output variables are shared by the calls, so size is set again before
// the short buffer is passed.
TEST_F(LifecycleTest, GetInfoRefusals)
{
    // The text is compared as a whole, so the space before each line break belongs to the
    // expectation.
    const std::string list = "GCGetInfo(): iInfoCmd must be one of :\n"
                             "GenTL::TL_INFO_ID, GenTL::TL_INFO_VENDOR, GenTL::TL_INFO_MODEL, \n"
                             "GenTL::TL_INFO_VERSION, GenTL::TL_INFO_TLTYPE, GenTL::TL_INFO_NAME, \n"
                             "GenTL::TL_INFO_PATHNAME, GenTL::TL_INFO_DISPLAYNAME, GenTL::TL_INFO_CHAR_ENCODING, \n"
                             "GenTL::TL_INFO_GENTL_VER_MAJOR, GenTL::TL_INFO_GENTL_VER_MINOR";
    int32_t type = 0;
    size_t size = 0;
    // 11 is the first number past the commands of the table, -1 lies below them, and
    // TL_INFO_CUSTOM_ID opens the range for a producer's own commands, of which this library has
    // none.
    for (int32_t command : {11, -1, int32_t{TL_INFO_CUSTOM_ID}}) {
        EXPECT_EQ(GCGetInfo(command, &type, nullptr, &size), GC_ERR_INVALID_INDEX);
        EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_INVALID_INDEX, list}}));
    }

    char small[4];
    size = sizeof(small);
    EXPECT_EQ(GCGetInfo(TL_INFO_VERSION, &type, small, &size), GC_ERR_BUFFER_TOO_SMALL);
    // Entries run from the outermost function to the innermost: the API call comes first, the
    // helper that found the error last.
    EXPECT_EQ(PendingEntries(),
              (std::vector<Entry>{{GC_ERR_BUFFER_TOO_SMALL, "GCGetInfo(): GenTL::GC_ERR_BUFFER_TOO_SMALL(-1016)"},
                                  {GC_ERR_BUFFER_TOO_SMALL, "SetInfo(): *piSize=4 < len=10. iSize must be >= len"}}));
    EXPECT_EQ(GCGetInfo(TL_INFO_VERSION, nullptr, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(PendingEntries().size(), 2u);

    // With the library closed, even a query that is otherwise correct is refused.
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(GCGetInfo(TL_INFO_ID, &type, nullptr, &size), GC_ERR_NOT_INITIALIZED);
}

// A plain TEST without a fixture: the function works on the given path text, so the library need
// not be started.
TEST(FileUtilityTest, FileNameStartsAtTheFirstLibraryName)
{
    EXPECT_EQ(GenTLFileNameFromPath("/opt/x/lib/libquarntl.so.1"), "libquarntl.so.1");
    // The search takes the first match in the whole path, not in its last component. A directory
    // called libquarntl therefore makes the result start there and keep the rest of the path.
    EXPECT_EQ(GenTLFileNameFromPath("/x/libquarntl/lib/libquarntl.so"), "libquarntl/lib/libquarntl.so");
    // A path without the library's name gives the default name instead of an empty string.
    EXPECT_EQ(GenTLFileNameFromPath("undefined"), "libquarntl.so");
    EXPECT_EQ(GenTLFileNameFromPath("/usr/lib/other.so"), "libquarntl.so");
}

// Adds a fake system module to the started library and helpers that open system, interface and
// device in turn. The helpers use EXPECT because a fatal assertion cannot stand in a function that
// returns a value; after a failed open the test goes on with whatever handle it got.
class SystemLifecycleTest : public frametest::LibraryTest {
protected:
    // The base class sets up first, then the factory is put in place before any TLOpen(). The live
    // counter is static and shared by all tests, so it is set to zero for the counts to mean this
    // test's modules.
    void SetUp() override
    {
        LibraryTest::SetUp();
        SetSystemModuleFactory(&frametest::MakeFakeSystem);
        FakeSystem::s_live = 0;
    }
    void* OpenSystem()
    {
        void* handle = nullptr;
        EXPECT_EQ(TLOpen(&handle), GC_ERR_SUCCESS);
        return handle;
    }
    void* OpenInterface(void* hSystem, const char* id)
    {
        void* handle = nullptr;
        EXPECT_EQ(TLOpenInterface(hSystem, id, &handle), GC_ERR_SUCCESS);
        return handle;
    }
    void* OpenDevice(void* hInterface, const char* id, int32_t flags = DEVICE_ACCESS_CONTROL)
    {
        void* handle = nullptr;
        EXPECT_EQ(IFOpenDevice(hInterface, id, flags, &handle), GC_ERR_SUCCESS);
        return handle;
    }
};

// Each refusal has its own cause, and none of them may leave a module behind.
TEST_F(SystemLifecycleTest, OpenRefusals)
{
    void* handle = nullptr;
    EXPECT_EQ(TLOpen(nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_INVALID_PARAMETER, "TLOpen(): received phTL=nullptr"}}));
    // The null pointer is noticed before the factory is called, so no module was made.
    EXPECT_EQ(FakeSystem::s_live, 0);

    SetSystemModuleFactory(nullptr);
    EXPECT_EQ(TLOpen(&handle), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(PendingEntries(),
              (std::vector<Entry>{{GC_ERR_NOT_AVAILABLE, "TLOpen(): no system module is available"}}));
    // With the factory back in place, its absence cannot be what the last refusal reports.
    SetSystemModuleFactory(&frametest::MakeFakeSystem);

    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(TLOpen(nullptr), GC_ERR_NOT_INITIALIZED) << "the initialisation check comes first";
}

TEST_F(SystemLifecycleTest, OneSystemAtATime)
{
    void* first = OpenSystem();
    // The raw pointer serves to look at the module while it is open. TLClose() destroys the
    // module, so it must not be used after that.
    FakeSystem* module = frametest::g_lastSystem;
    void* second = nullptr;
    EXPECT_EQ(TLOpen(&second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(PendingEntries(),
              (std::vector<Entry>{{GC_ERR_RESOURCE_IN_USE,
                                   "TLOpen(): every call to GenTL::TLOpen() must be matched with a call to "
                                   "GenTL::TLClose() before calling GenTL::TLOpen() again"}}));
    // The refused call neither made a second module nor touched the first, whose log still holds
    // its single Open.
    EXPECT_EQ(FakeSystem::s_live, 1);
    EXPECT_EQ(module->m_log, (frametest::CallLog{"Open"}));

    ASSERT_EQ(TLClose(first), GC_ERR_SUCCESS);
    EXPECT_EQ(FakeSystem::s_live, 0);
    EXPECT_EQ(CheckHandle(first), GC_ERR_INVALID_HANDLE);
    // The close has cleared the one-system flag, so a new open succeeds and gives a valid handle.
    void* again = OpenSystem();
    EXPECT_EQ(CheckHandle(again), GC_ERR_SUCCESS);
    EXPECT_EQ(TLClose(again), GC_ERR_SUCCESS);
}

// Four threads race for the single system. The check of the flag and its setting must be one step;
// otherwise two threads could both find it clear and make a module each.
TEST_F(SystemLifecycleTest, ConcurrentOpensMakeOneSystem)
{
    constexpr int kThreads = 4;
    // Each thread writes its own slot, so the arrays need no lock. GC_ERR_SUCCESS is zero, which
    // is also what the results start with, so they mean something only once the threads are
    // joined.
    void* handles[kThreads] = {};
    GC_ERROR results[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, i] { results[i] = TLOpen(&handles[i]); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::count(std::begin(results), std::end(results), GC_ERR_SUCCESS), 1);
    EXPECT_EQ(std::count(std::begin(results), std::end(results), GC_ERR_RESOURCE_IN_USE), kThreads - 1);
    EXPECT_EQ(FakeSystem::s_live, 1);
    // Just the winner holds a handle that can be closed; the other slots belong to refused calls.
    for (int i = 0; i < kThreads; ++i) {
        if (results[i] == GC_ERR_SUCCESS) {
            EXPECT_EQ(TLClose(handles[i]), GC_ERR_SUCCESS);
        }
    }
}

// An open that fails after the module was made has to undo everything: the module is destroyed,
// the handle is not valid and the flag stays clear for the next attempt.
TEST_F(SystemLifecycleTest, FailedOpenDestroysTheModuleAndFreesTheHandle)
{
    // A lambda without captures converts to the plain function pointer that the factory setter
    // takes.
    SetSystemModuleFactory([]() -> ISystem* {
        FakeSystem* system = static_cast<FakeSystem*>(frametest::MakeFakeSystem());
        // The hook runs inside the module's Open and leaves an entry of its own, as a real module
        // would; the result is what Open then returns. The entry is prefixed with operator()()
        // because it is made inside a lambda.
        system->m_open.before = [] { GENTL_CHAIN(GC_ERR_IO, "no network interfaces"); };
        system->m_open.result = GC_ERR_IO;
        return system;
    });
    void* handle = nullptr;
    EXPECT_EQ(TLOpen(&handle), GC_ERR_IO);
    EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_IO, "TLOpen(): GenTL::GC_ERR_IO(-1010)"},
                                                    {GC_ERR_IO, "operator()(): no network interfaces"}}));
    EXPECT_EQ(FakeSystem::s_live, 0);
    EXPECT_EQ(CheckHandle(handle), GC_ERR_INVALID_HANDLE);

    SetSystemModuleFactory(&frametest::MakeFakeSystem);
    void* opened = OpenSystem();
    EXPECT_EQ(TLClose(opened), GC_ERR_SUCCESS) << "the flag stayed clear";
}

// GCCloseLib() clears the one-system flag but does not destroy the system module. After a restart
// TLClose() therefore refuses the old handle, although CheckHandle() still finds it valid.
TEST_F(SystemLifecycleTest, CloseWithoutAnOpenSystemLeavesTheModule)
{
    void* handle = OpenSystem();
    FakeSystem* module = frametest::g_lastSystem;
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(TLClose(handle), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(PendingEntries(),
              (std::vector<Entry>{{GC_ERR_INVALID_HANDLE,
                                   "TLClose(): GenTL::TLOpen() must be called before calling GenTL::TLClose()"}}));
    EXPECT_EQ(module->m_log, (frametest::CallLog{"Open"})) << "neither closed nor destroyed";
    EXPECT_EQ(CheckHandle(handle), GC_ERR_SUCCESS);
    // TLClose() has refused the handle, so the test has to free the module and remove its handle
    // by itself.
    delete module;
    DeleteHandle(handle);
}

// A failing close is reported to the caller, but the module and handle are gone all the same. If
// they stayed, the system could be neither used nor opened again.
TEST_F(SystemLifecycleTest, FailedCloseStillFreesAndDestroys)
{
    void* handle = OpenSystem();
    frametest::g_lastSystem->m_close.before = [] { GENTL_CHAIN(GC_ERR_IO, "interface failed to close"); };
    frametest::g_lastSystem->m_close.result = GC_ERR_IO;
    EXPECT_EQ(TLClose(handle), GC_ERR_IO);
    const std::vector<Entry> entries = PendingEntries();
    // The hook's entry was made first yet stands last, since the outermost function leads the
    // list.
    EXPECT_EQ(entries, (std::vector<Entry>{{GC_ERR_IO, "TLClose(): The system became in unknown state; call "
                                                       "GenTL::GCInitLib() to reinitialize the library"},
                                           {GC_ERR_IO, "TLClose(): GenTL::GC_ERR_IO(-1010)"},
                                           {GC_ERR_IO, "operator()(): interface failed to close"}}));
    EXPECT_EQ(FakeSystem::s_live, 0);
    EXPECT_EQ(CheckHandle(handle), GC_ERR_INVALID_HANDLE);
    void* again = OpenSystem();
    EXPECT_EQ(TLClose(again), GC_ERR_SUCCESS);
}

// Closing the system reaches down two levels: the interface and the device opened through it are
// destroyed, their handles end, and the registry holds neither of them.
TEST_F(SystemLifecycleTest, SystemCloseClosesWhatIsStillRegistered)
{
    void* hSystem = OpenSystem();
    void* hInterface = OpenInterface(hSystem, "if0");
    void* hDevice = OpenDevice(hInterface, "cam0");
    EXPECT_EQ(frametest::FakeInterface::s_live, 1);
    EXPECT_EQ(frametest::FakeDevice::s_live, 1);

    ASSERT_EQ(TLClose(hSystem), GC_ERR_SUCCESS);
    EXPECT_EQ(frametest::FakeInterface::s_live, 0);
    EXPECT_EQ(frametest::FakeDevice::s_live, 0);
    for (void* handle : {hSystem, hInterface, hDevice}) {
        EXPECT_EQ(CheckHandle(handle), GC_ERR_INVALID_HANDLE);
    }
    EXPECT_TRUE(g_openedDevicesRegistry.AllInterfaceIDs().empty());
    EXPECT_TRUE(g_openedDevicesRegistry.AllDeviceIDs().empty());
}

// Closing an interface does not close the devices opened through it. They stay registered and
// alive until they are closed themselves or the system is.
TEST_F(SystemLifecycleTest, InterfaceCloseLeavesItsDevicesOpen)
{
    void* hSystem = OpenSystem();
    void* hInterface = OpenInterface(hSystem, "if0");
    // The handle is dropped on purpose: the device is followed through the registry and the live
    // counter.
    OpenDevice(hInterface, "cam0", DEVICE_ACCESS_READONLY);

    ASSERT_EQ(IFClose(hInterface), GC_ERR_SUCCESS);
    EXPECT_EQ(CheckHandle(hInterface), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(frametest::FakeInterface::s_live, 0);
    EXPECT_TRUE(g_openedDevicesRegistry.AllInterfaceIDs().empty());
    EXPECT_TRUE(g_openedDevicesRegistry.IsDeviceAlreadyOpen("cam0"));
    EXPECT_EQ(frametest::FakeDevice::s_live, 1);

    EXPECT_EQ(TLClose(hSystem), GC_ERR_SUCCESS);
    EXPECT_EQ(frametest::FakeDevice::s_live, 0) << "the system's close reached the device";
}

// The interface counterpart of the failed system close: the error is passed on, yet handle, module
// and registry entry are removed, so that the interface can be opened anew as the message advises.
TEST_F(SystemLifecycleTest, FailedInterfaceCloseStillFreesAndDestroys)
{
    void* hSystem = OpenSystem();
    void* hInterface = OpenInterface(hSystem, "if0");
    // The handle leads to the module so that its hooks can be set. The pointer is good until the
    // close, which destroys the module.
    auto* module = dynamic_cast<frametest::FakeInterface*>(CastHandle(hInterface));
    module->m_close.before = [] { GENTL_CHAIN(GC_ERR_IO, "adapter did not close"); };
    module->m_close.result = GC_ERR_IO;

    EXPECT_EQ(IFClose(hInterface), GC_ERR_IO);
    EXPECT_EQ(PendingEntries(),
              (std::vector<Entry>{{GC_ERR_IO, "IFClose(): The interface became in unknown state; call "
                                              "GenTL::TLOpenInterface() to reinitialize the interface"},
                                  {GC_ERR_IO, "IFClose(): GenTL::GC_ERR_IO(-1010)"},
                                  {GC_ERR_IO, "operator()(): adapter did not close"}}));
    EXPECT_EQ(CheckHandle(hInterface), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(frametest::FakeInterface::s_live, 0);
    EXPECT_TRUE(g_openedDevicesRegistry.AllInterfaceIDs().empty());
    EXPECT_EQ(TLClose(hSystem), GC_ERR_SUCCESS);
}

// Unlike the system and interface closes, DevClose() returns success when the module fails. The
// timeout shows in the module's own entry, and DevClose() adds none.
TEST_F(SystemLifecycleTest, DeviceCloseSucceedsEvenWhenTheDeviceFails)
{
    void* hSystem = OpenSystem();
    void* hInterface = OpenInterface(hSystem, "if0");
    void* hDevice = OpenDevice(hInterface, "cam0");
    auto* module = dynamic_cast<frametest::FakeDevice*>(CastHandle(hDevice));
    module->m_close.before = [] { GENTL_CHAIN(GC_ERR_TIMEOUT, "camera does not answer"); };
    module->m_close.result = GC_ERR_TIMEOUT;

    EXPECT_EQ(DevClose(hDevice), GC_ERR_SUCCESS);
    EXPECT_EQ(PendingEntries(), (std::vector<Entry>{{GC_ERR_TIMEOUT, "operator()(): camera does not answer"}}));
    EXPECT_EQ(frametest::FakeDevice::s_live, 0);
    EXPECT_EQ(CheckHandle(hDevice), GC_ERR_INVALID_HANDLE);
    EXPECT_FALSE(g_openedDevicesRegistry.IsDeviceAlreadyOpen("cam0"));
    EXPECT_EQ(TLClose(hSystem), GC_ERR_SUCCESS);
}

// The library's close works through the registry: first all devices, then all interfaces, and not
// interface by interface.
TEST_F(SystemLifecycleTest, CloseLibClosesDevicesBeforeInterfacesAndWritesTheStore)
{
    void* hSystem = OpenSystem();
    OpenDevice(OpenInterface(hSystem, "if0"), "camA");
    OpenDevice(OpenInterface(hSystem, "if1"), "camB");
    // The value is passed as 8 raw bytes, the width of the register; a shorter write would not be
    // recorded. Without this record the close would have nothing to write.
    int64_t selector = 2;
    g_persist->UpdateConfig("camA", Persist::kStreamSelectorAddress, &selector, sizeof(selector));

    frametest::CallLog order;
    // The static pointer refers to a local, so it is cleared again before the local goes out of
    // scope.
    frametest::FakeInterface::s_closeOrder = &order;
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    frametest::FakeInterface::s_closeOrder = nullptr;

    EXPECT_EQ(order, (frametest::CallLog{"device camA", "device camB", "interface if0", "interface if1"}));
    EXPECT_TRUE(g_openedDevicesRegistry.AllInterfaceIDs().empty());
    EXPECT_TRUE(g_openedDevicesRegistry.AllDeviceIDs().empty());
    EXPECT_EQ(logtest::readFile(WorkDir() / "persist.json"), R"({"camA":{"StreamSelector":2}})");
    EXPECT_EQ(FakeSystem::s_live, 1) << "the system module is the consumer's to close";

    // Without the restart TLClose() would stop at the initialisation check, and the state of the
    // flag would not be seen.
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(TLClose(hSystem), GC_ERR_INVALID_HANDLE) << "the one-system flag was cleared";
    delete frametest::g_lastSystem;
    DeleteHandle(hSystem);
}

// GCInitLib() clears interface entries left in the registry but keeps device entries.
TEST_F(SystemLifecycleTest, InitForgetsInterfaceEntriesButKeepsDevices)
{
    // The two ints merely lend their addresses as handles.
    int a = 0;
    int b = 0;
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    g_openedDevicesRegistry.AddInterfaceEntry("stale", &a);
    g_openedDevicesRegistry.AddDeviceEntry("stale", "camS", &b);
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_TRUE(g_openedDevicesRegistry.AllInterfaceIDs().empty());
    EXPECT_EQ(g_openedDevicesRegistry.AllDeviceIDs(), std::vector<std::string>{"camS"});
    // The registry is global, so the entry would outlast the test and hold the address of a dead
    // local.
    g_openedDevicesRegistry.PopDeviceEntry("camS");
}

} // namespace
