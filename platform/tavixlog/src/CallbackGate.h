#pragma once
// Counts the threads that are inside an object's callbacks or sends, so that
// the object can be released only once the last of them has left.
#include <condition_variable>
#include <mutex>

namespace TavixLog {

class CallbackGate {
public:
    // False once the gate is closing: the caller must not go in.
    bool tryEnter();
    void leave();
    // Refuses new entries and waits until every thread inside has left.
    void closeAndWait();

private:
    std::mutex m_mtx;
    std::condition_variable m_cv;
    int m_inside = 0;
    bool m_closing = false;
};

// Leaves the gate on scope exit when it was entered.
class GatePass {
public:
    explicit GatePass(CallbackGate& gate) : m_gate(gate), m_entered(gate.tryEnter()) {}
    ~GatePass() { if (m_entered) m_gate.leave(); }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;
    explicit operator bool() const { return m_entered; }

private:
    CallbackGate& m_gate;
    bool m_entered;
};

} // namespace TavixLog
