#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "platform/genapi/src/Description.h"
#include "platform/genapi/src/Node.h"

namespace GenApi_3_3_TAVIX::detail {

class NodeMap;

std::string_view Trimmed(std::string_view text);
std::string_view TextOf(pugi::xml_node element);
std::optional<int64_t> ParseInt64(std::string_view text);
std::optional<double> ParseDouble(std::string_view text);
std::optional<bool> ParseYesNo(std::string_view text);
std::optional<EAccessMode> ParseAccessMode(std::string_view text);

// Builds a node map from a description: creates every node, then lets each read its
// elements and resolve its references to node pointers.
class NodeMapBuilder {
public:
    NodeMapBuilder(NodeMap& map, const Description& description);

    void Build();

    // The node that `element`'s text names, registering `from` as depending on it.
    // An unknown name marks `from` broken and gives null.
    Node* Reference(Node* from, pugi::xml_node element);
    Node* ReferenceByName(Node* from, std::string_view name);
    // Like Reference, but without a dependency edge (category members, selected features).
    Node* Link(pugi::xml_node element);
    // Reads a number element: a constant, or a reference for elements whose tag starts with 'p'.
    void ReadValue(Node* from, pugi::xml_node element, ValueSource& out, bool asFloat);
    // Creates a node for an element nested in another (an IntSwissKnife used as an address).
    Node* CreateNested(pugi::xml_node element, const std::string& fallbackName);
    NodeMap& Map() { return m_map; }

private:
    Node* Create(pugi::xml_node element, std::string name);
    void CreateChildrenOf(Node* node, pugi::xml_node element);

    NodeMap& m_map;
    const Description& m_description;
    std::vector<Node*> m_created;
};

} // namespace GenApi_3_3_TAVIX::detail
