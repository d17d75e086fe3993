/*
 * Builds an index from numeric chunk or event ID to port nodes, then swaps buffer ports in and out
 * of those nodes. Attach fills the index, PortsWithId looks it up and Bind connects data. The
 * buffers are owned here, while the port nodes hold only raw pointers to them.
 */
#include "platform/genapi/src/PortBindings.h"

#include "platform/genapi/src/Errors.h"

namespace GenApi_3_3_TAVIX::detail {

void PortBindings::Attach(INodeMap* map)
{
    Detach();
    if (!map)
        return;
    auto* own = dynamic_cast<NodeMap*>(map);
    if (!own)
        GENAPI_THROW(InvalidArgumentException, "The node map was not created by this library");
    MapLock lock(*own);
    for (const auto& node : own->Nodes()) {
        auto* port = dynamic_cast<PortNode*>(node.get());
        if (!port)
            continue;
        const std::string idText = m_kind == IdKind::Chunk ? port->ChunkId() : port->GetEventID().str();
        uint64_t id = 0;
        if (!idText.empty() && ParseHexId(idText, id))
            m_ports.emplace(id, port);
    }
    m_map = own;
}

void PortBindings::Detach()
{
    if (!m_map)
        return;
    // Must run before m_map is cleared, because UnbindAll returns at once without a map.
    UnbindAll();
    m_ports.clear();
    m_map = nullptr;
}

std::vector<PortNode*> PortBindings::PortsWithId(uint64_t id) const
{
    std::vector<PortNode*> ports;
    const auto [begin, end] = m_ports.equal_range(id);
    for (auto it = begin; it != end; ++it)
        ports.push_back(it->second);
    return ports;
}

void PortBindings::Bind(PortNode* port, std::unique_ptr<BufferPort> data)
{
    // The port switches to the new buffer first, so it never points at the old one, which the next
    // lines destroy.
    port->Connect(data.get());
    if (data)
        m_bound[port] = std::move(data);
    else
        m_bound.erase(port);
    port->InvalidateNode();
}

void PortBindings::UnbindAll(const std::set<PortNode*>& keep)
{
    if (!m_map)
        return;
    MapLock lock(*m_map);
    // Bind erases from m_bound, so the ports are collected before the loop that unbinds them.
    std::vector<PortNode*> bound;
    for (const auto& entry : m_bound)
        if (!keep.count(entry.first))
            bound.push_back(entry.first);
    for (PortNode* port : bound)
        Bind(port, nullptr);
}

} // namespace GenApi_3_3_TAVIX::detail
