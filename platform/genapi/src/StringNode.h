/*
 * Declares the string node, with one class for both plain strings and string registers. The
 * constructor flag decides whether a RegisterBlock is created, and the implementation branches on
 * that pointer and then on m_source.
 */
#pragma once

#include <memory>

#include "platform/genapi/src/Node.h"
#include "platform/genapi/src/RegisterBlock.h"

namespace GenApi_3_3_TAVIX::detail {

// String (a text held in the node map or taken from another string node) and StringReg.
class StringNode final : public ValueNode<IString> {
public:
    StringNode(NodeMap& map, std::string name, pugi::xml_node element, bool isRegister);

    gcstring ToString(bool verify = false, bool ignoreCache = false) override;
    void FromString(const gcstring& valueStr, bool verify = true) override;
    void SetValue(const gcstring& value, bool verify = true) override;
    IString& operator=(const gcstring& value) override;
    gcstring GetValue(bool verify = false, bool ignoreCache = false) override;
    gcstring operator()() override { return GetValue(); }
    gcstring operator*() override { return GetValue(); }
    int64_t GetMaxLength() override;

    // The raw pair neither takes the map lock nor checks access; callers such as GetValue and
    // SetValue do both first.
    std::string GetTextRaw(bool ignoreCache);
    void SetTextRaw(const std::string& text);
    void InvalidateCache() override;
    bool CacheValidRaw() override;
    void Finish(NodeMapBuilder& builder) override;

protected:
    bool ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag) override;
    EAccessMode BaseAccess() override;

private:
    std::unique_ptr<RegisterBlock> m_register;
    std::string m_text;
    // Not owned; when set and there is no register, reads and writes go to this node instead of
    // m_text.
    StringNode* m_source = nullptr;
    bool m_hasValue = false;
};

} // namespace GenApi_3_3_TAVIX::detail
