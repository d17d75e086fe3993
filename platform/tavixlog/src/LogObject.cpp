/*
 * Sends record texts to destination ports and passes arriving ones to a filter and a log function.
 * Send runs the outgoing filter, copies the destinations and tries each port in process before
 * falling back to UDP; datagrams arrive through receive on a listener's thread. m_mtx guards the
 * port lists and the output socket and is not held while this object's filters and log function
 * run, whereas m_gate counts the threads inside so that shutDown can wait for them.
 */
#include "LogObject.h"

#include "LoopbackSocket.h"
#include "PortTable.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace TavixLog {

LogObject::~LogObject()
{
    shutDown();
}

// The order matters: the port table lets go of the object first, then the receive threads are
// joined without m_mtx, which a callback on them may need, for example in IsInPortOpen. The gate
// closes before the final lock because a Send still inside takes m_mtx to finish, and the socket
// goes last so that this Send can still use it.
void LogObject::shutDown()
{
    PortTable::instance().releaseAll(this);
    std::map<uint16_t, std::unique_ptr<UdpListener>> listeners;
    {
        std::lock_guard lock(m_mtx);
        listeners.swap(m_inPorts);
    }
    listeners.clear();  // joins the receive threads
    m_gate.closeAndWait();
    std::lock_guard lock(m_mtx);
    closeOutSocket();
}

bool LogObject::OpenOutPort(uint16_t port)
{
    std::lock_guard lock(m_mtx);
    if (m_outFd >= 0)
        return false;
    // The port is our sender address when it is free; otherwise any free port serves.
    m_outFd = openLoopbackSocket(port);
    if (m_outFd < 0)
        m_outFd = openLoopbackSocket(0);
    // Keeps the port asked for even when the fallback got another, so that CloseOutPort accepts
    // the caller's number.
    m_outPort = port;
    return m_outFd >= 0;
}

bool LogObject::CloseOutPort(uint16_t port)
{
    std::lock_guard lock(m_mtx);
    if (m_outFd < 0 || port != m_outPort)
        return false;
    closeOutSocket();
    return true;
}

void LogObject::closeOutSocket()
{
    if (m_outFd >= 0)
        ::close(m_outFd);
    // Marks the port closed, so that a second call cannot close a descriptor number the system has
    // reused.
    m_outFd = -1;
}

bool LogObject::AddDestinationPort(uint16_t port)
{
    std::lock_guard lock(m_mtx);
    if (std::find(m_destinations.begin(), m_destinations.end(), port) != m_destinations.end())
        return false;
    m_destinations.push_back(port);
    return true;
}

bool LogObject::RemoveDestinationPort(uint16_t port)
{
    std::lock_guard lock(m_mtx);
    return std::erase(m_destinations, port) != 0;
}

bool LogObject::Send(const char* text)
{
    if (text == nullptr)
        return false;
    GatePass pass(m_gate);
    if (!pass || !passesFilterOut(text))
        return false;
    std::vector<uint16_t> destinations;
    {
        std::lock_guard lock(m_mtx);
        if (m_outFd < 0)
            return false;
        // A copy, so that delivery runs without m_mtx: a receiver called on this thread may call
        // back into this object.
        destinations = m_destinations;
    }
    const size_t length = std::strlen(text);
    bool allDelivered = true;
    // The send stands left of && so that one failed port does not keep the later ones from being
    // tried.
    for (uint16_t port : destinations)
        allDelivered = sendToDestination(port, text, length) && allDelivered;
    return allDelivered;
}

bool LogObject::passesFilterOut(const char* text)
{
    IFilterOutFn* filter = m_filterOut.load();
    if (filter == nullptr)
        return true;
    try {
        return filter->OnFilterOut(text);
    } catch (...) {
        return false;  // a filter that cannot judge a record holds it back
    }
}

bool LogObject::sendToDestination(uint16_t port, const char* text, size_t length)
{
    if (PortTable::instance().deliver(port, text))
        return true;
    // Held across the send so that CloseOutPort cannot close the descriptor meanwhile.
    std::lock_guard lock(m_mtx);
    return sendToLoopback(m_outFd, port, text, length);
}

bool LogObject::SetFilterOutFn(IFilterOutFn* filter)
{
    m_filterOut.store(filter);
    return true;
}

bool LogObject::OpenInPort(uint16_t port)
{
    std::lock_guard lock(m_mtx);
    if (m_inPorts.count(port) != 0 || !PortTable::instance().claim(port, this))
        return false;
    // Records from other processes arrive over UDP; when another process
    // already has the port, only this process's records reach us.
    m_inPorts[port] = UdpListener::start(port, [this](const char* text) {
        GatePass pass(m_gate);
        if (pass)
            receive(text);
    });
    return true;
}

bool LogObject::CloseInPort(uint16_t port)
{
    std::unique_ptr<UdpListener> listener;
    {
        std::lock_guard lock(m_mtx);
        auto it = m_inPorts.find(port);
        if (it == m_inPorts.end())
            return false;
        listener = std::move(it->second);
        m_inPorts.erase(it);
    }
    PortTable::instance().release(port, this);
    listener.reset();  // joins its receive thread outside our lock
    return true;
}

bool LogObject::IsInPortOpen(uint16_t port)
{
    std::lock_guard lock(m_mtx);
    return m_inPorts.count(port) != 0;
}

bool LogObject::SetFilterFn(IFilterFn* filter)
{
    m_filter.store(filter);
    return true;
}

bool LogObject::SetLogFn(ILogFn* log)
{
    m_log.store(log);
    return true;
}

void LogObject::receive(const char* text)
{
    // A failing receiver loses the record; it never disturbs the sender's thread.
    try {
        IFilterFn* filter = m_filter.load();
        if (filter != nullptr && !filter->OnFilter(text))
            return;
        if (ILogFn* log = m_log.load())
            log->OnLog(text);
    } catch (...) {
    }
}

} // namespace TavixLog
