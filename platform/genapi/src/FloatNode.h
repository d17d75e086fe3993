/*
 * Adapts the shared numeric node to doubles, so that one class serves plain values, registers,
 * formulas and converters. Public raw accessors forward to the base class's value and limit
 * functions, while the protected overrides supply the float-specific steps: register conversion,
 * verification and text. The display settings affect formatting, not the stored value.
 */
#pragma once

#include <optional>

#include "platform/genapi/src/NumericNode.h"

namespace GenApi_3_3_TAVIX::detail {

// Float, FloatReg, SwissKnife and Converter nodes.
class FloatNode final : public NumericNode<IFloat, double> {
public:
    // The order matters: the source file uses these values as indices into its role table.
    enum class Kind { Float, FloatReg, SwissKnife, Converter };

    FloatNode(NodeMap& map, std::string name, pugi::xml_node element, Kind kind);

    using NumericNode::operator=;

    // IFloat
    bool HasInc() override;
    EIncMode GetIncMode() override;
    double GetInc() override;
    double_autovector_t GetListOfValidValues(bool bounded = true) override;
    gcstring GetUnit() const override { return gcstring(std::string(m_unit)); }
    EDisplayNotation GetDisplayNotation() const override { return m_notation; }
    int64_t GetDisplayPrecision() const override { return m_precision; }

    // Formula evaluation asks this to choose between the float and integer accessors; false would
    // make variables lose their fraction.
    bool IsFloatValued() const override { return true; }
    double GetFloatRaw(bool ignoreCache) override { return ValueRaw(ignoreCache); }
    // With verify false the range check may be skipped, yet WriteRegister still refuses finite
    // values too large for a 4-byte register.
    void SetFloatRaw(double value, bool verify) override { WriteRaw(value, verify); }
    int64_t GetIntRaw(bool ignoreCache) override;
    void SetIntRaw(int64_t value, bool verify) override;
    double FloatMinRaw() override { return LimitRaw(false); }
    double FloatMaxRaw() override { return LimitRaw(true); }

protected:
    bool ConfigureOwnElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag) override;
    double ReadRegister(bool ignoreCache) override;
    void WriteRegister(double value) override;
    void Verify(double value) override;
    std::string FormatValue(double value) override;
    std::optional<double> ParseValue(std::string_view text) override;
    // A 4-byte register holds an IEEE-754 single: its range is that of float.
    std::optional<double> RegisterLimit(bool max) override;

private:
    // These defaults hold when the description gives no display elements; the precision of 6 then
    // goes unused, because automatic notation ignores it.
    EDisplayNotation m_notation = fnAutomatic;
    int64_t m_precision = 6;
};

// Automatic notation gives the shortest exact text; fixed and scientific use the precision.
std::string FormatFloat(double value, EDisplayNotation notation, int64_t precision);

} // namespace GenApi_3_3_TAVIX::detail
