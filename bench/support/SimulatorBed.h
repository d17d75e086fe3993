#pragma once
// What the receive benchmarks stream through: a temporary working directory
// (the libraries read their configuration files there), a one-link test
// network with the given MTU on both ends, and the camera simulator on it.
// Destroyed in reverse: simulator, network, directory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/support/GvspBlaster.h"
#include "sim/SimulatorInNetwork.h"
#include "support/TestNetwork.h"

namespace quarn::bench {

class SimulatorBed {
public:
    SimulatorBed(uint32_t mtu, uint32_t packetSize, const quarn::sim::SimulatorConfig& config)
        : m_previous(std::filesystem::current_path())
    {
        char pattern[] = "/tmp/quarn-bench-XXXXXX";
        m_directory = mkdtemp(pattern);
        std::filesystem::current_path(m_directory);
        m_network = std::make_unique<quarn::test::TestNetwork>(1);
        const auto& link = m_network->Link(0);
        m_network->RunInHost({"ip", "link", "set", "dev", link.hostInterface, "mtu", std::to_string(mtu)});
        m_network->RunInCamera(0, {"ip", "link", "set", "dev", link.cameraInterface, "mtu", std::to_string(mtu)});
        m_simulator = quarn::sim::StartSimulator(*m_network, 0, config);
        m_simulator->Registers().Poke(quarn::sim::reg::kStreamPacketSize, packetSize);
    }
    ~SimulatorBed()
    {
        m_simulator.reset();
        m_network.reset();
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_directory);
    }
    SimulatorBed(const SimulatorBed&) = delete;
    SimulatorBed& operator=(const SimulatorBed&) = delete;

    quarn::test::TestNetwork& Network() { return *m_network; }
    quarn::sim::CameraSimulator& Simulator() { return *m_simulator; }

    // Where the camera streams to, as the receiver set it up.
    sockaddr_in StreamDestination() const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(m_simulator->Registers().Peek(quarn::sim::reg::kStreamDestination));
        to.sin_port = htons(static_cast<uint16_t>(m_simulator->Registers().Peek(quarn::sim::reg::kStreamChannelPort)));
        return to;
    }

    // The host's address on the link, where a plain socket of a benchmark binds.
    sockaddr_in HostAddress() const
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(m_network->Link(0).hostAddressValue);
        return local;
    }

    // Sends frames of the given size back to back from the camera namespace to
    // `to` for the duration; answers the frames sent, and the sender's CPU seconds in cpu.
    uint64_t BlastFor(std::chrono::milliseconds duration, uint32_t packetSize, uint32_t width, uint32_t height,
                      const sockaddr_in& to, double& cpu)
    {
        std::atomic<bool> stop{false};
        uint64_t sent = 0;
        std::thread sender([&] {
            auto inCamera = m_network->EnterCamera(0);
            GvspBlaster blaster(packetSize, width, height);
            sent = blaster.Run(to, stop, cpu);
        });
        std::this_thread::sleep_for(duration);
        stop = true;
        sender.join();
        return sent;
    }

private:
    std::filesystem::path m_previous;
    std::string m_directory;
    std::unique_ptr<quarn::test::TestNetwork> m_network;
    std::unique_ptr<quarn::sim::CameraSimulator> m_simulator;
};

} // namespace quarn::bench
