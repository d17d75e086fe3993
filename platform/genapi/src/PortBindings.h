#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/genapi/src/BufferPort.h"
#include "platform/genapi/src/NodeMap.h"
#include "platform/genapi/src/PortNode.h"

namespace GenApi_3_3_TAVIX::detail {

// The Port nodes of a node map that an adapter feeds, found by their chunk or event ID,
// and the buffer ports currently connected to them. Binding and unbinding happen under
// the node map's lock and fire the callbacks of the nodes that depend on the port.
class PortBindings {
public:
    enum class IdKind { Chunk, Event };

    explicit PortBindings(IdKind kind) : m_kind(kind) {}
    ~PortBindings() = default;
    PortBindings(const PortBindings&) = delete;
    PortBindings& operator=(const PortBindings&) = delete;

    // Collects the map's ports of this kind; throws when the map is not one of ours.
    void Attach(INodeMap* map);
    // Unbinds every port and forgets the map.
    void Detach();
    NodeMap* Map() const { return m_map; }
    size_t PortCount() const { return m_ports.size(); }
    // The ports with that ID (empty when there is none).
    std::vector<PortNode*> PortsWithId(uint64_t id) const;
    // Connects the port to the data (null unbinds it); the map's lock must be held.
    void Bind(PortNode* port, std::unique_ptr<BufferPort> data);
    // Unbinds every bound port except those kept; the map's lock is taken.
    void UnbindAll(const std::set<PortNode*>& keep = {});

private:
    IdKind m_kind;
    NodeMap* m_map = nullptr;
    std::multimap<uint64_t, PortNode*> m_ports;
    std::map<PortNode*, std::unique_ptr<BufferPort>> m_bound;
};

} // namespace GenApi_3_3_TAVIX::detail
