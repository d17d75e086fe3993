#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "GenApi/GenApi.h"
#include "platform/genapi/src/Description.h"

namespace GenApi_3_3_TAVIX::detail {

class Node;

// The node map: owns the nodes built from one description and the lock that guards them.
class NodeMap final : public INodeMap, public IDestroy {
public:
    NodeMap(std::shared_ptr<const Description> description, std::string deviceName);
    ~NodeMap() override;

    Node* Find(std::string_view name) const;
    // Adds a node; false (and the node dropped) when the name is taken.
    bool Add(std::unique_ptr<Node> node);
    const std::vector<std::unique_ptr<Node>>& Nodes() const { return m_nodes; }
    std::recursive_mutex& Mutex() const { return m_mutex; }
    uint64_t NextVisitMark() { return ++m_visitMark; }
    void QueueOutsideLockCallbacks(Node* node) { m_outsideQueue.push_back(node); }
    // Called by MapLock when the outermost lock is released.
    std::vector<Node*> TakeOutsideQueue();
    int& LockDepth() { return m_lockDepth; }
    const std::string& DeviceNameText() const { return m_deviceName; }

    // INodeMap
    void GetNodes(NodeList_t& nodes) const override;
    INode* GetNode(const gcstring& name) const override;
    void InvalidateNodes() const override;
    bool Connect(IPort* pPort, const gcstring& portName) const override;
    bool Connect(IPort* pPort) const override;
    gcstring GetDeviceName() override { return m_deviceName; }
    void Poll(int64_t elapsedTime) override;
    uint64_t GetNumNodes() const override { return m_nodes.size(); }

    // IDestroy
    void Destroy() override { delete this; }

private:
    std::shared_ptr<const Description> m_description;
    std::string m_deviceName;
    std::vector<std::unique_ptr<Node>> m_nodes;
    std::unordered_map<std::string_view, Node*> m_byName;
    mutable std::recursive_mutex m_mutex;
    int m_lockDepth = 0;
    std::vector<Node*> m_outsideQueue;
    uint64_t m_visitMark = 0;
    std::unordered_map<Node*, int64_t> m_pollElapsed;
};

// Holds the node map's lock. When the outermost holder releases it, the callbacks that
// asked to run outside the lock are fired.
class MapLock {
public:
    explicit MapLock(NodeMap& map);
    ~MapLock();
    MapLock(const MapLock&) = delete;
    MapLock& operator=(const MapLock&) = delete;

private:
    NodeMap& m_map;
};

} // namespace GenApi_3_3_TAVIX::detail
