// IP configuration by FORCEIP and the producer's unicast discovery lists.
#include <GenApi/GenApi.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "sdk/runtime/GenTLError.h"
#include "sdk/system/System.h"

#include "quarntl/GenTL.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "System";
// All bits set reads the same in either byte order, so this can be compared with a network-order
// address directly.
constexpr uint32_t kAllAddresses = 0xFFFFFFFF;
constexpr uint32_t kUnicastListCapacity = 256;
// Connecting the probe socket needs a port in the address, but no datagram is sent to it.
constexpr uint16_t kProbePort = 9;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // The terminating zero also ends up here, which stops ParseMac's digit loop at the end of the
    // text.
    return -1;
}

// Six fields of one or two hexadecimal digits joined by ":", nothing else.
std::optional<uint64_t> ParseMac(const char* text)
{
    if (text == nullptr)
        return std::nullopt;
    // The first field ends up most significant: "0:1A:2b:3:4:ff" gives 0x001A2B0304FF.
    uint64_t mac = 0;
    const char* at = text;
    for (int field = 0; field < 6; ++field) {
        // The pointer advances only when a separator is due. At the end of the text the comparison
        // fails and the function returns, so nothing beyond the terminator is read.
        if (field > 0 && *at++ != ':')
            return std::nullopt;
        int digits = 0;
        unsigned value = 0;
        // Stops after two digits. A third one, as in "123:", is left in place and rejected by the
        // separator check, or by the end check after the last field.
        for (int digit; digits < 2 && (digit = HexDigit(*at)) >= 0; ++digits, ++at)
            value = value * 16 + static_cast<unsigned>(digit);
        if (digits == 0)
            return std::nullopt;
        mac = mac << 8 | value;
    }
    if (*at != '\0')
        return std::nullopt;
    return mac;
}

