// The built shared library exports every GenTL function under its plain name
// and the producer's additions under their C++ names.
#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <string>

namespace {

// Looked up exactly as written, so a function that lost its C linkage would be missing here under
// its plain name. A newly exported C function should be added to this list.
const char* const kPlainNames[] = {
    "GCGetInfo", "GCGetLastError", "GCInitLib", "GCCloseLib", "GCReadPort", "GCWritePort", "GCGetPortURL",
    "GCGetPortInfo", "GCRegisterEvent", "GCUnregisterEvent", "GCGetNumPortURLs", "GCGetPortURLInfo",
    "GCReadPortStacked", "GCWritePortStacked", "EventGetData", "EventGetDataInfo", "EventGetInfo", "EventFlush",
    "EventKill", "TLOpen", "TLClose", "TLGetInfo", "TLGetNumInterfaces", "TLGetInterfaceID", "TLGetInterfaceInfo",
    "TLOpenInterface", "TLUpdateInterfaceList", "IFClose", "IFGetInfo", "IFGetNumDevices", "IFGetDeviceID",
    "IFUpdateDeviceList", "IFGetDeviceInfo", "IFOpenDevice", "IFGetParentTL", "DevGetPort", "DevGetNumDataStreams",
    "DevGetDataStreamID", "DevOpenDataStream", "DevGetInfo", "DevClose", "DevGetParentIF", "DSAnnounceBuffer",
    "DSAllocAndAnnounceBuffer", "DSFlushQueue", "DSStartAcquisition", "DSStopAcquisition", "DSGetInfo",
    "DSGetBufferID", "DSClose", "DSRevokeBuffer", "DSQueueBuffer", "DSGetBufferInfo", "DSGetBufferChunkData",
    "DSGetParentDev", "DSGetNumBufferParts", "DSGetBufferPartInfo", "DevSendActionCommand",
};

// GenTL::IFForceIp(void*, uint64_t, uint32_t, uint32_t, uint32_t) and the others.
const char* const kAdditionNames[] = {
    "_ZN5GenTL9IFForceIpEPvmjjj",
    "_ZN5GenTL27IFAddUnicastDiscoveryDeviceEPvj",
    "_ZN5GenTL30IFRemoveUnicastDiscoveryDeviceEPvj",
    "_ZN5GenTL28IFGetUnicastDiscoveryDevicesEPvPjS1_",
    "_ZN5GenTL19DSWaitForNextLeaderEPvm",
    "_ZN5GenTL24DSResetWaitForNextLeaderEPv",
    "_ZN5GenTL24DSSetupResendRetryParamsEPvmdPKcS2_ii",
};

using InitFn = int32_t (*)();
using GetInfoFn = int32_t (*)(int32_t, int32_t*, void*, size_t*);

// Loads the built library at run time instead of linking to it, so the tests see only what its
// symbol table offers.
class ExportedSymbolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves all function references at once, so an unresolved one fails here and
        // not at a later call. RTLD_LOCAL keeps the library's symbols from serving other
        // libraries.
        m_library = dlopen(QUARNTL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the library may not be
        // loaded.
        if (m_library != nullptr) {
            dlclose(m_library);
        }
    }
    template <class F>
    F Symbol(const char* name)
    {
        // Gives null for a missing name. Nothing checks the signature, so the given type must
        // match the real function.
        return reinterpret_cast<F>(dlsym(m_library, name));
    }
    std::string InfoText(GetInfoFn getInfo, int32_t command)
    {
        char text[4096] = {};
        int32_t type = 0;
        // Passes the buffer's capacity in; the call expects room for the terminator too.
        size_t size = sizeof(text);
        EXPECT_EQ(getInfo(command, &type, text, &size), 0);
        return text;
    }

    void* m_library = nullptr;
};

TEST_F(ExportedSymbolsTest, EveryFunctionIsExported)
{
    for (const char* name : kPlainNames) {
        EXPECT_NE(dlsym(m_library, name), nullptr) << name;
    }
    for (const char* name : kAdditionNames) {
        EXPECT_NE(dlsym(m_library, name), nullptr) << name;
    }
    // Looks for the internal handle check that other tests call directly.
    EXPECT_EQ(dlsym(m_library, "_ZN5GenTL11CheckHandleEPv"), nullptr) << "internals stay hidden";
}

TEST_F(ExportedSymbolsTest, LibraryReportsItsOwnFile)
{
    logtest::ScopedWorkDir dir;
    const auto init = Symbol<InitFn>("GCInitLib");
    const auto close = Symbol<InitFn>("GCCloseLib");
    const auto getInfo = Symbol<GetInfoFn>("GCGetInfo");
    // Stops before a null function pointer could be called.
    ASSERT_TRUE(init && close && getInfo);
    ASSERT_EQ(init(), 0);
    const std::string path = InfoText(getInfo, 6);
    EXPECT_EQ(path, QUARNTL_LIBRARY_PATH);
    // Command 6 gives the full path and command 5 only the file name, so the second must equal the
    // tail of the first.
    EXPECT_EQ(InfoText(getInfo, 5), path.substr(path.rfind("libquarntl")));
    EXPECT_EQ(close(), 0);
}

} // namespace
