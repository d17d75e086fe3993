// An interface or device that the producer has opened is closed again when
// the SDK cannot make its wrapper. This executable hooks the global
// allocation functions and stands between the SDK and the producer's two
// opening functions, so that a test can have the first allocation after a
// successful opening fail.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "sdk/SdkNetworkSession.h"
#include "sdk/nodes/NodeTestSupport.h"
#include "support/AllocationHook.h"

#include "quarntl/GenTL.h"

namespace {

// Set by a test: the next successful opening makes the next allocation on its thread fail.
std::atomic<bool> g_failAfterNextOpening{false};
thread_local bool t_failNextAllocation = false;

bool RefuseWhenArmed(size_t)
{
    return !std::exchange(t_failNextAllocation, false);
}

// Calls the producer's function of that name and arms the failure when asked to.
template <class Function, class... Args>
GenTL::GC_ERROR OpenThenArm(const char* name, Args... args)
{
    auto* producerFunction = reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
    if (producerFunction == nullptr)
        std::abort();
    const GenTL::GC_ERROR code = producerFunction(args...);
    if (code == GenTL::GC_ERR_SUCCESS && g_failAfterNextOpening.exchange(false))
        t_failNextAllocation = true;
    return code;
}

} // namespace

namespace GenTL {

GC_API TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface)
{
    return OpenThenArm<decltype(TLOpenInterface)>("TLOpenInterface", hTL, sIfaceID, phIface);
}

GC_API IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice)
{
    return OpenThenArm<decltype(IFOpenDevice)>("IFOpenDevice", hIface, sDeviceID, iOpenFlags, phDevice);
}

} // namespace GenTL

namespace {

using nodetest::Outcome;
using sdk_test::SdkNetworkSession;

const char kSerial[] = "SIMWRAP1";

class WrapperFailureTest : public testing::Test {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        quarn::test::SetAllocationHook(RefuseWhenArmed);
    }
    void TearDown() override
    {
        g_failAfterNextOpening = false;
        quarn::test::SetAllocationHook(nullptr);
    }
};

TEST_F(WrapperFailureTest, ADeviceWhoseWrapperCannotBeMadeIsClosedAndOpensAgain)
{
    SdkNetworkSession session("quarn-sdk-wrapper-device", 1);
    quarn::sim::SimulatorConfig config;
    config.serial = kSerial;
    session.StartSimulator(0, config);
    Quarn::ISystem& system = session.OpenSystem();
    std::optional<Quarn::DeviceInfo> info = session.Discover(kSerial);
    ASSERT_TRUE(info.has_value());

    g_failAfterNextOpening = true;
    EXPECT_THROW(system.CreateDevice(*info), std::bad_alloc);
    // Left open, the camera would be refused as already open.
    Quarn::IDevice* device = nullptr;
    ASSERT_EQ(Outcome([&] { device = session.Create(*info); }), "ok");
    EXPECT_TRUE(device->IsConnected());
}

TEST_F(WrapperFailureTest, AnInterfaceWhoseWrapperCannotBeMadeIsClosedAndOpensAgain)
{
    SdkNetworkSession session("quarn-sdk-wrapper-iface", 1);
    Quarn::ISystem& system = session.OpenSystem();
    const std::vector<Quarn::InterfaceInfo> before = system.GetInterfaces();
    ASSERT_FALSE(before.empty());
    const quarn::test::TestLink& link = session.Network().Link(0);
    ASSERT_EQ(session.Network()
                  .RunInHost({"ip", "addr", "add", link.AddressInSubnet(5) + "/28", "dev", link.hostInterface})
                  .exitCode,
              0);

    g_failAfterNextOpening = true; // the new address is the one interface that the listing opens
    EXPECT_THROW(system.GetInterfaces(), std::bad_alloc);
    // Discovery on one interface opens every interface anew; a leaked one would be refused as already open.
    EXPECT_EQ(Outcome([&] { system.UpdateDevices(before.front(), 100); }), "ok");
    EXPECT_EQ(system.GetInterfaces().size(), before.size() + 1);
}

} // namespace
