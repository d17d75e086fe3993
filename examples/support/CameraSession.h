#pragma once
// What every example does first and last: open the library, find a camera and
// open it; then destroy the device and close the library again, also when the
// example ends with an exception.
#include <Quarn/Quarn.h>

#include <cstdint>
#include <functional>
#include <string>

namespace examples {

class CameraSession {
public:
    CameraSession();
    ~CameraSession();
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    Quarn::ISystem& System() { return *m_system; }

    // Discovers cameras for `discoveryMs` and opens the one whose serial number
    // or IPv4 address is `camera`, or the first one found when it is empty.
    // Prints what it opened; throws std::runtime_error when no camera matches.
    Quarn::IDevice& Open(const std::string& camera, uint64_t discoveryMs);

private:
    Quarn::ISystem* m_system = nullptr;
    Quarn::IDevice* m_device = nullptr;
};

// Runs an example's body: its result is the exit status, and a GenICam or
// standard exception ends it with a message and status 1.
int RunExample(const char* program, const std::function<int()>& body);

// Milliseconds that the examples wait for discovery answers by default.
inline constexpr uint64_t kDefaultDiscoveryMs = 1000;

} // namespace examples
