#pragma once
// The process-wide table of input ports: which object of this process listens
// on which port, so that records for those ports stay inside the process.
#include <cstdint>
#include <map>
#include <mutex>

namespace TavixLog {

class LogObject;

class PortTable {
public:
    static PortTable& instance();

    // False when another object of this process already listens on the port.
    bool claim(uint16_t port, LogObject* owner);
    void release(uint16_t port, LogObject* owner);
    void releaseAll(LogObject* owner);

    // Hands the text to the object listening on the port, on this thread.
    // Answers false when no object of this process listens there.
    bool deliver(uint16_t port, const char* text);

private:
    std::mutex m_mtx;
    std::map<uint16_t, LogObject*> m_listeners;
};

} // namespace TavixLog
