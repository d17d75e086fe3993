/*
 * Tests nodes whose value comes from a formula. A table of expressions is turned into one
 * description with an integer and a floating-point node per row, and a loop compares the text of
 * both with the expected results. A second test checks converters, which apply one formula when
 * written and the inverse when read, including how the limits of the target carry over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/genapi/GenApiTestSupport.h"

namespace {

using namespace genapi_test;

// Each formula is evaluated in two ways, and the texts differ where integer rules apply: 7 / 2 is
// 3 or 3.5. A float variable keeps its fraction inside an integer node, and only the result is
// cut: X * 2 gives 5, while X + 0.25 is 2.75 and becomes 2.
struct FormulaCase {
    const char* formula;
    const char* integerText; // as an IntSwissKnife
    const char* floatText;   // as a SwissKnife
};

// Variables: A = 7 and B = 2 (integers), X = 2.5 (float), M an enumeration on entry "On" (1).
const FormulaCase kFormulas[] = {
    {"A / B", "3", "3.5"},
    {"A + B * 3", "13", "13"},
    {"(A + B) * 3", "27", "27"},
    {"A - B - 1", "4", "4"},
    {"A % B", "1", "1"},
    {"2 ** 3", "8", "8"},
    {"A > B ? 10 : 20", "10", "10"},
    {"A < B ? 10 : B = 2 ? 30 : 40", "30", "30"},
    {"A = 7 && B <> 3", "1", "1"},
    {"A = 8 || B >= 3", "0", "0"},
    {"-A + 0x10", "9", "9"},
    {"A << 2", "28", "28"},
    {"A >> 1", "3", "3"},
    {"A & 3 | 8", "11", "11"},
    {"X * 2", "5", "5"},
    {"X + 0.25", "2", "2.75"},
    {"ROUND(X * 3)", "8", "8"},
    {"TRUNC(A / 2.0)", "3", "3"},
    {"SQRT(16) + ABS(-1)", "5", "5"},
    {"EXP(0) + LN(1)", "1", "1"},
    {"1e1 + 7425e-4", "10", "10.7425"},
    {"M = M.Entry.On", "1", "1"},
    {"M.Entry.Off", "0", "0"},
};

// Row i becomes the nodes "I" plus i and "F" plus i, and the test builds the same names to look
// them up. A new row in the table therefore needs no change here.
std::string FormulaDescription()
{
    std::string nodes =
        "<Integer Name=\"IntA\"><Value>7</Value></Integer>\n"
        "<Integer Name=\"IntB\"><Value>2</Value></Integer>\n"
        "<Float Name=\"FloatX\"><Value>2.5</Value></Float>\n"
        "<Enumeration Name=\"Mode\"><EnumEntry Name=\"Off\"><Value>0</Value></EnumEntry>"
        "<EnumEntry Name=\"On\"><Value>1</Value></EnumEntry><Value>1</Value></Enumeration>\n";
    // All nodes declare the full set of variables, including those their formula doesn't use.
    const std::string variables = "<pVariable Name=\"A\">IntA</pVariable><pVariable Name=\"B\">IntB</pVariable>"
                                  "<pVariable Name=\"X\">FloatX</pVariable><pVariable Name=\"M\">Mode</pVariable>";
    for (size_t i = 0; i < std::size(kFormulas); ++i) {
        // Formulas contain < and &, which would break the XML outside a CDATA section.
        const std::string formula = std::string("<Formula><![CDATA[") + kFormulas[i].formula + "]]></Formula>";
        nodes += "<IntSwissKnife Name=\"I" + std::to_string(i) + "\">" + variables + formula + "</IntSwissKnife>\n";
        nodes += "<SwissKnife Name=\"F" + std::to_string(i) + "\">" + variables + formula + "</SwissKnife>\n";
    }
    return Description(nodes);
}

TEST(GenApiFormulaNodes, OperatorsPrecedenceFunctionsAndModes)
{
    NodeMapPtr map = MapFromXml(FormulaDescription());
    for (size_t i = 0; i < std::size(kFormulas); ++i) {
        SCOPED_TRACE(kFormulas[i].formula);
        // Caught per row, so one formula that throws is reported and the remaining rows still run.
        try {
            EXPECT_EQ(GenApi::CValuePtr(map->GetNode(std::string("I").append(std::to_string(i)).c_str()))->ToString(), kFormulas[i].integerText);
            EXPECT_EQ(GenApi::CValuePtr(map->GetNode(std::string("F").append(std::to_string(i)).c_str()))->ToString(), kFormulas[i].floatText);
        } catch (const GenICam::GenericException& e) {
            ADD_FAILURE() << e.GetDescription();
        }
    }
}

// In FormulaTo, FROM is the converter's own value; in FormulaFrom, TO is the target's value. Both
// converters sit on Raw, so writing one changes what the other reads.
TEST(GenApiFormulaNodes, ConvertersFollowTheirTargetBothWays)
{
    NodeMapPtr map = MapFromXml(Description(
        "<Integer Name=\"Raw\"><Value>100</Value><Min>0</Min><Max>1000</Max></Integer>\n"
        "<Float Name=\"Offset\"><Value>0.5</Value></Float>\n"
        "<Converter Name=\"Scaled\"><pVariable Name=\"O\">Offset</pVariable>"
        "<FormulaTo>(FROM - O) * 10</FormulaTo><FormulaFrom>TO / 10 + O</FormulaFrom><pValue>Raw</pValue>"
        "<Slope>Increasing</Slope></Converter>\n"
        "<IntConverter Name=\"Inverted\"><FormulaTo>1000 - FROM</FormulaTo><FormulaFrom>1000 - TO</FormulaFrom>"
        "<pValue>Raw</pValue><Slope>Decreasing</Slope></IntConverter>\n"));
    GenApi::CFloatPtr scaled(map->GetNode("Scaled"));
    GenApi::CIntegerPtr inverted(map->GetNode("Inverted"));
    GenApi::CIntegerPtr raw(map->GetNode("Raw"));
    // Raw is 100: 100 / 10 + 0.5 is 10.5, and 1000 - 100 is 900.
    EXPECT_DOUBLE_EQ(scaled->GetValue(), 10.5);
    EXPECT_EQ(inverted->GetValue(), 900);
    // (20.5 - 0.5) * 10 stores 200, and the later write of 300 stores 1000 - 300 = 700.
    scaled->SetValue(20.5);
    EXPECT_EQ(raw->GetValue(), 200);
    inverted->SetValue(300);
    EXPECT_EQ(raw->GetValue(), 700);
    // The limits are those of Raw put through FormulaFrom: 0 gives 0.5 and 1000 gives 100.5.
    EXPECT_DOUBLE_EQ(scaled->GetMin(), 0.5);
    EXPECT_DOUBLE_EQ(scaled->GetMax(), 100.5);
    EXPECT_EQ(inverted->GetMin(), 0); // a decreasing converter swaps its target's limits
    EXPECT_EQ(inverted->GetMax(), 1000);
    // Above the maximum of 100.5; it would need 1995 in Raw, which stops at 1000.
    EXPECT_THROW(scaled->SetValue(200.0), GenICam::OutOfRangeException);
}

} // namespace
