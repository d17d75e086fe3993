/*
 * Checks Formula against tables of expressions, each evaluated once with integer semantics and
 * once with floating semantics. The table rows share one set of variables, whose names and values
 * are matched by index. Further tests cover text the constructor must reject, the content of its
 * error message, the bound on nesting depth, long but legal input, and how often the variable
 * callback is called.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/genapi/formula/Formula.h"

namespace genapi_formula {
namespace {

// Both limits also serve as expected results: integer overflow wraps, so BIG+1 gives kMin, while a
// float too large for int64 is clamped, so 1e300*1e300 gives kMax in integer mode.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Variables every table row may use: A=10, D=2.5 (a float), X=-7, BIG=INT64_MAX.
const std::vector<std::string> kNames{"A", "D", "X", "BIG"};

// The index is a position in kNames, so the order of the cases must follow that list. Index 3,
// BIG, is served by the default branch.
Number FixtureValue(size_t index) {
    switch (index) {
    case 0: return Number::Int(10);
    case 1: return Number::Float(2.5);
    case 2: return Number::Int(-7);
    default: return Number::Int(kMax);
    }
}

struct Case {
    const char* text;
    int64_t integerResult; // IntSwissKnife semantics
    double floatResult;    // SwissKnife semantics
};

// GoogleTest finds this overload by argument-dependent lookup and shows the formula text for a
// row; without it the struct would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FormulaTable : public testing::TestWithParam<Case> {};

// One Formula object serves both evaluations, so the mode belongs to the Evaluate call and not to
// the compiled text.
TEST_P(FormulaTable, EvaluatesInBothModes) {
    const Case& c = GetParam();
    const Formula formula(c.text, kNames);

    const Number integer = formula.Evaluate(FixtureValue, true);
    EXPECT_FALSE(integer.isFloat);
    // The integer result is not just the float result cut short: 7/2*2 gives 6 here, because 7/2
    // becomes 3 before the multiplication, but 7 in floating mode.
    EXPECT_EQ(integer.i, c.integerResult);

    const Number floating = formula.Evaluate(FixtureValue, false);
    // The mode alone decides the result type, so even 1+2 must come back as a float here.
    EXPECT_TRUE(floating.isFloat);
    // NaN compares unequal to itself, so rows expecting it need their own check.
    if (std::isnan(c.floatResult)) {
        EXPECT_TRUE(std::isnan(floating.f)) << floating.f;
    } else {
        // Allows a difference of 4 units in the last place, which absorbs rounding in rows such as
        // ATAN(1)*4; equal infinities also match.
        EXPECT_DOUBLE_EQ(floating.f, c.floatResult);
    }
}

// Integer division truncates toward zero, so -7/2 is -3, and the remainder takes the sign of the
// dividend: 7%-3 is 1 and -7%3 is -1. A negative exponent yields a fraction that is cut only at
// the end, so 2**-1 is 0.5 or 0. Signs may be stacked: 2---3 reads as 2-(-(-3)), which is -1.
INSTANTIATE_TEST_SUITE_P(Arithmetic, FormulaTable, testing::Values(
    Case{"1+2", 3, 3}, Case{"5-8", -3, -3}, Case{"6*7", 42, 42},
    Case{"7/2", 3, 3.5}, Case{"-7/2", -3, -3.5}, Case{"7/-2", -3, -3.5},
    Case{"7%3", 1, 1}, Case{"7%-3", 1, 1}, Case{"-7%3", -1, -1}, Case{"7.5%2", 1, 1.5},
    Case{"2**10", 1024, 1024}, Case{"2**0", 1, 1}, Case{"(-2)**3", -8, -8},
    Case{"2**-1", 0, 0.5}, Case{"4**0.5", 2, 2}, Case{"(-1)**-3", -1, -1},
    Case{"-A", -10, -10}, Case{"+A", 10, 10}, Case{"10 - -3", 13, 13},
    Case{"2---3", -1, -1}, Case{"2+-+3", -1, -1}, Case{"NEG(X)", 7, 7}));

// Rows are chosen so that a wrong grouping mostly changes the result. 2&1=0 gives 0 because =
// binds tighter than &: 2&(1=0) is 2&0, whereas (2&1)=0 would be 1. Shifts bind looser than +, so
// 1<<1+1 is 1<<2, or 4. Comparisons group from the left: 3>2>1 becomes 1>1, which is 0.
INSTANTIATE_TEST_SUITE_P(PrecedenceAndAssociativity, FormulaTable, testing::Values(
    Case{"1+2*3", 7, 7}, Case{"(1+2)*3", 9, 9}, Case{"2*3**2", 18, 18},
    Case{"2-3-4", -5, -5}, Case{"64/4/2", 8, 8}, Case{"100%7%3", 2, 2},
    Case{"2**3**2", 512, 512},   // ** is right-associative
    Case{"-2**2", 4, 4},         // unary minus binds tighter than **
    Case{"~A**2", 121, 121},     // so does ~
    Case{"1<<1+1", 4, 4}, Case{"1+2<<1", 6, 6}, Case{"1<<2<<3", 32, 32},
    Case{"64>>2>>1", 8, 8}, Case{"1<<3<10", 1, 1}, Case{"2<3=1", 1, 1}, Case{"1=2<3", 1, 1},
    Case{"3>2>1", 0, 0}, Case{"3&1=1", 1, 1}, Case{"2&1=0", 0, 0},
    Case{"1|2^3&4", 3, 3}, Case{"5&6|1", 5, 5}, Case{"6^5&4", 2, 2},
    Case{"1||0&&0", 1, 1}, Case{"(1||0)&&0", 0, 0}, Case{"2&&3|4", 1, 1},
    Case{"1?2:3", 2, 2}, Case{"0?2:3", 3, 3}, Case{"0?1:0?4:5", 5, 5},
    Case{"1?0?5:6:7", 6, 6}, Case{"1?2:3+4", 2, 2}, Case{"0?2:3+4", 7, 7},
    Case{"A-10?20:30", 30, 30}, Case{"0||0?1:2", 2, 2}));

// Bitwise operators work on integers in both modes, so D is cut to 2 first and ~D is -3. Right
// shift keeps the sign and rounds downward: -7>>1 is -4, unlike -7/2, which is -3. Comparisons and
// logical operators yield 0 or 1, so 2&&3 is 1.
INSTANTIATE_TEST_SUITE_P(BitwiseComparisonLogical, FormulaTable, testing::Values(
    Case{"6&3", 2, 2}, Case{"6|3", 7, 7}, Case{"6^3", 5, 5}, Case{"~0", -1, -1},
    Case{"~D", -3, -3}, Case{"D&3", 2, 2}, Case{"0xF0>>4", 15, 15}, Case{"-7>>1", -4, -4},
    Case{"1<<40", 1LL << 40, 1099511627776.0},
    Case{"1<2", 1, 1}, Case{"2<2", 0, 0}, Case{"2<=2", 1, 1}, Case{"3>2", 1, 1},
    Case{"2>=3", 0, 0}, Case{"2=2", 1, 1}, Case{"2<>2", 0, 0}, Case{"D=2.5", 1, 1},
    Case{"D>2", 1, 1}, Case{"A<>10", 0, 0},
    Case{"2&&3", 1, 1}, Case{"2&&0", 0, 0}, Case{"0||7", 1, 1}, Case{"0||0", 0, 0},
    Case{"!0", 1, 1}, Case{"!5", 0, 0}, Case{"!!D", 1, 1}, Case{"!A+1", 1, 1}));

// ROUND moves halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. Its optional second
// argument counts decimals, and a negative count rounds left of the point: ROUND(1250, -2) is
// 1300. Function names ignore case, but the constants PI and E do not, as the rejected "pi" and
// "e" below show.
INSTANTIATE_TEST_SUITE_P(Functions, FormulaTable, testing::Values(
    Case{"SGN(X)", -1, -1}, Case{"SGN(0)", 0, 0}, Case{"SGN(D)", 1, 1},
    Case{"NEG(3)", -3, -3}, Case{"ABS(X)", 7, 7}, Case{"ABS(-D)", 2, 2.5},
    Case{"SQRT(16)", 4, 4}, Case{"SQRT(10)", 3, std::sqrt(10.0)},
    Case{"TRUNC(-2.7)", -2, -2}, Case{"FLOOR(-2.7)", -3, -3}, Case{"CEIL(-2.2)", -2, -2},
    Case{"CEIL(2.2)", 3, 3}, Case{"ROUND(2.5)", 3, 3}, Case{"ROUND(-2.5)", -3, -3},
    Case{"ROUND(2.4)", 2, 2}, Case{"ROUND(3.14159, 2)", 3, 3.14},
    Case{"ROUND(1234.5, -2)", 1200, 1200}, Case{"ROUND(1250, -2)", 1300, 1300},
    Case{"ROUND(-1250, -2)", -1300, -1300}, Case{"ROUND(1249, -2)", 1200, 1200},
    Case{"ROUND(A, 3)", 10, 10}, Case{"ROUND(D*3, 0)", 8, 8},
    Case{"SIN(0)", 0, 0}, Case{"COS(0)", 1, 1}, Case{"TAN(0)", 0, 0},
    Case{"ASIN(1)*2", 3, std::numbers::pi}, Case{"ACOS(-1)", 3, std::numbers::pi},
    Case{"ATAN(1)*4", 3, std::numbers::pi}, Case{"EXP(0)", 1, 1}, Case{"EXP(1)", 2, std::numbers::e},
    Case{"LN(E)", 1, 1}, Case{"LG(1000)", 3, 3}, Case{"LG(0.001)", -3, -3},
    Case{"sqrt(4)", 2, 2}, Case{"Round(2.5)", 3, 3}, Case{"ABS ( -3 )", 3, 3},
    Case{"PI", 3, std::numbers::pi}, Case{"E", 2, std::numbers::e}, Case{"2*PI", 6, 2 * std::numbers::pi}));

// A hex literal fills the 64-bit pattern, so sixteen F digits mean -1 in both modes, and leading
// zeros do not count toward the width. A decimal literal above INT64_MAX becomes a float instead,
// which integer mode then clamps to kMax.
INSTANTIATE_TEST_SUITE_P(Literals, FormulaTable, testing::Values(
    Case{"0", 0, 0}, Case{"42", 42, 42}, Case{"007", 7, 7}, Case{"0x1F", 31, 31},
    Case{"0X1f", 31, 31}, Case{"0x0000000000000000000FF", 255, 255},
    Case{"0xFFFFFFFF", 4294967295LL, 4294967295.0},
    Case{"0xFFFFFFFFFFFFFFFF", -1, -1}, Case{"0x8000000000000000", kMin, -9223372036854775808.0},
    Case{"9223372036854775807", kMax, 9223372036854775807.0},
    Case{"9223372036854775808", kMax, 9223372036854775808.0},
    Case{"1e3", 1000, 1000}, Case{"2.5E+1", 25, 25}, Case{"1.5e-1", 0, 0.15},
    Case{".5", 0, 0.5}, Case{"5.", 5, 5}, Case{"7425e4", 74250000, 74250000},
    Case{" \t1 +\r\n2 ", 3, 3}));

// IntSwissKnife results: int64 arithmetic for integers, fractions kept until they meet an
// integer, the result truncated toward zero.
INSTANTIATE_TEST_SUITE_P(IntegerVersusFloat, FormulaTable, testing::Values(
    Case{"7/2*2", 6, 7}, Case{"3*0.5+3*0.5", 3, 3}, Case{"D*2", 5, 5}, Case{"D/2", 1, 1.25},
    Case{"0.1*A", 1, 1}, Case{"A/4.0", 2, 2.5}, Case{"TRUNC(7.5)/2*2", 6, 7},
    Case{"-D", -2, -2.5}, Case{"X/2", -3, -3.5}, Case{"(A*3)/4", 7, 7.5},
    // int64 stays exact where a double cannot hold the value
    Case{"BIG-1", kMax - 1, 9223372036854775807.0},
    Case{"BIG/3", 3074457345618258602LL, 3074457345618258602.333},
    Case{"0x7FFFFFFFFFFFFFFF&0xFFF", 4095, 4095},
    Case{"2**62+2**62-1+2**62", -4611686018427387905LL, 13835058055282163712.0}));

// Defined results where mathematics or C++ has none.
INSTANTIATE_TEST_SUITE_P(DomainEdges, FormulaTable, testing::Values(
    Case{"1/0", 0, kInf}, Case{"-1/0", 0, -kInf}, Case{"0/0", 0, kNaN},
    Case{"A%0", 0, kNaN}, Case{"(-9223372036854775807-1)/-1", kMin, 9223372036854775808.0},
    Case{"(-9223372036854775807-1)%-1", 0, 0}, Case{"BIG+1", kMin, 9223372036854775808.0},
    Case{"BIG*2", -2, 18446744073709551614.0}, Case{"-(-9223372036854775807-1)", kMin, 9223372036854775808.0},
    Case{"ABS(-9223372036854775807-1)", kMin, 9223372036854775808.0},
    Case{"1<<63", kMin, -9223372036854775808.0}, Case{"1<<64", 0, 0}, Case{"1<<-1", 0, 0},
    Case{"1<<BIG", 0, 0}, Case{"-8>>64", -1, -1}, Case{"8>>64", 0, 0}, Case{"8>>-1", 0, 0},
    Case{"-1<<1", -2, -2}, Case{"1<<1e300", 0, 0},
    Case{"2**64", 0, 18446744073709551616.0}, // 3**(2**63-1) wraps to the inverse of 3 modulo 2**64
    Case{"3**BIG", static_cast<int64_t>(0xAAAAAAAAAAAAAAABULL), kInf},
    Case{"0**-1", 0, kInf}, Case{"0**0", 1, 1}, Case{"(-8)**(1/3)", 1, kNaN},
    Case{"SQRT(-1)", 0, kNaN}, Case{"LN(0)", kMin, -kInf}, Case{"LN(-1)", 0, kNaN},
    Case{"ASIN(2)", 0, kNaN}, Case{"1e300*1e300", kMax, kInf}, Case{"-1e300*1e300", kMin, -kInf},
    Case{"1e300&1", 1, 1}, Case{"~(0/0.0)", -1, -1}, Case{"0/0.0?1:2", 1, 1},
    Case{"ROUND(1, 400)", 1, 1}, Case{"ROUND(5, -400)", 0, 0}, Case{"ROUND(12345, -19)", 0, 0},
    Case{"ROUND(0/0.0, 2)", 0, kNaN}, Case{"ROUND(1/0.0, 2)", kMax, kInf},
    Case{"FLOOR(1e300)", kMax, 1e300}));

// Equality is spelled = and inequality <>, so the C forms == and != are errors. "AB" and "A1" fail
// although A is declared, because an identifier is matched whole. The hex literal with seventeen
// significant digits exceeds 64 bits, and 1e400 exceeds the range of double.
TEST(FormulaErrors, RejectsMalformedText) {
    const char* const malformed[] = {
        "", "   ", "1+", "+", "(1", "1)", "()", "(1)(2)", "1 2", "A A", "1 ? 2", "1 : 2",
        "1 ? 2 :", "*3", "2 **", "1 <", "=1", "1==1", "1!=2", "1 && ", "|| 1", "~", "!",
        "SQRT", "SQRT 4", "SQRT()", "SIN(1,2)", "ROUND()", "ROUND(1,)", "ROUND(1,2,3)",
        "ABS(1", "PI(1)", "pi", "e", "foo", "A.B", "AB", "A1", "1.2.3", "0x", "0xG", "12abc",
        "1e", "1e+", "0x10000000000000000", "1e400", "@", "1 # 2", "A;", "\"1\"", "$A",
        "1,2", ",", "?", ":",
    };
    for (const char* text : malformed) {
        // Construction alone must throw; no evaluation is needed to find the fault.
        EXPECT_THROW(Formula(text, kNames), FormulaError) << '"' << text << '"';
    }
}

TEST(FormulaErrors, MessageNamesTheFormulaAndTheFault) {
    try {
        Formula("A + Unknown", kNames);
        FAIL() << "no exception";
    } catch (const FormulaError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("A + Unknown"), std::string::npos) << message;
        EXPECT_NE(message.find("'Unknown'"), std::string::npos) << message;
        // Offsets count from zero: "A + " takes up 0 to 3, so the unknown name starts at 4.
        EXPECT_NE(message.find("offset 4"), std::string::npos) << message;
    }
}

std::string Repeat(const std::string& part, size_t count) {
    std::string out;
    out.reserve(part.size() * count);
    for (size_t k = 0; k < count; ++k) out += part;
    return out;
}

// Deep nesting of any kind ends in FormulaError instead of exhausting the stack.
TEST(FormulaErrors, BoundsNestingDepth) {
    // Each text below nests through a different construct, such as parentheses, prefix operators,
    // right-associative **, either branch of ?: and function arguments, so a depth check missing
    // from one of these paths would show up.
    const size_t deep = 100000;
    const std::string hostile[] = {
        Repeat("(", deep) + "1" + Repeat(")", deep),
        Repeat("-", deep) + "1",
        Repeat("~!", deep) + "1",
        Repeat("2**", deep) + "2",
        Repeat("0?1:", deep) + "1",
        Repeat("1?", deep) + "1" + Repeat(":1", deep),
        Repeat("SQRT(", deep) + "1" + Repeat(")", deep),
        Repeat("1+(", deep) + "1" + Repeat(")", deep),
    };
    for (const std::string& text : hostile) {
        // Only the first 16 characters are printed, as the texts are at least 100001 characters
        // long.
        EXPECT_THROW(Formula(text, kNames), FormulaError) << text.substr(0, 16);
    }
}

TEST(FormulaLimits, LongFlatAndModeratelyNestedFormulasWork) {
    const size_t terms = 20000;
    // A flat chain of 20000 ones must not run into the nesting limit, since left-associative terms
    // follow each other without nesting.
    EXPECT_EQ(Formula("1" + Repeat("+1", terms - 1), {}).Evaluate(FixtureValue, true).i,
              static_cast<int64_t>(terms));

    // Right-nested sums keep many values on the evaluation stack at once.
    const size_t levels = 80;
    // With 80 levels there are 80 ones before the parentheses plus the innermost one, hence the
    // expected 81.
    const std::string nested = Repeat("1+(", levels) + "1" + Repeat(")", levels);
    EXPECT_EQ(Formula(nested, {}).Evaluate(FixtureValue, true).i, static_cast<int64_t>(levels + 1));
    EXPECT_DOUBLE_EQ(Formula(nested, {}).Evaluate(FixtureValue, false).f, levels + 1.0);
    // Each condition is 0, so evaluation passes through all 80 else branches to reach the final 5.
    const std::string chain = Repeat("0?1:", levels) + "5";
    EXPECT_EQ(Formula(chain, {}).Evaluate(FixtureValue, true).i, 5);
}

// Builds V0*V0+V1*V1 and so on up to V39. Each variable occurs twice in the text, yet its callback
// may run only once per evaluation.
TEST(FormulaVariables, ManyVariablesAreEachReadOnce) {
    std::vector<std::string> names;
    std::string text;
    for (int k = 0; k < 40; ++k) {
        names.push_back("V" + std::to_string(k));
        text += (k ? "+" : "") + names.back() + "*" + names.back();
    }
    std::vector<int> reads(names.size());
    const Formula formula(text, names);
    const Number result = formula.Evaluate(
        [&](size_t k) {
            // The index passed in is the position in names; at() throws if it is out of range
            // instead of writing past the counters.
            ++reads.at(k);
            return Number::Int(static_cast<int64_t>(k));
        },
        true);
    EXPECT_EQ(result.i, 20540); // sum of k*k for k < 40
    // Fails both for a variable fetched again at its second use and for one never fetched.
    for (int count : reads) EXPECT_EQ(count, 1);
}

} // namespace
} // namespace genapi_formula
