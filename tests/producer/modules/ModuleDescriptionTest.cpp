// The built-in module descriptions are well-formed GenApi documents whose
// register nodes match the register maps the module ports serve.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "producer/modules/DeviceReg.h"
#include "producer/modules/InterfaceReg.h"
#include "producer/modules/SystemReg.h"

namespace {

using GenTL::Description::Access;
using GenTL::Description::RegisterInfo;
using GenTL::Description::RegisterKind;

// Checks the description documents of the system, interface and device modules against the
// register lists that the same modules return. Each row of kModules gives a module's functions
// together with the file and port names expected of it. The fixture parses the document afresh for
// each test and indexes its nodes by name. The parameterised tests then compare that index with
// the registers in both directions, follow references between nodes and rebuild the port URL. One
// plain test at the end covers the size limit of the document copy.
struct ModuleCase {
    const char* module;
    const std::string& (*document)();
    const std::string& (*url)();
    std::vector<RegisterInfo> (*registers)();
    const char* fileName;
    const char* portName;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const ModuleCase& module, std::ostream* out)
{
    *out << module.module;
}

const ModuleCase kModules[] = {
    {"System", &GenTL::SystemReg::Document, &GenTL::SystemReg::PortUrl, &GenTL::SystemReg::Registers,
     "SFNC_GenTLSystem_Reference_Version_1_0_0_Schema_1_1.xml", "TLPort"},
    {"Interface", &GenTL::InterfaceReg::Document, &GenTL::InterfaceReg::PortUrl, &GenTL::InterfaceReg::Registers,
     "SFNC_GenTLInterface_Reference_Version_1_0_0_Schema_1_1.xml", "InterfacePort"},
    {"Device", &GenTL::DeviceReg::Document, &GenTL::DeviceReg::PortUrl, &GenTL::DeviceReg::Registers,
     "SFNC_GenTLDevice_Reference_Version_1_0_0_Schema_1_1.xml", "DevicePort"},
};

class ModuleDescriptionTest : public ::testing::TestWithParam<ModuleCase> {
protected:
    void SetUp() override
    {
        const std::string& text = GetParam().document();
        const pugi::xml_parse_result parsed = m_xml.load_buffer(text.data(), text.size());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on an
        // empty index.
        ASSERT_TRUE(parsed) << parsed.description() << " at offset " << parsed.offset;
        m_root = m_xml.child("RegisterDescription");
        ASSERT_TRUE(m_root);
        // Only direct children of the root are indexed, so a node nested any deeper would count as
        // missing. If two nodes had the same name, the later one would replace the earlier.
        for (pugi::xml_node node : m_root.children())
            if (node.attribute("Name"))
                m_nodes[node.attribute("Name").value()] = node;
    }

