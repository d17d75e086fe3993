/*
 * Checks each kind of node against known register contents: reading, writing, selectors,
 * enumerations, commands and limits. One large description declares the nodes, a fill function
 * sets the bytes behind them, and a small fixture joins the two into a connected device. Tests
 * look nodes up by name in that fixture and compare either the text of a node or the raw bytes in
 * the port. Descriptions, bytes and expected values depend on each other, so a change to one of
 * them usually means changing the others.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "platform/genapi/GenApiTestSupport.h"

namespace {

using namespace genapi_test;

// Builds the XML of one register node on the Device port. `type` is the element name, and `extra`
// is raw XML for whatever the kind needs besides, such as bit positions or the sign.
std::string Reg(const char* type, const char* name, const char* address, int length, const char* extra,
                const char* endianess = "LittleEndian", const char* access = "RW")
{
    return std::string("<") + type + " Name=\"" + name + "\"><Address>" + address + "</Address><Length>" +
           std::to_string(length) + "</Length><AccessMode>" + access + "</AccessMode><pPort>Device</pPort>" + extra +
           "<Endianess>" + endianess + "</Endianess></" + type + ">\n";
}

// One description with a node of every kind; register contents are set per test.
std::string NodesDescription()
{
    // Several nodes share a register on purpose. Flag sits on RegLE, three masks look at 0x10C,
    // and Gain, Doubled and Copied all lead to GainRaw, so a write through one node is visible
    // through the others.
    return Description(
        "<Integer Name=\"ConstInt\"><Value>42</Value><Min>0</Min><Max>100</Max><Inc>2</Inc></Integer>\n" +
        Reg("IntReg", "RegLE", "0x100", 4, "<Sign>Unsigned</Sign>") +
        Reg("IntReg", "RegBESigned", "0x104", 2, "<Sign>Signed</Sign>", "BigEndian") +
        Reg("MaskedIntReg", "MaskBE", "0x108", 4, "<LSB>23</LSB><MSB>16</MSB>", "BigEndian") +
        Reg("MaskedIntReg", "MaskLE", "0x10C", 4, "<LSB>4</LSB><MSB>7</MSB>") +
        Reg("MaskedIntReg", "BitBE", "0x10C", 4, "<Bit>0</Bit>", "BigEndian") +
        Reg("MaskedIntReg", "NibbleSigned", "0x10C", 1, "<LSB>0</LSB><MSB>3</MSB><Sign>Signed</Sign>") +
        "<Float Name=\"ConstFloat\"><Value>1.5</Value><Min>-10</Min><Max>10</Max></Float>\n" +
        Reg("FloatReg", "FloatBE", "0x110", 4, "", "BigEndian") +
        Reg("FloatReg", "DoubleLE", "0x118", 8, "") +
        "<Boolean Name=\"Flag\"><pValue>RegLE</pValue><OnValue>5</OnValue><OffValue>3</OffValue></Boolean>\n"
        "<Enumeration Name=\"Mode\"><EnumEntry Name=\"Off\"><Value>0</Value></EnumEntry>"
        "<EnumEntry Name=\"On\"><Value>1</Value></EnumEntry>"
        "<EnumEntry Name=\"Auto\"><pIsAvailable>Zero</pIsAvailable><Value>2</Value></EnumEntry>"
        "<pValue>ModeReg</pValue></Enumeration>\n" +
        Reg("IntReg", "ModeReg", "0x120", 4, "") +
        "<Integer Name=\"Zero\"><Value>0</Value></Integer>\n"
        "<String Name=\"Text\"><Value>hello</Value></String>\n" +
        Reg("StringReg", "TextReg", "0x130", 8, "") + Reg("Register", "Raw", "0x140", 3, "") +
        "<IntSwissKnife Name=\"Sum\"><pVariable Name=\"A\">RegLE</pVariable><pVariable Name=\"B\">ConstInt</pVariable>"
        "<Constant Name=\"C\">3</Constant><Expression Name=\"D\">A*2</Expression><Formula>D + B - C</Formula></IntSwissKnife>\n"
        "<SwissKnife Name=\"Half\"><pVariable Name=\"X\">RegLE</pVariable><Formula>X / 2</Formula></SwissKnife>\n"
        "<IntSwissKnife Name=\"IsOn\"><pVariable Name=\"M\">Mode</pVariable><Formula>M = M.Entry.On</Formula></IntSwissKnife>\n"
        "<Converter Name=\"Gain\"><FormulaTo>FROM * 10</FormulaTo><FormulaFrom>TO / 10</FormulaFrom><pValue>GainRaw</pValue></Converter>\n"
        "<IntConverter Name=\"Doubled\"><FormulaTo>FROM / 2</FormulaTo><FormulaFrom>TO * 2</FormulaFrom><pValue>GainRaw</pValue></IntConverter>\n" +
        Reg("IntReg", "GainRaw", "0x150", 4, "") +
        "<Integer Name=\"Selector\"><Value>1</Value><pSelected>Indexed</pSelected><pSelected>Table</pSelected></Integer>\n"
        "<IntReg Name=\"Indexed\"><Address>0x200</Address><pIndex Offset=\"4\">Selector</pIndex><Length>4</Length>"
        "<AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>\n"
        "<Integer Name=\"Table\"><pIndex>Selector</pIndex><ValueIndexed Index=\"0\">100</ValueIndexed>"
        "<ValueIndexed Index=\"1\">200</ValueIndexed><ValueDefault>300</ValueDefault></Integer>\n"
        "<StructReg Comment=\"pair\"><Address>0x300</Address><Length>4</Length><AccessMode>RW</AccessMode>"
        "<pPort>Device</pPort><Endianess>LittleEndian</Endianess>"
        "<StructEntry Name=\"Low\"><LSB>0</LSB><MSB>7</MSB></StructEntry>"
        "<StructEntry Name=\"High\"><LSB>8</LSB><MSB>15</MSB></StructEntry></StructReg>\n"
        "<IntReg Name=\"Computed\"><IntSwissKnife Name=\"ComputedAddress\"><pVariable Name=\"S\">Selector</pVariable>"
        "<Formula>0x400 + S * 8</Formula></IntSwissKnife><Length>4</Length><AccessMode>RO</AccessMode>"
        "<pPort>Device</pPort></IntReg>\n"
        "<Integer Name=\"Hex\"><Value>255</Value><Representation>HexNumber</Representation></Integer>\n"
        "<Integer Name=\"Ip\"><Value>3232235777</Value><Representation>IPV4Address</Representation></Integer>\n"
        "<Integer Name=\"Copied\"><Value>1</Value><pValueCopy>GainRaw</pValueCopy></Integer>\n"
        "<Command Name=\"Start\"><pValue>CommandReg</pValue><CommandValue>1</CommandValue></Command>\n" +
        Reg("IntReg", "CommandReg", "0x160", 4, "") +
        "<Category Name=\"Root\"><pFeature>ConstInt</pFeature><pFeature>Mode</pFeature></Category>\n");
}

// The register contents every test starts from.
void Fill(MemoryPort& port)
{
    // Also the OnValue of Flag, which therefore reads as 1.
    port.Poke(0x100, {5, 0, 0, 0});
    // Big-endian 0xFFFE in a signed 16-bit register is -2.
    port.Poke(0x104, {0xFF, 0xFE});
    // In a big-endian register bit 0 is the most significant one, so bits 16 to 23 are the third
    // byte: 0x33, or 51.
    port.Poke(0x108, {0x11, 0x22, 0x33, 0x44});
    // Read three ways: little-endian bits 4 to 7 of 0xAF are 0xA, or 10; bit 0 in big-endian
    // counting is the top bit of 0xAF, or 1; and the low nibble 0xF taken as signed is -1.
    port.Poke(0x10C, {0xAF, 0x00, 0x00, 0x80});
    // 0x40200000 is 2.5 as a four-byte float.
    port.Poke(0x110, {0x40, 0x20, 0x00, 0x00});
    // Little-endian 0xBFD0000000000000 is -0.25 as a double.
    port.Poke(0x118, {0, 0, 0, 0, 0, 0, 0xD0, 0xBF});
    port.Poke(0x120, {1, 0, 0, 0});
    // The text ends at the zero byte, so the x characters after it must not show up.
    port.Poke(0x130, {'a', 'b', 'c', 0, 'x', 'x', 'x', 'x'});
    port.Poke(0x140, {1, 2, 3});
    // 25 reads as 2.5 through Gain, which divides by 10, and as 50 through Doubled.
    port.Poke(0x150, {25, 0, 0, 0});
    // Selector starts at 1 with an offset of 4 per step, so Indexed reads 0x200 + 1 * 4.
    port.Poke(0x204, {7, 0, 0, 0});
    // The two struct entries split this register: Low is 0x12, or 18, and High is 0x34, or 52.
    port.Poke(0x300, {0x12, 0x34, 0, 0});
    // The address of Computed is itself a formula: 0x400 + 1 * 8.
    port.Poke(0x408, {9, 0, 0, 0});
}

// A fresh device for each use. `port` is declared before `map` and so is destroyed after it, which
// matters because the map is connected to the port by pointer.
struct Connected {
    MemoryPort port;
    NodeMapPtr map = MapFromXml(NodesDescription());
    Connected()
    {
        Fill(port);
        map->Connect(&port);
    }
    // A missing node is a non-fatal failure, and the null pointer still goes back to the caller.
    GenApi::INode* Node(const char* name)
    {
        GenApi::INode* node = map->GetNode(name);
        EXPECT_NE(node, nullptr) << name;
        return node;
    }
    std::string Text(const char* name) { return GenApi::CValuePtr(Node(name))->ToString().str(); }
};

// One device serves all rows, as this test only reads.
TEST(GenApiNodes, EveryKindReadsItsValue)
{
    struct Case {
        const char* node;
        const char* text;
        GenApi::EInterfaceType type;
    };
    // Derived rows: Sum is 5 * 2 + 42 - 3 = 49, Table picks the entry for Selector 1, and IsOn
    // compares Mode with the value of its entry On. Entries are nodes as well, named after the
    // enumeration and the entry. Ip is 0xC0A80101 printed as four decimal bytes.
    const Case cases[] = {
        {"ConstInt", "42", GenApi::intfIInteger},      {"RegLE", "5", GenApi::intfIInteger},
        {"RegBESigned", "-2", GenApi::intfIInteger},    {"MaskBE", "51", GenApi::intfIInteger},
        {"MaskLE", "10", GenApi::intfIInteger},         {"BitBE", "1", GenApi::intfIInteger},
        {"NibbleSigned", "-1", GenApi::intfIInteger},   {"ConstFloat", "1.5", GenApi::intfIFloat},
        {"FloatBE", "2.5", GenApi::intfIFloat},         {"DoubleLE", "-0.25", GenApi::intfIFloat},
        {"Flag", "1", GenApi::intfIBoolean},            {"Mode", "On", GenApi::intfIEnumeration},
        {"EnumEntry_Mode_On", "On", GenApi::intfIEnumEntry},
        {"Text", "hello", GenApi::intfIString},         {"TextReg", "abc", GenApi::intfIString},
        {"Raw", "0x010203", GenApi::intfIRegister},     {"Sum", "49", GenApi::intfIInteger},
        {"Half", "2.5", GenApi::intfIFloat},            {"IsOn", "1", GenApi::intfIInteger},
        {"Gain", "2.5", GenApi::intfIFloat},            {"Doubled", "50", GenApi::intfIInteger},
        {"Indexed", "7", GenApi::intfIInteger},         {"Table", "200", GenApi::intfIInteger},
        {"Low", "18", GenApi::intfIInteger},            {"High", "52", GenApi::intfIInteger},
        {"Computed", "9", GenApi::intfIInteger},        {"Hex", "0xFF", GenApi::intfIInteger},
        {"Ip", "192.168.1.1", GenApi::intfIInteger},    {"Root", "", GenApi::intfICategory},
    };
    Connected device;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        EXPECT_EQ(device.Text(c.node), c.text);
        EXPECT_EQ(device.Node(c.node)->GetPrincipalInterfaceType(), c.type);
    }
    // The port and the command are checked for their type only and are not read as text.
    EXPECT_EQ(device.Node("Device")->GetPrincipalInterfaceType(), GenApi::intfIPort);
    EXPECT_EQ(device.Node("Start")->GetPrincipalInterfaceType(), GenApi::intfICommand);
}

TEST(GenApiNodes, WritesReachTheRegisterBytes)
{
    struct Case {
        const char* node;
        const char* text;
        int64_t address;
        std::vector<uint8_t> bytes;
    };
    // Masked writes must keep the bits around them: 171 is 0xAB and replaces only the third byte,
    // MaskLE turns 0xAF into 0x3F, and clearing BitBE gives 0x2F. Flag stores its OffValue 3 for
    // "0". Gain stores 4 * 10 and Doubled 60 / 2. Text shorter than the register is filled up with
    // zeros, and Copied passes its value on to GainRaw.
    const Case cases[] = {
        {"RegLE", "0x01020304", 0x100, {4, 3, 2, 1}},
        {"RegBESigned", "-3", 0x104, {0xFF, 0xFD}},
        {"MaskBE", "171", 0x108, {0x11, 0x22, 0xAB, 0x44}},
        {"MaskLE", "3", 0x10C, {0x3F, 0x00, 0x00, 0x80}},
        {"BitBE", "0", 0x10C, {0x2F, 0x00, 0x00, 0x80}},
        {"FloatBE", "-1", 0x110, {0xBF, 0x80, 0x00, 0x00}},
        {"DoubleLE", "2", 0x118, {0, 0, 0, 0, 0, 0, 0x00, 0x40}},
        {"Flag", "0", 0x100, {3, 0, 0, 0}},
        {"Mode", "Off", 0x120, {0, 0, 0, 0}},
        {"TextReg", "xy", 0x130, {'x', 'y', 0, 0, 0, 0, 0, 0}},
        {"Raw", "0xA0B0C0", 0x140, {0xA0, 0xB0, 0xC0}},
        {"Gain", "4", 0x150, {40, 0, 0, 0}},
        {"Doubled", "60", 0x150, {30, 0, 0, 0}},
        {"Indexed", "9", 0x204, {9, 0, 0, 0}},
        {"High", "255", 0x300, {0x12, 0xFF, 0, 0}},
        {"Copied", "77", 0x150, {77, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        // Built anew for each row because rows share registers: RegLE and Flag both write 0x100,
        // and the masks expect the original 0xAF.
        Connected device;
        GenApi::CValuePtr(device.Node(c.node))->FromString(c.text);
        EXPECT_EQ(device.port.Peek(c.address, c.bytes.size()), c.bytes);
    }
}

TEST(GenApiNodes, SelectorsChooseAddressAndValue)
{
    Connected device;
    GenApi::CIntegerPtr selector(device.Node("Selector"));
    // The relation is declared on Selector alone through pSelected, yet it can be queried from
    // both ends. Selected features come in the order of declaration.
    EXPECT_TRUE(selector->GetNode()->IsSelector());
    GenApi::FeatureList_t selected;
    selector->GetNode()->GetSelectedFeatures(selected);
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[0]->GetNode()->GetName(), "Indexed");
    GenApi::FeatureList_t selecting;
    device.Node("Table")->GetSelectingFeatures(selecting);
    ASSERT_EQ(selecting.size(), 1u);

    device.port.Poke(0x200, {3, 0, 0, 0});
    // With 0 selected, Indexed moves to 0x200 and Table to its first entry. Computed moves to
    // 0x400, which was never filled and reads 0.
    selector->SetValue(0);
    EXPECT_EQ(device.Text("Indexed"), "3");
    EXPECT_EQ(device.Text("Table"), "100");
    EXPECT_EQ(device.Text("Computed"), "0");
    // Table was just read as 100, so this also shows that an old value doesn't survive a change of
    // the selector.
    selector->SetValue(5);
    EXPECT_EQ(device.Text("Table"), "300"); // no entry for 5: the default
}

TEST(GenApiNodes, EnumerationEntriesAndCommands)
{
    Connected device;
    GenApi::CEnumerationPtr mode(device.Node("Mode"));
    GenApi::NodeList_t entries;
    mode->GetEntries(entries);
    // Auto is counted here although it is unavailable: its pIsAvailable refers to Zero. The list
    // of symbolics leaves it out.
    EXPECT_EQ(entries.size(), 3u);
    GenApi::StringList_t symbolics;
    mode->GetSymbolics(symbolics);
    EXPECT_EQ(symbolics, (GenApi::StringList_t{"Off", "On"})); // Auto is not available
    EXPECT_EQ(mode->GetCurrentEntry()->GetSymbolic(), "On");
    // Lookup by name finds an unavailable entry too, while an unknown name gives null and no
    // exception.
    EXPECT_EQ(mode->GetEntryByName("Auto")->GetValue(), 2);
    EXPECT_EQ(mode->GetEntryByName("Nope"), nullptr);
    // IsOn depends on Mode through a variable, so it has to follow this write and turn to 0.
    mode->SetIntValue(0);
    EXPECT_EQ(mode->ToString(), "Off");
    EXPECT_EQ(device.Text("IsOn"), "0");

    GenApi::CCommandPtr start(device.Node("Start"));
    // Executing writes the CommandValue, 1, to the command register. The command counts as pending
    // while the register still holds it.
    start->Execute();
    EXPECT_EQ(device.port.Peek(0x160, 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_FALSE(start->IsDone());
    device.port.Poke(0x160, {0, 0, 0, 0}); // the device clears the command when done
    // The poke bypassed the map, so IsDone must read the register again and not rely on the 1
    // written earlier.
    EXPECT_TRUE(start->IsDone());

    GenApi::CCategoryPtr root(device.Node("Root"));
    GenApi::FeatureList_t features;
    root->GetFeatures(features);
    ASSERT_EQ(features.size(), 2u);
    // Features keep the order of the pFeature elements, which puts Mode second.
    EXPECT_EQ(features[1]->GetNode()->GetName(), "Mode");
    EXPECT_TRUE(device.Node("Mode")->IsFeature());
}

TEST(GenApiNodes, LimitsOfIntegersAndFloats)
{
    struct Case {
        const char* node;
        int64_t min;
        int64_t max;
        int64_t inc;
    };
    // Apart from ConstInt, these nodes declare no limits, so they follow from the width and sign:
    // 8 bits give 0 to 255, and 4 signed bits give -8 to 7. Doubled takes the limits of its target
    // through the formula, 0xFFFFFFFF * 2 = 0x1FFFFFFFE, which needs more than 32 bits.
    const Case cases[] = {
        {"ConstInt", 0, 100, 2},
        {"RegLE", 0, 0xFFFFFFFF, 1},
        {"RegBESigned", -32768, 32767, 1},
        {"MaskBE", 0, 255, 1},
        {"NibbleSigned", -8, 7, 1},
        {"Doubled", 0, 0x1FFFFFFFE, 1},
    };
    Connected device;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        GenApi::CIntegerPtr node(device.Node(c.node));
        EXPECT_EQ(node->GetMin(), c.min);
        EXPECT_EQ(node->GetMax(), c.max);
        EXPECT_EQ(node->GetInc(), c.inc);
    }
    GenApi::CFloatPtr constant(device.Node("ConstFloat"));
    EXPECT_DOUBLE_EQ(constant->GetMin(), -10.0);
    EXPECT_DOUBLE_EQ(constant->GetMax(), 10.0);
    // ConstFloat declares no increment, and that must be reported as having none.
    EXPECT_FALSE(constant->HasInc());
    GenApi::CFloatPtr gain(device.Node("Gain"));
    EXPECT_DOUBLE_EQ(gain->GetMin(), 0.0);
    // The largest raw value, 4294967295, divided by 10.
    EXPECT_DOUBLE_EQ(gain->GetMax(), 429496729.5);
}

// The interface takes a double, but the register holds only four bytes. Values that don't fit must
// be refused by each way of writing, without touching the register.
TEST(GenApiNodes, AFourByteFloatRegisterRefusesValuesBeyondFloatRange)
{
    Connected device;
    GenApi::CFloatPtr single(device.Node("FloatBE"));
    // The limits depend on the register length: float range for four bytes, double range for
    // eight.
    EXPECT_EQ(single->GetMax(), std::numeric_limits<float>::max());
    EXPECT_EQ(single->GetMin(), -std::numeric_limits<float>::max());
    GenApi::CFloatPtr wide(device.Node("DoubleLE"));
    EXPECT_EQ(wide->GetMax(), std::numeric_limits<double>::max());
    EXPECT_EQ(wide->GetMin(), std::numeric_limits<double>::lowest());

    // Taken before the attempts and compared after each one, so a write that throws only after
    // changing the bytes is noticed.
    const std::vector<uint8_t> before = device.port.Peek(0x110, 4);
    // Covers both signs, the text path, and a call with verification switched off. The last must
    // fail as well, because no finite float can stand for 1e39.
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"1e39", [&] { single->SetValue(1e39); }},
        {"-1e300", [&] { single->SetValue(-1e300); }},
        {"1e39 as text", [&] { single->FromString("1e39"); }},
        {"1e39 unverified", [&] { single->SetValue(1e39, false); }},
    };
    for (const auto& [what, write] : writes) {
        SCOPED_TRACE(what);
        try {
            write();
            ADD_FAILURE() << "accepted, the register holds " << single->GetValue();
        } catch (const GenICam::OutOfRangeException& e) {
            // The message has to state the permitted range, so the caller can see why the value
            // was refused.
            EXPECT_NE(std::string(e.GetDescription()).find("-3.40282e+38 to 3.40282e+38"), std::string::npos)
                << e.GetDescription();
        }
        EXPECT_EQ(device.port.Peek(0x110, 4), before);
    }
    // The limit itself is still accepted: the lowest float is 0xFF7FFFFF, stored big-endian.
    single->SetValue(-std::numeric_limits<float>::max());
    EXPECT_EQ(device.port.Peek(0x110, 4), (std::vector<uint8_t>{0xFF, 0x7F, 0xFF, 0xFF}));
}

} // namespace
