#pragma once

#include "platform/genapi/src/Node.h"

namespace GenApi_3_3_TAVIX::detail {

// A Port node: forwards register reads and writes to the IPort connected to it.
class PortNode final : public Node, public IPort {
public:
    PortNode(NodeMap& map, std::string name, pugi::xml_node element);

    void Connect(IPort* port) { m_port = port; }
    IPort* Connected() const { return m_port; }
    const std::string& ChunkId() const { return m_chunkId; }
    bool IsChunkOrEventPort() const { return !m_chunkId.empty() || !m_eventId.empty(); }

    // Register access for the nodes of the map; the map lock is held.
    void ReadRaw(void* buffer, int64_t address, int64_t length);
    void WriteRaw(const void* buffer, int64_t address, int64_t length);

    // IPort
    EAccessMode GetAccessMode() const override { return Node::GetAccessMode(); }
    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;

protected:
    bool ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag) override;
    EAccessMode BaseAccess() override;

private:
    void SwapWords(void* buffer, int64_t length) const;

    IPort* m_port = nullptr;
    std::string m_chunkId;
    bool m_swapEndianess = false;
};

} // namespace GenApi_3_3_TAVIX::detail