    pugi::xml_document m_xml;
    pugi::xml_node m_root;
    // The values are light handles into m_xml and are valid only while it lives. Looking up an
    // unknown name with [] adds an empty handle, which tests as false.
    std::map<std::string, pugi::xml_node> m_nodes;
};

const char* AccessText(Access access)
{
    return access == Access::RO ? "RO" : access == Access::WO ? "WO" : "RW";
}

TEST_P(ModuleDescriptionTest, RootNamesTheGenApi11SchemaAndAttributes)
{
    EXPECT_STREQ(m_root.attribute("xmlns").value(), "http://www.genicam.org/GenApi/Version_1_1");
    EXPECT_NE(std::string(m_root.attribute("xsi:schemaLocation").value()).find("GenApiSchema_Version_1_1.xsd"),
              std::string::npos);
    // A missing attribute reads as an empty string in pugixml, so it fails the comparison instead
    // of crashing.
    const std::map<std::string, std::string> expected = {
        {"ModelName", "SFNC_Camera"},
        {"VendorName", "Generic"},
        {"StandardNameSpace", "None"},
        {"SchemaMajorVersion", "1"},
        {"SchemaMinorVersion", "1"},
        {"SchemaSubMinorVersion", "0"},
        {"ProductGuid", "11111111-2222-3333-4444-555555555555"},
        {"VersionGuid", "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(m_root.attribute(name.c_str()).value(), value) << name;
    const pugi::xml_node port = m_nodes[GetParam().portName];
    ASSERT_TRUE(port) << "no port node";
    EXPECT_STREQ(port.name(), "Port");
    EXPECT_STREQ(port.child_value("Visibility"), "Invisible");
}

TEST_P(ModuleDescriptionTest, EveryRegisterOfTheMapIsDescribedWithItsAddressLengthAndType)
{
    for (const RegisterInfo& reg : GetParam().registers()) {
        // This entry stands for the document itself, which has no register node of its own.
        if (reg.address == GenTL::Description::kDocumentAddress)
            continue;
        SCOPED_TRACE(reg.name);
        const pugi::xml_node node = m_nodes[reg.name];
        ASSERT_TRUE(node) << "register missing from the description";
        EXPECT_STREQ(node.name(), reg.kind == RegisterKind::Integer ? "IntReg" : "StringReg");
        // Base 16 accepts the address with or without a 0x prefix. Empty text makes stoull throw,
        // which also fails the test.
        EXPECT_EQ(std::stoull(node.child_value("Address"), nullptr, 16), reg.address);
        // The length is read as decimal: a text such as 0x8 would stop at the x and give 0.
        EXPECT_EQ(std::stoul(node.child_value("Length")), reg.length);
        EXPECT_STREQ(node.child_value("AccessMode"), AccessText(reg.access));
        EXPECT_STREQ(node.child_value("pPort"), GetParam().portName);
        if (reg.kind == RegisterKind::Integer) {
            EXPECT_EQ(reg.length, 8u);
            EXPECT_STREQ(node.child_value("Endianess"), "LittleEndian");
            EXPECT_STREQ(node.child_value("Sign"), reg.isUnsigned ? "Unsigned" : "Signed");
        }
    }
}

TEST_P(ModuleDescriptionTest, EveryRegisterNodeOfTheDescriptionIsServedByTheMap)
{
    std::map<uint64_t, RegisterInfo> byAddress;
    // If two registers had the same address, the later would win here and the node of the earlier
    // would fail the name check below.
    for (const RegisterInfo& reg : GetParam().registers())
        byAddress[reg.address] = reg;
    for (const auto& [name, node] : m_nodes) {
        // Other kinds of node, such as the port, need not have an address, and stoull would throw
        // on the empty text.
        if (std::strcmp(node.name(), "IntReg") != 0 && std::strcmp(node.name(), "StringReg") != 0)
            continue;
        SCOPED_TRACE(name);
        const auto found = byAddress.find(std::stoull(node.child_value("Address"), nullptr, 16));
        ASSERT_NE(found, byAddress.end()) << "address not in the register map";
        EXPECT_EQ(name, found->second.name);
    }
}

TEST_P(ModuleDescriptionTest, EveryNodeReferenceResolves)
{
    const std::set<std::string> referenceElements = {"pFeature",     "pValue",   "pMin",         "pMax",
                                                     "pIsAvailable", "pSelected", "pIsImplemented",
                                                     "pInvalidator", "pPort"};
    for (const auto& [name, node] : m_nodes) {
        for (pugi::xml_node child : node.children()) {
            if (referenceElements.count(child.name()) == 0)
                continue;
            // Uses count because [] would insert the missing name into the map that the outer loop
            // is walking.
            EXPECT_EQ(m_nodes.count(child.child_value()), 1u)
                << name << "/" << child.name() << " -> " << child.child_value();
        }
    }
    ASSERT_TRUE(m_nodes.count("Root"));
    EXPECT_STREQ(m_nodes["Root"].name(), "Category");
}

TEST_P(ModuleDescriptionTest, PortUrlCarriesTheDocumentsOwnLength)
{
    // The hex and uppercase flags change only the number that follows: a document of 43981 bytes
    // gives ABCD. The address is plain text within the literal.
    std::ostringstream expected;
    expected << "local:" << GetParam().fileName << ";F0F00000;" << std::uppercase << std::hex
             << GetParam().document().size() << "?SchemaVersion=1.0.0";
    EXPECT_EQ(GetParam().url(), expected.str());
    // The list is returned by value, so it is kept in a local while back() refers into it. The
    // document has to be its last entry.
    const std::vector<RegisterInfo> registers = GetParam().registers();
    EXPECT_EQ(registers.back().address, GenTL::Description::kDocumentAddress);
    EXPECT_EQ(registers.back().length, GetParam().document().size());
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleDescriptionTest, ::testing::ValuesIn(kModules),
                         [](const ::testing::TestParamInfo<ModuleCase>& info) { return info.param.module; });

TEST(ModuleDescriptionCopy, NeverCopiesMoreThanTheCallersBuffer)
{
    const std::string& document = GenTL::SystemReg::Document();
    // The buffer has 72 bytes but only 64 are offered. The last 8 keep their # marks unless the
    // copy runs past the size it was given.
    std::vector<char> buffer(64 + 8, '#');
    size_t size = 64;
    // A shortened copy still counts as success, and size reports the bytes written.
    EXPECT_EQ(GenTL::Description::CopyDocument(document, buffer.data(), &size), 0);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(std::string(buffer.data(), 64), document.substr(0, 64));
    EXPECT_EQ(std::string(buffer.data() + 64, 8), std::string(8, '#'));
}

} // namespace
