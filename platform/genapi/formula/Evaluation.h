#pragma once

#include "platform/genapi/formula/Formula.h"
#include "platform/genapi/formula/FormulaCompiler.h"

namespace genapi_formula {

// Runs a compiled program; see Formula::Evaluate for the semantics.
Number Execute(const Program& program, const VariableReader& value, bool integerMode);

} // namespace genapi_formula
