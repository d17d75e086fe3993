// The built-in stream description, read as XML, against the register map
// that serves it.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <map>
#include <set>
#include <string>

#include "producer/stream/DataStreamGev.h"
#include "producer/stream/StreamReg.h"

using namespace GenTL;

namespace {

// Parses the built-in document anew for each test, since gtest builds a fresh fixture object per
// test. The tests start from root for the header and the groups, and from Nodes() to look up a
// node by its name.
class StreamDescription : public ::testing::Test {
protected:
    void SetUp() override
    {
        // load_buffer parses a copy, so the document string that the other tests and the stream
        // itself read stays unchanged.
        const std::string& text = StreamDescriptionDocument();
        const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
        // A fatal failure in SetUp keeps the test body from running, so no test works on a
        // half-parsed tree.
        ASSERT_TRUE(parsed) << parsed.description() << " at " << parsed.offset;
        root = document.child("RegisterDescription");
        ASSERT_TRUE(root);
    }

    // Every node element below the root (inside the groups), by name.
    std::map<std::string, pugi::xml_node> Nodes() const
    {
        // Two nodes of the same name collapse into one entry, which the node counts below would
        // show as a shortfall.
        std::map<std::string, pugi::xml_node> nodes;
        for (pugi::xml_node group : root.children("Group")) {
            for (pugi::xml_node node : group.children()) {
                // Anything but an element has no Name attribute and would add an entry under an
                // empty key.
                if (node.type() == pugi::node_element) {
                    nodes[node.attribute("Name").value()] = node;
                }
            }
        }
        return nodes;
    }

