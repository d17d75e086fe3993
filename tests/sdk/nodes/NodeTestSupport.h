#pragma once
// A fixture description with one node of every kind and access mode, over a
// register space in memory, and the outcome of a call as its exception text.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Quarn/Exceptions.h"
#include "platform/genapi/GenApiTestSupport.h"

namespace nodetest {

inline std::string IntReg(const std::string& name, int address, const std::string& access,
                          const std::string& extra = "")
{
    return "<IntReg Name=\"" + name + "\">" + extra + "<Streamable>Yes</Streamable><Address>" +
           std::to_string(address) + "</Address><Length>4</Length><AccessMode>" + access +
           "</AccessMode><pPort>Device</pPort><Sign>Signed</Sign><Endianess>BigEndian</Endianess></IntReg>\n";
}

inline std::string FixtureDescription()
{
    return genapi_test::Description(
        "<Category Name=\"Root\"><pFeature>Values</pFeature></Category>\n"
        "<Category Name=\"Values\"><pFeature>Bool</pFeature><pFeature>Int</pFeature><pFeature>Float</pFeature>"
        "<pFeature>Str</pFeature><pFeature>Enum</pFeature><pFeature>Reg</pFeature><pFeature>Cmd</pFeature>"
        "<pFeature>Plain</pFeature><pFeature>IntRO</pFeature></Category>\n"
        "<Integer Name=\"Zero\"><Value>0</Value></Integer>\n"
        "<Boolean Name=\"Bool\"><Streamable>Yes</Streamable><pValue>BoolReg</pValue><OnValue>1</OnValue>"
        "<OffValue>0</OffValue></Boolean>\n" +
        IntReg("BoolReg", 0x00, "RW") +
        "<Integer Name=\"Int\"><Streamable>Yes</Streamable><pValue>IntReg</pValue><Min>0</Min><Max>1000</Max>"
        "<Inc>2</Inc></Integer>\n" +
        IntReg("IntReg", 0x10, "RW") +
        "<Float Name=\"Float\"><Streamable>Yes</Streamable><Value>0.5</Value><Min>0</Min><Max>10</Max>"
        "<Inc>0.5</Inc></Float>\n"
        "<Float Name=\"FloatNoInc\"><Value>1.5</Value><Min>-1</Min><Max>2</Max></Float>\n"
        "<StringReg Name=\"Str\"><Streamable>Yes</Streamable><Address>0x20</Address><Length>16</Length>"
        "<AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>\n"
        "<Enumeration Name=\"Enum\"><Streamable>Yes</Streamable>"
        "<EnumEntry Name=\"Off\"><Value>0</Value></EnumEntry>"
        "<EnumEntry Name=\"On\"><Value>1</Value></EnumEntry>"
        "<EnumEntry Name=\"Hidden\"><pIsAvailable>Zero</pIsAvailable><Value>2</Value></EnumEntry>"
        "<pValue>EnumReg</pValue></Enumeration>\n" +
        IntReg("EnumReg", 0x30, "RW") +
        "<Register Name=\"Reg\"><Streamable>Yes</Streamable><Address>0x40</Address><Length>8</Length>"
        "<AccessMode>RW</AccessMode><pPort>Device</pPort></Register>\n"
        "<Register Name=\"RegRO\"><Address>0x40</Address><Length>8</Length>"
        "<AccessMode>RO</AccessMode><pPort>Device</pPort></Register>\n"
        "<Command Name=\"Cmd\"><pValue>CmdReg</pValue><CommandValue>7</CommandValue></Command>\n" +
        IntReg("CmdReg", 0x50, "RW") + "<Integer Name=\"Plain\"><Value>3</Value></Integer>\n" +
        IntReg("IntRO", 0x70, "RO") + IntReg("IntWO", 0x74, "WO") +
        IntReg("IntNA", 0x78, "RW", "<pIsAvailable>Zero</pIsAvailable>") +
        IntReg("IntNI", 0x7C, "RW", "<pIsImplemented>Zero</pIsImplemented>"));
}

// The fixture's node map over a register space in memory.
struct Fixture {
    Fixture() : map(genapi_test::MapFromXml(FixtureDescription())) { map->Connect(&port); }
    genapi_test::MemoryPort port;
    genapi_test::NodeMapPtr map;
};

// Bare name of the most derived GenICam class of the exception.
inline std::string ClassOf(const GenICam::GenericException& e)
{
    if (dynamic_cast<const GenICam::InvalidArgumentException*>(&e))
        return "InvalidArgumentException";
    if (dynamic_cast<const GenICam::RuntimeException*>(&e))
        return "RuntimeException";
    if (dynamic_cast<const GenICam::LogicalErrorException*>(&e))
        return "LogicalErrorException";
    if (dynamic_cast<const GenICam::OutOfRangeException*>(&e))
        return "OutOfRangeException";
    if (dynamic_cast<const GenICam::AccessException*>(&e))
        return "AccessException";
    if (dynamic_cast<const GenICam::TimeoutException*>(&e))
        return "TimeoutException";
    return "GenericException";
}

// "ok" when the call returns; otherwise the message of the GenICam exception
// it threw, after checking that the message names the class thrown (unless
// the message is GenApi's own, which names none). Any other exception fails the test.
inline std::string Outcome(const std::function<void()>& call, bool namesClass = true)
{
    try {
        call();
        return "ok";
    } catch (const GenICam::GenericException& e) {
        const std::string message = e.GetDescription();
        if (namesClass) {
            EXPECT_EQ(message.rfind(ClassOf(e), 0), 0u) << "thrown class " << ClassOf(e) << " for " << message;
        }
        return message;
    } catch (const std::exception& e) {
        // GenICam exceptions are not std::exceptions; anything else is foreign.
        ADD_FAILURE() << "foreign exception: " << e.what();
        return std::string("foreign: ") + e.what();
    }
}

} // namespace nodetest
