// The system and interface modules and their register maps over a fake GVCP layer.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ModuleTestSupport.h"
#include "FakeHal.h"
#include "producer/api/GenTLHandle.h"
#include "producer/api/ProtectedDeviceRegistry.h"
#include "producer/modules/InterfaceGev.h"
#include "producer/modules/SystemReg.h"
#include "producer/modules/System.h"
#include "producer/modules/ThreadPriority.h"

namespace {

using namespace GenTL;
using modulestest::FakeHal;

// Checks the system and interface modules from the caller's side: each call goes through register
// ports, list functions or exported functions, while a fake hardware layer supplies the adapters
// and cameras. Both module fixtures start with three entries, and a test that unplugs something
// edits the fake's vector and then tells the module to renew its list. Sizes are in-out arguments,
// so they are set again before a buffer is reused. Several reads go into buffers filled with 0xAA,
// so that an answer that leaves some of the eight bytes unwritten decodes to a wrong number.
int64_t Wide(const uint8_t* bytes)
{
    int64_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

class SystemModuleTest : public modulestest::LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // The adapters are set before Open because tests select indexes 0 to 2 without renewing
        // the list first.
        m_hal = new FakeHal();
        m_hal->interfaces = {"02005e000001", "02005e000002", "02005e000003"};
        m_system = std::make_unique<System>(m_hal);
        ASSERT_EQ(m_system->Open(), 0);
    }
    void TearDown() override
    {
        // The system is closed and destroyed while the library is still up. It takes the fake with
        // it, so m_hal must not be used after the reset.
        m_system->Close();
        m_system.reset();
        LibraryFixture::TearDown();
    }

    int32_t Read(uint64_t address, uint8_t* buffer, size_t& size) { return m_system->ReadPort(address, buffer, &size); }
    // A size below 8 offers the port a shorter buffer, which is how the tests provoke
    // GC_ERR_BUFFER_TOO_SMALL. The size the port hands back is dropped here, so a test that checks
    // it calls WritePort itself.
    int32_t Write(uint64_t address, int64_t value, size_t size = 8)
    {
        return m_system->WritePort(address, &value, &size);
    }

    FakeHal* m_hal = nullptr;  // owned by the system module
    std::unique_ptr<System> m_system;
};

TEST_F(SystemModuleTest, ActionCommandValuesKeepTheirWidth)
{
    // Each pair is a register address and the width of its value in bytes: 0x4600 is the one
    // 8-byte value, the other four hold 4 bytes.
    modulestest::ExpectValueRegisters(
        [&](uint64_t address, void* buffer, size_t* size) { return m_system->ReadPort(address, buffer, size); },
        [&](uint64_t address, void* buffer, size_t* size) { return m_system->WritePort(address, buffer, size); },
        {{0x4200, 4}, {0x4300, 4}, {0x4400, 4}, {0x4500, 4}, {0x4600, 8}});
}