    pugi::xml_document document;
    // A handle into document, as are the nodes that Nodes() returns: they are valid only while
    // document lives.
    pugi::xml_node root;
};

TEST_F(StreamDescription, IsAGenApi11DocumentWithTheExpectedNodes)
{
    EXPECT_STREQ("http://www.genicam.org/GenApi/Version_1_1", root.attribute("xmlns").value());
    EXPECT_STREQ("1", root.attribute("SchemaMajorVersion").value());
    EXPECT_STREQ("1", root.attribute("SchemaMinorVersion").value());
    EXPECT_STREQ("SFNC_Camera", root.attribute("ModelName").value());
    // Counts the nodes by element name; operator[] starts a missing kind at 0, so an absent kind
    // fails its comparison.
    std::map<std::string, int> kinds;
    for (const auto& [name, node] : Nodes()) {
        ++kinds[node.name()];
    }
    EXPECT_EQ(5, kinds["Category"]);
    EXPECT_EQ(1, kinds["Port"]);
    // The 34 numeric registers are the 31 that StreamRegTest.cpp pairs with an information command
    // plus its 3 constant ones.
    EXPECT_EQ(34, kinds["IntReg"] + kinds["FloatReg"]);
    // A StringReg is register and feature in one, so it is counted here and not among the numeric
    // registers above.
    EXPECT_EQ(33, kinds["Integer"] + kinds["Float"] + kinds["Boolean"] + kinds["Enumeration"] + kinds["StringReg"]);
    // Counted from the root because Nodes() returns what is inside the groups, not the groups.
    EXPECT_EQ(7, std::distance(root.children("Group").begin(), root.children("Group").end()));

    std::vector<std::string> rootFeatures;
    // The children range refers to nodes of the document, so it does not depend on the temporary
    // map it was looked up in.
    for (pugi::xml_node feature : Nodes()["Root"].children("pFeature")) {
        rootFeatures.push_back(feature.text().get());
    }
    // A vector comparison, so the order of the categories counts as well as their names.
    EXPECT_EQ((std::vector<std::string>{"StreamInformation", "BufferHandlingControl", "EvsFeatures",
                                        "MultipartFeatures"}),
              rootFeatures);
}

TEST_F(StreamDescription, EveryReferenceNamesANodeOfTheDocument)
{
    const std::map<std::string, pugi::xml_node> nodes = Nodes();
    // The element names whose text is another node's name. A new kind of reference has to be added
    // here to be checked.
    const std::set<std::string> pointers = {"pValue", "pMin", "pIsLocked", "pIsImplemented", "pIsAvailable",
                                            "pPort", "pFeature"};
    for (const auto& [name, node] : nodes) {
        for (pugi::xml_node child : node.children()) {
            if (pointers.count(child.name()) != 0) {
                // A map holds a name once at most, so the count is 1 when the target exists and 0
                // when the reference dangles.
                EXPECT_EQ(1u, nodes.count(child.text().get())) << name << " " << child.name();
            }
        }
    }
}

TEST_F(StreamDescription, RegistersMatchTheRegisterMap)
{
    // Indexes the table by address, the one key that a register node and a table entry share.
    std::map<uint64_t, const StreamReg::Register*> map;
    for (const StreamReg::Register& reg : StreamReg::RegisterMap()) {
        map[reg.address] = &reg;
    }
    // Compared at the end with the table's size, so a register that has no node in the document
    // shows up even though the loop only visits nodes.
    size_t described = 0;
    for (const auto& [name, node] : Nodes()) {
        const std::string kind = node.name();
        if (kind != "IntReg" && kind != "FloatReg" && kind != "StringReg") {
            continue;
        }
        ++described;
        SCOPED_TRACE(name);
        // Addresses are written in hexadecimal and lengths in decimal, hence base 16 here and the
        // default base below.
        const uint64_t address = std::stoull(node.child_value("Address"), nullptr, 16);
        // Fatal, because the lookup that follows would otherwise insert a null pointer for an
        // unknown address and dereference it.
        ASSERT_EQ(1u, map.count(address)) << std::hex << address;
        const StreamReg::Register& reg = *map[address];
        EXPECT_EQ(reg.length, std::stoull(node.child_value("Length")));
        const std::string access = node.child_value("AccessMode");
        // The presence of a setter makes a register writable, so the description must say RW
        // exactly where the table has one.
        EXPECT_EQ(reg.set != nullptr ? "RW" : "RO", access);
        EXPECT_STREQ("StreamPort", node.child_value("pPort"));
        // Byte order has a meaning for numbers only; a text register is not asked for it.
        if (kind != "StringReg") {
            EXPECT_STREQ("LittleEndian", node.child_value("Endianess"));
        }
    }
    // Every register but the description itself is described once.
    EXPECT_EQ(StreamReg::RegisterMap().size() - 1, described);
}

TEST_F(StreamDescription, WritableFeaturesAreLockedWhileGrabbing)
{
    for (const auto& [name, node] : Nodes()) {
        const std::string access = node.child_value("ImposedAccessMode");
        const std::string kind = node.name();
        // Nodes without ImposedAccessMode yield an empty string and are skipped too. The port is
        // no feature and has no lock.
        if (access != "RW" || kind == "Port") {
            continue;
        }
        // The one writable feature without a lock in the description. Its register still refuses
        // writes while grabbing, as StreamRegTest.cpp checks at 0x2610.
        if (name == "StreamMultipartNumParts") {
            EXPECT_FALSE(node.child("pIsLocked")) << name;
        } else {
            EXPECT_STREQ("StreamIsGrabbing_Reg", node.child_value("pIsLocked")) << name;
        }
    }
}

TEST_F(StreamDescription, EnumerationsOfferExactlyTheirEntries)
{
    std::map<std::string, pugi::xml_node> nodes = Nodes();
    std::vector<long long> presets;
    for (pugi::xml_node entry : nodes["StreamFrameGeneratorAccumTimePreset"].children("EnumEntry")) {
        presets.push_back(entry.child("Value").text().as_llong());
    }
    // Document order is part of the comparison. 0 is Auto and 100000000 is Custom; the values
    // between are times in microseconds.
    EXPECT_EQ((std::vector<long long>{0, 100, 200, 1000, 2000, 10000, 20000, 33333, 66666, 100000, 100000000}),
              presets);
    EXPECT_STREQ("GigEVision", nodes["StreamType"].child("EnumEntry").attribute("Name").value());
    EXPECT_STREQ("StreamType_Reg", nodes["StreamType"].child_value("pValue"));
}

TEST_F(StreamDescription, PortUrlLengthIsTheDocumentLength)
{
    const std::string url = StreamPortURL();
    // The marker is 10 characters long (a semicolon, eight digits, a semicolon), so start is the
    // first digit of the length.
    const size_t start = url.find(";F0F00000;") + 10;
    const size_t end = url.find('?', start);
    ASSERT_NE(std::string::npos, end);
    // The length field is hexadecimal. A consumer sizes its read by it, so it must follow each
    // change of the document.
    EXPECT_EQ(StreamDescriptionDocument().size(), std::stoull(url.substr(start, end - start), nullptr, 16));
    EXPECT_EQ(StreamDescriptionDocument().find('\n'), std::string::npos);  // a single line
}

} // namespace
