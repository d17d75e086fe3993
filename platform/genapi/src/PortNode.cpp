/*
 * Passes register access from the map's nodes to whatever IPort is connected, and reports no
 * access while none is. The public Read and Write take the map lock and then call the raw
 * versions, which expect it to be held already. Both directions apply the same optional word swap.
 */
#include "platform/genapi/src/PortNode.h"

#include <algorithm>

#include "platform/genapi/src/NodeMap.h"
#include "platform/genapi/src/NodeMapBuilder.h"

namespace GenApi_3_3_TAVIX::detail {

PortNode::PortNode(NodeMap& map, std::string name, pugi::xml_node element)
    : Node(map, std::move(name), element, intfIPort)
{
}

bool PortNode::ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag)
{
    if (tag == "ChunkID")
        m_chunkId = std::string(TextOf(child));
    else if (tag == "SwapEndianess")
        m_swapEndianess = ParseYesNo(TextOf(child)).value_or(false);
    else if (tag == "CacheChunkData")
        return true;
    else
        return Node::ConfigureElement(builder, child, tag);
    return true;
}

EAccessMode PortNode::BaseAccess()
{
    if (!m_port)
        return NA;
    // Values ordered after RW are not usable access modes, so they are reported as NA.
    const EAccessMode mode = m_port->GetAccessMode();
    return mode > RW ? NA : mode;
}

void PortNode::SwapWords(void* buffer, int64_t length) const
{
    if (!m_swapEndianess)
        return;
    // Reverses each complete group of four bytes and leaves a shorter tail as it is: with length
    // 6, bytes 0 to 3 become 3, 2, 1, 0 and bytes 4 and 5 stay put.
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i + 4 <= length; i += 4)
        std::reverse(bytes + i, bytes + i + 4);
}

void PortNode::ReadRaw(void* buffer, int64_t address, int64_t length)
{
    if (!m_port)
        GENAPI_THROW(AccessException, "Port '" + m_name + "' is not connected");
    m_port->Read(buffer, address, length);
    SwapWords(buffer, length);
}

void PortNode::WriteRaw(const void* buffer, int64_t address, int64_t length)
{
    if (!m_port)
        GENAPI_THROW(AccessException, "Port '" + m_name + "' is not connected");
    if (!m_swapEndianess) {
        m_port->Write(buffer, address, length);
        return;
    }
    // The caller's buffer is const, so the swap is done on a copy.
    std::vector<uint8_t> swapped(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
    SwapWords(swapped.data(), length);
    m_port->Write(swapped.data(), address, length);
}

void PortNode::Read(void* buffer, int64_t address, int64_t length)
{
    MapLock lock(m_map);
    ReadRaw(buffer, address, length);
}

void PortNode::Write(const void* buffer, int64_t address, int64_t length)
{
    MapLock lock(m_map);
    WriteRaw(buffer, address, length);
}

} // namespace GenApi_3_3_TAVIX::detail
