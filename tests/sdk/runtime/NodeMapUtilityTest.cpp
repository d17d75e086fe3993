/*
 * Checks how InitNodeMap turns a module's port URL into a connected node map. Fake modules name a
 * URL and serve registers from memory, and Build reduces the result to a text: "map", "null" or
 * the exception's message. The tests cover the URL forms "local:" with address and length and
 * "file:" with a path, and the limits on both. Where a module has no producer handle, reads of a
 * local document fail in the producer, so working maps come from the real system or from a file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "Quarn/GenApiCustom.h"
#include "sdk/nodes/NodeTestSupport.h"
#include "sdk/runtime/ProducerTestSupport.h"
#include "sdk/runtime/NodeMapUtility.h"
#include "sdk/runtime/TLSystem.h"
#include "sdk/DeadlockWatchdog.h"
#include "support/HostileFiles.h"

namespace {

using GenICam::gcstring;
using nodetest::Outcome;
using runtimetest::ProducerTest;

// A module that names a URL and serves its registers from memory. The base
// class decides whether it counts as a producer module or a camera's port.
template <class Base>
class UrlModule : public Base {
public:
    // A nonzero urlCode makes the URL query fail with that code, and the URL text is then not
    // used.
    explicit UrlModule(std::string url, int32_t urlCode = 0) : m_url(std::move(url)), m_urlCode(urlCode) {}
    int32_t GetPortURL(char* url, size_t* size) override
    {
        if (m_urlCode != 0)
            return m_urlCode;
        // Needs a size of at least 1, since 0 would wrap around. strncpy fills what is left of the
        // given range with zeros, which ends a shorter URL.
        std::strncpy(url, m_url.c_str(), *size - 1);
        return 0;
    }
    int32_t ReadPort(uint64_t address, void* buffer, size_t* size) override
    {
        // Ignores failure codes: the address goes straight to the memory port and the read reports
        // success.
        memory.Read(buffer, static_cast<int64_t>(address), static_cast<int64_t>(*size));
        return 0;
    }
    genapi_test::MemoryPort memory;

private:
    std::string m_url;
    int32_t m_urlCode;
};

using ModuleOf = UrlModule<Quarn::TLSystem>;
using CameraPortOf = UrlModule<Quarn::TLBase>;

// Runs InitNodeMap and gives its outcome; a map it returns is released.
std::string Build(Quarn::TLBase* module, bool* gotMap = nullptr)
{
    // The port stands outside the try block, so it outlives the map built over it.
    Quarn::Port port(module);
    try {
        genapi_test::NodeMapPtr map(Quarn::InitNodeMap(module, port));
        if (gotMap)
            *gotMap = map != nullptr;
        // A null map is a regular result, given for a missing file or an unknown scheme, and is
        // kept apart from the exceptions. GenICam exceptions do not derive from std::exception and
        // need their own handler.
        return map ? "map" : "null";
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument ") + e.what();
    } catch (const std::out_of_range& e) {
        return std::string("out_of_range ") + e.what();
    } catch (const GenICam::GenericException& e) {
        return e.GetDescription();
    }
}

TEST_F(ProducerTest, BuildsTheSystemNodeMapOverItsPort)
{
    Quarn::TLSystem system;
    ASSERT_EQ(system.Open(), GenTL::GC_ERR_SUCCESS);
    Quarn::Port port(&system);
    genapi_test::NodeMapPtr map(Quarn::InitNodeMap(&system, port));
    ASSERT_NE(map, nullptr);
    char vendor[256] = {};
    size_t size = sizeof vendor;
    int32_t type = 0;
    ASSERT_EQ(system.GetInfo(GenTL::TL_INFO_VENDOR, &type, vendor, &size), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(Quarn::GetNodeValue<gcstring>(map.get(), "TLVendorName"), vendor);
    ASSERT_NE(map->GetNode("TLPort"), nullptr);
    // The map goes first, as its port still points to the system that is closed next.
    map.reset();
    EXPECT_EQ(system.Close(), GenTL::GC_ERR_SUCCESS);
}

TEST_F(ProducerTest, UrlsAreParsedCheckedAndNeverBuiltFromAFailedRead)
{
    struct Case {
        std::string url;
        std::string expected;
    };
    // Address and length are hexadecimal. A URL without an address fails in stoll, one without a
    // length in stoi. 100000000 is 2^32 and overflows int, while 7FFFFFFF fits as 2147483647 and
    // is refused by the length check. In "0?x" parsing stops at the question mark and leaves 0,
    // and "-10" gives -16.
    const std::string bad = "InvalidArgumentException: Invalid description length ";
    const Case cases[] = {
        {"local:GenTLSystem.xml", "invalid_argument stoll"},
        {"local:GenTLSystem.xml;F0F00000", "invalid_argument stoi"},
        {"local:GenTLSystem.xml;F0F00000;100000000", "out_of_range stoi"},
        {"local:GenTLSystem.xml;F0F00000;0?x", bad + "0 in port URL local:GenTLSystem.xml;F0F00000;0?x (NodeMapUtility, "
                                                     "CheckDocumentLength)"},
        {"local:GenTLSystem.xml;F0F00000;-10", bad + "-16 in port URL local:GenTLSystem.xml;F0F00000;-10 "
                                                     "(NodeMapUtility, CheckDocumentLength)"},
        {"local:GenTLSystem.xml;F0F00000;7FFFFFFF", bad + "2147483647 in port URL local:GenTLSystem.xml;F0F00000;"
                                                          "7FFFFFFF (NodeMapUtility, CheckDocumentLength)"},
        // The document read goes to the producer with the module's handle, which a fake has not.
        {"local:GenTLSystem.xml;F0F00000;10", "InvalidArgumentException (GC_ERR_INVALID_HANDLE): Unable to read the "
                                              "description from the port (NodeMapUtility, ReadFromPort; "
                                              "GenTL::GCReadPort); "},
        {"file:" + m_directory + "/missing.xml?SchemaVersion=1.0.0", "null"},
        {"Local:GenTLSystem.xml;F0F00000;10", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ModuleOf module(c.url);
        const std::string outcome = Build(&module);
        // Compares only as much as the expected text holds, because the failed producer read adds
        // the producer's own error text behind it.
        EXPECT_EQ(outcome.substr(0, c.expected.size()), c.expected);
    }
    ModuleOf failing("", GenTL::GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(Build(&failing), "InvalidArgumentException (GC_ERR_BUFFER_TOO_SMALL): Unable to get port URL "
                               "(NodeMapUtility, GetUrl)");
}

TEST_F(ProducerTest, AFailedUrlQueryOfTheRealProducerGivesTheShortForm)
{
    // A default TLBase holds no module handle, so here the refusal comes from the producer itself
    // and not from a fake.
    Quarn::TLBase noModule;
    EXPECT_EQ(Build(&noModule), "InvalidArgumentException (GC_ERR_INVALID_HANDLE): Unable to get port URL "
                                "(NodeMapUtility, GetUrl)");
    EXPECT_EQ(runtimetest::TakeProducerText(), "No Error") << "the short form still takes the producer's error off";
}

TEST_F(ProducerTest, DescriptionFilesServeProducerModulesOnly)
{
    const std::string path = m_directory + "/Quarn_GenTLDevice.xml";
    // The 21 characters replaced are exactly the fixture's Port element. The new port is called
    // DevicePort, the name that "GenTLDevice" in the file name leads to, or the map would not be
    // connected. The position comes from a second, equal copy of the text. The temporary stream
    // closes at the end of the statement, so the file is complete before it is read.
    std::ofstream(path) << genapi_test::Description("")
                               .replace(genapi_test::Description("").find("<Port Name=\"Device\"/>"), 21,
                                        "<Port Name=\"DevicePort\"/>"
                                        "<IntReg Name=\"Value\"><Address>0x10</Address><Length>4</Length>"
                                        "<AccessMode>RO</AccessMode><pPort>DevicePort</pPort>"
                                        "<Endianess>BigEndian</Endianess></IntReg>");
    // The part from the question mark on is not in the file's name, so it must be cut off before
    // opening.
    ModuleOf module("file:" + path + "?SchemaVersion=1.0.0");
    // Big-endian, the bytes 0, 0, 1, 2 make 0x102, so a correct value proves the register was read
    // through the module.
    module.memory.Poke(0x10, {0, 0, 1, 2});
    Quarn::Port port(&module);
    genapi_test::NodeMapPtr map(Quarn::InitNodeMap(&module, port));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(Quarn::GetNodeValue<int64_t>(map.get(), "Value"), 0x102) << "connected as DevicePort";

    // Same file, but the module derives from TLBase alone and so counts as a camera's port. A
    // camera must not choose which local file is opened.
    CameraPortOf camera("file:" + path);
    EXPECT_EQ(Build(&camera), "AccessException: Port URL file:" + path +
                                  " names a file, which only a producer module may (NodeMapUtility, InitNodeMap)");
    std::ofstream(m_directory + "/empty.xml");
    ModuleOf empty("file:" + m_directory + "/empty.xml");
    EXPECT_EQ(Build(&empty), "InvalidArgumentException: Invalid description length 0 in port URL file:" + m_directory +
                                 "/empty.xml (NodeMapUtility, CheckDocumentLength)");
}

TEST_F(ProducerTest, DescriptionFilesThatAreNotRegularOrTooLargeAreRefusedWithoutBlocking)
{
    for (const quarn::test::HostileFileCase& c : quarn::test::kHostileFiles) {
        SCOPED_TRACE(c.label);
        const std::string path = m_directory + "/hostile.xml";
        // The size for the oversized case is 64 << 20 = 67108864 bytes, the number its message
        // must show. The other cases name their problem without a size.
        quarn::test::MakeHostileFile(c.kind, path, genapi_test::Description(""), size_t{64} << 20);
        ModuleOf module("file:" + path);
        // Opening or reading a special file can block for good, so the watchdog bounds each case
        // to 20 seconds.
        sdk_test::DeadlockWatchdog watchdog(std::string("InitNodeMap on ") + c.label, std::chrono::seconds(20));
        EXPECT_EQ(Build(&module), "RuntimeException: Unable to read description file " + path + ": it " + c.problem +
                                      (c.kind == quarn::test::HostileFile::Oversized ? " 67108864 bytes" : "") +
                                      " (NodeMapUtility, ReadFromFile)");
    }
}

TEST(NodeMapPortNames, FollowTheDocumentName)
{
    // The name is found by a case-sensitive search inside the document name, so "gentlsystem.xml"
    // falls back to "Port". When two module names occur, System wins over Device.
    const std::pair<const char*, const char*> cases[] = {
        {"SFNC_GenTLSystem_Reference_Version_1_0_0_Schema_1_1.xml", "TLPort"},
        {"SFNC_GenTLInterface_Reference.xml", "InterfacePort"},
        {"SFNC_GenTLDevice_Reference.xml", "DevicePort"},
        {"SFNC_GenTLDataStream_Reference.xml", "StreamPort"},
        {"GenTLSystemGenTLDevice.xml", "TLPort"},
        {"gentlsystem.xml", "Port"},
        {"Camera.xml", "Port"},
    };
    for (const auto& [document, portName] : cases)
        EXPECT_STREQ(Quarn::PortNameForDocument(document), portName) << document;
}

} // namespace
