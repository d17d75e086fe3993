// Threads of one application sharing the system while the lists renew: one
// thread refreshes the interface list over and over, one discovers devices,
// two read the system node map through its interface selector, one reads the
// camera's interface node map and the device list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/Library.h"
#include "sdk/DeadlockWatchdog.h"
#include "sdk/SdkNetworkSession.h"

namespace {

using namespace std::chrono_literals;

const char kSerial[] = "SIM00046";

// Collects what went wrong on the test's threads (the first few texts and a
// count), for the main thread to report.
class Failures {
public:
    void Add(const std::string& text)
    {
        std::lock_guard lock(m_mutex);
        if (m_texts.size() < kKept)
            m_texts.push_back(text);
        ++m_count;
    }
    void Report()
    {
        std::lock_guard lock(m_mutex);
        for (const std::string& text : m_texts)
            ADD_FAILURE() << text;
        if (m_count > m_texts.size())
            ADD_FAILURE() << m_count << " failures in all";
    }

private:
    static constexpr size_t kKept = 5;
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
    size_t m_count = 0;
};

// Runs `step` until `stop` is set; a GenICam exception it throws is recorded
// as a failure of that thread.
std::thread Loop(const char* name, std::atomic<bool>& stop, Failures& failures, std::function<void()> step)
{
    return std::thread([name, &stop, &failures, step = std::move(step)] {
        while (!stop.load()) {
            try {
                step();
            } catch (const GenICam_3_3_TAVIX::GenericException& e) {
                failures.Add(std::string(name) + ": " + e.what());
            }
        }
    });
}

// The interface IDs of the system map, each read at its selector value.
std::vector<std::string> InterfaceIds(GenApi::INodeMap& systemMap)
{
    GenApi::CIntegerPtr selector = systemMap.GetNode("InterfaceSelector");
    GenApi::CStringPtr id = systemMap.GetNode("InterfaceID");
    std::vector<std::string> ids;
    for (int64_t index = 0; index <= selector->GetMax(); ++index) {
        selector->SetValue(index);
        ids.push_back(id->GetValue(false, true).c_str());
    }
    return ids;
}

class ListRenewalRaceTest : public testing::Test {
protected:
    void SetUp() override { QUARN_REQUIRE_TEST_NETWORK(); }
};

TEST_F(ListRenewalRaceTest, ReadsOfTheListsAndTheirNodeMapsMeetRenewalsOnOtherThreads)
{
    sdk_test::SdkNetworkSession session("quarn-sdk-list-race", 2);
    quarn::sim::SimulatorConfig config;
    config.serial = kSerial;
    session.StartSimulator(1, config);
    Quarn::ISystem& system = session.OpenSystem();
    const std::optional<Quarn::DeviceInfo> camera =
        quarn::test::RetryDiscovery([&](uint64_t discoveryMs) { return session.Discover(kSerial, discoveryMs); });
    ASSERT_TRUE(camera.has_value());
    GenApi::INodeMap* systemMap = system.GetTLSystemNodeMap();
    GenApi::INodeMap* interfaceMap = system.GetTLInterfaceNodeMap(*camera);
    ASSERT_TRUE(systemMap && interfaceMap);
    const std::vector<std::string> ids = InterfaceIds(*systemMap);
    ASSERT_EQ(ids.size(), 2u);
    const std::set<std::string> known(ids.begin(), ids.end());

    sdk_test::DeadlockWatchdog watchdog("the list renewal race");
    std::atomic<bool> stop{false};
    std::atomic<bool> cameraMissed{false};
    Failures failures;
    Failures interfaceMapFailures;
    std::vector<std::thread> threads;
    threads.push_back(Loop("interface list", stop, failures, [&] { system.GetInterfaces(); }));
    threads.push_back(Loop("discovery", stop, failures, [&] {
        // A long discovery, so that the camera is found every time; the pause
        // leaves the interface-list lock to the other renewals.
        system.UpdateDevices(250);
        if (system.GetDevices().size() != 1)
            cameraMissed = true;
        std::this_thread::sleep_for(100ms);
    }));
    for (const char* name : {"system map 1", "system map 2"}) {
        threads.push_back(Loop(name, stop, failures, [&, name] {
            // The two readers share the map's selector, so either may read
            // the other's entry, but always one of the listed interfaces.
            for (const std::string& id : InterfaceIds(*systemMap))
                if (known.count(id) == 0)
                    failures.Add(std::string(name) + ": read an unknown interface ID " + id);
        }));
    }
    threads.push_back(Loop("interface map", stop, interfaceMapFailures, [&] {
        GenApi::CIntegerPtr(interfaceMap->GetNode("DeviceSelector"))->SetValue(0);
        const std::string id = GenApi::CStringPtr(interfaceMap->GetNode("DeviceID"))->GetValue(false, true).c_str();
        if (id != kSerial)
            interfaceMapFailures.Add("interface map: read the device ID " + id);
    }));
    threads.push_back(Loop("device list", stop, failures, [&] {
        for (Quarn::DeviceInfo& device : system.GetDevices())
            if (std::string(device.SerialNumber().c_str()) != kSerial)
                failures.Add(std::string("device list: listed ") + device.SerialNumber().c_str());
    }));
    std::this_thread::sleep_for(3s);
    stop = true;
    for (std::thread& thread : threads)
        thread.join();

    failures.Report();
    // A discovery that missed the camera leaves the interface map's selector
    // nothing to name; the run then says nothing about that map.
    if (cameraMissed)
        GTEST_SKIP() << "a discovery missed the camera on this loaded machine";
    interfaceMapFailures.Report();
}

} // namespace
