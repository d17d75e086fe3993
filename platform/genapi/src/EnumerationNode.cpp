/*
 * Translates between an enumeration's integer value and the symbolic names of its entries. During
 * configuration an enumeration takes its value from a literal or a referenced node, and links
 * entry nodes that the map can already find by name. Writing text looks up the entry and passes
 * its integer to SetIntRaw; reading text goes the other way, through GetIntRaw. The accessors that
 * touch the current value take the map lock, an evaluation guard and an access check before they
 * call the Raw methods.
 */
#include "platform/genapi/src/EnumerationNode.h"

#include <algorithm>

#include "platform/genapi/src/NodeMap.h"
#include "platform/genapi/src/NodeMapBuilder.h"

namespace GenApi_3_3_TAVIX::detail {

// Enumeration "Gain" with entry "Low" gives "EnumEntry_Gain_Low". An entry node registered under
// any other name is not found by EnumerationNode::ConfigureElement.
std::string EnumEntryNodeName(std::string_view enumeration, std::string_view entry)
{
    std::string name = "EnumEntry_";
    name.append(enumeration).append("_").append(entry);
    return name;
}

EnumEntryNode::EnumEntryNode(NodeMap& map, std::string name, pugi::xml_node element)
    : ValueNode<IEnumEntry>(map, std::move(name), element, intfIEnumEntry),
      m_symbolic(Trimmed(element.attribute("Name").value()))
{
}

bool EnumEntryNode::ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag)
{
    if (tag == "Value") {
        const auto value = ParseInt64(TextOf(child));
        if (!value)
            MarkBroken("bad entry value");
        // A value that does not parse leaves 0 here, but the node is already marked broken.
        m_value = value.value_or(0);
    } else if (tag == "NumericValue") {
        const auto value = ParseDouble(TextOf(child));
        // Text that does not parse counts as absent, so GetNumericValue falls back to the integer
        // value.
        m_hasNumericValue = value.has_value();
        m_numericValue = value.value_or(0.0);
    } else if (tag == "Symbolic") {
        // Replaces the label taken from the Name attribute. The node's own name stays as it was.
        m_symbolic = std::string(TextOf(child));
    } else if (tag == "IsSelfClearing") {
        m_selfClearing = ParseYesNo(TextOf(child)).value_or(false);
    } else {
        return Node::ConfigureElement(builder, child, tag);
    }
    return true;
}

int64_t EnumEntryNode::GetIntRaw(bool)
{
    return m_value;
}

gcstring EnumEntryNode::ToString(bool, bool)
{
    return gcstring(m_symbolic);
}

void EnumEntryNode::FromString(const gcstring&, bool)
{
    GENAPI_THROW(AccessException, "Node '" + m_name + "' is an enumeration entry and cannot be written");
}

EnumerationNode::EnumerationNode(NodeMap& map, std::string name, pugi::xml_node element)
    : ValueNode<IEnumeration>(map, std::move(name), element, intfIEnumeration)
{
}

bool EnumerationNode::ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag)
{
    if (tag == "Value" || tag == "pValue") {
        builder.ReadValue(this, child, m_value, false);
        // Only a referenced node adds a dependency; a literal has no other node to follow.
        if (m_value.node) {
            m_readingChildren.push_back(m_value.node);
            m_writingChildren.push_back(m_value.node);
        }
    } else if (tag == "EnumEntry") {
        const std::string name = EnumEntryNodeName(m_name, Trimmed(child.attribute("Name").value()));
        // The entry node must be in the map by now. A missing node, or one of another type, gives
        // null and is skipped without marking this node broken.
        auto* entry = dynamic_cast<EnumEntryNode*>(builder.Map().Find(name));
        // A repeated EnumEntry element must not list the same node twice.
        if (entry && std::find(m_entries.begin(), m_entries.end(), entry) == m_entries.end()) {
            m_entries.push_back(entry);
            // Reading only: a write of the enumeration never goes through its entries.
            m_readingChildren.push_back(entry);
        }
    } else {
        return Node::ConfigureElement(builder, child, tag);
    }
    return true;
}

void EnumerationNode::Finish(NodeMapBuilder&)
{
    if (!m_value.present)
        MarkBroken("no value");
}

EAccessMode EnumerationNode::BaseAccess()
{
    // A literal value has no node to restrict it, so it starts out readable and writable.
    return m_value.node ? m_value.node->AccessRaw() : RW;
}

EnumEntryNode* EnumerationNode::FindEntry(std::string_view symbolic) const
{
    for (EnumEntryNode* entry : m_entries)
        if (entry->Symbolic() == symbolic)
            return entry;
    return nullptr;
}

