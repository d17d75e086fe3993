/*
 * Evaluates a formula that has already been translated into instructions for a small stack
 * machine. Execute chooses a policy, which fixes the value type and the meaning of the operators,
 * and Run steps through the code with it: pushes add a slot, unary operators replace the top,
 * binary ones combine the top two, and jumps skip branches. Both policies share the bitwise,
 * comparison and floating-point helpers. Variables are fetched through the caller's reader when
 * first pushed and kept for the rest of the run.
 */
#include "platform/genapi/formula/Evaluation.h"

#include <array>
#include <cmath>
#include <memory>

#include "platform/genapi/formula/SafeArithmetic.h"

namespace genapi_formula {
namespace {

// Fixed storage for the common case, heap only for unusually large formulas.
template <class T, size_t N>
class ScratchBuffer {
public:
    // With N = 32 a size of 32 stays inline and 33 goes to the heap. The inline elements of a
    // plain type start out unset, so write a slot before reading it.
    explicit ScratchBuffer(size_t size) {
        if (size > N) {
            heap_ = std::make_unique<T[]>(size);
            data_ = heap_.get();
        }
    }
    T& operator[](size_t k) { return data_[k]; }

private:
    std::array<T, N> inline_;
    std::unique_ptr<T[]> heap_;
    // Points into the object itself while the size fits, so a buffer must stay where it was built.
    T* data_ = inline_.data();
};

// The test rests on the order of OpCode: binary operators must lie between Add and RoundDigits,
// because Run treats what falls outside, jumps and pushes aside, as unary.
bool IsBinary(OpCode op) { return op >= OpCode::Add && op <= OpCode::RoundDigits; }

double FromBool(bool b) { return b ? 1.0 : 0.0; }

double FloatUnary(OpCode op, double v) {
    switch (op) {
    case OpCode::Negate: return -v;
    case OpCode::BitNot: return static_cast<double>(~arith::ToInt(v));
    // NaN differs from 0, so it counts as true: LogicalNot gives 0 and ToBool gives 1.
    case OpCode::LogicalNot: return FromBool(v == 0);
    case OpCode::ToBool: return FromBool(v != 0);
    case OpCode::Sign: return arith::Sign(v);
    case OpCode::Abs: return std::fabs(v);
    case OpCode::Sqrt: return std::sqrt(v);
    case OpCode::Trunc: return std::trunc(v);
    case OpCode::Floor: return std::floor(v);
    case OpCode::Ceil: return std::ceil(v);
    case OpCode::Round: return std::round(v);
    case OpCode::Sin: return std::sin(v);
    case OpCode::Cos: return std::cos(v);
    case OpCode::Tan: return std::tan(v);
    case OpCode::Asin: return std::asin(v);
    case OpCode::Acos: return std::acos(v);
    case OpCode::Atan: return std::atan(v);
    case OpCode::Exp: return std::exp(v);
    case OpCode::Ln: return std::log(v);
    case OpCode::Lg: return std::log10(v);
    default: return v;
    }
}

// Bitwise operators and shifts on the int64 values of their operands.
int64_t IntegerBitwise(OpCode op, int64_t a, int64_t b) {
    switch (op) {
    case OpCode::ShiftLeft: return arith::ShiftLeft(a, b);
    case OpCode::ShiftRight: return arith::ShiftRight(a, b);
    case OpCode::BitAnd: return a & b;
    case OpCode::BitOr: return a | b;
    case OpCode::BitXor: return a ^ b;
    default: return 0;
    }
}

bool IsBitwise(OpCode op) { return op >= OpCode::ShiftLeft && op <= OpCode::BitXor; }
bool IsComparison(OpCode op) { return op >= OpCode::Equal && op <= OpCode::GreaterEqual; }

template <class T>
bool Compare(OpCode op, T a, T b) {
    switch (op) {
    case OpCode::Equal: return a == b;
    case OpCode::NotEqual: return a != b;
    case OpCode::Less: return a < b;
    case OpCode::Greater: return a > b;
    case OpCode::LessEqual: return a <= b;
    case OpCode::GreaterEqual: return a >= b;
    default: return false;
    }
}

double FloatBinary(OpCode op, double a, double b) {
    if (IsBitwise(op)) {
        return static_cast<double>(IntegerBitwise(op, arith::ToInt(a), arith::ToInt(b)));
    }
    if (IsComparison(op)) return FromBool(Compare(op, a, b));
    switch (op) {
    case OpCode::Add: return a + b;
    case OpCode::Subtract: return a - b;
    case OpCode::Multiply: return a * b;
    case OpCode::Divide: return a / b;
    // The remainder takes the sign of the dividend: fmod(-7, 3) is -1.
    case OpCode::Modulo: return std::fmod(a, b);
    case OpCode::Power: return std::pow(a, b);
    case OpCode::RoundDigits: return arith::RoundDigits(a, b);
    default: return 0.0;
    }
}

// SwissKnife and Converter: every value is a double.
struct FloatPolicy {
    using Value = double;
    static Value Constant(const Instruction& in) { return in.f; }
    static Value Variable(const Number& n) { return n.AsDouble(); }
    static bool IsTrue(Value v) { return v != 0; }
    static Value Bool(bool b) { return FromBool(b); }
    static Value Unary(OpCode op, Value v) { return FloatUnary(op, v); }
    static Value Binary(OpCode op, Value a, Value b) { return FloatBinary(op, a, b); }
};

// IntSwissKnife and IntConverter: int64 arithmetic for integers; floats stay floats
// until they meet an integer operand. Trivially constructible, unlike Number.
struct TypedValue {
    // Selects the field that counts; the factories set the other one to zero.
    bool isFloat;
    int64_t i;
    double f;

