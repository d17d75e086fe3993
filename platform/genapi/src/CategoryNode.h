/*
 * Declares the category node, which holds links to its features and has neither a value source nor
 * a raw integer path.
 */
#pragma once

#include "platform/genapi/src/Node.h"

namespace GenApi_3_3_TAVIX::detail {

// Category node: an ordered list of features.
class CategoryNode final : public ValueNode<ICategory> {
public:
    CategoryNode(NodeMap& map, std::string name, pugi::xml_node element);

    gcstring ToString(bool verify = false, bool ignoreCache = false) override;
    void FromString(const gcstring& valueStr, bool verify = true) override;
    void GetFeatures(FeatureList_t& features) const override;
    void Finish(NodeMapBuilder& builder) override;

protected:
    bool ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag) override;

private:
    // Filled in ConfigureElement with non-null pointers only, so the loops over it need no check.
    std::vector<Node*> m_features;
};

} // namespace GenApi_3_3_TAVIX::detail
