/*
 * Supplies the low-level system calls the sockets rest on: choosing and binding a local UDP port,
 * setting and reading receive timeouts, and querying the host's IPv4 interfaces. A unicast open
 * takes its first port from UnicastStartPort and passes it to BindInDynamicRange, which steps
 * through NextDynamicPort until a bind succeeds. The functions keep no state of their own, but
 * UnicastStartPort reseeds the C library's shared random generator. Addresses and ports inside
 * socket structures stay in network order, while port arguments are in host order.
 */
#include "producer/gvcp/SysHelpers.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

uint64_t htonll(uint64_t value)
{
    return __builtin_bswap64(value);
}

uint64_t ntohll(uint64_t value)
{
    return __builtin_bswap64(value);
}

namespace GenTL {

uint16_t UnicastStartPort()
{
    // Seeding before each draw makes the result depend on the process ID alone; it also restarts
    // the rand sequence for the whole process.
    srand(static_cast<unsigned>(getpid()));
    const int draw = rand();
    // The remainder is 0 to 16383, so the sum stays within 49152 to 65535 and fits 16 bits.
    return static_cast<uint16_t>(kFirstDynamicPort + static_cast<uint32_t>(draw) % kDynamicPortCount);
}

uint16_t NextDynamicPort(uint16_t port)
{
    return port == 65535 ? kFirstDynamicPort : static_cast<uint16_t>(port + 1);
}

bool BindInDynamicRange(int descriptor, sockaddr_in& address, uint16_t startPort)
{
    uint16_t port = startPort;
    // A failed bind moves on to the next port whatever the error was, so an address that is not
    // local fails only after all 16384 attempts. After a failure address holds the last port
    // tried.
    for (uint32_t attempt = 0; attempt < kDynamicPortCount; ++attempt) {
        address.sin_port = htons(port);
        if (bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            return true;
        port = NextDynamicPort(port);
    }
    return false;
}

bool SetReceiveTimeout(int descriptor, int timeoutMs)
{
    const int bounded = timeoutMs < 1 ? 1 : timeoutMs;
    timeval value{};
    value.tv_sec = bounded / 1000;
    // The remainder goes into microseconds: 1500 ms becomes 1 s and 500000 us.
    value.tv_usec = (bounded % 1000) * 1000;
    return setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value)) == 0;
}

bool GetReceiveTimeout(int descriptor, int& timeoutMs)
{
    timeval value{};
    socklen_t length = sizeof(value);
    if (getsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &value, &length) != 0)
        return false;
    timeoutMs = static_cast<int>(value.tv_sec * 1000 + value.tv_usec / 1000);
    return true;
}

std::string DottedDecimal(uint32_t networkOrderAddress)
{
    in_addr address{};
    address.s_addr = networkOrderAddress;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

bool ListHostInterfaceAddresses(std::vector<HostInterfaceAddress>& out, int& error)
{
    const int descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    if (descriptor < 0) {
        error = errno;
        return false;
    }
    // With a null buffer pointer the first SIOCGIFCONF only reports the length needed; the second
    // call fills the entries.
    ifconf request{};
    bool ok = ioctl(descriptor, SIOCGIFCONF, &request) == 0;
    std::vector<ifreq> entries;
    if (ok && request.ifc_len > 0) {
        entries.resize(static_cast<size_t>(request.ifc_len) / sizeof(ifreq) + 1);
        request.ifc_len = static_cast<int>(entries.size() * sizeof(ifreq));
        request.ifc_req = entries.data();
        ok = ioctl(descriptor, SIOCGIFCONF, &request) == 0;
    }
    if (!ok) {
        error = errno;
        close(descriptor);
        return false;
    }
    const size_t count = entries.empty() ? 0 : static_cast<size_t>(request.ifc_len) / sizeof(ifreq);
    // Cleared only once both queries have succeeded, so a failure leaves the caller's list as it
    // was.
    out.clear();
    for (size_t i = 0; i < count && i < entries.size(); ++i) {
        if (entries[i].ifr_addr.sa_family != AF_INET)
            continue;
        HostInterfaceAddress entry;
        entry.name.assign(entries[i].ifr_name, strnlen(entries[i].ifr_name, IFNAMSIZ));
        std::memcpy(&entry.address, &entries[i].ifr_addr, sizeof(entry.address));
        out.push_back(entry);
    }
    close(descriptor);
    return true;
}

bool ReadHardwareAddress(int descriptor, const std::string& name, uint8_t (&mac)[6], int& error)
{
    ifreq request{};
    // The zeroed request and the limit of IFNAMSIZ - 1 keep the name terminated; a longer name is
    // cut.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(descriptor, SIOCGIFHWADDR, &request) != 0) {
        error = errno;
        return false;
    }
    std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
    return true;
}

bool FindInterfaceByAddress(uint32_t address, std::string& name, uint32_t& netmask)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        // getifaddrs can list interfaces without an address, so the pointer is tested before its
        // family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        sockaddr_in entryAddress{};
        std::memcpy(&entryAddress, entry->ifa_addr, sizeof(entryAddress));
        if (entryAddress.sin_addr.s_addr != address)
            continue;
        name = entry->ifa_name ? entry->ifa_name : "";
        sockaddr_in mask{};
        if (entry->ifa_netmask)
            std::memcpy(&mask, entry->ifa_netmask, sizeof(mask));
        netmask = mask.sin_addr.s_addr;
        found = true;
    }
    freeifaddrs(list);
    return found;
}

} // namespace GenTL