EnumEntryNode* EnumerationNode::FindEntry(int64_t value) const
{
    // When entries share a value, the one linked first wins, so reading back text can give a
    // different name than was written.
    for (EnumEntryNode* entry : m_entries)
        if (entry->IntValue() == value)
            return entry;
    return nullptr;
}

int64_t EnumerationNode::GetIntRaw(bool ignoreCache)
{
    EvaluationGuard guard(*this);
    ThrowIfBroken("read");
    return m_value.node ? m_value.node->GetIntRaw(ignoreCache) : m_value.Int();
}

void EnumerationNode::SetIntRaw(int64_t value, bool verify)
{
    EvaluationGuard guard(*this);
    ThrowIfBroken("written");
    // Checked before anything is written, so a refused value leaves the current one unchanged.
    if (verify && !FindEntry(value))
        GENAPI_THROW(OutOfRangeException,
                     "Node '" + m_name + "': " + std::to_string(value) + " is the value of none of its entries");
    if (m_value.node) {
        m_value.node->SetIntRaw(value, verify);
    } else {
        m_value.SetInt(value);
        // Called only for a value held in this node; with a referenced node the whole write is
        // delegated to it.
        Changed();
    }
}

bool EnumerationNode::CacheValidRaw()
{
    // A literal has no source that could make it stale.
    return m_value.node ? m_value.node->CacheValidRaw() : true;
}

gcstring EnumerationNode::ToString(bool, bool ignoreCache)
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    CheckReadable();
    const int64_t value = GetIntRaw(ignoreCache);
    if (EnumEntryNode* entry = FindEntry(value))
        return gcstring(entry->Symbolic());
    // GetIntValue still returns such a value, and GetCurrentEntry answers null for it instead of
    // throwing.
    GENAPI_THROW(RuntimeException,
                 "Node '" + m_name + "': the current value " + std::to_string(value) + " matches none of its entries");
}

void EnumerationNode::FromString(const gcstring& valueStr, bool verify)
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    CheckWritable();
    EnumEntryNode* entry = FindEntry(std::string_view(valueStr.str()));
    if (!entry)
        GENAPI_THROW(InvalidArgumentException, "Node '" + m_name + "': '" + valueStr.str() + "' is not one of its entries");
    // Without verify, an entry that is currently unavailable can still be written.
    if (verify && !IsReadable(entry->AccessRaw()))
        GENAPI_THROW(AccessException, "Node '" + m_name + "': entry '" + valueStr.str() + "' is not available");
    // The value comes from a linked entry, so SetIntRaw need not look it up again. A referenced
    // node receives the same false.
    SetIntRaw(entry->IntValue(), false);
}

void EnumerationNode::GetSymbolics(StringList_t& symbolics)
{
    MapLock lock(m_map);
    symbolics.clear();
    for (EnumEntryNode* entry : m_entries) {
        bool available = false;
        try {
            // Working out the access can throw. Such an entry is left out, and the remaining ones
            // are still listed.
            available = IsReadable(entry->AccessRaw());
        } catch (const GenICam_3_3_TAVIX::GenericException&) {
        }
        if (available)
            symbolics.push_back(gcstring(entry->Symbolic()));
    }
}

void EnumerationNode::GetEntries(NodeList_t& entries)
{
    MapLock lock(m_map);
    // Unlike GetSymbolics, this includes entries that are not available now.
    entries.assign(m_entries.begin(), m_entries.end());
}

IEnumeration& EnumerationNode::operator=(const gcstring& valueStr)
{
    FromString(valueStr);
    return *this;
}

void EnumerationNode::SetIntValue(int64_t value, bool verify)
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    CheckWritable();
    SetIntRaw(value, verify);
}

int64_t EnumerationNode::GetIntValue(bool, bool ignoreCache)
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    CheckReadable();
    return GetIntRaw(ignoreCache);
}

IEnumEntry* EnumerationNode::GetEntryByName(const gcstring& symbolic)
{
    // Searches the linked entries without reading the current value, so it works on an unreadable
    // node too; null when the name is unknown.
    return FindEntry(std::string_view(symbolic.str()));
}

IEnumEntry* EnumerationNode::GetEntry(int64_t intValue)
{
    return FindEntry(intValue);
}

IEnumEntry* EnumerationNode::GetCurrentEntry(bool, bool ignoreCache)
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    CheckReadable();
    return FindEntry(GetIntRaw(ignoreCache));
}

} // namespace GenApi_3_3_TAVIX::detail