TEST_F(SystemModuleTest, InterfaceSelectorIsCheckedAgainstTheListAsItShrinks)
{
    size_t size = 8;
    // The literal is the number 2 as eight little-endian bytes, the last valid index of three
    // interfaces.
    EXPECT_EQ(m_system->WritePort(0x1700, "\x02\0\0\0\0\0\0\0", &size), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(Write(0x1700, 3), GC_ERR_INVALID_INDEX);
    // The low 32 bits of this value are zero, so a check that cut it to 32 bits would take it for
    // index 0 and accept it.
    EXPECT_EQ(Write(0x1700, int64_t{1} << 32), GC_ERR_INVALID_INDEX) << "the whole 8-byte value counts";
    uint8_t buffer[8];
    std::memset(buffer, 0xAA, sizeof buffer);
    size = sizeof buffer;
    ASSERT_EQ(Read(0x1700, buffer, size), 0);
    EXPECT_EQ(Wide(buffer), 2) << "a refused write keeps the selector";

    // The selector still holds 2 when the list shrinks to one entry. The ID register then answers
    // with an error, while 0x1801 stays readable and answers 0. The selector's upper bound at
    // 0x1703 drops from 2 to 0.
    m_hal->interfaces = {"02005e000001"};
    EXPECT_EQ(Write(0x1600, 1), 0);  // InterfaceUpdateList
    char id[512];
    size = sizeof id;
    EXPECT_EQ(m_system->ReadPort(0x1800, id, &size), GC_ERR_INVALID_INDEX);
    size = 8;
    ASSERT_EQ(Read(0x1801, buffer, size), 0);
    EXPECT_EQ(Wide(buffer), 0) << "InterfaceID no longer available";
    size = 8;
    ASSERT_EQ(Read(0x1703, buffer, size), 0);
    EXPECT_EQ(Wide(buffer), 0);
}

// A consumer may renew the interface list on one thread while others read it,
// directly and through the register map's interface selector.
TEST_F(SystemModuleTest, TheInterfaceListMayBeRenewedWhileOtherThreadsReadIt)
{
    // This copy is taken before any thread starts, so the readers compare against fixed strings
    // and never touch the fake's own vector.
    const std::vector<std::string> listed = m_hal->interfaces;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread renewer([&] {
        while (!stop.load()) {
            // Starting from true proves that the call writes the flag: the adapters stay the same,
            // so each renewal must set it to false.
            bool changed = true;
            if (m_system->UpdateInterfaceList(&changed, 1) != 0 || changed)
                ++wrong;
        }
    });
    // Each reader cycles through indexes 0, 1 and 2. The direct calls name their index and must
    // return exactly that entry; the selector path can only be held to some listed ID, and a torn
    // or empty string fails there.
    const auto readAll = [&] {
        const auto isListed = [&](const char* id) { return std::count(listed.begin(), listed.end(), id) == 1; };
        for (uint32_t index = 0; !stop.load(); index = (index + 1) % 3) {
            uint32_t count = 0;
            char id[32] = {};
            size_t size = sizeof id;
            int32_t type = 0;
            char name[64] = {};
            size_t nameSize = sizeof name;
            if (m_system->GetNumInterfaces(&count) != 0 || count != 3 ||
                m_system->GetInterfaceID(index, id, &size) != 0 || id != listed[index] ||
                m_system->GetInterfaceInfo(id, INTERFACE_INFO_DISPLAYNAME, &type, name, &nameSize) != 0)
                ++wrong;
            // The two readers share the selector: either may read the other's entry.
            std::memset(id, 0, sizeof id);
            size = sizeof id;
            if (Write(0x1700, index) != 0 || m_system->ReadPort(0x1800, id, &size) != 0 || !isListed(id))
                ++wrong;
        }
    };
    std::thread first(readAll);
    std::thread second(readAll);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    // All three threads are joined before the count is read, so no late failure is missed and no
    // thread outlives the locals it captured by reference.
    renewer.join();
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(SystemModuleTest, RefusesWhatTheRegisterTableDoesNotAllow)
{
    struct Case {
        bool write;
        uint64_t address;
        bool nullBuffer;
        int32_t expected;
    };
    // The rows separate the kinds of refusal. An address that is no register start gives
    // GC_ERR_INVALID_ADDRESS, even one byte into the document at 0xF0F00001. A register used in
    // the wrong direction gives GC_ERR_ACCESS_DENIED: 0x1600 and 0x4000 take writes only, 0x0100
    // and 0xF0F00000 reads only.
    const Case cases[] = {
        {false, 0x0100, true, GC_ERR_INVALID_PARAMETER}, {false, 0x2200, false, GC_ERR_INVALID_ADDRESS},
        {true, 0x1701, false, GC_ERR_INVALID_ADDRESS},   {false, 0xF0F00001, false, GC_ERR_INVALID_ADDRESS},
        {false, 0x4000, false, GC_ERR_ACCESS_DENIED},    {false, 0x1600, false, GC_ERR_ACCESS_DENIED},
        {true, 0x0100, false, GC_ERR_ACCESS_DENIED},     {true, 0xF0F00000, false, GC_ERR_ACCESS_DENIED},
        {false, 0x2000, false, GC_ERR_NOT_AVAILABLE},    {false, 0x7011, false, GC_ERR_NOT_IMPLEMENTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        uint8_t buffer[512] = {};
        size_t size = sizeof buffer;
        void* target = c.nullBuffer ? nullptr : buffer;
        const int32_t code = c.write ? m_system->WritePort(c.address, target, &size)
                                     : m_system->ReadPort(c.address, target, &size);
        EXPECT_EQ(code, c.expected);
        EXPECT_EQ(LastError(), c.expected) << "the refusal is recorded";
    }
}

TEST_F(SystemModuleTest, IntegerRegistersAnswerAllEightBytes)
{
    // The pairs are address and expected value. 0x1702 and 0x1703 are the bounds of the interface
    // selector, so with three interfaces they read 0 and 2.
    const std::pair<uint64_t, int64_t> cases[] = {{0x0800, 0}, {0x0900, 1}, {0x1000, 5}, {0x1100, 1}, {0x1400, 2},
                                                  {0x1702, 0}, {0x1703, 2}, {0x1801, 1}, {0x1901, 0}, {0x7001, 0}};
    for (const auto& [address, expected] : cases) {
        SCOPED_TRACE(address);
        uint8_t buffer[8];
        std::memset(buffer, 0xAA, sizeof buffer);
        size_t size = sizeof buffer;
        ASSERT_EQ(Read(address, buffer, size), 0);
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(Wide(buffer), expected);
    }
    // Four bytes are enough for an integer register, and the size comes back as 4 with the low
    // byte first; two bytes are refused.
    uint8_t narrow[4] = {};
    size_t size = sizeof narrow;
    ASSERT_EQ(Read(0x1000, narrow, size), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(narrow[0], 5);
    size = 2;
    EXPECT_EQ(Read(0x1000, narrow, size), GC_ERR_BUFFER_TOO_SMALL);
}

TEST_F(SystemModuleTest, ThreadPriorityRegistersSetTheSelectedKindOnly)
{
    // The kind is selected before its level is written, because 0x6100 applies to whichever kind
    // 0x6000 chose last.
    EXPECT_EQ(Write(0x6000, ThreadPriority::EventThread), 0);
    EXPECT_EQ(Write(0x6100, ThreadPriority::Critical), 0);
    EXPECT_EQ(ThreadPriority::m_priorityEventThread, ThreadPriority::Critical);
    EXPECT_EQ(ThreadPriority::m_priorityGrabThread, ThreadPriority::Normal);
    EXPECT_EQ(ThreadPriority::m_priorityHeartbeatThread, ThreadPriority::Normal);
    EXPECT_EQ(Write(0x6000, 3), GC_ERR_INVALID_VALUE);
    EXPECT_EQ(Write(0x6100, 4), GC_ERR_INVALID_VALUE);
    EXPECT_EQ(Write(0x6100, 0, 4), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(ThreadPriority::m_priorityEventThread, ThreadPriority::Critical) << "refusals change nothing";
    // The levels are static members that outlive this fixture, so Normal is put back for whatever
    // runs later. This reaches the event thread's level because the refused kind 3 left the
    // selection alone.
    EXPECT_EQ(Write(0x6100, ThreadPriority::Normal), 0);
}

TEST_F(SystemModuleTest, ActionValuesTakeTheLow32BitsAndRefuseNarrowBuffers)
{
    // The upper half, 0x12345678, is dropped without an error and 9 is kept. The read back still
    // fills eight bytes, so its upper half must be zero.
    EXPECT_EQ(Write(0x4200, 0x1234567800000009), 0);
    uint8_t buffer[8];
    size_t size = sizeof buffer;
    ASSERT_EQ(Read(0x4200, buffer, size), 0);
    EXPECT_EQ(Wide(buffer), 9);
    EXPECT_EQ(Write(0x4200, 7, 2), GC_ERR_BUFFER_TOO_SMALL);
    size = sizeof buffer;
    ASSERT_EQ(Read(0x4200, buffer, size), 0);
    EXPECT_EQ(Wide(buffer), 9) << "a refused write keeps the key";
    size = 4;
    EXPECT_EQ(Write(0x4600, 1, 4), GC_ERR_BUFFER_TOO_SMALL) << "the execute time is 8 bytes";
}

TEST_F(SystemModuleTest, DescriptionAndUrlNeverOverrunTheCallersBuffer)
{
    const std::string& document = SystemReg::Document();
    std::vector<char> whole(document.size());
    size_t size = whole.size();
    ASSERT_EQ(m_system->ReadPort(0xF0F00000, whole.data(), &size), 0);
    EXPECT_EQ(std::string(whole.begin(), whole.end()), document);

    // The port is told of 40 bytes while the vector holds 44, so the last four '#' show any write
    // past the stated size.
    std::vector<char> part(40 + 4, '#');
    size = 40;
    ASSERT_EQ(m_system->ReadPort(0xF0F00000, part.data(), &size), 0);
    EXPECT_EQ(std::string(part.begin() + 40, part.end()), "####");

    // A null buffer asks for the needed size, which is two more than the length of the URL text. A
    // buffer one byte short of that is refused.
    size = 0;
    ASSERT_EQ(m_system->GetPortURL(nullptr, &size), 0);
    EXPECT_EQ(size, SystemReg::PortUrl().size() + 2);
    std::vector<char> url(size - 1);
    size_t small = url.size();
    EXPECT_EQ(m_system->GetPortURL(url.data(), &small), GC_ERR_BUFFER_TOO_SMALL);
}

TEST_F(SystemModuleTest, AFailedOpenInterfaceReleasesItsAdapterHandle)
{
    void* iface = nullptr;
    ASSERT_EQ(m_system->OpenInterface("02005e000002", nullptr, &iface), 0);
    void* again = nullptr;
    // The second opening gets as far as an adapter handle of its own before it is refused. One
    // handle left in the fake means that the extra one was closed and the first is untouched.
    EXPECT_EQ(m_system->OpenInterface("02005e000002", nullptr, &again), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(m_hal->openAdapters.size(), 1u) << "the refused opening closed its adapter handle";
    EXPECT_EQ(IFClose(iface), GC_ERR_SUCCESS);
    EXPECT_TRUE(m_hal->openAdapters.empty());
}

TEST(ThreadPriorityTest, LevelsMapToSchedulingPolicies)
{
    struct Case {
        int64_t level;
        int policy;
    };
    const Case cases[] = {{ThreadPriority::BelowNormal, SCHED_IDLE},
                          {ThreadPriority::Normal, SCHED_OTHER},
                          {ThreadPriority::AboveNormal, SCHED_BATCH},
                          {ThreadPriority::Critical, SCHED_RR}};
    for (const Case& c : cases) {
        // Each level is applied on a fresh thread, since a scheduling policy sticks to its thread
        // and would otherwise carry over into the next case and the test runner.
        std::thread([&c] {
            const int32_t code = ThreadPriority::ApplyThreadPrioritySetting(c.level);
            int policy = -1;
            sched_param parameter{};
            pthread_getschedparam(pthread_self(), &policy, &parameter);
            // Real-time scheduling usually needs a privilege the test process may lack, so
            // GC_ERR_IO is accepted for Critical, provided the policy is still SCHED_OTHER.
            if (c.level == ThreadPriority::Critical && code == GC_ERR_IO) {
                EXPECT_EQ(policy, SCHED_OTHER) << "a refused policy leaves the thread as it was";
                return;
            }
            EXPECT_EQ(code, 0) << c.level;
            EXPECT_EQ(policy, c.policy) << c.level;
        }).join();
    }
    std::thread([] {
        EXPECT_EQ(ThreadPriority::ApplyThreadPrioritySetting(4), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(ThreadPriority::ApplyThreadPrioritySetting(-1), GC_ERR_INVALID_PARAMETER);
    }).join();
}

class InterfaceModuleTest : public modulestest::LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        m_hal.devices = {{"CAM1", 0x0202000A}, {"CAM2", 0x0302000A}, {"CAM3", 0x0402000A}};
        void* adapter = nullptr;
        ASSERT_EQ(m_hal.OpenInterface("02005e000001", &adapter), 0);
        // Here the fixture owns the fake, unlike in the system tests. The fake must outlive the
        // module that points to it, so TearDown destroys the interface first.
        m_interface = std::make_unique<InterfaceGev>(&m_hal, nullptr, adapter);
        // The caller may pass null for the changed flag; the cast gives that null its pointer
        // type.
        ASSERT_EQ(m_interface->UpdateDeviceList(static_cast<bool*>(nullptr), 100), 0);
    }
    void TearDown() override
    {
        m_interface->Close();
        m_interface.reset();
        LibraryFixture::TearDown();
    }

    FakeHal m_hal;
    std::unique_ptr<InterfaceGev> m_interface;
};

TEST_F(InterfaceModuleTest, DeviceSelectorIsCheckedAgainstTheListAsItShrinks)
{
    int64_t value = 2;
    size_t size = 8;
    ASSERT_EQ(m_interface->WritePort(0x1100, &value, &size), 0);
    char serial[512];
    size = sizeof serial;
    ASSERT_EQ(m_interface->ReadPort(0x1600, serial, &size), 0);
    EXPECT_STREQ(serial, "CAM3");
    uint8_t buffer[8];
    std::memset(buffer, 0xAA, sizeof buffer);
    size = sizeof buffer;
    ASSERT_EQ(m_interface->ReadPort(0x1800, buffer, &size), 0);
    EXPECT_EQ(size, 8u);
    // The expected value has bit 31 set, so sign extension from four bytes would read as a
    // negative number, and untouched upper bytes would still show 0xAA.
    EXPECT_EQ(Wide(buffer), 0xC0000202) << "the 4-byte device address fills the whole register";

    m_hal.devices.resize(1);
    // The value written is 0 and the list is renewed all the same: the write itself triggers the
    // update.
    value = 0;
    size = 8;
    ASSERT_EQ(m_interface->WritePort(0x1000, &value, &size), 0);  // DeviceUpdateList
    size = sizeof serial;
    EXPECT_EQ(m_interface->ReadPort(0x1200, serial, &size), GC_ERR_INVALID_INDEX);
    size = sizeof buffer;
    ASSERT_EQ(m_interface->ReadPort(0x1201, buffer, &size), 0);
    EXPECT_EQ(Wide(buffer), 0);
    value = 1;
    size = 8;
    EXPECT_EQ(m_interface->WritePort(0x1100, &value, &size), GC_ERR_INVALID_INDEX);
}

// The exported FORCEIP refuses a zero MAC, address and mask, in that order, with
// the module's entry below the function's own line; a zero gateway is sent.
TEST_F(InterfaceModuleTest, ForceIpRefusesZeroFieldsInOrderAndSendsAZeroGateway)
{
    void* handle = nullptr;
    // The cast to IInterface comes before the conversion to void*, because a void* no longer knows
    // the class and could not be adjusted to that base later.
    ASSERT_EQ(AllocateHandle(&handle, static_cast<IInterface*>(m_interface.get())), 0);
    constexpr uint64_t kMac = 0x02005E000001;
    constexpr uint32_t kIp = 0xC0A8010A;
    constexpr uint32_t kMask = 0xFFFFFF00;
    const struct {
        uint64_t mac;
        uint32_t ip;
        uint32_t mask;
        uint32_t gateway;
        // The first two rows leave several fields zero, yet only the first in the order MAC,
        // address, mask is reported: row two has no address and no mask and must say "ip==0".
        const char* refusal;  // the module's entry; null when the command goes out
    } cases[] = {
        {0, 0, 0, 0, "mac==0"},
        {kMac, 0, 0, 0xC0A80101, "ip==0"},
        {kMac, kIp, 0, 0xC0A80101, "subnet==0"},
        {0, kIp, kMask, 0xC0A80101, "mac==0"},
        {kMac, kIp, kMask, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal != nullptr ? c.refusal : "sent");
        // The log is cleared for each case, so the count of ForceIP calls belongs to this case
        // alone.
        m_hal.log.clear();
        const int32_t code = GenTL::IFForceIp(handle, c.mac, c.ip, c.mask, c.gateway);
        const size_t sent = m_hal.Count("ForceIP", 0);
        if (c.refusal == nullptr) {
            EXPECT_EQ(code, GC_ERR_SUCCESS);
            EXPECT_EQ(sent, 1u);
            continue;
        }
        EXPECT_EQ(code, GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(sent, 0u);
        const std::string text = LastErrorText();
        const size_t functionLine = text.find("IFForceIp():");
        const size_t moduleEntry = text.find(std::string(": ") + c.refusal + "\n");
        ASSERT_NE(functionLine, std::string::npos) << text;
        ASSERT_NE(moduleEntry, std::string::npos) << text;
        EXPECT_LT(functionLine, moduleEntry) << "the function's line stands above the module's entry:\n" << text;
        // The search starts at the function's line, so an error code printed earlier in the text
        // cannot satisfy it.
        EXPECT_NE(text.find("GenTL::GC_ERR_INVALID_PARAMETER(-1009)\n", functionLine), std::string::npos) << text;
    }
    // This gives up the handle only; the module stays with m_interface, and TearDown closes it.
    DeleteHandle(handle);
}

TEST_F(InterfaceModuleTest, ChangedFlagFollowsIdsAndAddressesNotOrder)
{
    bool changed = true;
    std::swap(m_hal.devices[0], m_hal.devices[2]);
    ASSERT_EQ(m_interface->UpdateDeviceList(&changed, 100), 0);
    EXPECT_FALSE(changed);
    m_hal.devices[1].second = 0x0902000A;
    ASSERT_EQ(m_interface->UpdateDeviceList(&changed, 100), 0);
    EXPECT_TRUE(changed);
    // After the swap the list is CAM3, CAM2, CAM1 and now becomes CAM3, CAM3, CAM1. The length is
    // the same and each new entry was already known, so a comparison of counts, or one that only
    // looks up new entries in the old list, would miss that CAM2 is gone.
    m_hal.devices[1] = m_hal.devices[0];  // one camera twice in place of another
    ASSERT_EQ(m_interface->UpdateDeviceList(&changed, 100), 0);
    EXPECT_TRUE(changed);
    // A timeout of zero is refused as a parameter error.
    EXPECT_EQ(m_interface->UpdateDeviceList(&changed, 0), GC_ERR_INVALID_PARAMETER);
}

} // namespace
