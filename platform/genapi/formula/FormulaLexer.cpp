/*
 * Cuts formula text into tokens, one per Next call, advancing a read position between calls. After
 * skipping space it tries a declared variable, a number, a word and punctuation, in that order. A
 * matcher that succeeds moves the position past its text; one that declines leaves it in place for
 * the next. The order lets declared names hide the constants PI and E. Bad text throws a
 * FormulaError that quotes the formula and gives the offset.
 */
#include "platform/genapi/formula/FormulaLexer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <numbers>

#include "platform/genapi/formula/Formula.h"
#include "platform/genapi/formula/SafeArithmetic.h"

namespace genapi_formula {
namespace {

struct NamedFunction {
    std::string_view name;
    OpCode op;
};

// NEG shares its opcode with unary minus. ROUND is listed in its one-argument form; the compiler
// switches to RoundDigits when it meets a comma.
constexpr std::array<NamedFunction, 17> kFunctions{{
    {"SGN", OpCode::Sign},   {"NEG", OpCode::Negate}, {"ABS", OpCode::Abs},
    {"SQRT", OpCode::Sqrt},  {"TRUNC", OpCode::Trunc}, {"FLOOR", OpCode::Floor},
    {"CEIL", OpCode::Ceil},  {"ROUND", OpCode::Round}, {"SIN", OpCode::Sin},
    {"COS", OpCode::Cos},    {"TAN", OpCode::Tan},     {"ASIN", OpCode::Asin},
    {"ACOS", OpCode::Acos},  {"ATAN", OpCode::Atan},   {"EXP", OpCode::Exp},
    {"LN", OpCode::Ln},      {"LG", OpCode::Lg},
}};

struct NamedOperator {
    std::string_view text;
    TokenKind kind;
    // Read only when kind is Operator; the Plus stored for parentheses, comma, question mark and
    // colon is a filler.
    Operator op;
};

// Two-character operators come first so that "<=" is not read as "<" then "=".
constexpr std::array<NamedOperator, 26> kPunctuation{{
    {"**", TokenKind::Operator, Operator::Power},
    {"<<", TokenKind::Operator, Operator::ShiftLeft},
    {">>", TokenKind::Operator, Operator::ShiftRight},
    {"<=", TokenKind::Operator, Operator::LessEqual},
    {">=", TokenKind::Operator, Operator::GreaterEqual},
    {"<>", TokenKind::Operator, Operator::NotEqual},
    {"&&", TokenKind::Operator, Operator::LogicalAnd},
    {"||", TokenKind::Operator, Operator::LogicalOr},
    {"+", TokenKind::Operator, Operator::Plus},
    {"-", TokenKind::Operator, Operator::Minus},
    {"*", TokenKind::Operator, Operator::Star},
    {"/", TokenKind::Operator, Operator::Slash},
    {"%", TokenKind::Operator, Operator::Percent},
    {"&", TokenKind::Operator, Operator::Amp},
    {"|", TokenKind::Operator, Operator::Pipe},
    {"^", TokenKind::Operator, Operator::Caret},
    {"~", TokenKind::Operator, Operator::Tilde},
    {"!", TokenKind::Operator, Operator::Bang},
    {"=", TokenKind::Operator, Operator::Equal},
    {"<", TokenKind::Operator, Operator::Less},
    {">", TokenKind::Operator, Operator::Greater},
    {"(", TokenKind::LeftParen, Operator::Plus},
    {")", TokenKind::RightParen, Operator::Plus},
    {",", TokenKind::Comma, Operator::Plus},
    {"?", TokenKind::Question, Operator::Plus},
    {":", TokenKind::Colon, Operator::Plus},
}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// The dot belongs to names, so a dotted name such as Gain.Value is read as one word.
bool IsNameChar(char c) { return IsLetter(c) || IsDigit(c) || c == '.'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int HexDigit(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        char x = a[k], y = b[k];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

const NamedFunction* FindFunction(std::string_view word) {
    for (const auto& function : kFunctions) {
        if (EqualsIgnoringCase(function.name, word)) return &function;
    }
    return nullptr;
}

} // namespace

// The compiler's Fail ends here too, so syntax errors from both share one message form, with the
// offset counted from 0.
void ThrowFormulaError(std::string_view text, const std::string& what, size_t position) {
    throw FormulaError("formula '" + std::string(text) + "': " + what + " at offset " +
                       std::to_string(position));
}

FormulaLexer::FormulaLexer(std::string_view text, const std::vector<std::string>& variables)
    : text_(text), variables_(variables) {}

void FormulaLexer::Fail(const std::string& what, size_t position) const {
    ThrowFormulaError(text_, what, position);
}

Token FormulaLexer::Next() {
    SkipSpace();
    Token token;
    token.position = pos_;
    // With the text used up, only the position is set; the token otherwise keeps its default
    // state, which the compiler takes for the end.
    if (pos_ >= text_.size()) return token;
    if (MatchVariable(token) || MatchNumber(token) || MatchWord(token) ||
        MatchPunctuation(token)) {
        return token;
    }
    Fail(std::string("unexpected character '") + text_[pos_] + "'", pos_);
}

void FormulaLexer::SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
}

bool FormulaLexer::NextIsOpenParen(size_t from) const {
    while (from < text_.size() && IsSpace(text_[from])) ++from;
    return from < text_.size() && text_[from] == '(';
}

// Longest declared name at the current position. A name that ends in a name character
// must not be followed by one, so that "AB" is not read as "A" then "B".
bool FormulaLexer::MatchVariable(Token& token) {
    const std::string_view rest = text_.substr(pos_);
    size_t best = variables_.size();
    size_t bestLength = 0;
    for (size_t k = 0; k < variables_.size(); ++k) {
        const std::string& name = variables_[k];
        // Requiring a strictly longer name skips empty names, which keeps name[0] and name.back()
        // valid, and lets the first of two equal names win.
        if (name.size() <= bestLength || name[0] != rest[0] || !rest.starts_with(name)) continue;
        // With A and A.B declared, the text A.B matches the longer name; A alone is refused there
        // because a dot follows it.
        const bool cutsWord = IsNameChar(name.back()) && name.size() < rest.size() &&
                              IsNameChar(rest[name.size()]);
        if (cutsWord) continue;
        best = k;
        bestLength = name.size();
    }
    if (best == variables_.size()) return false;
    // A variable named like a function still allows calling that function.
    if (FindFunction(variables_[best]) != nullptr && NextIsOpenParen(pos_ + bestLength)) {
        return false;
    }
    token.kind = TokenKind::Variable;
    token.variable = best;
    pos_ += bestLength;
    return true;
}

bool FormulaLexer::MatchNumber(Token& token) {
    const size_t start = pos_;
    // A dot starts a number only before a digit, so .5 is a number and a lone dot is not.
    const bool leadingDot =
        text_[pos_] == '.' && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]);
    if (!IsDigit(text_[pos_]) && !leadingDot) return false;
    token.kind = TokenKind::Number;