// A dotted-decimal IPv4 text as a value with the first octet most significant.
std::optional<uint32_t> ParseIpv4(const char* text)
{
    in_addr address{};
    if (text == nullptr || inet_pton(AF_INET, text, &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

// Closes the probe socket on every way out of the route lookup, exceptions included. Copying is
// deleted because two closers would close the same descriptor twice.
class SocketCloser {
public:
    explicit SocketCloser(int socket) : m_socket(socket) {}
    ~SocketCloser() { close(m_socket); }
    SocketCloser(const SocketCloser&) = delete;
    SocketCloser& operator=(const SocketCloser&) = delete;

private:
    int m_socket;
};

// The error number comes in by value, so building the string cannot change it.
std::string ErrnoText(const char* text, int error, const char* end)
{
    return std::string(text) + std::to_string(error) + end;
}

// The local IPv4 address (network byte order) from which the host would send
// to the address: a UDP socket is connected, which sends nothing but makes the
// system choose the route.
uint32_t GetBestRouteInterface(const char* ipAddress)
{
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(kProbePort);
    if (ipAddress == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Null IP address specified");
    uint32_t address = 0;
    if (inet_pton(AF_INET, ipAddress, &address) != 1)
        QUARN_THROW_ERROR(InvalidArgument, ErrnoText("Unable to parse remote IP address. Error: [", errno, "]"));
    if (address == 0 || address == kAllAddresses)
        QUARN_THROW_ERROR(InvalidArgument, "Invalid IP address specified.");
    destination.sin_addr.s_addr = address;
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (probe == -1)
        QUARN_THROW_ERROR(Runtime, ErrnoText("Failed to create socket. Error: [", errno, "]."));
    SocketCloser closer(probe);
    if (connect(probe, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) == -1)
        QUARN_THROW_ERROR(Runtime, ErrnoText("Failed to connect socket. Error: [", errno, "]."));
    socklen_t length = sizeof destination;
    // The structure is reused: it held the remote address for connect, and getsockname overwrites
    // it with the local address the system chose, which is what the function returns.
    if (getsockname(probe, reinterpret_cast<sockaddr*>(&destination), &length) == -1)
        QUARN_THROW_ERROR(Runtime, ErrnoText("Unable to determine appropriate interface. Error: [", errno, "]."));
    return destination.sin_addr.s_addr;
}

// `function` is the public method the user called, so a code of -1 while adding reads
// "GenTL::System::AddUnicastDiscoveryDevice() failed. Error: [-1]."
[[noreturn]] void ThrowUnicastFailure(const char* function, int32_t code, unsigned line)
{
    ThrowError(ExceptionClass::Runtime,
               std::string("GenTL::System::") + function + "() failed. Error: [" + std::to_string(code) + "].",
               kSourceFile, function, line);
}

} // namespace

void System::ForceIp(uint64_t macAddress, uint64_t ipAddress, uint64_t subnetMask, uint64_t defaultGateway)
{
    std::lock_guard lock(m_interfacesMutex);
    // Refreshing first lets an interface that has appeared since the last enumeration take part in
    // the attempt.
    RefreshInterfaces(__func__);
    int32_t code = 0;
    for (Interface* iface : m_interfaces) {
        // Interfaces are tried in list order and the first success ends the call. Only the low 32
        // bits of the three IPv4 values are used.
        code = iface->GetTLInterface()->ForceIp(macAddress, static_cast<uint32_t>(ipAddress),
                                                static_cast<uint32_t>(subnetMask),
                                                static_cast<uint32_t>(defaultGateway));
        if (code == 0)
            return;
    }
    // No camera took the new configuration: the last interface's failure says why.
    if (code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Unable to force the IP configuration", "IFForceIp");
}

void System::ForceIp(const char* macAddress, const char* ipAddress, const char* subnetMask, const char* defaultGateway)
{
    const std::optional<uint64_t> mac = ParseMac(macAddress);
    if (!mac)
        QUARN_THROW_ERROR(InvalidArgument, "Bad MAC address");
    const std::optional<uint32_t> ip = ParseIpv4(ipAddress);
    if (!ip)
        QUARN_THROW_ERROR(InvalidArgument, "Bad IP address");
    const std::optional<uint32_t> mask = ParseIpv4(subnetMask);
    if (!mask)
        QUARN_THROW_ERROR(InvalidArgument, "Bad subnet mask");
    const std::optional<uint32_t> gateway = ParseIpv4(defaultGateway);
    if (!gateway)
        QUARN_THROW_ERROR(InvalidArgument, "Bad default gateway");
    ForceIp(*mac, uint64_t{*ip}, uint64_t{*mask}, uint64_t{*gateway});
}

Interface* System::InterfaceWithAddress(uint32_t localAddress)
{
    for (Interface* iface : m_interfaces) {
        GenApi_3_3_TAVIX::INodeMap* nodeMap = iface->GetNodeMap();
        if (nodeMap == nullptr)
            continue;
        GenApi_3_3_TAVIX::CIntegerPtr address = nodeMap->GetNode("GevInterfaceSubnetIPAddress");
        if (address->GetValue() == static_cast<int64_t>(localAddress))
            return iface;
    }
    return nullptr;
}

void System::ChangeUnicastList(const char* ipAddress, UnicastChange change, const char* function)
{
    // Two byte orders meet here: the local address is converted to host order to match the node
    // map, while the target goes to the producer in network order. The lookup runs before the lock
    // is taken, and it throws on a null or malformed address.
    const uint32_t localAddress = ntohl(GetBestRouteInterface(ipAddress));
    in_addr producerAddress{};
    // The result needs no check, since the route lookup has already parsed the same text.
    inet_pton(AF_INET, ipAddress, &producerAddress);
    std::lock_guard lock(m_interfacesMutex);
    Interface* iface = InterfaceWithAddress(localAddress);
    if (iface == nullptr)
        return;
    // `change` is a member pointer, so adding and removing share all the steps above and differ
    // only in this call.
    const int32_t code = (iface->GetTLInterface()->*change)(producerAddress.s_addr);
    if (code != 0)
        ThrowUnicastFailure(function, code, __LINE__);
}

void System::AddUnicastDiscoveryDevice(const char* ipAddress)
{
    ChangeUnicastList(ipAddress, &TLInterface::AddUnicastDiscoveryDevice, __func__);
}

void System::RemoveUnicastDiscoveryDevice(const char* ipAddress)
{
    if (ipAddress != nullptr) {
        ChangeUnicastList(ipAddress, &TLInterface::RemoveUnicastDiscoveryDevice, __func__);
        return;
    }
    std::lock_guard lock(m_interfacesMutex);
    for (Interface* iface : m_interfaces)
        iface->GetTLInterface()->RemoveUnicastDiscoveryDevice(kAllAddresses);
}

std::vector<unsigned int> System::GetUnicastDiscoveryDevices()
{
    std::vector<unsigned int> result;
    std::vector<uint32_t> buffer(kUnicastListCapacity);
    std::lock_guard lock(m_interfacesMutex);
    for (Interface* iface : m_interfaces) {
        // The count goes in as the buffer's capacity and comes back as the number of entries, so
        // it is set again for each interface.
        uint32_t count = kUnicastListCapacity;
        const int32_t code = iface->GetTLInterface()->GetUnicastDiscoveryDevices(buffer.data(), &count);
        if (code != 0)
            ThrowUnicastFailure(__func__, code, __LINE__);
        // The clamp keeps the copy within the buffer: a reported count of 300 still copies 256
        // entries. An address listed on two interfaces appears twice in the result.
        result.insert(result.end(), buffer.begin(), buffer.begin() + std::min(count, kUnicastListCapacity));
    }
    return result;
}

} // namespace Quarn
