#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/genapi/formula/FormulaLexer.h"
#include "platform/genapi/formula/Instruction.h"

namespace genapi_formula {

struct Program {
    std::vector<Instruction> code;
    std::vector<size_t> usedVariables; // ascending; slot k caches usedVariables[k]
    size_t maxStack = 0;
};

// Recursive-descent parser that emits postfix code, for the grammar described in
// Formula.h. Precedence, lowest first:
//   ?:  ||  &&  |  ^  &  = <>  < > <= >=  << >>  + -  * / %  **  unary - + ~ !
// Binary operators associate left to right except ** and ?:, which associate right to
// left. Unary operators bind tighter than **, so -2**2 is 4 and 2**-1 is valid.
class FormulaCompiler {
public:
    FormulaCompiler(std::string_view text, const std::vector<std::string>& variables);

    // Throws FormulaError on a syntax error, an unknown name or over-deep nesting.
    Program Compile();

    // Parser frames allowed at once; bounds stack use for hostile input.
    static constexpr size_t kMaxDepth = 400;

private:
    class DepthGuard;

    void Advance();
    void ParseTernary();
    void ParseBinary(int minPrecedence);
    void ParseUnary();
    void ParsePrimary();
    void ParseCall();
    void Expect(TokenKind kind, const char* what);
    [[noreturn]] void Fail(const std::string& what) const;

    void Emit(OpCode op, int stackEffect);
    void EmitConstant(const Token& token);
    void EmitVariable(size_t index);
    size_t EmitJump(OpCode op, int stackEffect);
    void PatchJumpHere(size_t at);
    void AssignVariableSlots();

    std::string_view text_;
    FormulaLexer lexer_;
    Token token_;
    Program program_;
    size_t stackDepth_ = 0;
    size_t parseDepth_ = 0;
};

} // namespace genapi_formula
