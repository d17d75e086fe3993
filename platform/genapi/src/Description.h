#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

namespace GenApi_3_3_TAVIX::detail {

// A parsed camera description: the XML text (unzipped), its document and an index
// of its node elements by name. Immutable once built; node maps share it.
class Description {
public:
    // Takes the bytes of a plain or zipped description. Throws RuntimeException when the
    // bytes hold no readable description.
    static std::shared_ptr<const Description> FromBytes(const void* data, size_t size);
    // Builds a description from XML text that this library produced itself.
    static std::shared_ptr<const Description> FromXml(std::string xml);

    const std::string& Xml() const { return m_xml; }
    pugi::xml_node Root() const { return m_root; }
    // The element of the node of that name, or an empty node.
    pugi::xml_node FindElement(std::string_view name) const;
    // Calls `visit` for every node element, Groups flattened, in document order.
    template <class Visit>
    static void ForEachNodeElement(pugi::xml_node parent, Visit&& visit);

private:
    void Parse();

    std::string m_xml;
    pugi::xml_document m_document;
    pugi::xml_node m_root;
    std::unordered_map<std::string_view, pugi::xml_node> m_index;
};

template <class Visit>
void Description::ForEachNodeElement(pugi::xml_node parent, Visit&& visit)
{
    // Iterative, so that a description nesting Groups very deeply cannot exhaust the stack.
    std::vector<pugi::xml_node> pending{parent.first_child()};
    while (!pending.empty()) {
        pugi::xml_node child = pending.back();
        if (!child) {
            pending.pop_back();
            continue;
        }
        pending.back() = child.next_sibling();
        if (child.type() != pugi::node_element)
            continue;
        if (std::string_view(child.name()) == "Group")
            pending.push_back(child.first_child());
        else
            visit(child);
    }
}

} // namespace GenApi_3_3_TAVIX::detail
