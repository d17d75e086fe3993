/*
 * Presents an integer as a boolean, where the integer sits either in a linked node or in this one.
 * ConfigureElement collects the value source and the two numbers, and Finish has to run after it
 * because it marks the node broken if no source was found. The public calls take the map lock and
 * check access first, then leave the translation to GetIntRaw and SetIntRaw.
 */
#include "platform/genapi/src/BooleanNode.h"

#include "platform/genapi/src/NodeMap.h"
#include "platform/genapi/src/NodeMapBuilder.h"

namespace GenApi_3_3_TAVIX::detail {

BooleanNode::BooleanNode(NodeMap& map, std::string name, pugi::xml_node element)
    : ValueNode<IBoolean>(map, std::move(name), element, intfIBoolean)
{
}

bool BooleanNode::ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag)
{
    if (tag == "Value" || tag == "pValue") {
        builder.ReadValue(this, child, m_value, false);
        // A linked node is recorded in both directions, since reads and writes of the boolean both
        // pass through it.
        if (m_value.node) {
            m_readingChildren.push_back(m_value.node);
            m_writingChildren.push_back(m_value.node);
        }
    } else if (tag == "OnValue" || tag == "OffValue") {
        // Text that does not parse as an integer marks the node broken and leaves 0 as the number.
        const auto value = ParseInt64(TextOf(child));
        if (!value)
            MarkBroken("bad " + std::string(tag));
        (tag == "OnValue" ? m_onValue : m_offValue) = value.value_or(0);
    } else {
        return Node::ConfigureElement(builder, child, tag);
    }
    return true;
}

void BooleanNode::Finish(NodeMapBuilder&)
{
    if (!m_value.present)
        MarkBroken("no value");
}

EAccessMode BooleanNode::BaseAccess()
{
    return m_value.node ? m_value.node->AccessRaw() : RW;
}

int64_t BooleanNode::GetIntRaw(bool ignoreCache)
{
    EvaluationGuard guard(*this);
    ThrowIfBroken("read");
    const int64_t value = m_value.node ? m_value.node->GetIntRaw(ignoreCache) : m_value.Int();
    // Only an exact match with OnValue reads as true. With OnValue 5 and OffValue 3, a stored 5
    // gives 1, while 3 and 7 both give 0.
    return value == m_onValue ? 1 : 0;
}

void BooleanNode::SetIntRaw(int64_t value, bool verify)
{
    EvaluationGuard guard(*this);
    ThrowIfBroken("written");
    // Any nonzero input counts as true: with OnValue 5 and OffValue 3, writing 2 stores 5 and
    // writing 0 stores 3.
    const int64_t raw = value != 0 ? m_onValue : m_offValue;
    if (m_value.node) {
        m_value.node->SetIntRaw(raw, verify);
    } else {
        m_value.SetInt(raw);
        Changed();
    }
}

bool BooleanNode::CacheValidRaw()
{
    // A value held in this node has no cache that could go stale.
    return m_value.node ? m_value.node->CacheValidRaw() : true;
}

gcstring BooleanNode::ToString(bool verify, bool ignoreCache)
{
    return GetValue(verify, ignoreCache) ? "1" : "0";
}

void BooleanNode::FromString(const gcstring& valueStr, bool verify)
{
    // Surrounding blanks are dropped, but only the listed spellings match, so "tRUE" throws.
    const std::string_view text = Trimmed(valueStr.str());
    if (text == "1" || text == "true" || text == "True" || text == "TRUE")
        SetValue(true, verify);
    else if (text == "0" || text == "false" || text == "False" || text == "FALSE")
        SetValue(false, verify);
    else
        GENAPI_THROW(InvalidArgumentException, "Node '" + m_name + "': '" + valueStr.str() + "' is not a boolean");
}

void BooleanNode::SetValue(bool value, bool verify)
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    CheckWritable();
    SetIntRaw(value ? 1 : 0, verify);
}

IBoolean& BooleanNode::operator=(bool value)
{
    SetValue(value);
    return *this;
}

bool BooleanNode::GetValue(bool, bool ignoreCache)
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    CheckReadable();
    return GetIntRaw(ignoreCache) != 0;
}

} // namespace GenApi_3_3_TAVIX::detail
