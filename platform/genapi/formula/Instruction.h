#pragma once

#include <cstdint>

namespace genapi_formula {

// One step of a compiled formula. The program is postfix code for a value stack, with
// jumps for the ternary operator and the short-circuit logical operators.
enum class OpCode : uint8_t {
    PushConstant, // push the literal held in the instruction
    PushVariable, // push variable `index` (cached in slot `target`)

    // Unary operators and functions taking one argument.
    Negate,
    BitNot,
    LogicalNot,
    Sign,
    Abs,
    Sqrt,
    Trunc,
    Floor,
    Ceil,
    Round,
    Sin,
    Cos,
    Tan,
    Asin,
    Acos,
    Atan,
    Exp,
    Ln,
    Lg,
    ToBool, // 0 or 1

    // Binary operators and functions taking two arguments.
    Add,
    Subtract,
    Multiply,
    Divide,
    Modulo,
    Power,
    ShiftLeft,
    ShiftRight,
    BitAnd,
    BitOr,
    BitXor,
    Equal,
    NotEqual,
    Less,
    Greater,
    LessEqual,
    GreaterEqual,
    RoundDigits, // ROUND(x, digits)

    // Control flow; `target` is an instruction index.
    Jump,
    JumpIfFalsePop,     // pop; jump when the value is zero
    JumpIfFalseOrPop,   // `&&`: when zero, leave 0 and jump; otherwise pop
    JumpIfTrueOrPop,    // `||`: when nonzero, leave 1 and jump; otherwise pop
};

struct Instruction {
    OpCode op = OpCode::PushConstant;
    bool isFloat = false; // PushConstant: the literal was written as a float
    uint32_t target = 0;  // jump target, or the variable's cache slot
    int64_t i = 0;        // PushConstant: integer value; PushVariable: variable index
    double f = 0.0;       // PushConstant: float value
};

} // namespace genapi_formula
