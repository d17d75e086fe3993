#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/genapi/formula/Formula.h"
#include "platform/genapi/src/Node.h"

namespace GenApi_3_3_TAVIX::detail {

// The formulas of a SwissKnife, IntSwissKnife, Converter or IntConverter with their
// variables: pVariable nodes, Constants and Expressions, plus the converter's FROM and TO.
class FormulaSet {
public:
    using Number = genapi_formula::Number;

    explicit FormulaSet(Node& owner) : m_owner(owner) {}

    // Takes pVariable, Constant and Expression elements; true when the element was one.
    bool ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag);
    // Adds a formula text (Formula, FormulaTo, FormulaFrom); returns its slot.
    size_t AddFormula(std::string_view text);
    // Called once all nodes exist; converters add the variables FROM and TO.
    void Finish(bool withConverterVariables);

    // Evaluates the formula of `slot`; `from` and `to` give FROM and TO for converters.
    Number Evaluate(size_t slot, bool integerMode, Number from = {}, Number to = {}) const;
    const std::vector<Node*>& VariableNodes() const { return m_nodes; }

private:
    void Compile() const;
    Number ValueOf(size_t index, bool integerMode, const Number& from, const Number& to) const;
    std::string SubstituteEntryReferences(std::string_view text) const;

    Node& m_owner;
    std::vector<std::string> m_names;
    std::vector<Node*> m_nodes;                  // per name; null for constants and expressions
    std::vector<Number> m_constants;             // per name
    std::vector<std::string_view> m_expressionTexts; // per name; empty unless an Expression
    std::vector<std::string_view> m_formulaTexts;
    bool m_withConverterVariables = false;
    // Built on first evaluation, under the node map's lock.
    mutable bool m_compiled = false;
    mutable std::string m_error;
    mutable std::vector<std::unique_ptr<genapi_formula::Formula>> m_expressions; // per name
    mutable std::vector<std::unique_ptr<genapi_formula::Formula>> m_formulas;
    mutable size_t m_fromIndex = SIZE_MAX;
    mutable size_t m_toIndex = SIZE_MAX;
};

} // namespace GenApi_3_3_TAVIX::detail
