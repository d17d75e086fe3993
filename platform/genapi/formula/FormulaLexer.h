#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/genapi/formula/Instruction.h"

namespace genapi_formula {

enum class TokenKind : uint8_t {
    End,
    Number,
    Variable,
    Function,
    LeftParen,
    RightParen,
    Comma,
    Question,
    Colon,
    Operator,
};

enum class Operator : uint8_t {
    Plus, Minus, Star, Slash, Percent, Power,
    Amp, Pipe, Caret, Tilde, Bang,
    ShiftLeft, ShiftRight,
    Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual,
    LogicalAnd, LogicalOr,
};

struct Token {
    TokenKind kind = TokenKind::End;
    size_t position = 0;        // offset in the formula text, for messages
    Operator op = Operator::Plus;
    OpCode function = OpCode::Abs; // Function: the one-argument operation (Round for ROUND)
    size_t variable = 0;        // Variable: index into the declared names
    bool isFloat = false;       // Number: written with a fraction or an exponent
    int64_t i = 0;
    double f = 0.0;
};

// Splits a formula into tokens. Identifiers are matched against the declared variable
// names first (longest name wins), so names may hold dots and other characters; then
// the function names and the constants PI and E.
class FormulaLexer {
public:
    FormulaLexer(std::string_view text, const std::vector<std::string>& variables);

    // The next token; throws FormulaError on text that forms no token.
    Token Next();

private:
    void SkipSpace();
    bool MatchVariable(Token& token);
    bool MatchNumber(Token& token);
    bool MatchWord(Token& token);
    bool MatchPunctuation(Token& token);
    bool NextIsOpenParen(size_t from) const;
    [[noreturn]] void Fail(const std::string& what, size_t position) const;

    std::string_view text_;
    const std::vector<std::string>& variables_;
    size_t pos_ = 0;
};

// Throws FormulaError with the formula text and the offset of the fault.
[[noreturn]] void ThrowFormulaError(std::string_view text, const std::string& what,
                                    size_t position);

} // namespace genapi_formula
