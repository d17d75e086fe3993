#include <gtest/gtest.h>

#include "platform/genapi/formula/Formula.h"

namespace genapi_formula {
namespace {
TEST(FormulaSmoke, Parses) {
    Formula f("1+2*3", {});
    EXPECT_EQ(f.Evaluate([](size_t) { return Number::Int(0); }, true).i, 7);
}
} // namespace
} // namespace genapi_formula
