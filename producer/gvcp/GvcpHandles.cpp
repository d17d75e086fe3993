/*
 * Keeps the per-camera connection state and reads the camera address out of the stored discovery
 * payload. Timeouts raise a count that clears the connected flag at the limit, while an arriving
 * datagram resets the count alone. Flag, count and limit share m_connectionMutex.
 */
#include "producer/gvcp/GvcpHandles.h"

#include <cstring>

namespace GenTL {

uint32_t DeviceData::CameraAddress() const
{
    // The payload holds it in network order: copy the bytes unchanged.
    uint32_t address = 0;
    std::memcpy(&address, payload.data() + gvcp::discovery::kCurrentIp, sizeof(address));
    return address;
}

BaseHandle::BaseHandle() : m_pSocket(new CommSocket()) {}

BaseHandle::~BaseHandle()
{
    delete m_pSocket;
}

DeviceHandle::DeviceHandle() = default;

void DeviceHandle::SetIsConnected(bool connected)
{
    boost::lock_guard<boost::mutex> lock(m_connectionMutex);
    m_connected = connected;
}

void DeviceHandle::ConnectionTimeout()
{
    boost::lock_guard<boost::mutex> lock(m_connectionMutex);
    ++m_timeoutCount;
    // With a limit of 4, the fourth timeout in a row disconnects. The flag then stays false until
    // SetIsConnected(true), even if ResetTimeoutCount runs.
    if (m_timeoutCount >= m_timeoutLimit)
        m_connected = false;
}

void DeviceHandle::ResetTimeoutCount()
{
    boost::lock_guard<boost::mutex> lock(m_connectionMutex);
    m_timeoutCount = 0;
}

bool DeviceHandle::IsConnected()
{
    boost::lock_guard<boost::mutex> lock(m_connectionMutex);
    return m_connected;
}

bool DeviceHandle::IsLost()
{
    boost::lock_guard<boost::mutex> lock(m_connectionMutex);
    // Judged by the count and not by m_connected, so a handle that was never marked connected does
    // not count as lost.
    return m_timeoutCount >= m_timeoutLimit;
}

uint64_t DeviceHandle::TimeoutCount()
{
    boost::lock_guard<boost::mutex> lock(m_connectionMutex);
    return m_timeoutCount;
}

uint32_t DeviceHandle::CameraAddress() const
{
    uint32_t address = 0;
    std::memcpy(&address, m_discoveryRecord.data() + gvcp::discovery::kCurrentIp, sizeof(address));
    return address;
}

AdapterHandle::AdapterHandle() = default;

} // namespace GenTL