    static TypedValue Int(int64_t v) { return {false, v, 0.0}; }
    static TypedValue Float(double v) { return {true, 0, v}; }
    int64_t AsInt() const { return isFloat ? arith::ToInt(f) : i; }
    double AsDouble() const { return isFloat ? f : static_cast<double>(i); }
};

int64_t IntegerArithmetic(OpCode op, int64_t a, int64_t b) {
    switch (op) {
    case OpCode::Add: return arith::Add(a, b);
    case OpCode::Subtract: return arith::Subtract(a, b);
    case OpCode::Multiply: return arith::Multiply(a, b);
    case OpCode::Divide: return arith::Divide(a, b);
    case OpCode::Modulo: return arith::Modulo(a, b);
    case OpCode::Power: return arith::Power(a, b);
    case OpCode::RoundDigits: return arith::RoundDigits(a, b);
    default: return 0;
    }
}

// Keeps integers in int64 and moves to double when an operator or an operand requires it, so the
// type of a result is decided operation by operation.
struct IntegerPolicy {
    using Value = TypedValue;
    static Value Constant(const Instruction& in) {
        return in.isFloat ? Value::Float(in.f) : Value::Int(in.i);
    }
    static Value Variable(const Number& n) { return n.isFloat ? Value::Float(n.f) : Value::Int(n.i); }
    static bool IsTrue(Value v) { return v.isFloat ? v.f != 0 : v.i != 0; }
    static Value Bool(bool b) { return Value::Int(b ? 1 : 0); }

    static Value Unary(OpCode op, Value v) {
        switch (op) {
        case OpCode::BitNot: return Value::Int(~v.AsInt());
        case OpCode::LogicalNot: return Bool(!IsTrue(v));
        case OpCode::ToBool: return Bool(IsTrue(v));
        case OpCode::Sign: return Value::Int(v.isFloat ? static_cast<int64_t>(arith::Sign(v.f))
                                                       : arith::Sign(v.i));
        case OpCode::Negate: return v.isFloat ? Value::Float(-v.f) : Value::Int(arith::Negate(v.i));
        case OpCode::Abs: return v.isFloat ? Value::Float(std::fabs(v.f)) : Value::Int(arith::Abs(v.i));
        case OpCode::Trunc:
        case OpCode::Floor:
        case OpCode::Ceil:
        case OpCode::Round:
            // Rounding a float yields an integer: Floor of 2.7 is Int 2, and an integer passes
            // unchanged.
            return v.isFloat ? Value::Int(arith::ToInt(FloatUnary(op, v.f))) : v;
        // Roots, trigonometry, exponentials and logarithms work in double even on integers: Sqrt
        // of Int 9 is Float 3.0, and dividing that by Int 2 then gives 1.5.
        default: return Value::Float(FloatUnary(op, v.AsDouble()));
        }
    }

