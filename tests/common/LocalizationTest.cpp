// Built twice: against the producer's copy (QUARN_LOC_PRODUCER_COPY) and the SDK's copy.
#include "common/localization.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

#ifdef QUARN_LOC_PRODUCER_COPY
// A constant rather than a macro test, so that both branches of an if on it compile in either
// build.
constexpr bool kProducerCopy = true;
#define LOC_SUITE LocalizationProducerCopy
#else
#define LOC_SUITE LocalizationSdkCopy
constexpr bool kProducerCopy = false;
#endif

// One call with the result expected from each copy. The two results differ only where an argument
// is empty: the SDK's copy puts "-" in its place, the producer's copy nothing.
struct Case {
    const char* name;
    const char* templateText;
    std::vector<const char*> args;
    std::string sdkResult;
    std::string producerResult;
};

// Handles the list sizes that kCases uses, 0 to 3 and 11; a row of another size throws and fails
// its test until a case is added here.
std::string apply(const Case& c)
{
    // initializer_list cannot be built from a vector: spell the sizes out.
    const auto& a = c.args;
    switch (a.size()) {
    case 0: return loc::al(c.templateText, {});
    case 1: return loc::al(c.templateText, {a[0]});
    case 2: return loc::al(c.templateText, {a[0], a[1]});
    case 3: return loc::al(c.templateText, {a[0], a[1], a[2]});
    case 11: return loc::al(c.templateText, {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]});
    default: throw std::invalid_argument("no call for that many arguments");
    }
}

// The rows fix the order of replacement: arguments go in by ascending index, so text brought in by
// {0} may still have its {1} replaced, but not the reverse. Text joined across a replacement
// counts as well: "{0}0}" with "{" becomes "{0}" and then "{". With an empty argument "{{0}0}"
// turns into "{0}" and then nothing in the producer's copy, while the SDK's "-" breaks the
// placeholder up and leaves "{-0}".
const std::vector<Case> kCases = {
    {"trailer", "ParseGVSPTrailer():  Packet size_y [{0}] != Buffer height [{1}]", {"480", "479"},
     "ParseGVSPTrailer():  Packet size_y [480] != Buffer height [479]",
     "ParseGVSPTrailer():  Packet size_y [480] != Buffer height [479]"},
    {"every occurrence", "{0} then {0}", {"a"}, "a then a", "a then a"},
    {"empty argument", "[{0}] [{1}]", {"", "x"}, "[-] [x]", "[] [x]"},
    {"index beyond arguments stays", "{0} {1} {2}", {"a", "b"}, "a b {2}", "a b {2}"},
    {"empty list", "size {0}", {}, "size {0}", "size {0}"},
    {"not placeholders", "{ 0} {00} {0 } {x} {-1} {", {"a"}, "{ 0} {00} {0 } {x} {-1} {", "{ 0} {00} {0 } {x} {-1} {"},
    {"earlier argument brings in a later placeholder", "{0}/{1}", {"{1}", "b"}, "b/b", "b/b"},
    {"later argument brings in an earlier placeholder", "{1}", {"a", "{0}"}, "{0}", "{0}"},
    {"ten is not one", "{1}{10}",
     {"0", "one", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}, "oneten", "oneten"},
    {"argument holding its own placeholder", "<{0}>", {"x{0}y"}, "<x{0}y>", "<x{0}y>"},
    {"argument equal to its own placeholder", "{0}{0}", {"{0}"}, "{0}{0}", "{0}{0}"},
    {"replacement forms a placeholder with its neighbour", "{0}0}", {"{"}, "{", "{"},
    {"empty argument joins its neighbours", "{{0}0}", {""}, "{-0}", ""},
    {"utf-8 passes unchanged", "Temperatur {0} \xC2\xB0" "C", {"21"}, "Temperatur 21 \xC2\xB0" "C",
     "Temperatur 21 \xC2\xB0" "C"},
};

TEST(LOC_SUITE, ReplacesPlaceholders)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(apply(c), kProducerCopy ? c.producerResult : c.sdkResult);
    }
}

// Without an argument list even valid placeholders such as {0} stay.
TEST(LOC_SUITE, TemplateOnlyComesBackUnchanged)
{
    for (const char* text : {"", "plain", "{0} {1}", "}{ {{0}"})
        EXPECT_EQ(loc::al(text), text);
}

TEST(LOC_SUITE, NullTemplateIsALogicError)
{
    EXPECT_THROW(loc::al(nullptr), std::logic_error);
    EXPECT_THROW(loc::al(nullptr, {"a"}), std::logic_error);
}

TEST(LOC_SUITE, NullArgument)
{
    EXPECT_THROW(loc::al("{0}", {nullptr}), std::logic_error);
    // Whose placeholder does not occur: the producer's copy never reads it.
    if (kProducerCopy)
        EXPECT_EQ(loc::al("{1}", {nullptr, "b"}), "b");
    else
        EXPECT_THROW(loc::al("{1}", {nullptr, "b"}), std::logic_error);
}

#ifndef QUARN_LOC_PRODUCER_COPY
// The third argument takes the place of the default "-". It may be null as long as no argument is
// empty, since it is read only when needed.
TEST(LOC_SUITE, ChosenEmptyArgumentText)
{
    EXPECT_EQ(loc::al("[{0}] [{1}]", {"", "x"}, "n/a"), "[n/a] [x]");
    EXPECT_EQ(loc::al("[{0}]", {"a"}, nullptr), "[a]");
    EXPECT_THROW(loc::al("[{0}]", {""}, nullptr), std::logic_error);
}
#endif

// Neither init, whatever its arguments, nor close, before or after it, may change how templates
// are filled in.
TEST(LOC_SUITE, DictionaryStaysEmpty)
{
    loc::close();
    EXPECT_EQ(loc::init("de_DE", 7), 0);
    EXPECT_EQ(loc::init(nullptr, -1), 0);
    EXPECT_EQ(loc::al("Buffer {0} of {1}", {"1", "2"}), "Buffer 1 of 2");
    loc::close();
    EXPECT_EQ(loc::al("Buffer {0}", {"1"}), "Buffer 1");
}

} // namespace
