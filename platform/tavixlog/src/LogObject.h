#pragma once
// One logging object: an output port with its destinations and outgoing
// filter, and any number of input ports with an incoming filter and a log function.
#include "tavixlog/TavixLog.h"

#include "CallbackGate.h"
#include "UdpListener.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace TavixLog {

class LogObject final : public ITavixLog {
public:
    LogObject() = default;
    ~LogObject() override;

    bool OpenOutPort(uint16_t port) override;
    bool CloseOutPort(uint16_t port) override;
    bool AddDestinationPort(uint16_t port) override;
    bool Send(const char* text) override;
    bool SetFilterOutFn(IFilterOutFn* filter) override;
    bool RemoveDestinationPort(uint16_t port) override;
    bool OpenInPort(uint16_t port) override;
    bool CloseInPort(uint16_t port) override;
    bool SetFilterFn(IFilterFn* filter) override;
    bool IsInPortOpen(uint16_t port) override;
    bool SetLogFn(ILogFn* log) override;

    // Offers a received text to the filter and the log function. The caller
    // has entered the gate.
    void receive(const char* text);
    CallbackGate& gate() { return m_gate; }
    // Closes every port and waits until no callback runs any more.
    void shutDown();

private:
    bool passesFilterOut(const char* text);
    bool sendToDestination(uint16_t port, const char* text, size_t length);
    void closeOutSocket();

    std::mutex m_mtx;
    int m_outFd = -1;
    uint16_t m_outPort = 0;
    std::vector<uint16_t> m_destinations;
    std::map<uint16_t, std::unique_ptr<UdpListener>> m_inPorts;
    std::atomic<IFilterOutFn*> m_filterOut {nullptr};
    std::atomic<IFilterFn*> m_filter {nullptr};
    std::atomic<ILogFn*> m_log {nullptr};
    CallbackGate m_gate;
};

} // namespace TavixLog
