/*
 * Declares a boolean node whose state is derived from an integer at each read, so no separate
 * boolean is stored that could drift from its source.
 */
#pragma once

#include "platform/genapi/src/Node.h"

namespace GenApi_3_3_TAVIX::detail {

// Boolean node: true when its value source holds OnValue.
class BooleanNode final : public ValueNode<IBoolean> {
public:
    BooleanNode(NodeMap& map, std::string name, pugi::xml_node element);

    gcstring ToString(bool verify = false, bool ignoreCache = false) override;
    void FromString(const gcstring& valueStr, bool verify = true) override;
    void SetValue(bool value, bool verify = true) override;
    IBoolean& operator=(bool value) override;
    bool GetValue(bool verify = false, bool ignoreCache = false) override;
    bool operator()() override { return GetValue(); }

    int64_t GetIntRaw(bool ignoreCache) override;
    void SetIntRaw(int64_t value, bool verify) override;
    bool CacheValidRaw() override;
    void Finish(NodeMapBuilder& builder) override;

protected:
    bool ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag) override;
    EAccessMode BaseAccess() override;

private:
    ValueSource m_value;
    // Without an OnValue or OffValue element the node maps true to 1 and false to 0.
    int64_t m_onValue = 1;
    int64_t m_offValue = 0;
};

} // namespace GenApi_3_3_TAVIX::detail
