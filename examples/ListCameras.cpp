// quarn-list-cameras: lists the host's network interfaces and the GigE Vision
// cameras that answer discovery on them.
//
//   quarn-list-cameras                  wait 1 s for answers
//   quarn-list-cameras --discovery 3000
#include <Quarn/Quarn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/CameraSession.h"
#include "support/CommandLine.h"

namespace {

// Enabled methods are joined in the order of the calls below: the first name goes in bare and
// later ones bring their own comma, so persistent and link-local without DHCP give "persistent,
// link-local". With nothing enabled the text stays empty and "none" is returned.
std::string IpConfiguration(Quarn::DeviceInfo& camera)
{
    std::string methods;
    const auto add = [&methods](bool enabled, const char* name) {
        if (enabled)
            methods += methods.empty() ? name : std::string(", ") + name;
    };
    add(camera.IsPersistentIpConfigurationEnabled(), "persistent");
    add(camera.IsDHCPConfigurationEnabled(), "DHCP");
    add(camera.IsLLAConfigurationEnabled(), "link-local");
    return methods.empty() ? "none" : methods;
}

int ListCameras(uint64_t discoveryMs)
{
    // Declared first so that it is destroyed last: the interface and device records below are gone
    // before the session closes the library.
    examples::CameraSession session;
    Quarn::ISystem& system = session.System();

    std::vector<Quarn::InterfaceInfo> interfaces = system.GetInterfaces();
    std::printf("%zu network interface(s):\n", interfaces.size());
    for (Quarn::InterfaceInfo& interface : interfaces)
        std::printf("  %-15s mask %-15s MAC %s\n", interface.IpAddressStr().c_str(), interface.SubnetMaskStr().c_str(),
                    interface.MacAddressStr().c_str());

    // Discovery runs before the list is fetched, so the records printed below are the ones
    // GetDevices returns after it.
    system.UpdateDevices(discoveryMs);
    std::vector<Quarn::DeviceInfo> cameras = system.GetDevices();
    std::printf("%zu camera(s) answered within %llu ms:\n", cameras.size(),
                static_cast<unsigned long long>(discoveryMs));
    for (Quarn::DeviceInfo& camera : cameras) {
        std::printf("  %s  %s %s, version %s\n", camera.SerialNumber().c_str(), camera.VendorName().c_str(),
                    camera.ModelName().c_str(), camera.DeviceVersion().c_str());
        std::printf("    IP %s mask %s gateway %s, MAC %s\n", camera.IpAddressStr().c_str(),
                    camera.SubnetMaskStr().c_str(), camera.DefaultGatewayStr().c_str(),
                    camera.MacAddressStr().c_str());
        std::printf("    user-defined name \"%s\", IP configuration: %s\n", camera.UserDefinedName().c_str(),
                    IpConfiguration(camera).c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Holds the default until Parse overwrites it through the reference that AddCount keeps, so it
    // must still exist during parsing and be read after it.
    uint64_t discoveryMs = examples::kDefaultDiscoveryMs;
    examples::CommandLine commandLine("quarn-list-cameras",
                                      "Lists the network interfaces and the GigE Vision cameras on them.");
    commandLine.AddCount("--discovery", "MS", "how long to wait for cameras to answer (default 1000)", discoveryMs);
    int exitCode = 0;
    if (!commandLine.Parse(argc, argv, exitCode))
        return exitCode;
    // The library is opened inside this callback, so --help or a bad option ends the program
    // before a session exists, and exceptions from the listing become exit status 1.
    return examples::RunExample("quarn-list-cameras", [&] { return ListCameras(discoveryMs); });
}
