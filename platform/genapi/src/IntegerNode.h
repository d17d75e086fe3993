#pragma once

#include <memory>
#include <optional>

#include "platform/genapi/src/FormulaSet.h"
#include "platform/genapi/src/Node.h"
#include "platform/genapi/src/RegisterBlock.h"

namespace GenApi_3_3_TAVIX::detail {

// Integer, IntReg, MaskedIntReg, StructEntry, IntSwissKnife and IntConverter nodes.
class IntegerNode final : public ValueNode<IInteger> {
public:
    enum class Kind { Integer, IntReg, MaskedIntReg, IntSwissKnife, IntConverter };

    IntegerNode(NodeMap& map, std::string name, pugi::xml_node element, Kind kind);

    // IValue
    gcstring ToString(bool verify = false, bool ignoreCache = false) override;
    void FromString(const gcstring& valueStr, bool verify = true) override;
    // IInteger
    void SetValue(int64_t value, bool verify = true) override;
    IInteger& operator=(int64_t value) override;
    int64_t GetValue(bool verify = false, bool ignoreCache = false) override;
    int64_t operator()() override { return GetValue(); }
    int64_t operator*() override { return GetValue(); }
    int64_t GetMin() override;
    int64_t GetMax() override;
    EIncMode GetIncMode() override;
    int64_t GetInc() override;
    int64_autovector_t GetListOfValidValues(bool bounded = true) override;
    ERepresentation GetRepresentation() override;
    gcstring GetUnit() override { return gcstring(std::string(m_unit)); }
    void ImposeMin(int64_t value) override;
    void ImposeMax(int64_t value) override;

    int64_t GetIntRaw(bool ignoreCache) override;
    void SetIntRaw(int64_t value, bool verify) override;
    int64_t IntMinRaw() override;
    int64_t IntMaxRaw() override;
    int64_t IntIncRaw() override;
    void InvalidateCache() override;
    bool CacheValidRaw() override;
    void Finish(NodeMapBuilder& builder) override;

protected:
    bool ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag) override;
    EAccessMode BaseAccess() override;

private:
    const ValueSource& Source();
    ValueSource& MutableSource();
    void Verify(int64_t value);
    std::pair<int64_t, int64_t> ConverterRange();
    void ComputeFieldBits();
    int64_t RegisterValue(bool ignoreCache);
    void WriteRegister(int64_t value);
    int64_t FieldBits() const { return m_highBit - m_lowBit + 1; }

    Kind m_kind;
    NumericSources m_sources;
    std::vector<Node*> m_valueCopies;
    std::optional<int64_t> m_imposedMin;
    std::optional<int64_t> m_imposedMax;
    std::vector<int64_t> m_validValues;
    ERepresentation m_representation = _UndefinedRepresentation;
    std::string_view m_unit;
    std::unique_ptr<RegisterBlock> m_register;
    ESign m_sign = Unsigned;
    int m_lowBit = 0;   // bit positions counted from the value's least significant bit
    int m_highBit = 63;
    int m_xmlLsb = -1;
    int m_xmlMsb = -1;
    int m_xmlBit = -1;
    std::unique_ptr<FormulaSet> m_formulas;
    size_t m_formulaSlot = 0;  // Formula, or FormulaFrom for converters
    size_t m_formulaToSlot = 0;
};

// Text forms of integers shared by the integer-like nodes.
std::string FormatInteger(int64_t value, ERepresentation representation);
std::optional<int64_t> ParseIntegerText(std::string_view text);

} // namespace GenApi_3_3_TAVIX::detail
