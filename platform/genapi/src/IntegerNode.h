/*
 * Declares one node class for several integer-valued element types; the kind given at construction
 * tells them apart. Raw reads, writes and limits from other nodes go to the shared paths of the
 * numeric base, and the protected overrides supply the integer-specific parts those paths need,
 * such as register transfer, checking and text conversion. Bit-field limits are kept as positions
 * within the 64-bit value.
 */
#pragma once

#include <optional>
#include <vector>

#include "platform/genapi/src/NumericNode.h"

namespace GenApi_3_3_TAVIX::detail {

// Integer, IntReg, MaskedIntReg, StructEntry, IntSwissKnife and IntConverter nodes.
class IntegerNode final : public NumericNode<IInteger, int64_t> {
public:
    enum class Kind { Integer, IntReg, MaskedIntReg, IntSwissKnife, IntConverter };

    IntegerNode(NodeMap& map, std::string name, pugi::xml_node element, Kind kind);

    using NumericNode::operator=;

    // IInteger
    EIncMode GetIncMode() override;
    int64_t GetInc() override;
    int64_autovector_t GetListOfValidValues(bool bounded = true) override;
    gcstring GetUnit() override { return gcstring(std::string(m_unit)); }

    int64_t GetIntRaw(bool ignoreCache) override { return ValueRaw(ignoreCache); }
    void SetIntRaw(int64_t value, bool verify) override { WriteRaw(value, verify); }
    // The flag picks the side: false asks the shared limit code for the minimum, true for the
    // maximum.
    int64_t IntMinRaw() override { return LimitRaw(false); }
    int64_t IntMaxRaw() override { return LimitRaw(true); }
    int64_t IntIncRaw() override;
    void Finish(NodeMapBuilder& builder) override;

protected:
    bool ConfigureOwnElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag) override;
    int64_t ReadRegister(bool ignoreCache) override;
    void WriteRegister(int64_t value) override;
    void Verify(int64_t value) override;
    std::string FormatValue(int64_t value) override;
    std::optional<int64_t> ParseValue(std::string_view text) override;
    std::optional<int64_t> RegisterLimit(bool max) override;
    void WriteValue(int64_t value, bool verify) override;

private:
    void ComputeFieldBits();
    // Both ends are inclusive, hence the + 1: the defaults 0 and 63 give 64 bits, and 4 to 7 gives
    // 4.
    int64_t FieldBits() const { return m_highBit - m_lowBit + 1; }

    Kind m_kind;
    std::vector<Node*> m_valueCopies;
    std::vector<int64_t> m_validValues;
    ESign m_sign = Unsigned;
    int m_lowBit = 0;   // bit positions counted from the value's least significant bit
    int m_highBit = 63;
    // Zero is a valid bit position, so the three XML positions start at -1 instead.
    int m_xmlLsb = -1;
    int m_xmlMsb = -1;
    int m_xmlBit = -1;
};

// Text forms of integers shared by the integer-like nodes.
std::string FormatInteger(int64_t value, ERepresentation representation);
std::optional<int64_t> ParseIntegerText(std::string_view text);

} // namespace GenApi_3_3_TAVIX::detail
