#pragma once
// System helpers of the GVCP layer: the local-port choice shared by the
// sockets, 64-bit byte order, and the host's IPv4 interface tables.
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#define QUARNTL_EXPORT __attribute__((visibility("default")))

// Reverse the eight bytes of a 64-bit value (host little-endian to network order and back).
QUARNTL_EXPORT uint64_t htonll(uint64_t value);
QUARNTL_EXPORT uint64_t ntohll(uint64_t value);

namespace GenTL {

constexpr uint16_t kFirstDynamicPort = 49152;
constexpr uint32_t kDynamicPortCount = 16384;

// The start port of every unicast bind scan: the generator is seeded with the
// process ID, so all opens of one process start at the same port.
uint16_t UnicastStartPort();
// The port after the given one in the dynamic range, 49152 after 65535.
uint16_t NextDynamicPort(uint16_t port);

// Scan the dynamic range from the start port upwards, trying each port once,
// and bind the descriptor to the first free one. Stores the bound port in
// address (network order); false when no port could be bound.
bool BindInDynamicRange(int descriptor, sockaddr_in& address, uint16_t startPort);

// SO_RCVTIMEO for a timeout in milliseconds. A timeout below 1 ms becomes
// 1 ms, so that a receive never waits without limit.
bool SetReceiveTimeout(int descriptor, int timeoutMs);
bool GetReceiveTimeout(int descriptor, int& timeoutMs);

std::string DottedDecimal(uint32_t networkOrderAddress);

// One configured IPv4 address of the host (SIOCGIFCONF order).
struct HostInterfaceAddress {
    std::string name;
    sockaddr_in address{};
};

// The configured IPv4 addresses; false with errno set when the list cannot be read.
bool ListHostInterfaceAddresses(std::vector<HostInterfaceAddress>& out, int& error);
// The 6-byte hardware address of an interface by name; false with errno set on failure.
bool ReadHardwareAddress(int descriptor, const std::string& name, uint8_t (&mac)[6], int& error);

// The name and netmask (network order) of the first host interface whose IPv4
// address equals the given one (network order); false when none matches.
bool FindInterfaceByAddress(uint32_t address, std::string& name, uint32_t& netmask);

} // namespace GenTL
