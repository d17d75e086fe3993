/*
 * Feeds the library damaged, extreme and contradictory descriptions and failing ports, and checks
 * that the answer is a GenICam exception and not a crash or a hang. Input that can't be parsed is
 * refused when the factory is built. A description that parses but holds broken nodes must still
 * load, and the error comes only when such a node is used. Sound nodes in the same map keep
 * working, and a map recovers once a working port replaces a failing one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/genapi/GenApiTestSupport.h"

namespace {

using namespace genapi_test;

// Reads the node and reports whether a GenICam exception came out. Anything else escapes.
bool ReadThrows(GenApi::INodeMap& map, const char* name)
{
    GenApi::INode* node = map.GetNode(name);
    // An absent node counts as a failure too, so a true result alone doesn't prove that the node
    // was loaded.
    if (!node)
        return true;
    try {
        GenApi::CValuePtr(node)->ToString();
        return false;
    } catch (const GenICam::GenericException&) {
        return true;
    }
}

TEST(GenApiHostile, UnreadableDescriptionsAreRefusedByTheFactory)
{
    const std::string valid = Description("<Integer Name=\"A\"><Value>1</Value></Integer>");
    // In order: nothing, plain text, a document cut in half, well-formed XML with the wrong root,
    // two inputs that begin like a ZIP archive but aren't one, and a root element that is never
    // closed.
    const std::string cases[] = {
        "",
        "not xml at all",
        valid.substr(0, valid.size() / 2),
        "<?xml version=\"1.0\"?><Other/>",
        std::string("PK\x03\x04", 4) + "garbage that is no archive",
        std::string("PK\x03\x04", 4),
        "<RegisterDescription><Integer Name=\"A\"><Value>1</Value></Integer>",
    };
    for (const std::string& bytes : cases) {
        // Shows only the first 40 characters to keep the failure output short.
        SCOPED_TRACE(bytes.substr(0, 40));
        EXPECT_THROW(GenApi::CNodeMapFactory(GenApi::ContentType_Auto, bytes.data(), bytes.size()),
                     GenICam::GenericException);
    }
    // A null buffer with a non-zero length is an error of the caller, and so has its own exception
    // type.
    EXPECT_THROW(GenApi::CNodeMapFactory(GenApi::ContentType_Xml, nullptr, 10), GenICam::InvalidArgumentException);
}

// Code that recursed once per nesting level would need 200000 frames here. Loading and subtree
// extraction both have to walk this structure.
TEST(GenApiHostile, DeeplyNestedGroupsLoadWithoutExhaustingTheStack)
{
    const int depth = 200000;
    std::string nested;
    for (int i = 0; i < depth; ++i)
        nested += "<Group Comment=\"g\">";
    nested += "<Integer Name=\"Deep\"><Value>5</Value></Integer>";
    for (int i = 0; i < depth; ++i)
        nested += "</Group>";
    const std::string xml = Description(nested);
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, xml.data(), xml.size());
    NodeMapPtr map(factory.CreateNodeMap());
    EXPECT_EQ(GenApi::CIntegerPtr(map->GetNode("Deep"))->GetValue(), 5);
    // The extracted factory is a temporary that is gone after this statement; the map stays
    // usable.
    NodeMapPtr subtree(factory.ExtractSubtree("Deep").CreateNodeMap());
    EXPECT_NE(subtree->GetNode("Deep"), nullptr);
}

TEST(GenApiHostile, CyclesAndBrokenNodesThrowOnUseAndNeverHang)
{
    // F0 is 1 and each later node adds its predecessor to itself, so node i is worth 2 to the
    // power i. Evaluating both operands afresh at every level would take 2^64 evaluations of F0
    // for F64, and the result would not fit 64 bits either.
    std::string fanOut = "<IntSwissKnife Name=\"F0\"><Formula>1</Formula></IntSwissKnife>\n";
    for (int i = 1; i <= 64; ++i)
        fanOut += "<IntSwissKnife Name=\"F" + std::to_string(i) + "\"><pVariable Name=\"A\">F" + std::to_string(i - 1) +
                  "</pVariable><pVariable Name=\"B\">F" + std::to_string(i - 1) + "</pVariable><Formula>A+B</Formula></IntSwissKnife>\n";
    // Each node but the last ones has a fault of its own: reference cycles through values,
    // variables, expressions and addresses, missing targets, bad formulas, impossible lengths and
    // bits, a port that is no port, and an incomplete access mode.
    const std::string xml = Description(
        "<Integer Name=\"LoopA\"><pValue>LoopB</pValue></Integer>\n"
        "<Integer Name=\"LoopB\"><pValue>LoopA</pValue></Integer>\n"
        "<IntSwissKnife Name=\"Self\"><pVariable Name=\"S\">Self</pVariable><Formula>S+1</Formula></IntSwissKnife>\n"
        "<SwissKnife Name=\"Expressions\"><Expression Name=\"E1\">E2+1</Expression><Expression Name=\"E2\">E1+1</Expression>"
        "<Formula>E1</Formula></SwissKnife>\n"
        "<IntReg Name=\"AddressLoop\"><pAddress>AddressLoop</pAddress><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>\n"
        "<Integer Name=\"Dangling\"><pValue>Missing</pValue></Integer>\n"
        "<IntSwissKnife Name=\"BadFormula\"><Formula>1 + * 2</Formula></IntSwissKnife>\n"
        "<IntSwissKnife Name=\"UnknownVariable\"><Formula>X + 1</Formula></IntSwissKnife>\n"
        "<Register Name=\"Huge\"><Address>0</Address><Length>0x7FFFFFFF</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></Register>\n"
        "<IntReg Name=\"TooLong\"><Address>0</Address><Length>16</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>\n"
        "<MaskedIntReg Name=\"BitOutside\"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Bit>40</Bit></MaskedIntReg>\n"
        "<IntReg Name=\"PortIsNoPort\"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>LoopA</pPort></IntReg>\n"
        "<IntReg Name=\"BadAccess\"><Address>0</Address><Length>4</Length><AccessMode>R</AccessMode><pPort>Device</pPort></IntReg>\n"
        "<Enumeration Name=\"NoValue\"><EnumEntry Name=\"A\"><Value>0</Value></EnumEntry></Enumeration>\n"
        "<IntConverter Name=\"NoTarget\"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>Missing</pValue></IntConverter>\n"
        "<Converter Name=\"NoFloatTarget\"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>Missing</pValue></Converter>\n"
        "<Integer Name=\"Fine\"><Value>3</Value></Integer>\n" + fanOut);
    // Has to succeed in spite of the broken nodes, or none of the checks below would be reached.
    NodeMapPtr map = MapFromXml(xml);
    MemoryPort port;
    map->Connect(&port);
    const char* broken[] = {"LoopA", "Self", "Expressions", "AddressLoop", "Dangling", "BadFormula", "UnknownVariable",
                            "Huge", "TooLong", "BitOutside", "PortIsNoPort", "BadAccess", "NoValue", "F64",
                            "NoTarget", "NoFloatTarget"};
    for (const char* name : broken) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ReadThrows(*map, name));
        // Reading the value fails, but asking for the access mode must not throw, since callers
        // use it to find out whether a node can be used.
        EXPECT_NO_THROW(map->GetNode(name)->GetAccessMode());
    }
    // A node whose target doesn't exist reports "not implemented".
    EXPECT_EQ(map->GetNode("Dangling")->GetAccessMode(), GenApi::NI);
    // Converters derive their limits from the target, so with no target the limits must throw as
    // well.
    EXPECT_THROW(GenApi::CIntegerPtr(map->GetNode("NoTarget"))->GetMin(), GenICam::GenericException);
    EXPECT_THROW(GenApi::CFloatPtr(map->GetNode("NoFloatTarget"))->GetMax(), GenICam::GenericException);
    // These two show that the broken neighbours do no harm, and that a chain of ten doublings is
    // still evaluated: 2^10 is 1024.
    EXPECT_FALSE(ReadThrows(*map, "Fine"));
    EXPECT_FALSE(ReadThrows(*map, "F10"));
    EXPECT_EQ(GenApi::CIntegerPtr(map->GetNode("F10"))->GetValue(), 1024);
    // The cycle has to be detected on the write path too, not only when reading.
    EXPECT_THROW(GenApi::CIntegerPtr(map->GetNode("LoopA"))->SetValue(1), GenICam::GenericException);
}

// A port whose reads fail as a broken connection would.
class FailingPort : public GenApi::IPort {
public:
    // Claims full access, so the errors come from the transfer and not from an access check.
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void*, int64_t, int64_t) override { throw GenICam::TimeoutException("read timed out", "port", 1); }
    void Write(const void*, int64_t, int64_t) override { throw GenICam::AccessException("denied", "port", 2); }
};

// Fails a read and a write, then swaps in a working port under the same map and node.
TEST(GenApiHostile, PortFailuresPassThroughAndLeaveNoStaleCache)
{
    NodeMapPtr map = MapFromXml(Description(
        "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>"));
    FailingPort failing;
    map->Connect(&failing);
    GenApi::CIntegerPtr node(map->GetNode("R"));
    // The exact types are expected: the port's exception must arrive unchanged and not be wrapped
    // in a general one.
    EXPECT_THROW(node->GetValue(), GenICam::TimeoutException);
    EXPECT_THROW(node->SetValue(1), GenICam::AccessException);
    MemoryPort port;
    port.Poke(0, {8, 0, 0, 0});
    map->Connect(&port);
    // 8 can only come from the new port. Neither the failed read nor the refused write of 1 may
    // have left a cached value.
    EXPECT_EQ(node->GetValue(), 8);
}

} // namespace
