/*
 * Ties the lifetime of the library and of at most one open camera to a session object. The
 * constructor opens the system, Open runs discovery and creates a device from the first matching
 * record, and the destructor undoes both in reverse. RunExample wraps an example's body and turns
 * exceptions into a message and an exit status.
 */
#include "CameraSession.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace examples {
namespace {

// Whether the record is the camera named by serial number or dotted IPv4 address.
bool IsNamedCamera(Quarn::DeviceInfo& info, const std::string& camera)
{
    return camera == info.SerialNumber().c_str() || camera == info.IpAddressStr().c_str();
}

} // namespace

CameraSession::CameraSession() : m_system(Quarn::OpenSystem())
{
    std::printf("Quarn %s\n", Quarn::GetVersion().c_str());
}

CameraSession::~CameraSession()
{
    // Destruction must not throw; a device or system that fails to close is reported.
    try {
        // The device goes first, while the system that created it is still open.
        if (m_device != nullptr)
            m_system->DestroyDevice(m_device);
    } catch (const GenICam::GenericException& e) {
        std::fprintf(stderr, "closing the camera failed: %s\n", e.GetDescription());
    }
    // A separate try, so that the system is closed even when destroying the device failed.
    try {
        Quarn::CloseSystem(m_system);
    } catch (const GenICam::GenericException& e) {
        std::fprintf(stderr, "closing the library failed: %s\n", e.GetDescription());
    }
}

Quarn::IDevice& CameraSession::Open(const std::string& camera, uint64_t discoveryMs)
{
    if (m_device != nullptr)
        throw std::logic_error("a camera is already open");
    m_system->UpdateDevices(discoveryMs);
    std::vector<Quarn::DeviceInfo> devices = m_system->GetDevices();
    for (Quarn::DeviceInfo& info : devices) {
        if (!camera.empty() && !IsNamedCamera(info, camera))
            continue;
        // Assigned once CreateDevice has returned, so if it throws, m_device stays null and the
        // destructor has no device to destroy.
        m_device = m_system->CreateDevice(info);
        std::printf("Opened %s %s, serial number %s, at %s\n", info.VendorName().c_str(), info.ModelName().c_str(),
                    info.SerialNumber().c_str(), info.IpAddressStr().c_str());
        return *m_device;
    }
    const std::string which = camera.empty() ? "no camera" : "no camera " + camera;
    throw std::runtime_error(which + " found among the " + std::to_string(devices.size()) +
                             " cameras that answered discovery");
}

int RunExample(const char* program, const std::function<int()>& body)
{
    try {
        return body();
    } catch (const GenICam::GenericException& e) {
        // Caught ahead of std::exception so that the message is GenICam's own description.
        std::fprintf(stderr, "%s: %s\n", program, e.GetDescription());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
    }
    return 1;
}

} // namespace examples
