/*
 * Checks how a node's access mode is worked out and how refused operations are reported. A
 * generated XML description holds one node for each situation, and a MemoryPort stands in for the
 * device. Mode checks ask the nodes directly; the refusal checks run an action, match the
 * exception class and compare the port's write counter before and after. Registers are only usable
 * once the map is connected to a port, so tests that need them connect first.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/genapi/GenApiTestSupport.h"

namespace {

using namespace genapi_test;

// Builds a four-byte register on port Device. The extra elements go in front of the address. The
// registers made here share address 0x10, so a write to one changes what the others hold; these
// tests depend on modes and refusals, not on separate contents.
std::string IntReg(const std::string& name, const std::string& access, const std::string& extra = "")
{
    return "<IntReg Name=\"" + name + "\">" + extra + "<Address>0x10</Address><Length>4</Length><AccessMode>" +
           access + "</AccessMode><pPort>Device</pPort></IntReg>\n";
}

// One and Zero serve as the true and false conditions that the other nodes refer to. "Missing" in
// UnknownReference deliberately names no node. Knife is computed from a formula, ThroughRO takes
// its value from another node, and entry B of Mode is unavailable while A can be used.
std::string AccessDescription()
{
    return Description(
        "<Integer Name=\"One\"><Value>1</Value></Integer>\n"
        "<Integer Name=\"Zero\"><Value>0</Value></Integer>\n" +
        IntReg("RO", "RO") + IntReg("WO", "WO") + IntReg("RW", "RW") +
        IntReg("RWImposedRO", "RW", "<ImposedAccessMode>RO</ImposedAccessMode>") +
        IntReg("RWImposedWO", "RW", "<ImposedAccessMode>WO</ImposedAccessMode>") +
        IntReg("ROImposedWO", "RO", "<ImposedAccessMode>WO</ImposedAccessMode>") +
        IntReg("Implemented", "RW", "<pIsImplemented>One</pIsImplemented>") +
        IntReg("NotImplemented", "RW", "<pIsImplemented>Zero</pIsImplemented>") +
        IntReg("NotAvailable", "RW", "<pIsAvailable>Zero</pIsAvailable>") +
        IntReg("NotImplementedNotAvailable", "RW", "<pIsImplemented>Zero</pIsImplemented><pIsAvailable>Zero</pIsAvailable>") +
        IntReg("Locked", "RW", "<pIsLocked>One</pIsLocked>") + IntReg("Unlocked", "RW", "<pIsLocked>Zero</pIsLocked>") +
        IntReg("LockedWO", "WO", "<pIsLocked>One</pIsLocked>") +
        IntReg("UnknownReference", "RW", "<pIsAvailable>Missing</pIsAvailable>") +
        "<Integer Name=\"Constant\"><Value>5</Value><Min>0</Min><Max>10</Max><Inc>5</Inc></Integer>\n"
        "<Integer Name=\"ConstantRO\"><ImposedAccessMode>RO</ImposedAccessMode><Value>5</Value></Integer>\n"
        "<Integer Name=\"ThroughRO\"><pValue>RO</pValue></Integer>\n"
        "<IntSwissKnife Name=\"Knife\"><Formula>1</Formula></IntSwissKnife>\n"
        "<Float Name=\"Ratio\"><Value>0.5</Value><Min>0</Min><Max>1</Max></Float>\n" +
        IntReg("Text", "RW", "") +
        "<StringReg Name=\"Short\"><Address>0x20</Address><Length>4</Length><AccessMode>RW</AccessMode>"
        "<pPort>Device</pPort></StringReg>\n"
        "<Enumeration Name=\"Mode\"><EnumEntry Name=\"A\"><Value>0</Value></EnumEntry>"
        "<EnumEntry Name=\"B\"><pIsAvailable>Zero</pIsAvailable><Value>1</Value></EnumEntry>"
        "<Value>0</Value></Enumeration>\n");
}

TEST(GenApiAccess, ModeCombinesRegisterImposedImplementedAvailableAndLocked)
{
    struct Case {
        const char* node;
        GenApi::EAccessMode mode;
    };
    // Restrictions intersect: RW limited to RO gives RO, while RO limited to WO leaves nothing and
    // gives NA. A lock takes away writing only, so RW becomes RO and WO becomes NA. Not
    // implemented outranks not available, and a condition that names an unknown node counts as not
    // implemented. An enumeration entry is found under EnumEntry_, the enumeration's name and its
    // own name.
    const Case cases[] = {
        {"RO", GenApi::RO},
        {"WO", GenApi::WO},
        {"RW", GenApi::RW},
        {"RWImposedRO", GenApi::RO},
        {"RWImposedWO", GenApi::WO},
        {"ROImposedWO", GenApi::NA},
        {"Implemented", GenApi::RW},
        {"NotImplemented", GenApi::NI},
        {"NotAvailable", GenApi::NA},
        {"NotImplementedNotAvailable", GenApi::NI},
        {"Locked", GenApi::RO},
        {"Unlocked", GenApi::RW},
        {"LockedWO", GenApi::NA},
        {"UnknownReference", GenApi::NI},
        {"Constant", GenApi::RW},
        {"ConstantRO", GenApi::RO},
        {"ThroughRO", GenApi::RO},
        {"Knife", GenApi::RO},
        {"EnumEntry_Mode_B", GenApi::NA},
    };
    NodeMapPtr map = MapFromXml(AccessDescription());
    MemoryPort port;
    // Without this the registers would report NA and hide the rules under test.
    map->Connect(&port);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        // A fatal check, because the next line dereferences the node.
        ASSERT_NE(map->GetNode(c.node), nullptr);
        EXPECT_EQ(map->GetNode(c.node)->GetAccessMode(), c.mode);
    }
}

TEST(GenApiAccess, PortLimitsRegistersAndAnUnconnectedPortMakesThemUnavailable)
{
    NodeMapPtr map = MapFromXml(AccessDescription());
    // No port is connected yet: a register depends on one, while Constant keeps its value in the
    // map and is already writable.
    EXPECT_EQ(map->GetNode("RW")->GetAccessMode(), GenApi::NA);
    EXPECT_EQ(map->GetNode("Constant")->GetAccessMode(), GenApi::RW);
    MemoryPort port;
    port.mode = GenApi::RO;
    // The name must match the pPort element of the registers; the result tells whether the port
    // was attached.
    EXPECT_TRUE(map->Connect(&port, "Device"));
    EXPECT_EQ(map->GetNode("RW")->GetAccessMode(), GenApi::RO);
    // The port allows reading only and the register writing only, so no access remains.
    EXPECT_EQ(map->GetNode("WO")->GetAccessMode(), GenApi::NA);
    // The imposed mode joins the intersection and does not replace it: RW, limited by the port to
    // RO and here to WO, ends as NA.
    map->GetNode("RW")->ImposeAccessMode(GenApi::WO);
    EXPECT_EQ(map->GetNode("RW")->GetAccessMode(), GenApi::NA);
}

template <class E>
bool IsA(const GenICam::GenericException& e)
{
    // The pointer form of dynamic_cast gives null on a mismatch, so no exception is needed.
    // Derived classes match too.
    return dynamic_cast<const E*>(&e) != nullptr;
}

TEST(GenApiAccess, RefusedReadsAndWritesThrowTheirClass)
{
    NodeMapPtr map = MapFromXml(AccessDescription());
    MemoryPort port;
    map->Connect(&port);
    // Wraps the node in an integer pointer. A node without the requested interface gives an empty
    // pointer that throws on use, which the "missing interface" case provokes by asking an integer
    // register for a float.
    auto integer = [&](const char* name) { return GenApi::CIntegerPtr(map->GetNode(name)); };
    struct Case {
        const char* what;
        std::function<void()> action;
        std::function<bool(const GenICam::GenericException&)> isExpected;
    };
    // Constant allows 0 to 10 in steps of 5, so 15 and -5 break only the range and 7 only the
    // increment. A value of 2^33 does not fit four bytes, and "12345" is one character longer than
    // its register. Entry B exists but is unavailable, so it raises an access error, whereas the
    // unknown C is an invalid argument and the number 7, which belongs to no entry, is out of
    // range.
    const Case cases[] = {
        {"write RO", [&] { integer("RO")->SetValue(1); }, IsA<GenICam::AccessException>},
        {"read WO", [&] { integer("WO")->GetValue(); }, IsA<GenICam::AccessException>},
        {"write locked", [&] { integer("Locked")->SetValue(1); }, IsA<GenICam::AccessException>},
        {"read not implemented", [&] { integer("NotImplemented")->GetValue(); }, IsA<GenICam::AccessException>},
        {"write swiss knife", [&] { integer("Knife")->SetValue(1); }, IsA<GenICam::AccessException>},
        {"above max", [&] { integer("Constant")->SetValue(15); }, IsA<GenICam::OutOfRangeException>},
        {"below min", [&] { integer("Constant")->SetValue(-5); }, IsA<GenICam::OutOfRangeException>},
        {"off increment", [&] { integer("Constant")->SetValue(7); }, IsA<GenICam::OutOfRangeException>},
        {"register range", [&] { integer("RW")->SetValue(int64_t{1} << 33); }, IsA<GenICam::OutOfRangeException>},
        {"float range", [&] { GenApi::CFloatPtr(map->GetNode("Ratio"))->SetValue(1.5); }, IsA<GenICam::OutOfRangeException>},
        {"not a number", [&] { integer("Constant")->FromString("five"); }, IsA<GenICam::InvalidArgumentException>},
        {"unknown entry", [&] { GenApi::CEnumerationPtr(map->GetNode("Mode"))->FromString("C"); }, IsA<GenICam::InvalidArgumentException>},
        {"unavailable entry", [&] { GenApi::CEnumerationPtr(map->GetNode("Mode"))->FromString("B"); }, IsA<GenICam::AccessException>},
        {"value of no entry", [&] { GenApi::CEnumerationPtr(map->GetNode("Mode"))->SetIntValue(7); }, IsA<GenICam::OutOfRangeException>},
        {"text too long", [&] { GenApi::CStringPtr(map->GetNode("Short"))->SetValue("12345"); }, IsA<GenICam::OutOfRangeException>},
        {"missing interface", [&] { GenApi::CFloatPtr(map->GetNode("RW"))->GetValue(); }, IsA<GenICam::LogicalErrorException>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each case, so the comparison afterwards covers this action alone.
        const int writes = port.writes;
        try {
            c.action();
            ADD_FAILURE() << "nothing thrown";
        } catch (const GenICam::GenericException& e) {
            EXPECT_TRUE(c.isExpected(e)) << e.GetDescription();
        }
        EXPECT_EQ(port.writes, writes); // a refused write writes nothing
    }
    // Without verification the range is not checked; the access is.
    integer("Constant")->SetValue(7, false);
    // The value 7 was refused above for missing the increment; with verification off it is stored
    // as given and not rounded to 5 or 10.
    EXPECT_EQ(integer("Constant")->GetValue(), 7);
    // Four characters fill the register completely, so no room for a terminating zero is required.
    GenApi::CStringPtr(map->GetNode("Short"))->SetValue("1234");
    EXPECT_EQ(GenApi::CStringPtr(map->GetNode("Short"))->GetValue(), "1234");
}

} // namespace
