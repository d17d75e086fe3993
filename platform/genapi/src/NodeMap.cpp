/*
 * Implements the node map and its scoped lock: lookup by name, port connection, polling and
 * map-wide invalidation. Changes made under the lock fire inside-lock callbacks at once and queue
 * their nodes; the outermost MapLock then runs the outside-lock callbacks after unlocking.
 */
#include "platform/genapi/src/NodeMap.h"

#include "platform/genapi/src/Node.h"
#include "platform/genapi/src/PortNode.h"

namespace GenApi_3_3_TAVIX::detail {

MapLock::MapLock(NodeMap& map) : m_map(map)
{
    // The depth is touched only while the mutex is held, which is what protects this plain int.
    m_map.Mutex().lock();
    ++m_map.LockDepth();
}

MapLock::~MapLock()
{
    if (--m_map.LockDepth() > 0) {
        m_map.Mutex().unlock();
        return;
    }
    // The queue and the callback lists are read before unlocking, since other threads may change
    // them afterwards. The callbacks run unlocked, so they can wait for threads that need this
    // map. A node queued twice has its callbacks run twice.
    std::vector<Node*> pending = m_map.TakeOutsideQueue();
    std::vector<CNodeCallback*> callbacks;
    for (Node* node : pending)
        node->CollectCallbacks(callbacks, cbPostOutsideLock);
    m_map.Mutex().unlock();
    for (CNodeCallback* callback : callbacks) {
        try {
            (*callback)(cbPostOutsideLock);
        } catch (...) {
            // A failing user callback must not escape from a destructor.
        }
    }
}

NodeMap::NodeMap(std::shared_ptr<const Description> description, std::string deviceName)
    : m_description(std::move(description)), m_deviceName(std::move(deviceName))
{
}

NodeMap::~NodeMap() = default;

Node* NodeMap::Find(std::string_view name) const
{
    const auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
}

bool NodeMap::Add(std::unique_ptr<Node> node)
{
    if (m_byName.count(node->Name()))
        return false;
    // The key is a view of the node's own name, which stays put because the node lives on the
    // heap. This must precede the move, which empties the pointer.
    m_byName.emplace(node->Name(), node.get());
    m_nodes.push_back(std::move(node));
    return true;
}

std::vector<Node*> NodeMap::TakeOutsideQueue()
{
    std::vector<Node*> queue;
    queue.swap(m_outsideQueue);
    return queue;
}

void NodeMap::GetNodes(NodeList_t& nodes) const
{
    nodes.clear();
    nodes.reserve(m_nodes.size());
    for (const auto& node : m_nodes)
        nodes.push_back(node.get());
}

INode* NodeMap::GetNode(const gcstring& name) const
{
    return Find(std::string_view(name.str()));
}

void NodeMap::InvalidateNodes() const
{
    auto& self = const_cast<NodeMap&>(*this);
    MapLock lock(self);
    // All caches are cleared before the first callback runs, so callbacks do not read stale values
    // from nodes later in the list.
    for (const auto& node : m_nodes)
        node->InvalidateCache();
    for (const auto& node : m_nodes) {
        if (node->HasCallbacks()) {
            node->FireCallbacks(cbPostInsideLock);
            self.QueueOutsideLockCallbacks(node.get());
        }
    }
}

bool NodeMap::Connect(IPort* pPort, const gcstring& portName) const
{
    // An unknown name and a node that is not a port both give null here, and thus false.
    auto* port = dynamic_cast<PortNode*>(Find(std::string_view(portName.str())));
    if (!port)
        return false;
    MapLock lock(const_cast<NodeMap&>(*this));
    port->Connect(pPort);
    // Cached values may have come through the previous port, so they are dropped; no callbacks
    // fire.
    for (const auto& node : m_nodes)
        node->InvalidateCache();
    return true;
}

bool NodeMap::Connect(IPort* pPort) const
{
    if (Connect(pPort, "Device"))
        return true;
    // Without a port named Device, the first one that serves neither chunks nor events is used.
    for (const auto& node : m_nodes) {
        auto* port = dynamic_cast<PortNode*>(node.get());
        if (port && !port->IsChunkOrEventPort())
            return Connect(pPort, port->GetName());
    }
    return false;
}

void NodeMap::Poll(int64_t elapsedTime)
{
    MapLock lock(*this);
    for (const auto& node : m_nodes) {
        const int64_t period = node->PollingTimeRaw();
        if (period <= 0)
            continue;
        int64_t& elapsed = m_pollElapsed[node.get()];
        elapsed += elapsedTime;
        // With a period of 1000 and steps of 400, the sum reaches 1200 on the third call and the
        // node is refreshed. The count restarts at 0, so the extra 200 is not carried over.
        if (elapsed >= period) {
            elapsed = 0;
            node->InvalidateCache();
            node->Changed();
        }
    }
}

} // namespace GenApi_3_3_TAVIX::detail
