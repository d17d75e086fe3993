// libFuzzer target: parses arbitrary text as a formula and evaluates what parses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/genapi/formula/Formula.h"

using genapi_formula::Formula;
using genapi_formula::FormulaError;
using genapi_formula::Number;

namespace {

// Several names begin with another one (SEL and SEL.Entry, P1 and P10, E and EXP), so a lookup
// that stops at the shorter match yields the wrong index.
const std::vector<std::string> kNames{"A", "B.C", "SEL", "SEL.Entry", "TO", "FROM",
                                      "P1", "P10", "EXP", "E"};

// Values at the edges of arithmetic: negating the smallest int64_t overflows, and NaN compares
// unequal even to itself.
const Number kSamples[] = {
    Number::Int(0),
    Number::Int(-1),
    Number::Int(std::numeric_limits<int64_t>::min()),
    Number::Int(std::numeric_limits<int64_t>::max()),
    Number::Float(2.5),
    Number::Float(std::numeric_limits<double>::quiet_NaN()),
    Number::Float(-std::numeric_limits<double>::infinity()),
};

void CheckUsedVariables(const Formula& formula) {
    // Indices must lie inside kNames and rise strictly, which also rules out duplicates: {0, 3, 5}
    // passes, {3, 3} aborts.
    const std::vector<size_t>& used = formula.UsedVariables();
    for (size_t k = 0; k < used.size(); ++k) {
        if (used[k] >= kNames.size() || (k > 0 && used[k] <= used[k - 1])) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Errors from parsing and from evaluation are both accepted; an exception of another type
    // escapes and ends the run as a crash.
    try {
        const Formula formula(text, kNames);
        CheckUsedVariables(formula);
        for (const Number& sample : kSamples) {
            std::vector<int> reads(kNames.size());
            const auto value = [&](size_t index) {
                // One evaluation may ask for a variable's value at most once.
                if (index >= kNames.size() || ++reads[index] > 1) std::abort();
                return sample;
            };
            formula.Evaluate(value, true);
            // The lambda counts into this vector by reference, so without the reset the second
            // evaluation's first read would count as 2 and abort.
            reads.assign(kNames.size(), 0);
            formula.Evaluate(value, false);
        }
    } catch (const FormulaError&) {
        // Rejected text is an expected outcome.
    }
    return 0;
}
