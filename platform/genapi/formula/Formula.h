#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace genapi_formula {

// Thrown for any syntax error, unknown name or over-deep nesting in a formula.
class FormulaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value in a formula: an int64 or a double, whichever the operation produced.
struct Number {
    bool isFloat = false;
    int64_t i = 0;
    double f = 0.0;

    static Number Int(int64_t v);
    static Number Float(double v);
    double AsDouble() const;
    // Truncates toward zero; NaN gives 0 and out-of-range values saturate.
    int64_t AsInt() const;
};

struct Instruction;

// A formula of a SwissKnife, IntSwissKnife, Converter or IntConverter, parsed once into
// a compact postfix program and evaluated any number of times without allocating.
//
// Results that mathematics leaves undefined are defined here, so that evaluation never
// traps: integer division or remainder by zero gives 0, INT64_MIN / -1 wraps to INT64_MIN
// (remainder 0), integer overflow of + - * wraps (two's complement), shifts by a negative
// count or by 64 or more give 0 (or -1 for an arithmetic right shift of a negative value),
// and a negative integer power gives the truncated float result. Float operations follow
// IEEE 754 (inf and NaN propagate); a float converted to an integer saturates, NaN gives 0.
class Formula {
public:
    // Parses text; identifiers must be among `variables` (names of pVariable, Constant and
    // Expression entries, "TO"/"FROM" for converters). Throws FormulaError on any syntax
    // error or unknown name.
    Formula(std::string_view text, std::vector<std::string> variables);
    ~Formula();
    Formula(const Formula&);
    Formula(Formula&&) noexcept;
    Formula& operator=(const Formula&);
    Formula& operator=(Formula&&) noexcept;

    // Evaluates; value(i) gives variables[i]. integerMode selects IntSwissKnife/IntConverter
    // semantics (int64 arithmetic throughout), otherwise float semantics.
    Number Evaluate(const std::function<Number(size_t)>& value, bool integerMode) const;

    // Indexes of the variables the formula references, ascending, each once.
    const std::vector<size_t>& UsedVariables() const;

    const std::vector<std::string>& Variables() const { return variables_; }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    std::vector<std::string> variables_;
    std::vector<Instruction> program_;
    std::vector<size_t> used_;
    size_t maxStack_ = 0;
};

} // namespace genapi_formula
