#pragma once

#include <cstdint>
#include <vector>

#include "platform/genapi/src/Node.h"

namespace GenApi_3_3_TAVIX::detail {

class PortNode;

// The register part of IntReg, MaskedIntReg, FloatReg, StringReg, Register and StructEntry
// nodes: where the register is (constant addresses, address nodes, selector-indexed
// offsets), how long it is, through which port it is reached and its cached bytes.
class RegisterBlock {
public:
    // Registers longer than this are refused: a description cannot make us allocate more.
    static constexpr int64_t kMaxLength = 1 << 20;

    explicit RegisterBlock(Node& owner) : m_owner(owner) {}

    // Returns true when the element belongs to the register part.
    bool ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag);
    // Checks what the description must give; marks the owner broken otherwise.
    void Finish();

    int64_t Address();
    int64_t Length();
    EEndianess Endianess() const { return m_endianess; }
    EAccessMode Access();
    // The register's bytes, from the cache when allowed and valid.
    const std::vector<uint8_t>& Read(bool ignoreCache);
    // Writes the bytes (exactly Length() of them) and reports the change.
    void Write(const uint8_t* data, int64_t length);
    // The bytes as an unsigned number in the register's byte order (1 to 8 bytes).
    uint64_t ReadUnsigned(bool ignoreCache);
    void WriteUnsigned(uint64_t value);
    void Invalidate() { m_cacheValid = false; }
    bool CacheValid() const { return m_cacheValid; }

private:
    struct AddressPart {
        int64_t constant = 0;
        Node* node = nullptr;
        Node* index = nullptr;
        int64_t offset = 0;
        Node* offsetNode = nullptr;
        bool offsetIsLength = false;
    };

    int64_t CheckedLength();

    Node& m_owner;
    std::vector<AddressPart> m_addressParts;
    int64_t m_length = 0;
    bool m_hasLength = false;
    Node* m_lengthNode = nullptr;
    PortNode* m_port = nullptr;
    EEndianess m_endianess = LittleEndian;
    EAccessMode m_access = RO;
    std::vector<uint8_t> m_cache;
    int64_t m_cachedAddress = 0;
    bool m_cacheValid = false;
};

} // namespace GenApi_3_3_TAVIX::detail
