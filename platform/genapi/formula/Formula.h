#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace genapi_formula {

// Thrown for any syntax error, unknown name or over-deep nesting in a formula.
class FormulaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value in a formula: an int64 or a double, whichever the operation produced. Int and
// Float fill both fields (the other one converted), so either may be read directly.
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

struct Program;

// A non-owning reference to whatever gives the variables' values during one evaluation.
struct VariableReader {
    void* reader;
    Number (*read)(void* reader, size_t index);

    Number operator()(size_t index) const { return read(reader, index); }
};

// A formula of a SwissKnife, IntSwissKnife, Converter or IntConverter, parsed once into
// a compact postfix program and evaluated any number of times; evaluation allocates only
// for unusually large formulas (more than 16 variables or 32 pending values).
//
// Precedence, loosest first: ?:  ||  &&  |  ^  &  = <>  < > <= >=  << >>  + -  * / %  **
// then the unary - + ~ !. Binary operators group left to right except ** and ?:, which
// group right to left; unary operators bind tighter than **, so -2**2 is 4.
//
// Results that mathematics leaves undefined are defined here, so that evaluation never
// traps: integer division or remainder by zero gives 0, INT64_MIN / -1 wraps to INT64_MIN
// (remainder 0), integer overflow of + - * ** wraps (two's complement), shifts by a
// negative count or by 64 or more give 0 (-1 for a right shift of a negative value), and
// an integer raised to a negative power gives the truncated quotient (0 unless the base is
// 1 or -1). Float operations follow IEEE 754 (1/0 is inf, SQRT(-1) is NaN, % is fmod);
// a float converted to an integer saturates and NaN gives 0. Comparisons and logical
// operators give 0 or 1; any nonzero value (NaN too) counts as true.
//
// Literals: decimal and 0x hexadecimal integers, floats with a fraction and/or exponent
// (1.5, .5, 5., 1e3, 2.5E-2), PI and E. A hexadecimal literal of up to 16 digits keeps its
// 64-bit pattern, so 0xFFFFFFFFFFFFFFFF is -1; a decimal integer beyond int64 is a float.
// Function names (SGN NEG ABS SQRT TRUNC FLOOR CEIL ROUND SIN COS TAN ASIN ACOS ATAN EXP
// LN LG) are matched regardless of case; ROUND takes an optional count of decimals.
class Formula {
public:
    // Parses text; identifiers must be among `variables` (names of pVariable, Constant and
    // Expression entries, "TO"/"FROM" for converters). Throws FormulaError on any syntax
    // error or unknown name.
    Formula(std::string_view text, std::vector<std::string> variables);
    // Copies share the immutable compiled program; a moved-from formula stays usable.
    Formula(const Formula&) = default;
    Formula& operator=(const Formula&) = default;

    // Evaluates; value(i) gives variables[i] and is called at most once per variable and
    // evaluation, only for variables the evaluation reaches (?:, && and || skip the
    // branch they do not take). Exceptions from `value` pass through.
    //
    // integerMode (IntSwissKnife, IntConverter): integers use int64 arithmetic (7/2 is 3);
    // a float literal, a float variable or a float function result keeps its fraction,
    // and an operation with a float operand is done in float (so 0.1*TO works); TRUNC,
    // FLOOR, CEIL, ROUND and SGN give integers; the result is converted to int64 (see
    // Number::AsInt).
    // Otherwise (SwissKnife, Converter) every value is a double and the result is a float.
    // Bitwise operators and shifts always work on int64 values. Evaluate is thread-safe.
    Number Evaluate(const std::function<Number(size_t)>& value, bool integerMode) const;

    // The same for a lambda or other callable object, called in place: this skips the
    // std::function, which allocates for a lambda that captures more than two pointers.
    template <class Reader>
        requires(std::is_class_v<std::remove_cvref_t<Reader>> &&
                 !std::is_same_v<std::remove_cvref_t<Reader>, std::function<Number(size_t)>> &&
                 !std::is_same_v<std::remove_cvref_t<Reader>, VariableReader> &&
                 std::is_invocable_r_v<Number, Reader&, size_t>)
    Number Evaluate(Reader&& value, bool integerMode) const {
        using Object = std::remove_reference_t<Reader>;
        void* object = const_cast<void*>(static_cast<const void*>(std::addressof(value)));
        return Evaluate(VariableReader{object, [](void* reader, size_t index) -> Number {
                            return (*static_cast<Object*>(reader))(index);
                        }},
                        integerMode);
    }

    // Indexes of the variables the formula references, ascending, each once.
    const std::vector<size_t>& UsedVariables() const;

    // What the two overloads above come down to.
    Number Evaluate(VariableReader value, bool integerMode) const;

    const std::vector<std::string>& Variables() const { return variables_; }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    std::vector<std::string> variables_;
    std::shared_ptr<const Program> program_;
};

} // namespace genapi_formula
