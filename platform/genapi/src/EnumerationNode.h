/*
 * Declares an enumeration node and its entry nodes. Each entry pairs an integer with a symbolic
 * name, and the enumeration holds pointers to its entries plus the source of its current integer.
 * Public calls work in text or integers, while the Raw overrides skip the access check and the map
 * lock. Configuration has to be complete before lookups give full results.
 */
#pragma once

#include <vector>

#include "platform/genapi/src/Node.h"

namespace GenApi_3_3_TAVIX::detail {

// One entry of an enumeration. Its node name is "EnumEntry_<enumeration>_<entry>".
class EnumEntryNode final : public ValueNode<IEnumEntry> {
public:
    EnumEntryNode(NodeMap& map, std::string name, pugi::xml_node element);

    gcstring ToString(bool verify = false, bool ignoreCache = false) override;
    void FromString(const gcstring& valueStr, bool verify = true) override;
    int64_t GetValue() override { return m_value; }
    gcstring GetSymbolic() const override { return gcstring(m_symbolic); }
    // An entry with value 3 and no numeric value reports 3.0.
    double GetNumericValue() override { return m_hasNumericValue ? m_numericValue : static_cast<double>(m_value); }
    bool IsSelfClearing() override { return m_selfClearing; }

    int64_t IntValue() const { return m_value; }
    const std::string& Symbolic() const { return m_symbolic; }
    int64_t GetIntRaw(bool ignoreCache) override;

protected:
    bool ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag) override;

private:
    // The Name attribute, unless a Symbolic element overrides it.
    std::string m_symbolic;
    int64_t m_value = 0;
    double m_numericValue = 0.0;
    // Separates a numeric value of 0.0 from none at all.
    bool m_hasNumericValue = false;
    bool m_selfClearing = false;
};

// Enumeration node: an integer value named by its entries.
class EnumerationNode final : public ValueNode<IEnumeration> {
public:
    EnumerationNode(NodeMap& map, std::string name, pugi::xml_node element);

    gcstring ToString(bool verify = false, bool ignoreCache = false) override;
    void FromString(const gcstring& valueStr, bool verify = true) override;
    void GetSymbolics(StringList_t& symbolics) override;
    void GetEntries(NodeList_t& entries) override;
    IEnumeration& operator=(const gcstring& valueStr) override;
    void SetIntValue(int64_t value, bool verify = true) override;
    gcstring operator*() override { return ToString(); }
    int64_t GetIntValue(bool verify = false, bool ignoreCache = false) override;
    IEnumEntry* GetEntryByName(const gcstring& symbolic) override;
    IEnumEntry* GetEntry(int64_t intValue) override;
    IEnumEntry* GetCurrentEntry(bool verify = false, bool ignoreCache = false) override;

    // Both overloads return null when nothing matches, and neither considers whether the entry is
    // available.
    EnumEntryNode* FindEntry(std::string_view symbolic) const;
    EnumEntryNode* FindEntry(int64_t value) const;
    int64_t GetIntRaw(bool ignoreCache) override;
    // With verify, throws OutOfRangeException unless some entry has the value.
    void SetIntRaw(int64_t value, bool verify) override;
    bool CacheValidRaw() override;
    // Marks the node broken when configuration found no value for it.
    void Finish(NodeMapBuilder& builder) override;

protected:
    bool ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag) override;
    EAccessMode BaseAccess() override;

private:
    // Either a literal kept here or a referenced node; when the node is set, reads, writes and
    // access go to it.
    ValueSource m_value;
    // Nodes looked up in the map, not owned here, without duplicates and in the order they were
    // linked.
    std::vector<EnumEntryNode*> m_entries;
};

std::string EnumEntryNodeName(std::string_view enumeration, std::string_view entry);

} // namespace GenApi_3_3_TAVIX::detail
