// Both shipped libraries export the message templates; in a process that has
// loaded the SDK, its copy is the one every caller (the producer included) reaches.
#include "common/localization.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <initializer_list>
#include <string>

namespace {

using TwoArgForm = std::string (*)(char const*, std::initializer_list<char const*>);

const char* const kTwoArgSymbol = "_ZN3loc2alB5cxx11EPKcSt16initializer_listIS1_E";
const char* const kThreeArgSymbol = "_ZN3loc2alB5cxx11EPKcSt16initializer_listIS1_ES1_";

std::string libraryOf(void* symbol)
{
    Dl_info info {};
    return symbol != nullptr && dladdr(symbol, &info) != 0 && info.dli_fname ? info.dli_fname : "";
}

TEST(LocExport, SdkCopyServesTheProcessAndProducerKeepsItsOwn)
{
    // Reference the SDK so that the linker keeps it as a dependency.
    EXPECT_EQ(loc::al("{0}", {""}), "-");

    void* global = dlsym(RTLD_DEFAULT, kTwoArgSymbol);
    EXPECT_NE(libraryOf(global).find("libquarn.so"), std::string::npos) << libraryOf(global);

    void* producer = dlopen("libquarntl.so.0", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(producer, nullptr) << dlerror();
    void* own = dlsym(producer, kTwoArgSymbol);
    EXPECT_NE(libraryOf(own).find("libquarntl.so"), std::string::npos) << libraryOf(own);
    // dlsym searches the producer's own dependencies only, which do not hold the SDK.
    EXPECT_EQ(dlsym(producer, kThreeArgSymbol), nullptr);
    EXPECT_EQ(reinterpret_cast<TwoArgForm>(own)("[{0}]", {""}), "[]");
    dlclose(producer);
}

} // namespace
