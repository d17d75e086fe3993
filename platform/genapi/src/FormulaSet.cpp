/*
 * Collects the variables and formula texts of a node while its description is read, then parses
 * and evaluates them on demand. Names, nodes, constants and expression texts are parallel vectors,
 * so one index identifies a variable in all of them and also in the name list handed to the
 * parser. The first Evaluate compiles everything; each evaluation then asks ValueOf for the
 * variables it meets, which may read other nodes or recurse into expressions. Finish has to run
 * before the first Evaluate, because compilation fixes the set of names.
 */
#include "platform/genapi/src/FormulaSet.h"

#include <cctype>

#include "platform/genapi/src/EnumerationNode.h"
#include "platform/genapi/src/NodeMapBuilder.h"

namespace GenApi_3_3_TAVIX::detail {

namespace {

bool IsIdentifierStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool IsIdentifierChar(char c)
{
    // The dot counts as part of an identifier, so "Var.Entry.Name" is scanned as one piece.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

} // namespace

bool FormulaSet::ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag)
{
    const bool variable = tag == "pVariable";
    const bool constant = tag == "Constant";
    const bool expression = tag == "Expression";
    if (!variable && !constant && !expression)
        return false;
    // From here each accepted element must push exactly one item to all four vectors, with a
    // placeholder where it has none; otherwise later indices would point at the wrong variable.
    m_names.emplace_back(Trimmed(child.attribute("Name").value()));
    m_nodes.push_back(variable ? builder.Reference(&m_owner, child) : nullptr);
    Number value;
    if (constant) {
        const std::string_view text = TextOf(child);
        // The integer reading is tried first, so "2" stays an integer and "2.5" becomes a float,
        // which keeps the number's type for the formula.
        if (auto asInt = ParseInt64(text))
            value = Number::Int(*asInt);
        else if (auto asFloat = ParseDouble(text))
            value = Number::Float(*asFloat);
        else
            m_owner.MarkBroken("bad Constant '" + m_names.back() + "'");
    }
    m_constants.push_back(value);
    m_expressionTexts.push_back(expression ? TextOf(child) : std::string_view());
    return true;
}

size_t FormulaSet::AddFormula(std::string_view text)
{
    m_formulaTexts.push_back(text);
    return m_formulaTexts.size() - 1;
}

std::string FormulaSet::SubstituteEntryReferences(std::string_view text) const
{
    // "Var.Entry.Name" stands for the value of the entry Name of the enumeration Var.
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // Testing the previous character keeps letters inside a number from starting an
        // identifier: in "0x1F" the x follows a digit, so the text is copied unchanged.
        const bool startsIdentifier = IsIdentifierStart(text[i]) && (i == 0 || !IsIdentifierChar(text[i - 1]));
        if (!startsIdentifier) {
            out += text[i++];
            continue;
        }
        size_t end = i;
        while (end < text.size() && IsIdentifierChar(text[end]))
            ++end;
        const std::string_view identifier = text.substr(i, end - i);
        const size_t marker = identifier.find(".Entry.");
        bool replaced = false;
        if (marker != std::string_view::npos) {
            const std::string_view variable = identifier.substr(0, marker);
            // 7 is the length of ".Entry.".
            const std::string_view entry = identifier.substr(marker + 7);
            for (size_t v = 0; v < m_names.size() && !replaced; ++v) {
                auto* enumeration = dynamic_cast<EnumerationNode*>(m_nodes[v]);
                if (m_names[v] != variable || !enumeration)
                    continue;
                if (EnumEntryNode* found = enumeration->FindEntry(entry)) {
                    // The parentheses keep a negative value a single operand: with an entry value
                    // of -3, "5-Var.Entry.Low" becomes "5-(-3)".
                    out += '(';
                    out += std::to_string(found->IntValue());
                    out += ')';
                    replaced = true;
                }
            }
        }
        // An unknown variable or entry is copied as it stands, leaving the formula parser to judge
        // it.
        if (!replaced)
            out.append(identifier);
        i = end;
    }
    return out;
}

void FormulaSet::Finish(bool withConverterVariables)
{
    m_withConverterVariables = withConverterVariables;
}

void FormulaSet::Compile() const
{
    // Formulas are parsed on first use: most of a description's formulas are never
    // evaluated during a session, and parsing them all would dominate building the map.
    m_compiled = true;
    std::vector<std::string> names = m_names;
    if (m_withConverterVariables) {
        // FROM and TO take the indices after the declared names. With three variables they are 3
        // and 4; without converter variables both indices stay at SIZE_MAX and match nothing.
        m_fromIndex = names.size();
        names.emplace_back("FROM");
        m_toIndex = names.size();
        names.emplace_back("TO");
    }
    try {
        // Sized to all names, so that constants and nodes keep a null slot and indices still line
        // up.
        m_expressions.resize(m_names.size());
        for (size_t i = 0; i < m_names.size(); ++i) {
            if (!m_expressionTexts[i].empty())
                m_expressions[i] = std::make_unique<genapi_formula::Formula>(
                    SubstituteEntryReferences(m_expressionTexts[i]), names);
        }
        for (std::string_view text : m_formulaTexts)
            m_formulas.push_back(std::make_unique<genapi_formula::Formula>(SubstituteEntryReferences(text), names));
    } catch (const genapi_formula::FormulaError& error) {
        m_error = std::string("bad formula: ") + error.what();
        // Drops the formulas already parsed, so that no half-built set remains beside the error.
        m_formulas.clear();
        m_expressions.clear();
    }
}

FormulaSet::Number FormulaSet::ValueOf(size_t index, bool integerMode, const Number& from, const Number& to) const
{
    if (index == m_fromIndex)
        return from;
    if (index == m_toIndex)
        return to;
    if (index >= m_names.size())
        return Number();
    if (Node* node = m_nodes[index]) {
        if (node->IsFloatValued())
            return Number::Float(node->GetFloatRaw(false));
        return Number::Int(node->GetIntRaw(false));
    }
    // Expressions may use other variables, including each other, so the guard bounds a cycle such
    // as A using B and B using A. FROM and TO are passed on unchanged.
    if (const auto& expression = m_expressions.at(index)) {
        EvaluationGuard guard(m_owner);
        return expression->Evaluate(
            [&](size_t i) { return ValueOf(i, integerMode, from, to); }, integerMode);
    }
    return m_constants[index];
}

FormulaSet::Number FormulaSet::Evaluate(size_t slot, bool integerMode, Number from, Number to) const
{
    if (!m_compiled)
        Compile();
    if (!m_error.empty())
        GENAPI_THROW(LogicalErrorException, "Node '" + m_owner.Name() + "': " + m_error);
    // Reached when the caller's slot was never returned by AddFormula.
    if (slot >= m_formulas.size() || !m_formulas[slot])
        GENAPI_THROW(LogicalErrorException, "Node '" + m_owner.Name() + "' has no usable formula");
    EvaluationGuard guard(m_owner);
    try {
        // Errors raised inside nested expressions also surface here and get the owner's name.
        return m_formulas[slot]->Evaluate([&](size_t i) { return ValueOf(i, integerMode, from, to); }, integerMode);
    } catch (const genapi_formula::FormulaError& error) {
        GENAPI_THROW(LogicalErrorException, "Node '" + m_owner.Name() + "': " + error.what());
    }
}

} // namespace GenApi_3_3_TAVIX::detail
