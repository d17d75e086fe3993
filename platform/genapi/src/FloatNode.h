#pragma once

#include <memory>
#include <optional>

#include "platform/genapi/src/FormulaSet.h"
#include "platform/genapi/src/Node.h"
#include "platform/genapi/src/RegisterBlock.h"

namespace GenApi_3_3_TAVIX::detail {

// Float, FloatReg, SwissKnife and Converter nodes.
class FloatNode final : public ValueNode<IFloat> {
public:
    enum class Kind { Float, FloatReg, SwissKnife, Converter };

    FloatNode(NodeMap& map, std::string name, pugi::xml_node element, Kind kind);

    // IValue
    gcstring ToString(bool verify = false, bool ignoreCache = false) override;
    void FromString(const gcstring& valueStr, bool verify = true) override;
    // IFloat
    void SetValue(double value, bool verify = true) override;
    IFloat& operator=(double value) override;
    double GetValue(bool verify = false, bool ignoreCache = false) override;
    double operator()() override { return GetValue(); }
    double operator*() override { return GetValue(); }
    double GetMin() override;
    double GetMax() override;
    bool HasInc() override;
    EIncMode GetIncMode() override;
    double GetInc() override;
    double_autovector_t GetListOfValidValues(bool bounded = true) override;
    ERepresentation GetRepresentation() override;
    gcstring GetUnit() const override { return gcstring(std::string(m_unit)); }
    EDisplayNotation GetDisplayNotation() const override { return m_notation; }
    int64_t GetDisplayPrecision() const override { return m_precision; }
    void ImposeMin(double value) override;
    void ImposeMax(double value) override;

    bool IsFloatValued() const override { return true; }
    double GetFloatRaw(bool ignoreCache) override;
    void SetFloatRaw(double value, bool verify) override;
    int64_t GetIntRaw(bool ignoreCache) override;
    void SetIntRaw(int64_t value, bool verify) override;
    double FloatMinRaw() override;
    double FloatMaxRaw() override;
    void InvalidateCache() override;
    bool CacheValidRaw() override;
    void Finish(NodeMapBuilder& builder) override;

protected:
    bool ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag) override;
    EAccessMode BaseAccess() override;

private:
    const ValueSource& Source();
    void Verify(double value);
    double ConvertFrom(genapi_formula::Number target);
    std::pair<double, double> ConverterRange();
    double TargetLimit(bool max);
    genapi_formula::Number TargetValue(bool ignoreCache);

    Kind m_kind;
    NumericSources m_sources;
    std::optional<double> m_imposedMin;
    std::optional<double> m_imposedMax;
    ERepresentation m_representation = _UndefinedRepresentation;
    std::string_view m_unit;
    EDisplayNotation m_notation = fnAutomatic;
    int64_t m_precision = 6;
    std::unique_ptr<RegisterBlock> m_register;
    std::unique_ptr<FormulaSet> m_formulas;
    size_t m_formulaSlot = 0;
    size_t m_formulaToSlot = 0;
};

// Automatic notation gives the shortest exact text; fixed and scientific use the precision.
std::string FormatFloat(double value, EDisplayNotation notation, int64_t precision);

} // namespace GenApi_3_3_TAVIX::detail
