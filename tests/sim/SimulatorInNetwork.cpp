#include "sim/SimulatorInNetwork.h"

#include <bit>
#include <stdexcept>

#include "support/Subprocess.h"

namespace quarn::sim {
namespace {

std::string Dotted(uint32_t value) {
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
           std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

}  // namespace

AddressChanger InterfaceAddressChanger(const std::string& interfaceName) {
    return [interfaceName](uint32_t ip, uint32_t mask, uint32_t) {
        const std::string address = Dotted(ip) + "/" + std::to_string(std::popcount(mask));
        // Removing the last address also removes the routes through the interface: put
        // back the on-link default route, so that the camera answers from any subnet.
        return quarn::test::RunIpBatch("", {"addr flush dev " + interfaceName,
                                            "addr add " + address + " broadcast + dev " + interfaceName,
                                            "route replace default dev " + interfaceName})
                   .exitCode == 0;
    };
}

std::unique_ptr<CameraSimulator> StartSimulator(const quarn::test::TestNetwork& network, int link,
                                                SimulatorConfig config) {
    const quarn::test::TestLink& where = network.Link(link);
    if (config.ip == 0) {
        config.ip = where.cameraAddressValue;
        config.mask = where.subnetMaskValue;
    }
    if (!config.changeAddress) config.changeAddress = InterfaceAddressChanger(where.cameraInterface);
    auto inCamera = network.EnterCamera(link);
    // A camera configured elsewhere (another subnet, say) gets that address on its interface.
    if (config.ip != where.cameraAddressValue && !config.changeAddress(config.ip, config.mask, config.gateway))
        throw std::runtime_error("cannot give the camera interface its configured address");
    auto simulator = std::make_unique<CameraSimulator>(std::move(config));
    simulator->Start();
    return simulator;
}

}  // namespace quarn::sim
