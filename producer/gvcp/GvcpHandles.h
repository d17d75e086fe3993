#pragma once
// Handle records of the GVCP layer, passed to its callers as void*: one
// AdapterHandle per open network interface and one DeviceHandle per open
// camera, both on BaseHandle; and the message channel's socket record.
#include <netinet/in.h>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "producer/gvcp/GvcpPacket.h"
#include "producer/gvcp/SocketHelper.h"

namespace GenTL {

// One listed IPv4 address of a network interface.
struct AdapterData {
    sockaddr_in address{};  // family AF_INET, address in network order
    std::string id;         // 12 hexadecimal MAC digits, ":n" for further addresses
};

using DiscoveryPayload = std::array<uint8_t, gvcp::kDiscoveryPayloadSize>;

// One camera answer of a discovery, its payload kept unchanged.
struct DeviceData {
    sockaddr_in adapterAddress{};
    std::string id;  // the serial-number text of the payload
    DiscoveryPayload payload{};
    bool unicast = false;

    // The camera's current IPv4 address, network order.
    uint32_t CameraAddress() const;
};

class BaseHandle {
public:
    BaseHandle();
    BaseHandle(const BaseHandle&) = delete;
    BaseHandle& operator=(const BaseHandle&) = delete;
    // Deletes the socket object; CloseDevice and CloseInterface close its descriptor first.
    ~BaseHandle();

    std::string m_id;
    CommSocket* m_pSocket;
    uint16_t m_requestId = 1;
    boost::mutex m_requestIdMutex;
};

class DeviceHandle : public BaseHandle {
public:
    DeviceHandle();

    // Sets the connected flag under the connection mutex.
    void SetIsConnected(bool connected);
    // Counts one receive timeout; the device is disconnected once the count reaches the limit.
    void ConnectionTimeout();
    // A datagram from the camera arrived: the timeout count starts again.
    void ResetTimeoutCount();
    bool IsConnected();
    // Whether the camera counts as gone: its consecutive timeouts reached the
    // limit and nothing has arrived from it since.
    bool IsLost();
    uint64_t TimeoutCount();

    // The camera's IPv4 address from the discovery record, network order.
    uint32_t CameraAddress() const;
    // The host address the control socket is bound to (family, port, address).
    const sockaddr_in& LocalAddress() const { return m_pSocket->LocalAddress(); }

    DiscoveryPayload m_discoveryRecord{};
    boost::mutex m_transactionMutex;
    boost::mutex m_connectionMutex;
    bool m_connected = false;
    uint64_t m_timeoutCount = 0;
    uint64_t m_timeoutLimit = 3;
};

class AdapterHandle : public BaseHandle {
public:
    AdapterHandle();

    AdapterData m_adapter;
    std::vector<DeviceData> m_devices;
    boost::mutex m_devicesMutex;
    // The wildcard socket of a discovery in progress; null otherwise.
    CommSocket* m_pDiscoverySocket = nullptr;
    std::unordered_set<uint32_t> m_unicastAddresses;
    std::mutex m_unicastMutex;
    // Held by a running discovery; CloseInterface waits for it.
    std::mutex m_discoveryMutex;
};

// The message channel's socket record; it belongs to the message channel.
class MCHandle {
public:
    std::string m_id;
    OverlappedSocket* m_pSocket = nullptr;
};

} // namespace GenTL
