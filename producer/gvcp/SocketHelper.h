#pragma once
// The producer's sockets: the GVCP control socket, the UDP receive socket of
// stream and message channels, and the TCP stream socket. None has a lock:
// each object is used by one thread at a time, as its owner arranges.
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace GenTL {

// UDP socket of the GVCP layer: bound to a local address at a port of the
// dynamic range, sending to a fixed destination (port 3956 for cameras).
class CommSocket {
public:
    CommSocket();
    CommSocket(const CommSocket&) = delete;
    CommSocket& operator=(const CommSocket&) = delete;
    // Releases nothing; the owner calls Close first.
    virtual ~CommSocket();

    virtual int32_t OpenAndBindSocket(sockaddr_in local, std::string destination, uint16_t destinationPort,
                                      bool broadcast, int timeoutMs);
    // Sets the receive timeout and hands back the one in force before.
    virtual int32_t SetTimeout(int timeoutMs, int& previousMs);
    // address 0 keeps the destination; any other (network order) replaces it.
    virtual int32_t Send(const char* data, int length, uint32_t address);
    // One datagram within the socket's receive timeout; length and sender not reported.
    virtual int32_t Receive(char* buffer, int size, bool silent);
    virtual int32_t Close();

    // The same open with the bind scan starting at startPort.
    int32_t OpenAndBindFromPort(sockaddr_in local, const std::string& destination, uint16_t destinationPort,
                                bool broadcast, int timeoutMs, uint16_t startPort);

    // One datagram within waitMs (no wait when waitMs <= 0), with its length
    // and sender; results and records as Receive.
    int32_t ReceiveFrom(char* buffer, int size, int waitMs, int& received, sockaddr_in& sender, bool silent);

    const sockaddr_in& LocalAddress() const { return m_localAddress; }
    const sockaddr_in& DestinationAddress() const { return m_destinationAddress; }
    // The receive timeout last set through this object, in milliseconds.
    int TimeoutMs() const { return m_timeoutMs; }
    bool IsOpen() const { return m_descriptor >= 0; }

private:
    int32_t ReceiveFailure(int error, bool silent);

    sockaddr_in m_localAddress{};
    sockaddr_in m_destinationAddress{};
    int m_descriptor = -1;
    int m_timeoutMs = 0;
};

// UDP receive socket of a GVSP stream channel or of the message channel.
class OverlappedSocket {
public:
    OverlappedSocket();
    OverlappedSocket(const OverlappedSocket&) = delete;
    OverlappedSocket& operator=(const OverlappedSocket&) = delete;
    // Neither closes the descriptor nor leaves a group; the owner calls Close first.
    virtual ~OverlappedSocket();

    virtual int32_t OpenAndBindSocket(sockaddr_in local);
    // group: IPv4 address in host order (first octet most significant).
    virtual int32_t OpenAndBindSocketForMulticast(sockaddr_in local, int32_t group);
    virtual int32_t OpenAndBindSocketForMulticastListening(sockaddr_in local, int32_t group, uint16_t port);
    virtual int32_t Send(const char* data, int length, sockaddr_in destination);
    // One datagram: received = its length (cut to size). When sender is not
    // null it receives the datagram's source address, so that callers can
    // drop packets that do not come from their camera.
    virtual int32_t GetNextResult(char* buffer, int size, int& received, int timeoutMs,
                                  sockaddr_in* sender = nullptr);
    // One datagram scattered over a header and a payload buffer.
    virtual int32_t GetNextResultNoCopy(char* header, int headerSize, int& headerReceived, char* payload,
                                        int payloadSize, int& payloadReceived, int timeoutMs,
                                        sockaddr_in* sender = nullptr);
    virtual int32_t Close();
    virtual int32_t SetTimeout(int timeoutMs);

    const sockaddr_in& LocalAddress() const { return m_localAddress; }
    bool IsMulticast() const { return m_multicast; }

    static std::mutex m_overlappedSocketMutex;

private:
    int32_t ApplyTimeout(int timeoutMs);
    int32_t ReceiveFailure(int error, const char* operationLog, const char* sizeLog, int size);
    // Opens the UDP descriptor for local at port, kept in m_localAddress;
    // reuseAddress lets other sockets bind the same port (multicast).
    int32_t OpenDescriptor(sockaddr_in local, uint16_t port, bool reuseAddress);
    int32_t JoinGroup(int32_t group, bool withErrno);
    void FinishOpen(const char* bufferSizeTemplate);

    sockaddr_in m_localAddress{};
    bool m_multicast = false;
    ip_mreq m_membership{};
    int m_timeoutMs = 0;
    int m_descriptor = -1;
};

// Client socket of the TCP image stream: reads whole blocks in place.
class TCPSocket {
public:
    TCPSocket();
    TCPSocket(const TCPSocket&) = delete;
    TCPSocket& operator=(const TCPSocket&) = delete;
    // Destroys the callback only; the owner calls Close first.
    virtual ~TCPSocket();

    virtual int32_t OpenAndConnectSocket(sockaddr_in server);
    // Receives exactly length bytes into buffer, calling the arrival callback
    // after the first receive, then copies the first copyLength bytes to
    // copyDestination.
    virtual int32_t GetNextResult(char* buffer, int length, int& received, char* copyDestination,
                                  uint64_t copyLength, int timeoutMs);
    virtual int32_t Close();
    virtual int32_t SetTimeout(int timeoutMs);

    sockaddr_in m_hostAddress{};
    sockaddr_in m_serverAddress{};
    std::function<void()> m_onFirstBytes;

private:
    int32_t ReceiveFailure(int error, int length);

    int m_timeoutMs = 0;
    int m_descriptor = -1;
};

} // namespace GenTL
