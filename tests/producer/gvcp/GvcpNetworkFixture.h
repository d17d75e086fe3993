#pragma once
// A test network with the GVCP layer running in its host namespace, in a
// temporary working directory (the layer reads TavixGentl.cfg from there).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "producer/gvcp/HALGev.h"
#include "sim/SimulatorInNetwork.h"
#include "support/TemporaryDirectory.h"
#include "support/TestNetwork.h"

namespace gvcptest {

class GvcpNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUARN_REQUIRE_TEST_NETWORK();
        m_directory.emplace("quarn-gvcp");
    }

    void TearDown() override
    {
        for (void* device : m_devices)
            m_layer->CloseDevice(device);
        for (void* adapter : m_adapters)
            m_layer->CloseInterface(adapter);
        m_layer.reset();
        m_host.reset();
        m_simulators.clear();
        m_network.reset();
        m_directory.reset();
    }

    // Builds the network; cameras are started afterwards, then EnterHost.
    void BuildNetwork(int links) { m_network = std::make_unique<quarn::test::TestNetwork>(links); }

    quarn::sim::CameraSimulator& StartSimulator(int link, quarn::sim::SimulatorConfig config = {})
    {
        m_simulators.push_back(quarn::sim::StartSimulator(*m_network, link, std::move(config)));
        return *m_simulators.back();
    }

    // Moves the test thread into the host namespace and creates the layer there.
    void EnterHost()
    {
        m_host.emplace(m_network->EnterHost());
        m_layer = std::make_unique<GenTL::HALGev>();
    }

    // Opens the interface handle of the link's host address.
    void* OpenInterface(int link)
    {
        std::vector<std::string> ids;
        EXPECT_EQ(m_layer->GetInterfaces(ids), 0);
        for (const std::string& id : ids) {
            void* adapter = nullptr;
            if (m_layer->OpenInterface(id, &adapter) != 0)
                continue;
            long ip = 0;
            m_layer->GetIPAddress(adapter, ip);
            if (static_cast<uint32_t>(ip) == m_network->Link(link).hostAddressValue) {
                m_adapters.push_back(adapter);
                return adapter;
            }
            m_layer->CloseInterface(adapter);
        }
        ADD_FAILURE() << "no interface with the host address of link " << link;
        return nullptr;
    }

    std::vector<GenTL::DiscoveredDevice> Discover(void* adapter, long budgetMs = 500)
    {
        std::vector<GenTL::DiscoveredDevice> found;
        EXPECT_EQ(m_layer->GetDevices(adapter, found, budgetMs), 0);
        return found;
    }

    // Discovers the camera on the link and opens its control channel.
    void* OpenCamera(int link, const std::string& serial)
    {
        void* adapter = OpenInterface(link);
        if (!adapter)
            return nullptr;
        Discover(adapter);
        void* device = nullptr;
        EXPECT_EQ(m_layer->OpenDevice(adapter, serial, &device), 0);
        if (device)
            m_devices.push_back(device);
        return device;
    }

    // Closes a device handle before the fixture's end.
    void CloseCamera(void* device)
    {
        std::erase(m_devices, device);
        EXPECT_EQ(m_layer->CloseDevice(device), 0);
    }

    uint32_t CameraAddress(int link) const { return htonl(m_network->Link(link).cameraAddressValue); }

    std::unique_ptr<quarn::test::TestNetwork> m_network;
    std::vector<std::unique_ptr<quarn::sim::CameraSimulator>> m_simulators;
    std::optional<quarn::test::ScopedNetns> m_host;
    std::unique_ptr<GenTL::HALGev> m_layer;
    std::vector<void*> m_adapters;
    std::vector<void*> m_devices;

private:
    std::optional<quarn::test::TemporaryDirectory> m_directory;
};

} // namespace gvcptest
