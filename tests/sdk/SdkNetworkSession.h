#pragma once
// What an end-to-end test of the SDK sets up around the library: a temporary
// working directory, a test network, cameras on its links, this thread in the
// host namespace and the open system. The destructor destroys the devices the
// test left, closes the system and undoes the rest in reverse order.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/Library.h"
#include "sim/SimulatorInNetwork.h"
#include "support/DiscoveryRetry.h"
#include "support/TemporaryDirectory.h"
#include "support/TestNetwork.h"
#include "support/WaitUntil.h"

namespace sdk_test {

class SdkNetworkSession {
public:
    SdkNetworkSession(const std::string& prefix, int linkCount) : m_directory(prefix), m_network(linkCount) {}
    ~SdkNetworkSession()
    {
        for (Quarn::IDevice* device : m_devices)
            DestroyQuietly(device);
        if (m_system != nullptr)
            Quarn::CloseSystem(m_system);
        m_host.reset();
    }
    SdkNetworkSession(const SdkNetworkSession&) = delete;
    SdkNetworkSession& operator=(const SdkNetworkSession&) = delete;

    quarn::test::TestNetwork& Network() { return m_network; }
    quarn::sim::CameraSimulator& StartSimulator(int link, quarn::sim::SimulatorConfig config = {})
    {
        m_simulators.push_back(quarn::sim::StartSimulator(m_network, link, std::move(config)));
        return *m_simulators.back();
    }

    // Moves this thread into the host namespace and opens the library there.
    Quarn::ISystem& OpenSystem()
    {
        if (!m_host)
            m_host.emplace(m_network.EnterHost());
        m_system = Quarn::OpenSystem();
        return *m_system;
    }
    void CloseSystem()
    {
        Quarn::CloseSystem(m_system);
        m_system = nullptr;
    }
    Quarn::ISystem& System() { return *m_system; }

    // The record of the camera with this serial number after a discovery, if it was found.
    std::optional<Quarn::DeviceInfo> Discover(const std::string& serial, uint64_t timeoutMs = 500)
    {
        m_system->UpdateDevices(timeoutMs);
        return Find(serial);
    }
    std::optional<Quarn::DeviceInfo> Find(const std::string& serial)
    {
        for (Quarn::DeviceInfo& device : m_system->GetDevices())
            if (serial == device.SerialNumber().c_str())
                return device;
        return std::nullopt;
    }

    // Creates the device; the session destroys it unless the test does (Destroy).
    Quarn::IDevice* Create(const Quarn::DeviceInfo& info)
    {
        Quarn::IDevice* device = m_system->CreateDevice(info);
        m_devices.push_back(device);
        return device;
    }
    // Discovers the camera, again for longer while it is not found (RetryDiscovery), and creates it.
    Quarn::IDevice* DiscoverAndCreate(const std::string& serial)
    {
        std::optional<Quarn::DeviceInfo> info =
            quarn::test::RetryDiscovery([&](uint64_t discoveryMs) { return Discover(serial, discoveryMs); });
        if (!info) {
            ADD_FAILURE() << serial << " not found";
            return nullptr;
        }
        return Create(*info);
    }
    void Destroy(Quarn::IDevice* device)
    {
        std::erase(m_devices, device);
        m_system->DestroyDevice(device);
    }

private:
    void DestroyQuietly(Quarn::IDevice* device)
    {
        try {
            m_system->DestroyDevice(device);
        } catch (const GenICam_3_3_TAVIX::GenericException& e) {
            ADD_FAILURE() << "destroying a device left by the test: " << e.what();
        }
    }

    quarn::test::TemporaryDirectory m_directory;
    quarn::test::TestNetwork m_network;
    std::vector<std::unique_ptr<quarn::sim::CameraSimulator>> m_simulators;
    std::optional<quarn::test::ScopedNetns> m_host;
    Quarn::ISystem* m_system = nullptr;
    std::vector<Quarn::IDevice*> m_devices;
};

using quarn::test::WaitUntil;

} // namespace sdk_test
