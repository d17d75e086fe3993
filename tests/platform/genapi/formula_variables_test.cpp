/*
 * Checks the formula engine through its public face: a Formula is built from a text and a list of
 * declared names, then evaluated with a callback that maps a name's index to a Number. The Values
 * helper supplies that callback for the named cases, turning the index back into a name, counting
 * the read and throwing when it holds no value. With it the tests cover name resolution, lazy
 * reading, error passing, and integer versus floating mode. The last tests look at copying and
 * moving a Formula and at how Number converts, including values beyond the int64_t range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/genapi/formula/Formula.h"

namespace genapi_formula {
namespace {

// Evaluates with values looked up by name and records how often each name was read.
class Values {
public:
    explicit Values(std::map<std::string, Number> values) : values_(std::move(values)) {}

    // The index handed to the callback refers to the declared list, so it is translated through
    // formula.Variables() before the lookup. The read is counted before the lookup, so a read that
    // throws is counted too. Counts add up over several calls on one object.
    Number Evaluate(const Formula& formula, bool integerMode) {
        return formula.Evaluate(
            [&](size_t index) {
                const std::string& name = formula.Variables().at(index);
                ++reads_[name];
                const auto it = values_.find(name);
                if (it == values_.end()) throw std::runtime_error("unreadable " + name);
                return it->second;
            },
            integerMode);
    }
    // Looks up with find rather than operator[], so a name that was not read gives 0 and asking
    // leaves the map unchanged.
    int Reads(const std::string& name) const {
        const auto it = reads_.find(name);
        return it == reads_.end() ? 0 : it->second;
    }

private:
    std::map<std::string, Number> values_;
    std::map<std::string, int> reads_;
};

// One formula text with its declared names. The rejection test fills expected with 0 but does not
// look at it, since construction itself has to throw there.
struct NameCase {
    const char* text;
    std::vector<std::string> names;
    int64_t expected;
};

// Names are matched against the declared list, longest first, so they may hold dots
// and digits, and may look like functions or constants.
TEST(FormulaVariables, ResolvesDeclaredNames) {
    // The values are chosen so that a wrong match shows in the result: E is 100 and PI is -1, far
    // from the mathematical constants, and P1 and P10 differ. The two trigger names are equal on
    // purpose, so the comparison is true and selects 0.
    const std::map<std::string, Number> values{
        {"TRIGGER_SOURCE", Number::Int(3)}, {"TRIGGER_SOURCE.Entry.Off", Number::Int(3)},
        {"SEL.Entry", Number::Int(7)},      {"SEL", Number::Int(2)},
        {"P1", Number::Int(1)},             {"P10", Number::Int(10)},
        {"EXP", Number::Int(5)},            {"E", Number::Int(100)},
        {"PI", Number::Int(-1)},            {"_x9", Number::Int(9)},
        {"TO", Number::Int(40)},            {"FROM", Number::Int(4)},
    };
    // The same trigger formula appears with its names declared in both orders, because the longest
    // match must win whatever the order. In "SEL.Entry*10+SEL" that gives 7*10+2 = 72, and in
    // "EXP(0)+EXP" the call gives 1 and the variable 5, together 6.
    const NameCase cases[] = {
        {"(TRIGGER_SOURCE = TRIGGER_SOURCE.Entry.Off) ? 0 : 1", {"TRIGGER_SOURCE", "TRIGGER_SOURCE.Entry.Off"}, 0},
        {"(TRIGGER_SOURCE = TRIGGER_SOURCE.Entry.Off) ? 0 : 1", {"TRIGGER_SOURCE.Entry.Off", "TRIGGER_SOURCE"}, 0},
        {"SEL.Entry*10+SEL", {"SEL", "SEL.Entry"}, 72},
        {"P10-P1", {"P1", "P10"}, 9},
        {"P1+P10", {"P10", "P1"}, 11},
        {"EXP(0)+EXP", {"EXP"}, 6},       // a call stays a call, the bare name is the variable
        {"E+PI", {"E", "PI"}, 99},        // declared names hide the constants
        {"_x9*2", {"_x9"}, 18},
        {"TO/FROM", {"TO", "FROM"}, 10},
    };
    for (const NameCase& c : cases) {
        Values v(values);
        EXPECT_EQ(v.Evaluate(Formula(c.text, c.names), true).i, c.expected) << c.text;
    }
}

TEST(FormulaVariables, RejectsUndeclaredOrPartialNames) {
    const NameCase cases[] = {
        {"P2", {"P1"}, 0},
        {"P12", {"P1"}, 0},            // not P1 followed by 2
        {"AB", {"A", "B"}, 0},         // not A followed by B
        {"SEL.Entry", {"SEL"}, 0},     // the dotted name was not declared
        {"sel", {"SEL"}, 0},           // names are case-sensitive
        {"P1", {}, 0},
    };
    for (const NameCase& c : cases) {
        // No evaluation is needed: names are resolved while the formula is constructed, so the
        // constructor is what throws.
        EXPECT_THROW(Formula(c.text, c.names), FormulaError) << c.text;
    }
}

TEST(FormulaVariables, ReportsUsedVariablesInAscendingOrder) {
    const Formula formula("C + A*A + (A ? C : 0)", {"A", "B", "C", "D"});
    // The results are indexes into the declared list, not names: A is 0 and C is 2. Each is
    // reported once although A occurs three times, and C counts although one of its uses sits in a
    // conditional branch. B and D are declared but unused, so they are left out.
    EXPECT_EQ(formula.UsedVariables(), (std::vector<size_t>{0, 2}));
    // PI is not declared here, so it stays the constant and uses no variable.
    EXPECT_TRUE(Formula("PI*2", {"A"}).UsedVariables().empty());
}

TEST(FormulaVariables, ReadsEachVariableOnceAndOnlyOnTheTakenBranch) {
    struct ReadCase {
        const char* text;
        int64_t expected;
        // Expected read count for each name of interest; a count of 0 proves that the name was
        // skipped. With P1 = 2 the first case has to evaluate all three comparisons, yet reads P1
        // once, so a value is kept for the rest of one evaluation. "ONE && P1" gives 1, not 2,
        // because logical operators yield 0 or 1.
        std::map<std::string, int> reads;
    };
    // UNREADABLE throws when read: the evaluation must not reach it.
    const ReadCase cases[] = {
        {"(P1=0)||(P1=1)||(P1=2)", 1, {{"P1", 1}}},
        {"P1 ? ONE : UNREADABLE", 1, {{"ONE", 1}, {"UNREADABLE", 0}}},
        {"ZERO ? UNREADABLE : ONE", 1, {{"ZERO", 1}, {"UNREADABLE", 0}}},
        {"ZERO && UNREADABLE", 0, {{"UNREADABLE", 0}}},
        {"ONE || UNREADABLE", 1, {{"UNREADABLE", 0}}},
        {"ONE && P1", 1, {{"ONE", 1}, {"P1", 1}}},
        {"ZERO || ZERO", 0, {{"ZERO", 1}}},
    };
    const std::vector<std::string> names{"P1", "ONE", "ZERO", "UNREADABLE"};
    for (const ReadCase& c : cases) {
        // UNREADABLE is declared to the formula but has no value here, so touching it would throw
        // and fail the case. A new object per case starts the counts at zero.
        Values v({{"P1", Number::Int(2)}, {"ONE", Number::Int(1)}, {"ZERO", Number::Int(0)}});
        const Formula formula(c.text, names);
        EXPECT_EQ(v.Evaluate(formula, true).i, c.expected) << c.text;
        for (const auto& [name, count] : c.reads) EXPECT_EQ(v.Reads(name), count) << c.text << ' ' << name;
    }
}

TEST(FormulaVariables, ErrorsFromReadingAVariablePassThrough) {
    Values v({});
    // Declaring MISSING lets construction succeed, so the failure can only come from the callback
    // during evaluation.
    const Formula formula("1 + MISSING", {"MISSING"});
    EXPECT_THROW(v.Evaluate(formula, false), std::runtime_error);
    EXPECT_THROW(v.Evaluate(formula, true), std::runtime_error);
}

TEST(FormulaVariables, KeepsVariableTypesPerMode) {
    Values v({{"F", Number::Float(-2.75)}, {"I", Number::Int(9)}});
    const Formula formula("F*4 + I/2", {"F", "I"});
    // Integer mode does not truncate the float variable first: -2.75*4 is -11.0, while 9/2 divides
    // two integers and gives 4. Truncating F to -2 beforehand would give -4 instead.
    EXPECT_EQ(v.Evaluate(formula, true).i, -7);          // -11.0 + 4
    EXPECT_DOUBLE_EQ(v.Evaluate(formula, false).f, -6.5); // -11.0 + 4.5
}

// Lambdas are called in place, std::function and plain functions through the wrapper.
TEST(FormulaVariables, AcceptsEveryKindOfValueSource) {
    const Formula formula("A*10 + A", {"A"});
    int calls = 0;
    // The lambda counts in its own copy, so the outer calls stays 0. The single read of A per
    // evaluation gives 1*10+1 = 11; a second read would give 12. The next result, 22, requires
    // Evaluate to call this very object and not a copy of it.
    auto counting = [calls](size_t) mutable { return Number::Int(++calls); };
    EXPECT_EQ(formula.Evaluate(counting, true).i, 11);
    EXPECT_EQ(formula.Evaluate(counting, true).i, 22); // the lambda's own state advanced

    const std::function<Number(size_t)> wrapped = [](size_t) { return Number::Int(3); };
    EXPECT_EQ(formula.Evaluate(wrapped, true).i, 33);

    Number (*plain)(size_t) = [](size_t) { return Number::Float(0.5); };
    EXPECT_DOUBLE_EQ(formula.Evaluate(plain, false).f, 5.5);
    // The same 5.5 is cut to 5 when the result is delivered as an integer.
    EXPECT_EQ(formula.Evaluate(plain, true).i, 5);
}

TEST(FormulaObject, CopiesEvaluateAlikeAndKeepTheirSource) {
    const Formula original("TO * 2 + 1", {"FROM", "TO"});
    const Formula copy = original;
    Formula source(original);
    Formula moved("0", {});
    // Replaces an unrelated formula, so the checks below would notice any text, names or program
    // left over from "0".
    moved = std::move(source);
    // From here on source and moved have both been moved from, yet they are checked like the
    // others. TO is 20, so the result is 20*2+1 = 41, and its index in the declared list is 1.
    const Formula constructed(std::move(moved));
    // Moving copies the shared program, so the source stays usable.
    for (const Formula* formula :
         std::initializer_list<const Formula*>{&original, &copy, &source, &moved, &constructed}) {
        Values v({{"TO", Number::Int(20)}});
        EXPECT_EQ(v.Evaluate(*formula, true).i, 41);
        EXPECT_EQ(formula->Text(), "TO * 2 + 1");
        EXPECT_EQ(formula->Variables(), (std::vector<std::string>{"FROM", "TO"}));
        EXPECT_EQ(formula->UsedVariables(), (std::vector<size_t>{1}));
    }
}

TEST(FormulaNumber, ConvertsBetweenIntegerAndFloat) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // Conversion to integer drops the fraction toward zero and clamps at the ends of int64_t. The
    // literal 9223372036854775807.0 is not representable as a double and rounds to 2^63, one above
    // kMax, so it needs clamping as well; a plain cast would be undefined behaviour.
    const struct {
        Number number;
        int64_t asInt;
        double asDouble;
    } cases[] = {
        {Number::Int(-5), -5, -5.0},
        {Number::Float(-2.7), -2, -2.7},
        {Number::Float(2.7), 2, 2.7},
        {Number::Float(1e300), kMax, 1e300},
        {Number::Float(-1e300), kMin, -1e300},
        {Number::Float(9223372036854775807.0), kMax, 9223372036854775807.0},
        {Number::Float(std::numeric_limits<double>::infinity()), kMax,
         std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.number.AsInt(), c.asInt) << c.asDouble;
        EXPECT_DOUBLE_EQ(c.number.AsDouble(), c.asDouble);
    }
    // NaN compares false with any bound, so clamping alone does not cover it; the result is
    // defined as 0.
    EXPECT_EQ(Number::Float(std::nan("")).AsInt(), 0);
    EXPECT_FALSE(Number::Int(1).isFloat);
    // The flag records how the number was made, not whether it has a fraction.
    EXPECT_TRUE(Number::Float(1).isFloat);
}

} // namespace
} // namespace genapi_formula
