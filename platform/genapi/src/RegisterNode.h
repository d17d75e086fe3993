/*
 * Declares the node type that exposes a register as plain bytes. It holds a RegisterBlock that
 * does the address, length, port and cache work, and the overrides here connect that block to the
 * node life cycle: configure, finish, access check and cache invalidation.
 */
#pragma once

#include "platform/genapi/src/Node.h"
#include "platform/genapi/src/RegisterBlock.h"

namespace GenApi_3_3_TAVIX::detail {

// Register node: a block of raw bytes.
class RegisterNode final : public ValueNode<IRegister> {
public:
    RegisterNode(NodeMap& map, std::string name, pugi::xml_node element);

    gcstring ToString(bool verify = false, bool ignoreCache = false) override;
    void FromString(const gcstring& valueStr, bool verify = true) override;
    void Set(const uint8_t* pBuffer, int64_t length, bool verify = true) override;
    void Get(uint8_t* pBuffer, int64_t length, bool verify = false, bool ignoreCache = false) override;
    int64_t GetLength() override;
    int64_t GetAddress() override;

    void InvalidateCache() override { m_register.Invalidate(); }
    // The mode is checked as well, so bytes cached earlier do not count once caching is off.
    bool CacheValidRaw() override { return m_register.CacheValid() && GetCachingMode() != NoCache; }
    void Finish(NodeMapBuilder& builder) override { (void)builder; m_register.Finish(); }

protected:
    bool ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag) override;
    EAccessMode BaseAccess() override { return m_register.Access(); }

private:
    RegisterBlock m_register;
};

} // namespace GenApi_3_3_TAVIX::detail
