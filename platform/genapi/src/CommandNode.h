/*
 * Declares the command node, which keeps apart where to write and what to write.
 */
#pragma once

#include "platform/genapi/src/Node.h"

namespace GenApi_3_3_TAVIX::detail {

// Command node: executing writes the command value to its value source.
class CommandNode final : public ValueNode<ICommand> {
public:
    CommandNode(NodeMap& map, std::string name, pugi::xml_node element);

    gcstring ToString(bool verify = false, bool ignoreCache = false) override;
    void FromString(const gcstring& valueStr, bool verify = true) override;
    void Execute(bool verify = true) override;
    void operator()() override { Execute(); }
    bool IsDone(bool verify = true) override;

    // A cached value could hide that a command has completed, so this node never reports its cache
    // as valid.
    bool CacheValidRaw() override { return false; }
    void Finish(NodeMapBuilder& builder) override;

protected:
    bool ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag) override;
    EAccessMode BaseAccess() override;

private:
    // Target of the write; Finish marks the node broken if it was not given.
    ValueSource m_value;
    ValueSource m_commandValue;
};

} // namespace GenApi_3_3_TAVIX::detail
