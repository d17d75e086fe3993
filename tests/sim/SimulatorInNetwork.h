#pragma once

#include <memory>
#include <string>

#include "sim/CameraSimulator.h"
#include "support/TestNetwork.h"

namespace quarn::sim {

// Starts a simulator in the camera namespace of a test-network link. Its address and
// mask are the link's camera address unless the config names others, which are then
// given to the interface (a camera in another subnet than the host). FORCEIP moves the
// interface to the new address. The network must outlive the simulator.
std::unique_ptr<CameraSimulator> StartSimulator(const quarn::test::TestNetwork& network, int link,
                                                SimulatorConfig config = {});

// FORCEIP support for a camera whose interface lives in the calling thread's namespace
// (the simulator's server thread): replaces the interface's addresses with the new one.
AddressChanger InterfaceAddressChanger(const std::string& interfaceName);

}  // namespace quarn::sim
