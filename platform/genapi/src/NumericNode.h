#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/genapi/src/FormulaSet.h"
#include "platform/genapi/src/Node.h"
#include "platform/genapi/src/RegisterBlock.h"

namespace GenApi_3_3_TAVIX::detail {

// What integer and float nodes have in common: the value comes from the description (a
// constant or another node), a register, a formula or the conversion of another node; Min,
// Max and imposed limits bound it; the public value interface locks, checks and verifies.
// T is the value type: int64_t for IInteger, double for IFloat. The two kinds supply what
// differs (registers, verification, text forms) through the hooks below.
template <class Interface, class T>
class NumericNode : public ValueNode<Interface> {
public:
    // Where the value comes from.
    enum class Role { Value, Register, Formula, Converter };

    // IValue
    gcstring ToString(bool verify = false, bool ignoreCache = false) override;
    void FromString(const gcstring& valueStr, bool verify = true) override;
    // IInteger or IFloat
    void SetValue(T value, bool verify = true) override;
    Interface& operator=(T value) override;
    T GetValue(bool verify = false, bool ignoreCache = false) override;
    T operator()() override { return GetValue(); }
    T operator*() override { return GetValue(); }
    T GetMin() override;
    T GetMax() override;
    ERepresentation GetRepresentation() override;
    void ImposeMin(T value) override;
    void ImposeMax(T value) override;

    void InvalidateCache() override;
    bool CacheValidRaw() override;
    void Finish(NodeMapBuilder& builder) override;

protected:
    NumericNode(NodeMap& map, std::string name, pugi::xml_node element, _EInterfaceType type, Role role);

    bool ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag) override;
    EAccessMode BaseAccess() override;

    // Elements that only one of the two kinds knows; true when the element was one.
    virtual bool ConfigureOwnElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag) = 0;
    virtual T ReadRegister(bool ignoreCache) = 0;
    virtual void WriteRegister(T value) = 0;
    // Throws when the value lies outside what the node accepts.
    virtual void Verify(T value) = 0;
    virtual std::string FormatValue(T value) = 0;
    virtual std::optional<T> ParseValue(std::string_view text) = 0;
    // The limit that the register's own width sets, where it sets one.
    virtual std::optional<T> RegisterLimit(bool) { return std::nullopt; }
    // Stores a written value in the constant or the node that holds it.
    virtual void WriteValue(T value, bool verify);

    // The value, a write and the limits, with the map's lock held and without access checks.
    T ValueRaw(bool ignoreCache);
    void WriteRaw(T value, bool verify);
    T LimitRaw(bool max);

    const ValueSource& Source();

    Role m_role;
    NumericSources m_sources;
    std::optional<T> m_imposedMin;
    std::optional<T> m_imposedMax;
    ERepresentation m_representation = _UndefinedRepresentation;
    std::string_view m_unit;
    std::unique_ptr<RegisterBlock> m_register;
    std::unique_ptr<FormulaSet> m_formulas;
    size_t m_formulaSlot = 0;  // Formula, or FormulaFrom for converters
    size_t m_formulaToSlot = 0;

private:
    T Convert(genapi_formula::Number target);
    std::pair<T, T> ConverterRange();
    genapi_formula::Number TargetValue(bool ignoreCache);
};

extern template class NumericNode<IInteger, int64_t>;
extern template class NumericNode<IFloat, double>;

// A float rounded to the nearest integer, saturated at the int64 limits (NaN gives 0).
int64_t RoundToInt64(double value);

} // namespace GenApi_3_3_TAVIX::detail