    static Value Binary(OpCode op, Value a, Value b) {
        if (IsBitwise(op)) return Value::Int(IntegerBitwise(op, a.AsInt(), b.AsInt()));
        const bool integers = !a.isFloat && !b.isFloat;
        if (IsComparison(op)) {
            return Bool(integers ? Compare(op, a.i, b.i) : Compare(op, a.AsDouble(), b.AsDouble()));
        }
        // Decided before the mixed case below, so an integer rounded to a float number of digits
        // stays an integer.
        if (op == OpCode::RoundDigits && !a.isFloat) {
            return Value::Int(arith::RoundDigits(a.i, b.AsInt()));
        }
        if (integers) return Value::Int(IntegerArithmetic(op, a.i, b.i));
        // One float operand is enough to make the result a float: Int 7 divided by Float 2.0 is
        // Float 3.5.
        return Value::Float(FloatBinary(op, a.AsDouble(), b.AsDouble()));
    }
};

template <class Policy>
typename Policy::Value Run(const Program& program, const VariableReader& value) {
    using Value = typename Policy::Value;
    const std::vector<Instruction>& code = program.code;
    const size_t slots = program.usedVariables.size();
    // Pushes below are not checked against the size, so maxStack must cover the deepest point the
    // code reaches.
    ScratchBuffer<Value, 32> stack(program.maxStack);
    ScratchBuffer<Value, 16> cache(slots);
    ScratchBuffer<bool, 16> loaded(slots);
    for (size_t k = 0; k < slots; ++k) loaded[k] = false;

    size_t sp = 0;
    size_t pc = 0;
    while (pc < code.size()) {
        // pc has already moved on, so a jump target is an absolute index and one equal to
        // code.size() ends the run.
        const Instruction& in = code[pc++];
        switch (in.op) {
        case OpCode::PushConstant: stack[sp++] = Policy::Constant(in); break;
        case OpCode::PushVariable:
            // Here target is the cache slot and i the index handed to the reader. A variable used
            // twice is read once, and one in a skipped branch is not read.
            if (!loaded[in.target]) {
                cache[in.target] = Policy::Variable(value(static_cast<size_t>(in.i)));
                loaded[in.target] = true;
            }
            stack[sp++] = cache[in.target];
            break;
        case OpCode::Jump: pc = in.target; break;
        case OpCode::JumpIfFalsePop:
            if (!Policy::IsTrue(stack[--sp])) pc = in.target;
            break;
        case OpCode::JumpIfFalseOrPop:
            // Short-circuits like a logical and: a false left side becomes the result 0 and the
            // jump is taken; a true one is dropped, so that the next value pushed takes its slot.
            if (Policy::IsTrue(stack[sp - 1])) {
                --sp;
            } else {
                stack[sp - 1] = Policy::Bool(false);
                pc = in.target;
            }
            break;
        case OpCode::JumpIfTrueOrPop:
            // The mirror case: a left side of 7 becomes 1 and the jump is taken, while a false one
            // is dropped.
            if (Policy::IsTrue(stack[sp - 1])) {
                stack[sp - 1] = Policy::Bool(true);
                pc = in.target;
            } else {
                --sp;
            }
            break;
        default:
            if (IsBinary(in.op)) {
                // The right operand was pushed last: for 7 - 2 the stack holds 7, 2, and the
                // result replaces the 7.
                const Value right = stack[--sp];
                stack[sp - 1] = Policy::Binary(in.op, stack[sp - 1], right);
            } else {
                stack[sp - 1] = Policy::Unary(in.op, stack[sp - 1]);
            }
        }
    }
    // The result is the bottom slot, so a program must have pushed at least one value by its end.
    return stack[0];
}

} // namespace

Number Execute(const Program& program, const VariableReader& value, bool integerMode) {
    // A float left at the end is converted here; until then a 3.5 can still take part in further
    // operations as 3.5.
    if (integerMode) return Number::Int(Run<IntegerPolicy>(program, value).AsInt());
    return Number::Float(Run<FloatPolicy>(program, value));
}

} // namespace genapi_formula
