/*
 * Turns formula text into postfix code in one pass, without building a tree: the parse methods
 * consume tokens and emit operands before their operator. They look one token ahead through token_
 * and leave it on the first token they did not use. A parsed expression nets one value on the
 * evaluation stack, which Emit tracks in stackDepth_. Forward jumps go out with an open target,
 * patched once the code they skip is emitted.
 */
#include "platform/genapi/formula/FormulaCompiler.h"

#include <algorithm>

namespace genapi_formula {
namespace {

struct BinaryInfo {
    int precedence; // 0: not a binary operator
    OpCode op;
    bool rightAssociative;
};

constexpr int kPowerPrecedence = 11;

// Precedence 0 makes ParseBinary stop, so the Add beside it is never used. && and || map to jumps
// because their right side may be skipped.
BinaryInfo LookUpBinary(const Token& token) {
    if (token.kind != TokenKind::Operator) return {0, OpCode::Add, false};
    switch (token.op) {
    case Operator::LogicalOr: return {1, OpCode::JumpIfTrueOrPop, false};
    case Operator::LogicalAnd: return {2, OpCode::JumpIfFalseOrPop, false};
    case Operator::Pipe: return {3, OpCode::BitOr, false};
    case Operator::Caret: return {4, OpCode::BitXor, false};
    case Operator::Amp: return {5, OpCode::BitAnd, false};
    case Operator::Equal: return {6, OpCode::Equal, false};
    case Operator::NotEqual: return {6, OpCode::NotEqual, false};
    case Operator::Less: return {7, OpCode::Less, false};
    case Operator::Greater: return {7, OpCode::Greater, false};
    case Operator::LessEqual: return {7, OpCode::LessEqual, false};
    case Operator::GreaterEqual: return {7, OpCode::GreaterEqual, false};
    case Operator::ShiftLeft: return {8, OpCode::ShiftLeft, false};
    case Operator::ShiftRight: return {8, OpCode::ShiftRight, false};
    case Operator::Plus: return {9, OpCode::Add, false};
    case Operator::Minus: return {9, OpCode::Subtract, false};
    case Operator::Star: return {10, OpCode::Multiply, false};
    case Operator::Slash: return {10, OpCode::Divide, false};
    case Operator::Percent: return {10, OpCode::Modulo, false};
    case Operator::Power: return {kPowerPrecedence, OpCode::Power, true};
    case Operator::Tilde:
    case Operator::Bang: break;
    }
    return {0, OpCode::Add, false};
}

bool IsShortCircuit(OpCode op) {
    return op == OpCode::JumpIfTrueOrPop || op == OpCode::JumpIfFalseOrPop;
}

} // namespace

// Counts guarded parser frames and gives each back on return. A parenthesis level costs three:
// ternary, binary and unary. So 132 nested pairs around a number reach depth 399 and pass, while
// 133 would need 402 and fail.
class FormulaCompiler::DepthGuard {
public:
    explicit DepthGuard(FormulaCompiler& compiler) : compiler_(compiler) {
        if (++compiler_.parseDepth_ > kMaxDepth) compiler_.Fail("formula nested too deeply");
    }
    ~DepthGuard() { --compiler_.parseDepth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    FormulaCompiler& compiler_;
};

FormulaCompiler::FormulaCompiler(std::string_view text, const std::vector<std::string>& variables)
    : text_(text), lexer_(text, variables) {}

// Works once per object: the program is moved out and the lexer stays at the end. Slots come last
// because they depend on the full set of used variables.
Program FormulaCompiler::Compile() {
    Advance();
    if (token_.kind == TokenKind::End) Fail("empty formula");
    ParseTernary();
    if (token_.kind != TokenKind::End) Fail("unexpected text after the formula");
    AssignVariableSlots();
    return std::move(program_);
}

void FormulaCompiler::Advance() { token_ = lexer_.Next(); }

void FormulaCompiler::Fail(const std::string& what) const {
    ThrowFormulaError(text_, what, token_.position);
}

void FormulaCompiler::Expect(TokenKind kind, const char* what) {
    if (token_.kind != kind) Fail(std::string("expected ") + what);
    Advance();
}

void FormulaCompiler::ParseTernary() {
    DepthGuard guard(*this);
    ParseBinary(1);
    if (token_.kind != TokenKind::Question) return;
    Advance();
    // For x ? 1 : 2 the code is 0 push x, 1 JumpIfFalsePop, 2 push 1, 3 Jump, 4 push 2. The first
    // jump gets target 4, the second 5, one past the end. Recursing for the else branch groups ?:
    // right to left.
    const size_t toElse = EmitJump(OpCode::JumpIfFalsePop, -1);
    ParseTernary();
    const size_t toEnd = EmitJump(OpCode::Jump, 0);
    --stackDepth_; // the else branch starts without the then branch's value
    PatchJumpHere(toElse);
    Expect(TokenKind::Colon, "':' of the conditional operator");
    ParseTernary();
    PatchJumpHere(toEnd);
}

// Precedence climbing: loops over operators of one level, recurses for tighter ones.
void FormulaCompiler::ParseBinary(int minPrecedence) {
    DepthGuard guard(*this);
    ParseUnary();
    for (;;) {
        const BinaryInfo info = LookUpBinary(token_);
        if (info.precedence == 0 || info.precedence < minPrecedence) return;
        Advance();
        // In 8-3-2 the right side is parsed with minimum 10, stops at the second minus (9), and
        // the loop then takes 2 from 5. For ** the minimum stays 11, so 2**3**2 computes 3**2
        // first and gives 512.
        const int rightPrecedence = info.rightAssociative ? info.precedence : info.precedence + 1;
        if (IsShortCircuit(info.op)) {
            // The -1 describes falling through, where the left value is popped and the right side
            // pushes its own. A taken jump keeps the left value, so both paths meet at equal
            // depth. It lands past ToBool, so the kept value must already be 0 or 1.
            const size_t toEnd = EmitJump(info.op, -1);
            ParseBinary(rightPrecedence);
            Emit(OpCode::ToBool, 0);
            PatchJumpHere(toEnd);
        } else {
            ParseBinary(rightPrecedence);
            Emit(info.op, -1);
        }
    }
}

void FormulaCompiler::ParseUnary() {
    DepthGuard guard(*this);
    if (token_.kind != TokenKind::Operator) {
        ParsePrimary();
        return;
    }
    const Operator op = token_.op;
    switch (op) {
    case Operator::Minus:
    case Operator::Plus:
    case Operator::Tilde:
    case Operator::Bang: break;
    default: Fail("expected a value");
    }
    Advance();
    // Recursing before emitting applies the operator nearest the operand first: -~x becomes push
    // x, BitNot, Negate. Unary plus emits nothing.
    ParseUnary();
    if (op == Operator::Minus) Emit(OpCode::Negate, 0);
    if (op == Operator::Tilde) Emit(OpCode::BitNot, 0);
    if (op == Operator::Bang) Emit(OpCode::LogicalNot, 0);
}

void FormulaCompiler::ParsePrimary() {
    switch (token_.kind) {
    case TokenKind::Number:
        EmitConstant(token_);
        Advance();
        return;
    case TokenKind::Variable:
        EmitVariable(token_.variable);
        Advance();
        return;
    case TokenKind::Function:
        ParseCall();
        return;
    case TokenKind::LeftParen:
        Advance();
        ParseTernary();
        Expect(TokenKind::RightParen, "')'");
        return;
    default: Fail("expected a value");
    }
}

void FormulaCompiler::ParseCall() {
    const OpCode function = token_.function;
    Advance();
    Expect(TokenKind::LeftParen, "'(' after the function name");
    ParseTernary();
    // The second argument may be any expression; RoundDigits takes two values and leaves one. A
    // comma in another function's call fails at the closing parenthesis check.
    if (function == OpCode::Round && token_.kind == TokenKind::Comma) {
        Advance();
        ParseTernary();
        Expect(TokenKind::RightParen, "')'");
        Emit(OpCode::RoundDigits, -1);
        return;
    }
    Expect(TokenKind::RightParen, "')'");
    Emit(function, 0);
}

// stackEffect is values pushed minus values popped; a wrong one would falsify maxStack, the peak
// depth of the program.
void FormulaCompiler::Emit(OpCode op, int stackEffect) {
    Instruction instruction;
    instruction.op = op;
    program_.code.push_back(instruction);
    stackDepth_ = static_cast<size_t>(static_cast<ptrdiff_t>(stackDepth_) + stackEffect);
    program_.maxStack = std::max(program_.maxStack, stackDepth_);
}

void FormulaCompiler::EmitConstant(const Token& token) {
    Emit(OpCode::PushConstant, 1);
    Instruction& instruction = program_.code.back();
    instruction.isFloat = token.isFloat;
    instruction.i = token.i;
    instruction.f = token.f;
}

void FormulaCompiler::EmitVariable(size_t index) {
    Emit(OpCode::PushVariable, 1);
    program_.code.back().i = static_cast<int64_t>(index);
    program_.usedVariables.push_back(index);
}

size_t FormulaCompiler::EmitJump(OpCode op, int stackEffect) {
    Emit(op, stackEffect);
    return program_.code.size() - 1;
}

void FormulaCompiler::PatchJumpHere(size_t at) {
    program_.code[at].target = static_cast<uint32_t>(program_.code.size());
}

// For PushVariable, target holds a slot, not a jump address. If the code reads variables 5, 2 and
// 5 again, used becomes {2, 5} and the reads get slots 1, 0 and 1, so repeats share a slot.
void FormulaCompiler::AssignVariableSlots() {
    auto& used = program_.usedVariables;
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    for (Instruction& instruction : program_.code) {
        if (instruction.op != OpCode::PushVariable) continue;
        const auto index = static_cast<size_t>(instruction.i);
        instruction.target =
            static_cast<uint32_t>(std::lower_bound(used.begin(), used.end(), index) - used.begin());
    }
}

} // namespace genapi_formula
