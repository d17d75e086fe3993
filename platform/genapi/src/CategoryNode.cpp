/*
 * Collects the features a category links to, in the order of its pFeature elements, and hands them
 * out as IValue pointers. A category carries no value of its own, so reading gives an empty text
 * and writing throws.
 */
#include "platform/genapi/src/CategoryNode.h"

#include "platform/genapi/src/NodeMap.h"
#include "platform/genapi/src/NodeMapBuilder.h"

namespace GenApi_3_3_TAVIX::detail {

CategoryNode::CategoryNode(NodeMap& map, std::string name, pugi::xml_node element)
    : ValueNode<ICategory>(map, std::move(name), element, intfICategory)
{
}

bool CategoryNode::ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag)
{
    if (tag != "pFeature")
        return Node::ConfigureElement(builder, child, tag);
    if (Node* feature = builder.Link(child))
        m_features.push_back(feature);
    return true;
}

void CategoryNode::Finish(NodeMapBuilder&)
{
    // Needs the complete feature list, so it must run after ConfigureElement has handled the child
    // elements.
    MarkFeature();
    for (Node* feature : m_features) {
        feature->MarkFeature();
        m_readingChildren.push_back(feature);
    }
}

gcstring CategoryNode::ToString(bool, bool)
{
    MapLock lock(m_map);
    CheckReadable();
    return gcstring();
}

void CategoryNode::FromString(const gcstring&, bool)
{
    GENAPI_THROW(AccessException, "Node '" + m_name + "' is a category and has no value to write");
}

void CategoryNode::GetFeatures(FeatureList_t& features) const
{
    MapLock lock(m_map);
    features.clear();
    // Linked nodes that do not implement IValue are left out of the result.
    for (Node* feature : m_features)
        if (auto* value = dynamic_cast<IValue*>(feature))
            features.push_back(value);
}

} // namespace GenApi_3_3_TAVIX::detail
