/*
 * Ties a formula's text to its compiled program. Construction parses once and throws on bad text;
 * evaluation passes the stored, unchanging program to Execute together with a way to read
 * variables. Both Evaluate overloads defined here end in that one call.
 */
#include "platform/genapi/formula/Formula.h"

#include "platform/genapi/formula/Evaluation.h"
#include "platform/genapi/formula/FormulaCompiler.h"
#include "platform/genapi/formula/SafeArithmetic.h"

namespace genapi_formula {

Number Number::Int(int64_t v) {
    Number n;
    n.i = v;
    // Beyond 2^53 in magnitude this may round, so i stays the exact value.
    n.f = static_cast<double>(v);
    return n;
}

Number Number::Float(double v) {
    Number n;
    n.isFloat = true;
    n.f = v;
    n.i = arith::ToInt(v);
    return n;
}

double Number::AsDouble() const { return isFloat ? f : static_cast<double>(i); }

int64_t Number::AsInt() const { return isFloat ? arith::ToInt(f) : i; }

Formula::Formula(std::string_view text, std::vector<std::string> variables)
    : text_(text), variables_(std::move(variables)) {
    program_ = std::make_shared<const Program>(FormulaCompiler(text_, variables_).Compile());
}

Number Formula::Evaluate(const std::function<Number(size_t)>& value, bool integerMode) const {
    using Function = std::function<Number(size_t)>;
    // The callable is only borrowed for this call. The const_cast just fits it into a void*; the
    // lambda restores const before calling.
    void* object = const_cast<void*>(static_cast<const void*>(&value));
    return Evaluate(VariableReader{object, [](void* reader, size_t index) {
                        return (*static_cast<const Function*>(reader))(index);
                    }},
                    integerMode);
}

Number Formula::Evaluate(VariableReader value, bool integerMode) const {
    return Execute(*program_, value, integerMode);
}

const std::vector<size_t>& Formula::UsedVariables() const { return program_->usedVariables; }

} // namespace genapi_formula
