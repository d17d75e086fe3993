/*
 * Runs a command by writing its command value to a linked node or to a local value, and polls the
 * linked node to see whether it has finished. Execute and IsDone compare against the same command
 * value, which ties the two together.
 */
#include "platform/genapi/src/CommandNode.h"

#include "platform/genapi/src/NodeMap.h"
#include "platform/genapi/src/NodeMapBuilder.h"

namespace GenApi_3_3_TAVIX::detail {

CommandNode::CommandNode(NodeMap& map, std::string name, pugi::xml_node element)
    : ValueNode<ICommand>(map, std::move(name), element, intfICommand)
{
    // Command value used when the description gives none.
    m_commandValue.SetInt(1);
}

bool CommandNode::ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag)
{
    if (tag == "Value" || tag == "pValue") {
        builder.ReadValue(this, child, m_value, false);
        if (m_value.node)
            m_writingChildren.push_back(m_value.node);
    } else if (tag == "CommandValue" || tag == "pCommandValue") {
        builder.ReadValue(this, child, m_commandValue, false);
    } else {
        return Node::ConfigureElement(builder, child, tag);
    }
    return true;
}

void CommandNode::Finish(NodeMapBuilder&)
{
    if (!m_value.present)
        MarkBroken("no value");
}

EAccessMode CommandNode::BaseAccess()
{
    return m_value.node ? m_value.node->AccessRaw() : RW;
}

gcstring CommandNode::ToString(bool, bool)
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    CheckReadable();
    // Gives the command value itself, without reading the linked node.
    return gcstring(std::to_string(m_commandValue.Int()));
}

void CommandNode::FromString(const gcstring&, bool verify)
{
    // The text is ignored: writing any string executes the command.
    Execute(verify);
}

void CommandNode::Execute(bool)
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    CheckWritable();
    ThrowIfBroken("executed");
    const int64_t command = m_commandValue.Int();
    if (m_value.node) {
        m_value.node->SetIntRaw(command, false);
    } else {
        m_value.SetInt(command);
        Changed();
    }
}

bool CommandNode::IsDone(bool)
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    ThrowIfBroken("used");
    // A command whose register cannot be read back is done as soon as it was written.
    if (!m_value.node || !IsReadable(m_value.node->AccessRaw()))
        return true;
    // The read bypasses the cache, since the device changes the value by itself. With command
    // value 1, a register still holding 1 means pending, and 0 means done.
    return m_value.node->GetIntRaw(true) != m_commandValue.Int();
}

} // namespace GenApi_3_3_TAVIX::detail
