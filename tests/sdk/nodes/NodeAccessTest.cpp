/*
 * Checks the functions of GenApiCustom.h that read, write, execute and query the limits of nodes
 * by name, and the classes that turn interface types and increment modes into names and back. Many
 * tests run a call through Outcome, which gives "ok" or the exception as text, and compare that
 * with a string built by the small helpers below. Others look at the bytes in the Fixture's memory
 * port or at its read and write counters, which show whether a refused call touched the registers.
 * The rules on value types sit in one table shared by the typed read and write tests. A register
 * must be poked before its node is first read, or InvalidateNodes must follow, because nodes can
 * cache values.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "Quarn/GenApiCustom.h"
#include "sdk/nodes/NodeTestSupport.h"

namespace {

using GenICam::gcstring;
using nodetest::Fixture;
using nodetest::Outcome;

// Builds the text expected for an exception that GenApiCustom throws itself. For example,
// RuntimeException, "Node IntRO not writable" and SetNodeValue give "RuntimeException: Node IntRO
// not writable (GenApiCustom, SetNodeValue)".
std::string Own(const std::string& className, const std::string& text, const std::string& function)
{
    return className + ": " + text + " (GenApiCustom, " + function + ")";
}

// For a node that has a value but was read as another type. The function name is fixed to
// GetNodeValue, so the limit tests spell out the same sentence with their own function name.
std::string MustReturn(const std::string& node, const std::string& interface, const std::string& word)
{
    return Own("InvalidArgumentException", "Node " + node + " of type " + interface + " must return type " + word,
               "GetNodeValue");
}

// The counterpart for writes: the sentence says "set" where the read says "return".
std::string MustSet(const std::string& node, const std::string& interface, const std::string& word)
{
    return Own("InvalidArgumentException", "Node " + node + " of type " + interface + " must set type " + word,
               "SetNodeValue");
}

// For a node kind that the function cannot handle whatever value type is asked for, hence a
// LogicalErrorException and not an InvalidArgumentException.
std::string Unsupported(const std::string& node, const std::string& function)
{
    return Own("LogicalErrorException", "Node " + node + " unsupported node type", function);
}

// One row per node kind: the outcome for bool, int64_t, double and gcstring.
struct TypeRow {
    const char* node;
    // Null, like word, where accepted is -1. A std::string must not be built from a null pointer,
    // so accepted has to be tested before MustReturn or MustSet is called.
    const char* interface;
    const char* word;
    int accepted;  // index of the value type the node takes, -1 for none
};

// Enum takes gcstring as Str does, because an enumeration is read and written by the name of its
// entry. Both tests that use the table cover nine rows by four types, 36 cells each.
const TypeRow kTypeRows[] = {
    {"Bool", "GenApi::IBoolean", "bool", 0},
    {"Int", "GenApi::IInteger", "int64_t", 1},
    {"Float", "GenApi::IFloat", "double", 2},
    {"Str", "GenApi::IString", "GenICam::gcstring", 3},
    {"Enum", "GenApi::IEnumeration", "GenICam::gcstring", 3},
    {"Cmd", nullptr, nullptr, -1},
    {"Reg", nullptr, nullptr, -1},
    {"Values", nullptr, nullptr, -1},
    {"EnumEntry_Enum_On", nullptr, nullptr, -1},
};

TEST(NodeAccess, TypedReadCoversEveryCellOfTheTypeTable)
{
    Fixture f;
    // The registers are big-endian: 0, 0, 0, 42 at 0x10 reads as 42. The 1 at 0x30 is the number
    // behind the entry On. Float is not poked, so its 0.5 comes with the Fixture.
    f.port.Poke(0x00, {0, 0, 0, 1});
    f.port.Poke(0x10, {0, 0, 0, 42});
    f.port.Poke(0x20, {'a', 'b', 'c', 0});
    f.port.Poke(0x30, {0, 0, 0, 1});
    for (const TypeRow& row : kTypeRows) {
        SCOPED_TRACE(row.node);
        // The position in this array is the type number that TypeRow::accepted refers to, so the
        // order bool, int64_t, double, gcstring must stay as it is. Where the read throws, the
        // value comparison inside the lambda is not reached.
        const std::array<std::function<void()>, 4> reads{
            [&] { EXPECT_TRUE(Quarn::GetNodeValue<bool>(f.map.get(), row.node)); },
            [&] { EXPECT_EQ(Quarn::GetNodeValue<int64_t>(f.map.get(), row.node), 42); },
            [&] { EXPECT_EQ(Quarn::GetNodeValue<double>(f.map.get(), row.node), 0.5); },
            [&] {
                EXPECT_EQ(Quarn::GetNodeValue<gcstring>(f.map.get(), row.node),
                          std::string(row.node) == "Enum" ? "On" : "abc");
            },
        };
        for (int type = 0; type < 4; ++type) {
            SCOPED_TRACE(type);
            // For Int, with accepted 1, type 1 gives "ok" and type 2 gives the MustReturn text.
            // For Cmd, with -1, all four types give the Unsupported text. Testing for -1 before
            // the last branch keeps the null pointers away from MustReturn.
            const std::string expected = row.accepted == type ? "ok"
                                         : row.accepted < 0   ? Unsupported(row.node, "GetNodeValue")
                                                              : MustReturn(row.node, row.interface, row.word);
            EXPECT_EQ(Outcome(reads[type]), expected);
        }
    }
}

// The port node is readable and writable but has no value: typed reads end in
// GenApi's own refusal when they ask for its text, everything else refuses its type.
TEST(NodeAccess, APortNodeHasNoValueToReadAndNoTypeToWriteOrExecute)
{
    Fixture f;
    // This refusal comes from GenApi, so it is compared without the source and function that Own
    // would add.
    const bool genApiText = false;
    const std::array<std::function<void()>, 4> reads{
        [&] { Quarn::GetNodeValue<bool>(f.map.get(), "Device"); },
        [&] { Quarn::GetNodeValue<int64_t>(f.map.get(), "Device"); },
        [&] { Quarn::GetNodeValue<double>(f.map.get(), "Device"); },
        [&] { Quarn::GetNodeValue<gcstring>(f.map.get(), "Device"); },
    };
    for (const auto& read : reads)
        EXPECT_EQ(Outcome(read, genApiText), "NULL pointer dereferenced");
    // GetNodeMin stands among the writers because it too refuses by type, without GenApi's null
    // pointer text.
    const std::pair<std::function<void()>, const char*> others[] = {
        {[&] { Quarn::SetNodeValue<bool>(f.map.get(), "Device", true); }, "SetNodeValue"},
        {[&] { Quarn::SetNodeValue<int64_t>(f.map.get(), "Device", 1); }, "SetNodeValue"},
        {[&] { Quarn::SetNodeValue<double>(f.map.get(), "Device", 1.0); }, "SetNodeValue"},
        {[&] { Quarn::SetNodeValue<gcstring>(f.map.get(), "Device", "1"); }, "SetNodeValue"},
        {[&] { Quarn::ExecuteNode(f.map.get(), "Device"); }, "ExecuteNode"},
        {[&] { Quarn::GetNodeMin<int64_t>(f.map.get(), "Device"); }, "GetNodeMin"},
    };
    for (const auto& [call, function] : others)
        EXPECT_EQ(Outcome(call), Unsupported("Device", function));
    EXPECT_EQ(f.port.writes, 0);
}

// Only the typed read asks for the node's text before it looks at the type;
// every other refusal happens without touching the register space.
TEST(NodeAccess, WhichRefusalsReadTheNodeFirst)
{
    struct Case {
        const char* what;
        // Takes the map as a parameter so that the loop can run each case on a Fixture of its own.
        std::function<void(GenApi::INodeMap*)> call;
        std::string expected;
        bool readsFirst;
    };
    const Case cases[] = {
        {"typed read of another type", [](auto* m) { Quarn::GetNodeValue<double>(m, "Int"); },
         MustReturn("Int", "GenApi::IInteger", "int64_t"), true},
        {"register read of an integer",
         [](auto* m) {
             uint8_t buffer[4];
             int64_t length = 4;
             Quarn::GetNodeValue(m, "Int", buffer, length);
         },
         Own("InvalidArgumentException", "Unsupported node type: this overload is for GenApi::intfIRegister",
             "GetNodeValue"),
         false},
        {"typed write of another type", [](auto* m) { Quarn::SetNodeValue<double>(m, "Int", 1.0); },
         MustSet("Int", "GenApi::IInteger", "int64_t"), false},
        {"limit of another type", [](auto* m) { Quarn::GetNodeMax<double>(m, "Int"); },
         Own("InvalidArgumentException", "Node Int of type GenApi::IInteger must return type int64_t", "GetNodeMax"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new Fixture starts without reads from earlier cases and without cached values; an Int
        // cached by one case could hide a read in the next.
        Fixture f;
        EXPECT_EQ(Outcome([&] { c.call(f.map.get()); }), c.expected);
        // Only whether the port was read is fixed, not how often: true needs at least one read,
        // false needs none.
        EXPECT_EQ(f.port.reads > 0, c.readsFirst);
        EXPECT_EQ(f.port.writes, 0);
    }
}

TEST(NodeAccess, BooleanReadsTrueOnlyForTheTextOne)
{
    Fixture f;
    for (const auto& [raw, expected] : {std::pair<uint8_t, bool>{1, true}, {0, false}}) {
        f.port.Poke(0x00, {0, 0, 0, raw});
        // The first pass may leave the node's value in its cache. Without this call the second
        // pass could still see true after the register was poked to 0.
        f.map->InvalidateNodes();
        EXPECT_EQ(Quarn::GetNodeValue<bool>(f.map.get(), "Bool"), expected);
    }
}

TEST(NodeAccess, TypedWriteCoversEveryCellOfTheTypeTableAndRefusalsWriteNothing)
{
    for (const TypeRow& row : kTypeRows) {
        SCOPED_TRACE(row.node);
        for (int type = 0; type < 4; ++type) {
            SCOPED_TRACE(type);
            // A new Fixture for each cell, so that the write counter speaks for this one call.
            Fixture f;
            const std::array<std::function<void()>, 4> writes{
                [&] { Quarn::SetNodeValue<bool>(f.map.get(), row.node, true); },
                [&] { Quarn::SetNodeValue<int64_t>(f.map.get(), row.node, 4); },
                [&] { Quarn::SetNodeValue<double>(f.map.get(), row.node, 1.5); },
                [&] {
                    // Enum needs the name of an entry here, since any other text is refused by the
                    // entry check even though the type fits.
                    Quarn::SetNodeValue<gcstring>(f.map.get(), row.node,
                                                  std::string(row.node) == "Enum" ? "On" : "xyz");
                },
            };
            // These two kinds fail the access check, which runs before the type check. Values
            // written as int64_t gives "not writable", while Cmd, which is writable, gives
            // "unsupported node type". The typed read gives "unsupported" for both.
            const bool writable = std::string(row.node) != "Values" && std::string(row.node) != "EnumEntry_Enum_On";
            const std::string expected =
                row.accepted == type ? "ok"
                : !writable          ? Own("RuntimeException", std::string("Node ") + row.node + " not writable",
                                           "SetNodeValue")
                : row.accepted < 0   ? Unsupported(row.node, "SetNodeValue")
                                     : MustSet(row.node, row.interface, row.word);
            EXPECT_EQ(Outcome(writes[type]), expected);
            // Accepted writes are not counted here; their results are checked after the loop.
            if (row.accepted != type) {
                EXPECT_EQ(f.port.writes, 0);
            }
        }
    }
    // One Fixture takes all five accepted writes. Bool, Int and Enum are checked as raw bytes, so
    // the encoding is tested too, while Float and Str are read back through GetNodeValue.
    Fixture f;
    Quarn::SetNodeValue<bool>(f.map.get(), "Bool", true);
    Quarn::SetNodeValue<int64_t>(f.map.get(), "Int", 4);
    Quarn::SetNodeValue<double>(f.map.get(), "Float", 1.5);
    Quarn::SetNodeValue<gcstring>(f.map.get(), "Str", "xyz");
    Quarn::SetNodeValue<gcstring>(f.map.get(), "Enum", "On");
    EXPECT_EQ(f.port.Peek(0x00, 4), (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(f.port.Peek(0x10, 4), (std::vector<uint8_t>{0, 0, 0, 4}));
    EXPECT_EQ(Quarn::GetNodeValue<double>(f.map.get(), "Float"), 1.5);
    EXPECT_EQ(Quarn::GetNodeValue<gcstring>(f.map.get(), "Str"), "xyz");
    // Writing the name On stores the number of that entry, 1, as four big-endian bytes.
    EXPECT_EQ(f.port.Peek(0x30, 4), (std::vector<uint8_t>{0, 0, 0, 1}));
}

TEST(NodeAccess, CommonChecksRunInOrderWithTheirTextsForEveryFunction)
{
    Fixture f;
    struct Function {
        const char* name;
        // Chooses the node for the last case below: a writing function must refuse IntRO, a
        // reading one IntWO.
        bool writer;
        std::function<void(GenApi::INodeMap*, const gcstring&)> call;
    };
    const Function functions[] = {
        {"GetNodeValue", false, [](auto* m, const gcstring& n) { Quarn::GetNodeValue<int64_t>(m, n); }},
        {"GetNodeValue", false,
         [](auto* m, const gcstring& n) {
             // The length matches the buffer, so nothing but the common checks can be the cause of
             // a refusal.
             int64_t length = 4;
             uint8_t buffer[4];
             Quarn::GetNodeValue(m, n, buffer, length);
         }},
        {"SetNodeValue", true, [](auto* m, const gcstring& n) { Quarn::SetNodeValue<int64_t>(m, n, 1); }},
        {"SetNodeValue", true,
         [](auto* m, const gcstring& n) {
             int64_t length = 4;
             const uint8_t buffer[4] = {};
             Quarn::SetNodeValue(m, n, buffer, length);
         }},
        {"ExecuteNode", true, [](auto* m, const gcstring& n) { Quarn::ExecuteNode(m, n); }},
        {"GetNodeMin", false, [](auto* m, const gcstring& n) { Quarn::GetNodeMin<int64_t>(m, n); }},
        {"GetNodeMax", false, [](auto* m, const gcstring& n) { Quarn::GetNodeMax<double>(m, n); }},
        {"GetNodeInc", false, [](auto* m, const gcstring& n) { Quarn::GetNodeInc<int64_t>(m, n); }},
    };
    // Eight functions by seven cases give 56 calls, and each of them must be refused.
    for (const Function& function : functions) {
        SCOPED_TRACE(function.name);
        struct Case {
            GenApi::INodeMap* map;
            const char* node;
            const char* className;
            std::string text;
        };
        // The rows follow the order of the checks: map, name, implemented, available, access. The
        // first row has both a null map and an empty name and must report the map, which fixes the
        // order of those two. A name the map does not know and a node that is not implemented give
        // the same text. Access comes before type: ExecuteNode says "not writable" for IntRO, but
        // "unsupported node type" for the writable Int.
        const Case cases[] = {
            {nullptr, "", "InvalidArgumentException", "Node map is null"},
            {nullptr, "Int", "InvalidArgumentException", "Node map is null"},
            {f.map.get(), "", "InvalidArgumentException", "Node name invalid"},
            {f.map.get(), "Missing", "RuntimeException", "Node Missing not implemented"},
            {f.map.get(), "IntNI", "RuntimeException", "Node IntNI not implemented"},
            {f.map.get(), "IntNA", "RuntimeException", "Node IntNA not available"},
            {f.map.get(), function.writer ? "IntRO" : "IntWO", "RuntimeException",
             function.writer ? "Node IntRO not writable" : "Node IntWO not readable"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.node);
            EXPECT_EQ(Outcome([&] { function.call(c.map, c.node); }), Own(c.className, c.text, function.name));
        }
    }
    // The Fixture is shared by all the calls above, so this one check covers every refusal.
    EXPECT_EQ(f.port.writes, 0);
}

TEST(NodeAccess, ExceptionsCarryTheSourceFileName)
{
    Fixture f;
    try {
        Quarn::GetNodeValue<bool>(f.map.get(), "Missing");
        // Reached only if nothing was thrown. An exception of another class is not caught below
        // and fails the test too.
        FAIL() << "no exception";
    } catch (const GenICam::RuntimeException& e) {
        // The same name that Own puts in the brackets of the expected texts.
        EXPECT_STREQ(e.GetSourceFileName(), "GenApiCustom");
        // Only a nonzero line is asked for, so that edits to the library source do not break the
        // test.
        EXPECT_GT(e.GetSourceLine(), 0u);
    }
}

TEST(NodeAccess, RegisterReadAndWriteCheckTheirLengths)
{
    Fixture f;
    // Reg is eight bytes long, which is the 8 in the sizes and messages below.
    f.port.Poke(0x40, {1, 2, 3, 4, 5, 6, 7, 8});
    uint8_t buffer[16] = {};
    struct Case {
        const char* what;
        bool write;
        const char* node;
        // False passes a null pointer, which turns the call into a query for the register's size.
        bool withBuffer;
        int64_t length;
        std::string expected;
        // The length goes in and out: a successful call stores the size it found or used, while a
        // refused one leaves the caller's value, such as -1, as it was.
        int64_t lengthAfter;
    };
    // A size query ignores the length passed in: 123 becomes 8. A read with 16 is cut to the
    // register's 8 bytes, and one with 3 reads just 3. A write is stricter: 9 bytes for 8 are
    // refused, not cut. RegRO refuses even the size query, because access is checked first. The
    // two "not a register" texts differ by a colon between read and write, and both are matched as
    // they are.
    const Case cases[] = {
        {"size query", false, "Reg", false, 123, "ok", 8},
        {"zero", false, "Reg", true, 0,
         Own("InvalidArgumentException", "Buffer length cannot be zero. Reg length = 8", "GetNodeValue"), 0},
        {"negative", false, "Reg", true, -1,
         Own("InvalidArgumentException", "Buffer length cannot be negative. Reg length = -1", "GetNodeValue"), -1},
        {"larger", false, "Reg", true, 16, "ok", 8},
        {"smaller", false, "Reg", true, 3, "ok", 3},
        {"not a register", false, "Int", true, 4,
         Own("InvalidArgumentException", "Unsupported node type: this overload is for GenApi::intfIRegister",
             "GetNodeValue"),
         4},
        {"write size query", true, "Reg", false, 0, "ok", 8},
        {"write zero", true, "Reg", true, 0,
         Own("InvalidArgumentException", "Buffer length cannot be zero. Reg length = 8", "SetNodeValue"), 0},
        {"write negative", true, "Reg", true, -5,
         Own("InvalidArgumentException", "Buffer length cannot be negative. Reg length = -5", "SetNodeValue"), -5},
        {"write larger", true, "Reg", true, 9,
         Own("InvalidArgumentException",
             "Buffer length is greater than the length of the destination node, Reg; 9 > 8", "SetNodeValue"),
         9},
        {"write RO", true, "RegRO", false, 0, Own("RuntimeException", "Node RegRO not writable", "SetNodeValue"), 0},
        {"write not a register", true, "Int", true, 4,
         Own("InvalidArgumentException", "Unsupported node type this overload is for GenApi::intfIRegister",
             "SetNodeValue"),
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t length = c.length;
        uint8_t* pBuffer = c.withBuffer ? buffer : nullptr;
        // The Fixture serves the whole table, so the counter is compared with its value before
        // this case and not with zero.
        const int writesBefore = f.port.writes;
        EXPECT_EQ(Outcome([&] {
                      if (c.write)
                          Quarn::SetNodeValue(f.map.get(), c.node, pBuffer, length);
                      else
                          Quarn::GetNodeValue(f.map.get(), c.node, pBuffer, length);
                  }),
                  c.expected);
        EXPECT_EQ(length, c.lengthAfter);
        // No row here carries out a write with a buffer, so Reg still holds 1 to 8 for the read
        // after the loop.
        if (c.expected != "ok" || !c.withBuffer) {
            EXPECT_EQ(f.port.writes, writesBefore);
        }
    }
    int64_t length = 16;
    Quarn::GetNodeValue(f.map.get(), "Reg", buffer, length);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // 9 occurs nowhere in the poked 1 to 8, so the check passes only if all eight bytes were
    // replaced.
    const uint8_t bytes[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    length = 8;
    Quarn::SetNodeValue(f.map.get(), "Reg", bytes, length);
    EXPECT_EQ(f.port.Peek(0x40, 8), std::vector<uint8_t>(8, 9));
}

TEST(NodeAccess, ExecuteRunsCommandsOnly)
{
    Fixture f;
    Quarn::ExecuteNode(f.map.get(), "Cmd");
    // Executing the command writes its value, 7, to its register as four big-endian bytes.
    EXPECT_EQ(f.port.Peek(0x50, 4), (std::vector<uint8_t>{0, 0, 0, 7}));
    // Int is writable, so it is refused for its kind and not for its access.
    EXPECT_EQ(Outcome([&] { Quarn::ExecuteNode(f.map.get(), "Int"); }), Unsupported("Int", "ExecuteNode"));
}

TEST(NodeAccess, LimitsOfIntegerAndFloatNodes)
{
    Fixture f;
    // The values that the tests write to Int keep to these limits: 4, 6, 10 and 20 lie between 0
    // and 1000 in steps of 2.
    EXPECT_EQ(Quarn::GetNodeMin<int64_t>(f.map.get(), "Int"), 0);
    EXPECT_EQ(Quarn::GetNodeMax<int64_t>(f.map.get(), "Int"), 1000);
    EXPECT_EQ(Quarn::GetNodeInc<int64_t>(f.map.get(), "Int"), 2);
    EXPECT_EQ(Quarn::GetNodeMin<double>(f.map.get(), "FloatNoInc"), -1.0);
    EXPECT_EQ(Quarn::GetNodeMax<double>(f.map.get(), "Float"), 10.0);
    EXPECT_EQ(Quarn::GetNodeInc<double>(f.map.get(), "Float"), 0.5);
    // There are three reasons to refuse a limit. FloatNoInc has the right type but no increment.
    // Enum and Bool have no limits at all, so they are unsupported, although Bool does have a
    // value. Int and Float have limits, but only in their own type.
    const std::pair<std::function<void()>, std::string> refusals[] = {
        {[&] { Quarn::GetNodeInc<double>(f.map.get(), "FloatNoInc"); },
         Own("LogicalErrorException", "Node FloatNoInc unsupported increment", "GetNodeInc")},
        {[&] { Quarn::GetNodeMax<double>(f.map.get(), "Enum"); }, Unsupported("Enum", "GetNodeMax")},
        {[&] { Quarn::GetNodeMin<int64_t>(f.map.get(), "Bool"); }, Unsupported("Bool", "GetNodeMin")},
        // A limit is never converted between types: a GenICam refusal, not a bad cast.
        {[&] { Quarn::GetNodeMin<double>(f.map.get(), "Int"); },
         Own("InvalidArgumentException", "Node Int of type GenApi::IInteger must return type int64_t", "GetNodeMin")},
        {[&] { Quarn::GetNodeMax<int64_t>(f.map.get(), "Float"); },
         Own("InvalidArgumentException", "Node Float of type GenApi::IFloat must return type double", "GetNodeMax")},
    };
    for (const auto& [call, expected] : refusals)
        EXPECT_EQ(Outcome(call), expected);
}

TEST(NodeAccess, EnumerationWritesOnlyTheNamesOfItsEntries)
{
    Fixture f;
    // The refusal names the function that checks the entry, not SetNodeValue, so Own cannot build
    // this text.
    const std::string entryCheck = " (GenApiCustom, _throwLogicExceptionIfNotValidEnumEntry)";
    // The case of letters counts: "on" is not the entry On. The message lists every entry on its
    // own line, including Hidden, and ends with a line feed before the bracket.
    EXPECT_EQ(Outcome([&] { Quarn::SetNodeValue<gcstring>(f.map.get(), "Enum", "on"); }),
              "LogicalErrorException: 'on' is invalid EnumEntry. Enum valid EnumEntries are:\nOff\nOn\nHidden\n" +
                  entryCheck);
    EXPECT_EQ(f.port.writes, 0);
    // An entry that is not available still passes the check; GenApi refuses the write itself.
    auto* enumeration = dynamic_cast<GenApi::IEnumeration*>(f.map->GetNode("Enum"));
    EXPECT_EQ(Outcome([&] { Quarn::_throwLogicExceptionIfNotValidEnumEntry(enumeration, "Hidden"); }), "ok");
    EXPECT_EQ(Outcome([&] { Quarn::_throwLogicExceptionIfNotValidEnumEntry(enumeration, "Off"); }), "ok");

    // Without entries, any name is refused and the list after the heading stays empty.
    genapi_test::NodeMapPtr bare =
        genapi_test::MapFromXml(genapi_test::Description("<Enumeration Name=\"Bare\"><Value>0</Value></Enumeration>"));
    auto* withoutEntries = dynamic_cast<GenApi::IEnumeration*>(bare->GetNode("Bare"));
    EXPECT_EQ(Outcome([&] { Quarn::_throwLogicExceptionIfNotValidEnumEntry(withoutEntries, "Off"); }),
              "LogicalErrorException: 'Off' is invalid EnumEntry. Bare valid EnumEntries are:\n" + entryCheck);
}

TEST(NodeAccess, InterfaceTypeAndIncrementModeNames)
{
    // Values outside the enumeration's range (such as -1) cannot be formed in C++.
    for (int value = 0; value <= 15; ++value) {
        const auto type = static_cast<GenApi::_EInterfaceType>(value);
        const gcstring name = Quarn::EInterfaceTypeClass::ToString(type);
        GenApi::_EInterfaceType back = GenApi::intfIPort;
        const bool known = value >= 0 && value <= 11;
        // The fallback name intfIUnknown is not accepted on the way back, so an unknown type
        // cannot be taken for a real one.
        EXPECT_EQ(Quarn::EInterfaceTypeClass::FromString(name, &back), known) << name;
        if (known) {
            EXPECT_EQ(back, type);
        } else {
            EXPECT_EQ(name, "intfIUnknown");
        }
    }
    // Starts with a value other than intfIFloat, to show that a refused name leaves the target
    // alone. The refused name differs from the real one only in the case of its letters.
    GenApi::_EInterfaceType stored = GenApi::intfIBase;
    EXPECT_FALSE(Quarn::EInterfaceTypeClass::FromString("intfifloat", &stored));
    EXPECT_EQ(stored, GenApi::intfIBase);
    // The name is valid here, so false can come only from the missing target.
    EXPECT_FALSE(Quarn::EInterfaceTypeClass::FromString("intfIFloat", nullptr));
    EXPECT_TRUE(Quarn::EInterfaceTypeClass::FromString("intfIFloat", &stored));
    EXPECT_EQ(stored, GenApi::intfIFloat);

    const std::pair<int, const char*> modes[] = {
        {0, "noIncrement"}, {1, "fixedIncrement"}, {2, "listIncrement"}, {3, "unknownIncrement"}};
    for (const auto& [value, name] : modes) {
        // Filled beforehand to show that ToString replaces the text and does not append to it.
        gcstring text = "previous";
        Quarn::EIncModeClass::ToString(text, static_cast<GenApi::_EIncMode>(value));
        EXPECT_EQ(text, name);
        GenApi::_EIncMode back = GenApi::noIncrement;
        // As with the interface types, the fallback name is refused: 3 becomes unknownIncrement,
        // which does not convert back.
        EXPECT_EQ(Quarn::EIncModeClass::FromString(name, &back), value >= 0 && value <= 2) << name;
        if (value >= 0 && value <= 2) {
            EXPECT_EQ(back, value);
        }
    }
}

} // namespace
