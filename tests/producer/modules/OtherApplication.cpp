// Another application on a camera that a test holds: a GenTL consumer of the
// producer library, run by the test as a process of its own in a host
// namespace of its own. It finds the camera on its interfaces, takes the
// steps named on its command line in order and prints one line per result:
//
//   query                    "query <access status of IFGetDeviceInfo>"
//   open                     "open-control <code>", and when that is refused
//                            "open-readonly <code>" (as the SDK opens)
//   write:<address>:<value>  "write <code>": a 4-byte register write (address
//                            in hexadecimal) through the opened camera's port
//
// Usage: quarn-other-application <serial number> <step>...
// Exits with 0 once every step has run, with 1 when the camera was not found
// or a step cannot run, with 2 for a wrong command line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quarntl/GenTL.h"
#include "support/CameraRegister.h"
#include "support/DiscoveryRetry.h"

namespace {

using namespace GenTL;

std::string DeviceId(IF_HANDLE iface, uint32_t index)
{
    char id[64] = {};
    size_t size = sizeof id;
    return IFGetDeviceID(iface, index, id, &size) == GC_ERR_SUCCESS ? std::string(id) : std::string();
}

bool Lists(IF_HANDLE iface, const std::string& serial)
{
    uint32_t count = 0;
    if (IFGetNumDevices(iface, &count) != GC_ERR_SUCCESS)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (DeviceId(iface, i) == serial)
            return true;
    return false;
}

std::vector<IF_HANDLE> OpenInterfaces(TL_HANDLE system)
{
    bool8_t changed = 0;
    uint32_t count = 0;
    std::vector<IF_HANDLE> interfaces;
    if (TLUpdateInterfaceList(system, &changed, 100) != GC_ERR_SUCCESS ||
        TLGetNumInterfaces(system, &count) != GC_ERR_SUCCESS)
        return interfaces;
    for (uint32_t i = 0; i < count; ++i) {
        char id[64] = {};
        size_t size = sizeof id;
        IF_HANDLE iface = nullptr;
        if (TLGetInterfaceID(system, i, id, &size) == GC_ERR_SUCCESS &&
            TLOpenInterface(system, id, &iface) == GC_ERR_SUCCESS)
            interfaces.push_back(iface);
    }
    return interfaces;
}

// The interface whose discovery finds the camera, or null.
IF_HANDLE FindCamera(const std::vector<IF_HANDLE>& interfaces, const std::string& serial)
{
    return quarn::test::RetryDiscovery([&](uint64_t discoveryMs) -> IF_HANDLE {
        for (IF_HANDLE iface : interfaces) {
            bool8_t changed = 0;
            if (IFUpdateDeviceList(iface, &changed, discoveryMs) == GC_ERR_SUCCESS && Lists(iface, serial))
                return iface;
        }
        return nullptr;
    });
}

int32_t WriteRegister(DEV_HANDLE device, uint64_t address, uint32_t value)
{
    PORT_HANDLE port = nullptr;
    const int32_t code = DevGetPort(device, &port);
    if (code != GC_ERR_SUCCESS)
        return code;
    return quarn::test::WriteCameraRegister(port, address, value);
}

// Takes one step; false when it cannot run.
bool Step(const std::string& step, IF_HANDLE iface, const std::string& serial, DEV_HANDLE& device)
{
    if (step == "query") {
        int32_t status = -1;
        size_t size = sizeof status;
        INFO_DATATYPE type = 0;
        const int32_t code = IFGetDeviceInfo(iface, serial.c_str(), DEVICE_INFO_ACCESS_STATUS, &type, &status, &size);
        std::printf(code == GC_ERR_SUCCESS ? "query %d\n" : "query-failed %d\n",
                    code == GC_ERR_SUCCESS ? status : code);
        return true;
    }
    if (step == "open" && device == nullptr) {
        int32_t code = IFOpenDevice(iface, serial.c_str(), DEVICE_ACCESS_CONTROL, &device);
        std::printf("open-control %d\n", code);
        if (code != GC_ERR_SUCCESS) {
            code = IFOpenDevice(iface, serial.c_str(), DEVICE_ACCESS_READONLY, &device);
            std::printf("open-readonly %d\n", code);
        }
        if (code != GC_ERR_SUCCESS)
            device = nullptr;
        return device != nullptr;
    }
    unsigned long long address = 0;
    unsigned value = 0;
    if (device != nullptr && std::sscanf(step.c_str(), "write:%llx:%u", &address, &value) == 2) {
        std::printf("write %d\n", WriteRegister(device, address, value));
        return true;
    }
    std::fprintf(stderr, "cannot take the step %s\n", step.c_str());
    return false;
}

int Run(const std::string& serial, const std::vector<std::string>& steps)
{
    TL_HANDLE system = nullptr;
    if (TLOpen(&system) != GC_ERR_SUCCESS)
        return 1;
    const std::vector<IF_HANDLE> interfaces = OpenInterfaces(system);
    IF_HANDLE iface = FindCamera(interfaces, serial);
    bool ran = iface != nullptr;
    if (!ran)
        std::fprintf(stderr, "%s was not found\n", serial.c_str());
    DEV_HANDLE device = nullptr;
    for (size_t i = 0; ran && i < steps.size(); ++i)
        ran = Step(steps[i], iface, serial, device);
    std::fflush(stdout);
    if (device != nullptr)
        DevClose(device);
    TLClose(system);
    return ran ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <serial number> <step>...\n", argv[0]);
        return 2;
    }
    if (GCInitLib() != GC_ERR_SUCCESS)
        return 1;
    const int result = Run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    GCCloseLib();
    return result;
}
