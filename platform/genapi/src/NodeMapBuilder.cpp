/*
 * Turns a parsed description into nodes held by a node map, and parses the text of its elements on
 * the way. Build works in three passes: it creates nodes, has them read their own elements, and
 * then finishes them. Since the top-level nodes exist before the first one is configured, a
 * reference may point forwards or backwards in the description. The map owns the nodes, while
 * m_created keeps bare pointers in creation order for the two later passes. Unreadable numbers and
 * unknown references do not stop the build; they mark the node that holds them as broken.
 */
#include "platform/genapi/src/NodeMapBuilder.h"

#include <cctype>
#include <charconv>

#include "platform/genapi/src/BooleanNode.h"
#include "platform/genapi/src/CategoryNode.h"
#include "platform/genapi/src/CommandNode.h"
#include "platform/genapi/src/EnumerationNode.h"
#include "platform/genapi/src/FloatNode.h"
#include "platform/genapi/src/IntegerNode.h"
#include "platform/genapi/src/NodeMap.h"
#include "platform/genapi/src/PortNode.h"
#include "platform/genapi/src/RegisterNode.h"
#include "platform/genapi/src/StringNode.h"

namespace GenApi_3_3_TAVIX::detail {

// Returns a view into the caller's characters, so the result must not outlive the buffer behind
// `text`. Text that is all whitespace gives an empty view.
std::string_view Trimmed(std::string_view text)
{
    // The cast matters for bytes above 0x7F: isspace is undefined for negative values other than
    // EOF, and plain char may be signed.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// The view points into the pugixml document and is valid only while that document lives. An
// element without text gives an empty view, since pugixml returns an empty string there rather
// than null.
std::string_view TextOf(pugi::xml_node element)
{
    return Trimmed(element.text().get());
}

// Accepts an optional sign, then decimal or 0x digits, and nothing after them. For example "-0x10"
// sets negative, switches to base 16, reads "10" as 16 and returns -16.
std::optional<int64_t> ParseInt64(std::string_view text)
{
    text = Trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // from_chars does not skip a 0x prefix, so it is removed here. A bare "0x" is too short to
    // match, stays decimal and fails below, because parsing stops at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    // Parsing unsigned lets 0xFFFFFFFFFFFFFFFF through, which becomes -1. Negating in unsigned
    // arithmetic also avoids signed overflow for -9223372036854775808.
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // The end check rejects trailing characters, as in "12abc"; the error check catches text
    // without digits and magnitudes above 2^64-1.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    // Values up to 2^64-1 are taken as their two's complement bit pattern.
    return static_cast<int64_t>(negative ? uint64_t{0} - magnitude : magnitude);
}

std::optional<double> ParseDouble(std::string_view text)
{
    text = Trimmed(text);
    if (auto integer = ParseInt64(text); integer && text.find_first_of(".eE") == std::string_view::npos)
        return static_cast<double>(*integer);
    // from_chars does not accept a leading plus sign, so it is dropped first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Matches exactly and does not trim, so "yes" or " Yes" gives nullopt. The empty result lets a
// caller tell unusable text from a real No.
std::optional<bool> ParseYesNo(std::string_view text)
{
    if (text == "Yes")
        return true;
    if (text == "No")
        return false;
    return std::nullopt;
}

// Exact, case-sensitive match against the five mode names; other text gives nullopt instead of a
// default mode.
std::optional<EAccessMode> ParseAccessMode(std::string_view text)
{
    static constexpr std::pair<std::string_view, EAccessMode> kModes[] = {
        {"RO", RO}, {"RW", RW}, {"WO", WO}, {"NA", NA}, {"NI", NI}};
    for (const auto& [name, mode] : kModes)
        if (name == text)
            return mode;
    return std::nullopt;
}

// Returns true when the tag was one of these sources, even if its content was bad, because the
// owner is then marked broken. False tells the caller to offer the element to its other handlers.
bool NumericSources::Configure(NodeMapBuilder& builder, Node& owner, pugi::xml_node child, std::string_view tag,
                               bool asFloat)
{
    if (tag == "Value" || tag == "pValue") {
        builder.ReadValue(&owner, child, value, asFloat);
    } else if (tag == "pIndex") {
        indexed.index = builder.Reference(&owner, child);
    } else if (tag == "ValueIndexed" || tag == "pValueIndexed") {
        // A missing attribute reads as empty text in pugixml, so it fails to parse just like a
        // malformed one. The entry is still added under index 0, but the owner is already broken
        // by then.
        const auto index = ParseInt64(child.attribute("Index").value());
        if (!index)
            owner.MarkBroken("bad Index attribute");
        ValueSource entry;
        builder.ReadValue(&owner, child, entry, asFloat);
        indexed.entries.emplace_back(index.value_or(0), entry);
    } else if (tag == "ValueDefault" || tag == "pValueDefault") {
        builder.ReadValue(&owner, child, indexed.defaultValue, asFloat);
    } else if (tag == "Min" || tag == "pMin") {
        builder.ReadValue(&owner, child, min, asFloat);
    } else if (tag == "Max" || tag == "pMax") {
        builder.ReadValue(&owner, child, max, asFloat);
    } else if (tag == "Inc" || tag == "pInc") {
        builder.ReadValue(&owner, child, inc, asFloat);
    } else {
        return false;
    }
    return true;
}

NodeMapBuilder::NodeMapBuilder(NodeMap& map, const Description& description)
    : m_map(map), m_description(description)
{
}

// Picks the node class from the tag; several tags share a class and differ by kind. Returns null
// both for an unknown tag and for a name already in the map, so callers must check.
Node* NodeMapBuilder::Create(pugi::xml_node element, std::string name)
{
    using IntKind = IntegerNode::Kind;
    using FloatKind = FloatNode::Kind;
    const std::string_view tag = element.name();
    std::unique_ptr<Node> node;
    if (tag == "Integer")
        node = std::make_unique<IntegerNode>(m_map, std::move(name), element, IntKind::Integer);
    else if (tag == "IntReg" || tag == "IntKey" || tag == "AdvFeatureLock" || tag == "SmartFeature")
        node = std::make_unique<IntegerNode>(m_map, std::move(name), element, IntKind::IntReg);
    else if (tag == "MaskedIntReg")
        node = std::make_unique<IntegerNode>(m_map, std::move(name), element, IntKind::MaskedIntReg);
    else if (tag == "IntSwissKnife")
        node = std::make_unique<IntegerNode>(m_map, std::move(name), element, IntKind::IntSwissKnife);
    else if (tag == "IntConverter")
        node = std::make_unique<IntegerNode>(m_map, std::move(name), element, IntKind::IntConverter);
    else if (tag == "Float")
        node = std::make_unique<FloatNode>(m_map, std::move(name), element, FloatKind::Float);
    else if (tag == "FloatReg")
        node = std::make_unique<FloatNode>(m_map, std::move(name), element, FloatKind::FloatReg);
    else if (tag == "SwissKnife")
        node = std::make_unique<FloatNode>(m_map, std::move(name), element, FloatKind::SwissKnife);
    else if (tag == "Converter")
        node = std::make_unique<FloatNode>(m_map, std::move(name), element, FloatKind::Converter);
    else if (tag == "Boolean")
        node = std::make_unique<BooleanNode>(m_map, std::move(name), element);
    else if (tag == "Command")
        node = std::make_unique<CommandNode>(m_map, std::move(name), element);
    else if (tag == "Enumeration")
        node = std::make_unique<EnumerationNode>(m_map, std::move(name), element);
    else if (tag == "String")
        node = std::make_unique<StringNode>(m_map, std::move(name), element, false);
    else if (tag == "StringReg" || tag == "TextDesc")
        node = std::make_unique<StringNode>(m_map, std::move(name), element, true);
    else if (tag == "Register")
        node = std::make_unique<RegisterNode>(m_map, std::move(name), element);
    else if (tag == "Category" || tag == "ConfRom")
        node = std::make_unique<CategoryNode>(m_map, std::move(name), element);
    else if (tag == "Port")
        node = std::make_unique<PortNode>(m_map, std::move(name), element);
    else if (tag == "EnumEntry")
        node = std::make_unique<EnumEntryNode>(m_map, std::move(name), element);
    if (!node)
        return nullptr;
    // Ownership moves to the map in the next step, so the bare pointer has to be taken first.
    Node* created = node.get();
    if (!m_map.Add(std::move(node)))
        return nullptr; // the first node of a name wins
    // Entry in this list is what gets the node configured and finished later; a rejected duplicate
    // never reaches it.
    m_created.push_back(created);
    return created;
}

// The entries' map names are built from the enumeration's name together with the entry's own. Runs
// only for an enumeration that was really added, so a duplicate enumeration contributes no
// entries.
void NodeMapBuilder::CreateChildrenOf(Node* node, pugi::xml_node element)
{
    for (pugi::xml_node entry = element.child("EnumEntry"); entry; entry = entry.next_sibling("EnumEntry"))
        Create(entry, EnumEntryNodeName(node->Name(), Trimmed(entry.attribute("Name").value())));
}

// Uses the element's own name when it has one that is still free, otherwise the fallback. The
// result is null if the fallback is taken too or the tag is unknown. Called while nodes are being
// configured, it appends to m_created, and Build's index loop then reaches the new node.
Node* NodeMapBuilder::CreateNested(pugi::xml_node element, const std::string& fallbackName)
{
    std::string name(Trimmed(element.attribute("Name").value()));
    if (name.empty() || m_map.Find(name))
        name = fallbackName;
    return Create(element, name);
}

void NodeMapBuilder::Build()
{
    Description::ForEachNodeElement(m_description.Root(), [this](pugi::xml_node element) {
        const std::string_view tag = element.name();
        // A StructReg gets no node of its own; its named entries become separate nodes instead.
        if (tag == "StructReg") {
            for (pugi::xml_node entry = element.child("StructEntry"); entry; entry = entry.next_sibling("StructEntry")) {
                std::string name(Trimmed(entry.attribute("Name").value()));
                if (name.empty())
                    continue;
                // A StructEntry is a masked register that takes the StructReg's elements first.
                auto node = std::make_unique<IntegerNode>(m_map, std::move(name), entry, IntegerNode::Kind::MaskedIntReg);
                node->InheritFrom(element);
                Node* created = node.get();
                if (m_map.Add(std::move(node)))
                    m_created.push_back(created);
            }
            return;
        }
        std::string name(Trimmed(element.attribute("Name").value()));
        if (name.empty())
            return;
        if (Node* node = Create(element, std::move(name)); node && tag == "Enumeration")
            CreateChildrenOf(node, element);
    });
    // Configuring may create nested nodes, which are appended and configured in turn.
    for (size_t i = 0; i < m_created.size(); ++i)
        m_created[i]->Configure(*this);
    // Finishing waits until configuration is complete, so a node can rely on the references of
    // others being resolved. Finish must not create nodes: growing m_created would invalidate this
    // loop's iterators, and the new node would miss its configure pass.
    for (Node* node : m_created)
        node->Finish(*this);
}

Node* NodeMapBuilder::ReferenceByName(Node* from, std::string_view name)
{
    Node* target = m_map.Find(name);
    if (!target) {
        from->MarkBroken("refers to the unknown node '" + std::string(name) + "'");
        return nullptr;
    }
    // The edge is stored on the target and points back at the node that uses it.
    target->AddDependent(from);
    return target;
}

Node* NodeMapBuilder::Reference(Node* from, pugi::xml_node element)
{
    return ReferenceByName(from, TextOf(element));
}

// An unknown name gives null without marking anything broken, so the caller decides what a missing
// link means.
Node* NodeMapBuilder::Link(pugi::xml_node element)
{
    return m_map.Find(TextOf(element));
}

void NodeMapBuilder::ReadValue(Node* from, pugi::xml_node element, ValueSource& out, bool asFloat)
{
    // Tags of constants start with a capital, as in Value or Min, so the first letter is enough to
    // tell them from references. An unknown name stores a null node and leaves `from` broken.
    if (element.name()[0] == 'p') {
        out.SetNode(Reference(from, element));
        return;
    }
    const std::string_view text = TextOf(element);
    // Integer owners try the integer form first, which keeps large values exact; text such as
    // "1.5" falls through and is stored as a float. Float owners go straight to the float form, so
    // "10" becomes 10.0.
    if (!asFloat) {
        if (auto value = ParseInt64(text)) {
            out.SetInt(*value);
            return;
        }
    }
    if (auto value = ParseDouble(text)) {
        out.SetFloat(*value);
        return;
    }
    from->MarkBroken("bad number '" + std::string(text) + "' in " + element.name());
}

} // namespace GenApi_3_3_TAVIX::detail
