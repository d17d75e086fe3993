// quarn-camsim: runs the simulated GigE Vision camera until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "sim/CameraSimulator.h"
#include "sim/SimulatorInNetwork.h"
#include "support/Subprocess.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: quarn-camsim [-i interface] [-s serial] [-m model] [-a mac] [-p port] [-x] [-c]\n"
                 "                    [-r rate] [-l loss] [-w frames] [-t type] [-n]\n"
                 "  -i interface  take the address of this interface; FORCEIP changes it\n"
                 "  -s serial     serial number (default SIM00001)\n"
                 "  -m model      model name\n"
                 "  -a mac        hardware address as 12 hexadecimal digits\n"
                 "  -p port       GVCP port (default 3956)\n"
                 "  -x            first URL register points at the plain XML (default: zipped)\n"
                 "  -c            describe ChunkFrameID and ChunkCRC and send well-formed chunks\n"
                 "  -r rate       send this many frames per second while acquisition is active\n"
                 "  -l loss       lose this share (0 to 1) of the payload packets' first transmission\n"
                 "  -w frames     describe AcquisitionFrameRate (the -r rate) and PacketResendWindowFrameCount,\n"
                 "                which give a host this many frame periods to complete each frame\n"
                 "  -t type       GVSP payload type in hexadecimal (default 1, image)\n"
                 "  -n            a camera without packet resend: its GVCP capability register says so,\n"
                 "                and it refuses PACKETRESEND as not implemented\n");
}

// The first IPv4 address and prefix length of an interface, from `ip -o -4 addr show`.
bool InterfaceAddress(const std::string& name, uint32_t& ip, uint32_t& mask) {
    // Takes the first "inet " entry of the output. ip and mask are set in host byte order, and
    // stay untouched on failure.
    const auto shown = quarn::test::RunCommand({"ip", "-o", "-4", "addr", "show", "dev", name});
    const size_t at = shown.output.find("inet ");
    if (shown.exitCode != 0 || at == std::string::npos) return false;
    const std::string cidr = shown.output.substr(at + 5, shown.output.find(' ', at + 5) - at - 5);
    const size_t slash = cidr.find('/');
    in_addr address{};
    if (slash == std::string::npos || inet_pton(AF_INET, cidr.substr(0, slash).c_str(), &address) != 1) return false;
    const int prefix = std::stoi(cidr.substr(slash + 1));
    ip = ntohl(address.s_addr);
    // Prefix 24 shifts by 8 and gives 0xFFFFFF00. Prefix 0 is a case of its own because shifting a
    // 32-bit value by 32 is undefined.
    mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
    return true;
}

// Constant features that tell a host how long a frame may take to complete,
// lost packets asked for again included: `frames` periods of `frameRate`.
std::string ResendWindowFeatures(double frameRate, unsigned long frames) {
    char xml[300];
    // %g writes up to six significant digits without trailing zeros, so a rate of 25.0 appears as
    // 25. Both lines fit in the 300 bytes with their longest values; snprintf would cut a longer
    // text and leave broken XML.
    std::snprintf(xml, sizeof xml,
                  "<Float Name=\"AcquisitionFrameRate\" NameSpace=\"Standard\"><Value>%g</Value></Float>\n"
                  "<Integer Name=\"PacketResendWindowFrameCount\" NameSpace=\"Custom\"><Value>%lu</Value></Integer>\n",
                  frameRate, frames);
    return xml;
}

}  // namespace

// Settles the whole configuration first, from the options and then the interface, and blocks the
// stop signals before it builds and starts the camera. An interface without an address, or an
// exception from the camera, ends the program with 1.
int main(int argc, char** argv) {
    quarn::sim::SimulatorConfig config;
    std::string interfaceName;
    quarn::sim::StreamFaults faults;
    uint16_t payloadType = 0x0001;
    unsigned long resendWindow = 0;
    for (int option; (option = getopt(argc, argv, "i:s:m:a:p:xcr:l:w:t:nh")) != -1;) {
        switch (option) {
            case 'i': interfaceName = optarg; break;
            case 's': config.serial = optarg; break;
            case 'm': config.model = optarg; break;
            // Base 16 without separators: 12 digits fill the 48 bits that the mask keeps.
            case 'a': config.mac = std::stoull(optarg, nullptr, 16) & 0xFFFFFFFFFFFF; break;
            case 'p': config.port = static_cast<uint16_t>(std::stoul(optarg)); break;
            case 'x': config.firstUrl = quarn::sim::DescriptionForm::kPlain; break;
            case 'c': config.chunks = true; break;
            case 'r': config.frameRate = std::stod(optarg); break;
            case 'l': faults.lossRatio = std::stod(optarg); break;
            case 'w': resendWindow = std::stoul(optarg); break;
            // Hexadecimal, so "-t 10" means 0x0010, which is 16.
            case 't': payloadType = static_cast<uint16_t>(std::stoul(optarg, nullptr, 16)); break;
            case 'n': config.packetResend = false; break;
            // getopt returns '?' for an unknown option or a missing argument, which ends with 2;
            // -h asks for the text and ends with 0.
            default: Usage(); return option == 'h' ? 0 : 2;
        }
    }
    // Done after the loop so that -w uses the final frame rate whether -r comes before or after
    // it. A window of 0 counts as not given.
    if (resendWindow != 0) config.extraFeatures = ResendWindowFeatures(config.frameRate, resendWindow);
    if (!interfaceName.empty()) {
        if (!InterfaceAddress(interfaceName, config.ip, config.mask)) {
            std::fprintf(stderr, "quarn-camsim: interface %s has no IPv4 address\n", interfaceName.c_str());
            return 1;
        }
        config.changeAddress = quarn::sim::InterfaceAddressChanger(interfaceName);
    }
    // Blocked before any thread starts, so that every thread leaves them to sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        quarn::sim::CameraSimulator camera(config);
        // Faults and payload type are in place before Start, so the camera never runs without
        // them.
        camera.Stream().SetFaults(faults);
        camera.Stream().SetPayloadType(payloadType);
        camera.Start();
        std::printf("quarn-camsim: serial %s listening on UDP port %u\n", config.serial.c_str(), camera.Port());
        // Stdout is fully buffered when it goes to a pipe or file; without the flush, a program
        // waiting for this line would not see it while the camera runs.
        std::fflush(stdout);
        int received = 0;
        // Sleeps until one of the blocked signals is pending and takes it, so the signal does not
        // kill the process. Leaving the try block then destroys the camera before main returns.
        sigwait(&stopSignals, &received);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarn-camsim: %s\n", e.what());
        return 1;
    }
    return 0;
}