    if (text_[pos_] == '0' && pos_ + 1 < text_.size() &&
        (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X')) {
        pos_ += 2;
        uint64_t value = 0;
        int significantDigits = 0;
        const size_t digitsStart = pos_;
        for (int digit; pos_ < text_.size() && (digit = HexDigit(text_[pos_])) >= 0; ++pos_) {
            // Leading zeros do not count: 0x000F has one significant digit. A seventeenth would
            // push the top bits out of the 64-bit value, so it fails before the shift.
            if (value != 0 || digit != 0) ++significantDigits;
            if (significantDigits > 16) Fail("hexadecimal number wider than 64 bits", start);
            value = (value << 4) | static_cast<uint64_t>(digit);
        }
        if (pos_ == digitsStart) Fail("hexadecimal number without digits", start);
        // Sixteen-digit masks keep their bit pattern: 0xFFFFFFFFFFFFFFFF is -1.
        token.i = static_cast<int64_t>(value);
        token.f = static_cast<double>(token.i);
    } else {
        bool isInteger = true;
        while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            isInteger = false;
            ++pos_;
            while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            // Looks past the sign before consuming anything, since an exponent needs a digit. In
            // 2e+ the position stays at the e, and the name character check below rejects the
            // number.
            size_t digits = pos_ + 1;
            if (digits < text_.size() && (text_[digits] == '+' || text_[digits] == '-')) ++digits;
            if (digits < text_.size() && IsDigit(text_[digits])) {
                isInteger = false;
                pos_ = digits;
                while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
            }
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        int64_t integer = 0;
        // The range holds only digits here, so a failed parse means overflow: 9223372036854775808
        // becomes a float, and its int64 copy saturates at 9223372036854775807.
        if (isInteger && std::from_chars(first, last, integer).ec == std::errc()) {
            token.i = integer;
            token.f = static_cast<double>(integer);
        } else {
            // A fraction, an exponent, or a decimal integer beyond the int64 range.
            double value = 0.0;
            const auto result = std::from_chars(first, last, value);
            // A literal such as 1e999 fails here instead of turning into infinity.
            if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value)) {
                Fail("number out of range", start);
            }
            token.isFloat = true;
            token.f = value;
            token.i = arith::ToInt(value);
        }
    }
    // What follows must not look like more of the same word: 12abc, 0x1G and 1.2.3 fail instead of
    // splitting into two tokens.
    if (pos_ < text_.size() && IsNameChar(text_[pos_])) Fail("malformed number", start);
    return true;
}

// Takes the whole word before looking it up, so SINX is an unknown name, not SIN followed by X.
// Returns false only when no letter or underscore starts here; a word that is neither function nor
// constant throws with the offset of its start.
bool FormulaLexer::MatchWord(Token& token) {
    if (!IsLetter(text_[pos_])) return false;
    const size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    const std::string_view word = text_.substr(start, pos_ - start);
    if (const NamedFunction* function = FindFunction(word)) {
        token.kind = TokenKind::Function;
        token.function = function->op;
        return true;
    }
    // Unlike function names, the constants match in upper case only: pi is unknown unless declared
    // as a variable.
    if (word == "PI" || word == "E") {
        token.kind = TokenKind::Number;
        token.isFloat = true;
        token.f = word == "PI" ? std::numbers::pi : std::numbers::e;
        token.i = arith::ToInt(token.f);
        return true;
    }
    Fail("unknown name '" + std::string(word) + "'", start);
}

// Takes the first table entry that fits, so *** reads as ** and then *. As the last matcher, its
// false leads to the unexpected character error in Next, for example on a lone dot.
bool FormulaLexer::MatchPunctuation(Token& token) {
    const std::string_view rest = text_.substr(pos_);
    for (const auto& entry : kPunctuation) {
        if (rest[0] == entry.text[0] && rest.starts_with(entry.text)) {
            token.kind = entry.kind;
            token.op = entry.op;
            pos_ += entry.text.size();
            return true;
        }
    }
    return false;
}

} // namespace genapi_formula
