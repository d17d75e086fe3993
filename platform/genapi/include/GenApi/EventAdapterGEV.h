#pragma once
// Types of this library keep default visibility in code built with hidden visibility.
#pragma GCC visibility push(default)

#include <cstdint>
#include <memory>

#include "GenApi/Interfaces.h"

namespace GenApi_3_3_TAVIX {

// Brings the events a device sends into the event ports of a node map.
class CEventAdapter {
public:
    virtual ~CEventAdapter() = default;

    virtual void AttachNodeMap(INodeMap* pNodeMap) = 0;
    // Unbinds every event port and forgets the node map. Safe to call more than once.
    virtual void DetachNodeMap() = 0;
    // Parses one message; a message that is short or malformed is ignored as a whole.
    virtual void DeliverMessage(const uint8_t msg[], uint32_t numBytes) = 0;
};

// Event adapter for GigE Vision EVENT and EVENTDATA messages, 8-byte command header
// included. Each event is bound to the Port nodes whose EventID is the event's ID,
// laid out as a standard 16-byte event item followed by the event's data (an item in
// the extended-ID form is presented in that layout too, its block ID cut to 16 bits),
// and the nodes that depend on those ports are invalidated and their callbacks fired.
// The data of the last event of each ID stays readable until the next one arrives.
class CEventAdapterGEV : public CEventAdapter {
public:
    explicit CEventAdapterGEV(INodeMap* pNodeMap = nullptr);
    ~CEventAdapterGEV() override;
    CEventAdapterGEV(const CEventAdapterGEV&) = delete;
    CEventAdapterGEV& operator=(const CEventAdapterGEV&) = delete;

    void AttachNodeMap(INodeMap* pNodeMap) override;
    void DetachNodeMap() override;
    void DeliverMessage(const uint8_t msg[], uint32_t numBytes) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace GenApi_3_3_TAVIX

#pragma GCC visibility pop
